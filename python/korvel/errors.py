"""The exceptions of the package."""

from __future__ import annotations


class KorvelError(Exception):
    """Base class of the package's exceptions."""


class LibraryError(KorvelError):
    """The plug-in library cannot be found, read or loaded."""


class PreparationError(KorvelError):
    """The plug-in could not be prepared: a missing or unusable data
    directory or key, or data files the plug-in does not accept.

    `problems` holds the reasons one sentence each, as `korvel data check`
    words them; the message is the whole account.
    """

    def __init__(self, message: str, problems: list[str] | None = None) -> None:
        super().__init__(message)
        self.problems: list[str] = list(problems) if problems is not None else [message]
