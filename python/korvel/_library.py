"""Finding the plug-in library and loading private copies of it."""

from __future__ import annotations

import ctypes
import errno
import os
from pathlib import Path
from typing import Optional

from .errors import LibraryError

try:  # written by the installation; absent in the source tree
    from . import _installed  # type: ignore[attr-defined]
except ImportError:  # pragma: no cover - depends on how the package is used
    _installed = None

_LIBRARY_NAMES = ("libkorvel.so.1", "libkorvel.so")
_COMMAND_NAME = "korvel"

# Kernels that can forbid executable memory files want to be asked for one;
# older kernels refuse the flag they do not know.
_MFD_EXEC = 0x0010


def _package_directory() -> Path:
    return Path(__file__).resolve().parent


def _candidate_directories() -> list[Path]:
    """Where the library is looked for, in order: beside an installed package
    in the library directory of its prefix, else the build tree of a source
    checkout (its `build` directory)."""
    here = _package_directory()
    directories = []
    if _installed is not None:
        directories.append((here / _installed.LIBRARY_DIRECTORY).resolve())
    directories.append(here.parent.parent / "build")
    return directories


def find_library(library: Optional[os.PathLike[str] | str] = None) -> Path:
    """The plug-in library to load: `library` when given, else the installed
    one, else the build tree's. Raises LibraryError when there is none."""
    if library is not None:
        path = Path(library)
        if not path.is_file():
            raise LibraryError(f"the plug-in library {path} does not exist or is not a file")
        return path
    searched = _candidate_directories()
    for directory in searched:
        for name in _LIBRARY_NAMES:
            candidate = directory / name
            if candidate.is_file():
                return candidate
    raise LibraryError(
        "cannot find libkorvel.so in "
        + " nor in ".join(str(directory) for directory in searched)
        + "; give library=PATH"
    )


def find_command(library: Path) -> Optional[Path]:
    """The korvel command that belongs with the library: beside it (build
    tree), else the installed one; None when there is neither."""
    candidates = [library.parent / _COMMAND_NAME]
    if _installed is not None:
        candidates.append((_package_directory() / _installed.COMMAND_DIRECTORY / _COMMAND_NAME).resolve())
    for candidate in candidates:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def _memory_copy(path: Path) -> int:
    """A memory file holding the library's bytes; its descriptor."""
    try:
        data = path.read_bytes()
    except OSError as error:
        raise LibraryError(f"cannot read the plug-in {path}: {error.strerror}") from None
    try:
        try:
            fd = os.memfd_create("libkorvel-copy", os.MFD_CLOEXEC | _MFD_EXEC)
        except OSError as error:
            if error.errno != errno.EINVAL:
                raise
            fd = os.memfd_create("libkorvel-copy", os.MFD_CLOEXEC)
    except OSError as error:
        raise LibraryError(
            f"cannot make a memory file for a copy of the plug-in: {error.strerror}"
        ) from None
    try:
        view = memoryview(data)
        while view:
            written = os.write(fd, view)
            view = view[written:]
    except OSError as error:
        os.close(fd)
        raise LibraryError(f"cannot copy the plug-in {path} into memory: {error.strerror}") from None
    return fd


class PluginCopy:
    """A private copy of the plug-in, with a data set of its own.

    The plug-in keeps one data set per loaded copy, and the dynamic loader
    hands back an already loaded library when it is asked for the same file
    again. So each copy is loaded from a memory file of its own, through the
    name /proc/self/fd/N; that descriptor stays open for as long as the copy
    may be loaded, so that no later copy can come under the same name.
    """

    def __init__(self, path: Path) -> None:
        self.path = path
        self._fd = _memory_copy(path)
        self._name = f"/proc/self/fd/{self._fd}"
        try:
            self._cdll = ctypes.CDLL(self._name, mode=os.RTLD_NOW | os.RTLD_LOCAL)
        except OSError as error:
            os.close(self._fd)
            raise LibraryError(
                f"cannot load the plug-in {path}: {error} (a private copy is loaded from a "
                "memory file; where memory files may not be mapped executable, it cannot be "
                "loaded)"
            ) from None
        try:
            self.set_data_file_key = self._export("CS_SetDataFileKey", ctypes.c_bool, [ctypes.c_char_p])
            self.prepare = self._export("CS_Prepare", ctypes.c_bool, [ctypes.c_char_p])
            self.process = self._export(
                "CS_Process",
                ctypes.c_int32,
                [ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char), ctypes.c_uint64],
            )
            self.get_schema = self._export(
                "CS_GetSchema", ctypes.c_int32, [ctypes.POINTER(ctypes.c_char), ctypes.c_uint64]
            )
        except LibraryError:
            self.unload()
            raise
        # Builds before the trace was offered lack it.
        self.explain = self._export(
            "KORVEL_Explain",
            ctypes.c_int32,
            [ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_char), ctypes.c_uint64],
            required=False,
        )

    def _export(self, name: str, result: type, arguments: list[type], required: bool = True):  # noqa: ANN202
        try:
            function = getattr(self._cdll, name)
        except AttributeError:
            if not required:
                return None
            raise LibraryError(f"the plug-in {self.path} does not export {name}") from None
        function.restype = result
        function.argtypes = arguments
        return function

    def unload(self) -> None:
        """Unloads the copy. The memory file is closed only when the copy is
        really gone: a library that registered destructors of thread-local
        objects stays loaded, and its name must then stay taken."""
        cdll, self._cdll = getattr(self, "_cdll", None), None
        if cdll is None:
            return
        import _ctypes

        _ctypes.dlclose(cdll._handle)
        try:
            handle = _ctypes.dlopen(self._name, os.RTLD_NOW | os.RTLD_NOLOAD)
        except OSError:
            os.close(self._fd)
            return
        _ctypes.dlclose(handle)
