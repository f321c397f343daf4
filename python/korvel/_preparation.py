"""Preparing a copy of the plug-in: the data directory, the key, and why a
preparation failed. Texts follow those of the korvel command."""

from __future__ import annotations

import json
import os
import subprocess
from typing import Optional, Union

from ._library import PluginCopy, find_command
from .errors import PreparationError

KEY_VARIABLE = "KORVEL_DATA_FILE_KEY"
KEY_LENGTH = 16
_KEY_RULE = f" (the key must be exactly {KEY_LENGTH} printable ASCII characters)"

PathLike = Union[str, "os.PathLike[str]"]


def data_directory(option: PathLike) -> str:
    """The directory text as the plug-in needs it, ending with '/'."""
    text = os.fspath(option)
    if not os.path.exists(text):
        raise PreparationError(f"the data directory {text} does not exist")
    if not os.path.isdir(text):
        raise PreparationError(
            f"{text} is not a directory: name the directory that holds the six data files"
        )
    return text if text.endswith("/") else text + "/"


def _key_problem(key: bytes) -> str:
    """Why the text is no usable key, empty when it is one. Names the length
    or the position of a bad character, never the text itself."""
    if len(key) != KEY_LENGTH:
        return f"it has {len(key)} characters, not exactly {KEY_LENGTH}"
    for position, byte in enumerate(key):
        if not 0x20 <= byte <= 0x7E:
            return f"character {position + 1} is not a printable ASCII character"
    return ""


def _key_bytes(key: Union[str, bytes]) -> bytes:
    if isinstance(key, str):
        # A character beyond ASCII is refused by the rule; its UTF-8 bytes say so.
        return key.encode("utf-8", "surrogateescape")
    return bytes(key)


def _find_key(key: Optional[Union[str, bytes]], key_file: Optional[PathLike]) -> tuple[bytes, str]:
    """The key and, when there is no usable one, what is missing or wrong
    (the key is then empty). Nothing is raised here, so that no frame of a
    traceback holds the key."""
    if key is not None and key_file is not None:
        return b"", "give the key or the key file, not both"
    if key is not None:
        value = _key_bytes(key)
        problem = _key_problem(value)
        if problem:
            return b"", f"the key given is not usable: {problem}{_KEY_RULE}"
        return value, ""
    if key_file is not None:
        name = os.fspath(key_file)
        if os.path.isdir(name):
            return b"", f"the key file {name} is a directory; give the file whose first line is the key"
        try:
            with open(name, "rb") as file:
                value = file.readline().rstrip(b"\n")
        except OSError as error:
            return b"", f"cannot read the key file {name}: {error.strerror}"
        if value.endswith(b"\r"):
            value = value[:-1]
        problem = _key_problem(value)
        if problem:
            return b"", f"the first line of the key file {name} is not a usable key: {problem}{_KEY_RULE}"
        return value, ""
    environment = os.environb.get(KEY_VARIABLE.encode())
    if environment is None:
        return b"", f"no key for the data files: give key=... or key_file=..., or set {KEY_VARIABLE}"
    problem = _key_problem(environment)
    if problem:
        return b"", f"the key in {KEY_VARIABLE} is not usable: {problem}{_KEY_RULE}"
    return environment, ""


def _check_problems(copy: PluginCopy, directory: str, key: bytes, key_file: Optional[PathLike]) -> Optional[list[str]]:
    """The problems `korvel data check` finds in the directory; None when the
    command is not there or gives no answer. The key reaches the command
    through a pipe (or as the user's own key file), never on its command line
    or in its environment."""
    command = find_command(copy.path)
    if command is None:
        return None
    arguments = [str(command), "data", "check", "--json"]
    if key_file is not None:
        arguments += ["--key-file", os.fspath(key_file), directory]
        stdin = b""
    else:
        arguments += ["--key-file", "/dev/stdin", directory]
        stdin = key + b"\n"
    environment = {name: value for name, value in os.environ.items() if name != KEY_VARIABLE}
    try:
        finished = subprocess.run(
            arguments, input=stdin, capture_output=True, env=environment, timeout=600, check=False
        )
        report = json.loads(finished.stdout)
        return [str(problem) for problem in report["problems"]]
    except (OSError, subprocess.SubprocessError, ValueError, KeyError, TypeError):
        return None


def prepare(
    copy: PluginCopy,
    data_dir: PathLike,
    key: Optional[Union[str, bytes]],
    key_file: Optional[PathLike],
) -> str:
    """Gives the copy the key and prepares it with the data directory; the
    directory text used. Raises PreparationError saying why it failed, as the
    korvel command does."""
    directory = data_directory(data_dir)
    value, problem = _find_key(key, key_file)
    key = None
    if problem:
        raise PreparationError(problem)
    try:
        if not copy.set_data_file_key(value):
            raise PreparationError(
                f"the plug-in refused the key (it must be exactly {KEY_LENGTH} printable ASCII "
                "characters)"
            )
        if copy.prepare(directory.encode("utf-8", "surrogateescape")):
            return directory
        # The plug-in only answers false; the data check says why.
        problems = _check_problems(copy, directory, value, key_file)
    finally:
        # Nothing that outlives the preparation holds the key.
        value = b""
        key = None
    message = f"the plug-in could not be prepared with the data in {directory}"
    if problems is not None and not problems:
        message += (
            ", although the data check found nothing wrong (is the plug-in "
            f"{copy.path} built for this data?)"
        )
    for problem in problems or []:
        message += "\n  " + problem
    message += f"\n  (korvel data check {os.fspath(data_dir)} shows the details)"
    raise PreparationError(message, problems or [message])
