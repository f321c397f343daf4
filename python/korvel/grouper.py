"""Grouping spells through a private copy of the plug-in."""

from __future__ import annotations

import collections
import ctypes
import itertools
import json
import threading
import weakref
from concurrent.futures import Future, ThreadPoolExecutor
from typing import Any, Iterable, Iterator, Mapping, Optional, Union

from ._library import PluginCopy, find_library
from ._preparation import PathLike, prepare
from .errors import KorvelError

Request = Union[Mapping[str, Any], str, bytes, bytearray, memoryview]
Response = dict[str, Any]

_MODES = ("APC", "NAC")
# The trace's option that keeps every rule tried, also those that did not hold.
_EXPLAIN_ALL = 1
# Room for most answers at once; larger ones grow the buffer (the plug-in
# refuses less than 256 bytes).
_INITIAL_BUFFER_SIZE = 4096
# group_many hands requests to its threads in batches, so that the cost of
# handing over stays small next to the work.
_BATCH_SIZE = 256


def _request_text(request: Any) -> Optional[bytes]:
    """The request as the NUL-terminated JSON text the plug-in reads; None
    when it cannot be one (the plug-in would only answer "{}")."""
    if type(request) is str:  # the common case first: a line of a file
        try:
            text = request.encode("utf-8")
        except UnicodeEncodeError:
            return None
    elif isinstance(request, (bytes, bytearray, memoryview)):
        text = bytes(request)
    elif isinstance(request, str):
        try:
            text = request.encode("utf-8")
        except UnicodeEncodeError:
            return None
    else:
        try:
            text = json.dumps(request, separators=(",", ":")).encode("ascii")
        except (TypeError, ValueError):
            return None
    # The plug-in would stop reading at a NUL; a text holding one is no JSON.
    if b"\0" in text:
        return None
    return text


def _response(answer: Optional[bytes]) -> Response:
    if answer is None:
        return {}
    return json.loads(answer.decode("utf-8", "surrogateescape"))


class _Calls:
    """Counts the calls in flight, so that closing waits for them."""

    def __init__(self) -> None:
        self._condition = threading.Condition()
        self._count = 0
        self.closed = False

    def enter(self) -> None:
        with self._condition:
            if self.closed:
                raise KorvelError("the Grouper is closed")
            self._count += 1

    def leave(self) -> None:
        with self._condition:
            self._count -= 1
            if self._count == 0:
                self._condition.notify_all()

    def close(self) -> None:
        with self._condition:
            self.closed = True
            self._condition.wait_for(lambda: self._count == 0)


def _unload(copy: PluginCopy, calls: _Calls) -> None:
    calls.close()
    copy.unload()


class Grouper:
    """Groups spells with one data set, through a private copy of the plug-in.

    Grouper(data_dir, key=..., key_file=..., library=...) loads a copy of
    the plug-in of its own (so that several Groupers, each on its own data
    set, can be used side by side and from many threads), gives it the key
    of the data files and prepares it with the data directory.

    - data_dir: the directory of the six encrypted data files.
    - key: the 16-character key of the data files; or key_file: a file whose
      first line is the key; without either, the environment variable
      KORVEL_DATA_FILE_KEY. The key is handed to the plug-in and not kept.
    - library: the plug-in library to load; by default the one installed
      beside this package, else the `build` directory of the source tree.

    Raises PreparationError (with the reasons, worded as `korvel data check`
    words them) when the data cannot be prepared, and LibraryError when the
    library cannot be loaded.

    Requests and answers are JSON objects as dicts: a request is
    {"Group": "APC" or "NAC", "Spell": {"Id": ..., "Episodes": [...]}} with
    optional "ExtraSpellItems" and "ExtraEpisodeItems". A request that cannot
    be grouped at all (not JSON, no "Group") is answered with {}, as by the
    korvel command; grouping never raises for bad request data.

    Once made, a Grouper may be used from many threads at once. Use it as a
    context manager, or call close(), to unload its copy of the plug-in.
    """

    def __init__(
        self,
        data_dir: PathLike,
        *,
        key: Optional[Union[str, bytes]] = None,
        key_file: Optional[PathLike] = None,
        library: Optional[PathLike] = None,
    ) -> None:
        """Loads a private copy of the plug-in and prepares it (see the class)."""
        path = find_library(library)
        copy = PluginCopy(path)
        try:
            self.data_dir: str = prepare(copy, data_dir, key, key_file)
        except BaseException:
            copy.unload()
            raise
        finally:
            key = None
        self.library: str = str(path)
        self._copy = copy
        self._process = copy.process
        self._calls = _Calls()
        self._buffers = threading.local()
        self._finalizer = weakref.finalize(self, _unload, copy, self._calls)
        # At exit the process takes its copies with it; nothing to unload.
        self._finalizer.atexit = False

    def __repr__(self) -> str:
        calls = getattr(self, "_calls", None)
        if calls is None:
            return "Grouper(<not prepared>)"
        state = ", closed" if calls.closed else ""
        return f"Grouper({self.data_dir!r}, library={self.library!r}{state})"

    def __enter__(self) -> "Grouper":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Unloads the copy of the plug-in once the calls in flight have
        finished; later calls raise KorvelError."""
        self._finalizer()

    def _answer(self, text: Optional[bytes], explain_options: Optional[int] = None) -> Optional[bytes]:
        """The plug-in's answer to one request text, whatever its length; with
        explain_options, the trace of the answer instead."""
        if text is None:
            return None
        buffer = getattr(self._buffers, "buffer", None)
        if buffer is None:
            buffer = ctypes.create_string_buffer(_INITIAL_BUFFER_SIZE)
            self._buffers.buffer = buffer
        while True:
            if explain_options is None:
                length = self._process(0, text, buffer, len(buffer))
            else:
                length = self._copy.explain(text, explain_options, buffer, len(buffer))
            if length <= 0:
                return None
            if length <= len(buffer):
                return ctypes.string_at(buffer, length)
            # Cut: the request is grouped again with room for the whole answer.
            buffer = ctypes.create_string_buffer(length)
            self._buffers.buffer = buffer

    def _group_text(self, text: Optional[bytes]) -> Response:
        self._calls.enter()
        try:
            return _response(self._answer(text))
        finally:
            self._calls.leave()

    def group(self, request: Request) -> Response:
        """Groups one request, a dict or its JSON text, and returns the
        answer as a dict ({} for a request that cannot be grouped)."""
        return self._group_text(_request_text(request))

    def group_spell(self, spell: Union[Mapping[str, Any], str, bytes], mode: str) -> Response:
        """Groups a bare spell ({"Id": ..., "Episodes": [...]}, as a dict or
        JSON text) in the mode "APC" or "NAC"."""
        if mode not in _MODES:
            raise ValueError(f"mode must be one of {', '.join(_MODES)}, not {mode!r}")
        if isinstance(spell, Mapping):
            return self.group({"Group": mode, "Spell": spell})
        text = _request_text(spell)
        if text is None:
            return {}
        return self._group_text(b'{"Group":"' + mode.encode() + b'","Spell":' + text + b"}")

    def group_many(self, requests: Iterable[Request], jobs: Optional[int] = None) -> Iterator[Response]:
        """Groups a stream of requests and yields the answers in input order.

        Requests are read as they are needed, so the stream may be longer
        than memory. A request that cannot be grouped gives {} in its place;
        the rest of the stream goes on.

        jobs: the number of threads that call the plug-in at once; None or 1
        groups in the calling thread. Each call lets go of the interpreter
        lock, but every answer must take it back, and for spells of ordinary
        size handing the lock between threads costs more than the threads
        gain; more threads pay off only when the plug-in's work per spell is
        large (bench/README.md has the figures).
        """
        if jobs is None:
            jobs = 1
        if not isinstance(jobs, int) or isinstance(jobs, bool) or jobs < 1:
            raise ValueError(f"jobs must be a whole number of at least 1, not {jobs!r}")
        if jobs == 1:
            return (self.group(request) for request in requests)
        return self._group_in_threads(iter(requests), jobs)

    def _group_batch(self, batch: list[Request]) -> list[Response]:
        self._calls.enter()
        try:
            return [_response(self._answer(_request_text(request))) for request in batch]
        finally:
            self._calls.leave()

    def _group_in_threads(self, requests: Iterator[Request], jobs: int) -> Iterator[Response]:
        pending: collections.deque[Future[list[Response]]] = collections.deque()
        with ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="korvel") as pool:
            try:
                while True:
                    # Two batches per thread in flight keep every thread busy
                    # while the answers are taken in order.
                    while len(pending) < 2 * jobs:
                        batch = list(itertools.islice(requests, _BATCH_SIZE))
                        if not batch:
                            break
                        pending.append(pool.submit(self._group_batch, batch))
                    if not pending:
                        return
                    yield from pending.popleft().result()
            finally:
                for future in pending:
                    future.cancel()

    def explain(self, request: Request, *, all_rules: bool = False) -> Response:
        """How the plug-in reaches its answer to one request: a dict with
        "Response" (the answer `group` gives), "Episodes" (per episode the
        checks, the dominant procedure, the rules tried with the values that
        decided each condition, the service lines, dominance and mappings)
        and "Spell". all_rules keeps every trigger and outcome rule tried,
        also those that did not hold. Slower than `group`."""
        if self._copy.explain is None:
            raise KorvelError(f"the plug-in {self.library} offers no trace (it lacks KORVEL_Explain)")
        # A text that cannot be a request is traced as the unreadable request it is.
        text = _request_text(request)
        self._calls.enter()
        try:
            answer = self._answer(b"" if text is None else text, _EXPLAIN_ALL if all_rules else 0)
            return _response(answer)
        finally:
            self._calls.leave()

    def schema(self) -> dict[str, Any]:
        """The plug-in's schema document: the grouping modes with their
        input and output fields."""
        self._calls.enter()
        try:
            get_schema = self._copy.get_schema
            length = get_schema(None, 0)
            while length > 0:
                buffer = ctypes.create_string_buffer(length)
                written = get_schema(buffer, length)
                if written <= length:
                    return json.loads(ctypes.string_at(buffer, written))
                length = written
            return {}
        finally:
            self._calls.leave()
