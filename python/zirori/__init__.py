"""ZiRori, the Printer Status API, for Python: the library loaded with ctypes.

>>> import zirori
>>> printer = zirori.Printer("USB001", transport="sim")
>>> printer.status().cls
'Class1'

The library is the file named by the environment variable ``ZIRORI_LIBRARY``,
else the installed one (``libZiRori.so.1``, ``ZiRori.dll``) found by the
system's search.
"""

from ._facts import MAX_DECIMAL, MAX_PORT_NAME, MAX_VERSION_BLOCK, STATUS_INVALID, STATUS_TABLE
from ._status import Status, decode_status
from .errors import LoadError, PrinterError, TransportConflictError, TransportNotice
from .printer import PartialCounters, Printer, Text

__version__ = "1.2.0"

__all__ = [
    "LoadError",
    "MAX_DECIMAL",
    "MAX_PORT_NAME",
    "MAX_VERSION_BLOCK",
    "PartialCounters",
    "Printer",
    "PrinterError",
    "STATUS_INVALID",
    "STATUS_TABLE",
    "Status",
    "Text",
    "TransportConflictError",
    "TransportNotice",
    "decode_status",
]
