"""The exceptions of the package."""

from __future__ import annotations

from typing import Any, Dict, Optional, Tuple


class PrinterError(OSError):
    """An operation gave its failure value.

    ``operation`` is the library function (``"GetStatus"``), ``result`` the
    value it returned, ``reason`` what the transport said about the failed
    exchange when it offers that (``None`` otherwise), ``detail`` what the
    package found out itself (``None`` otherwise), such as the printer's
    answer to a status query that the library does not know.

    A printer value equal to a failure value (a counter of -1) cannot be
    told from a failure: the library gives the same result for both.
    """

    def __init__(self, operation: str, result: int, reason: Optional[str] = None,
                 detail: Optional[str] = None) -> None:
        message = "%s failed (result %d)" % (operation, result)
        if detail:
            message += ": " + detail
        if reason:
            message += "; the transport says: " + reason
        super().__init__(message)
        self.operation = operation
        self.result = result
        self.reason = reason or None
        self.detail = detail or None

    def __reduce__(self) -> Tuple[Any, Tuple[str, int, Optional[str], Optional[str]], Dict[str, Any]]:
        # OSError's own would call the class with the message alone: a process
        # pool could not rebuild the error its worker raised.
        return type(self), (self.operation, self.result, self.reason, self.detail), dict(self.__dict__)


class LoadError(OSError):
    """The library or the transport module could not be found or loaded."""


class TransportConflictError(RuntimeError):
    """A transport other than the one the library bound was asked for.

    The library binds its transport once per process, when it is loaded; a
    different transport needs a process of its own.
    """


class TransportNotice(UserWarning):
    """What the transport could not do although the exchange succeeded, such as
    the simulated printer's exchange count that it cannot keep; issued as a warning."""
