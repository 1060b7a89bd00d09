"""A printer behind one port, reached through the library."""

from __future__ import annotations

import ctypes
import mmap
import operator
import os
import warnings
from typing import Callable, Dict, Literal, NamedTuple, Optional, Tuple, Union, overload

from . import _loader
from ._buffers import UploadData, byte_view, upload_bytes
from ._facts import BUFFER_SIZE, ESC, LENGTH_FIELD_SIZE, MAX_DECIMAL, MAX_PORT_NAME, MAX_VERSION_BLOCK, NAME_SIZE
from ._document import report_document
from ._report_table import QUERIES
from ._shown import shown_text
from ._status import Status, decode_status
from .errors import PrinterError, TransportNotice

#: Where the device transport's port map file gives long port names short ones.
PORT_MAP_VARIABLE = "ZIRORI_PORTS"
DEFAULT_PORT_MAP = "/etc/zirori/ports.conf"
_UNKNOWN_ANSWER = 'the printer answered a state the library does not know: "%s"'

Number = Tuple[str, Tuple[int, ...]]
#: What a raw exchange sends: any object with the buffer interface; a str, an int or any other is refused.
Payload = Union[bytes, bytearray, memoryview, mmap.mmap]


class Text(str):
    """A text result: the printer's bytes read as UTF-8, an invalid sequence as U+FFFD.

    ``raw`` holds the bytes exactly as the library copied them.
    """

    raw: bytes

    def __new__(cls, raw: bytes) -> "Text":
        text = super().__new__(cls, raw.decode("utf-8", "replace"))
        text.raw = raw
        return text

    def __getnewargs__(self) -> Tuple[bytes]:  # type: ignore[override]
        # Copies and pickles are made again from the bytes.
        return (self.raw,)


class PartialCounters(NamedTuple):
    """What :meth:`Printer.counters` gives with ``partial``: ``values`` of the counters that
    answered and ``failed``, the error of each one whose query failed, keyed alike."""

    values: Dict[str, int]
    failed: Dict[str, PrinterError]


def _failed_zero(result: int) -> bool:
    return result == 0


def _failed_zero_or_minus_one(result: int) -> bool:
    return result in (0, -1)


def _decimal(value: int, what: str, largest: int = MAX_DECIMAL) -> int:
    if isinstance(value, bool):
        # An int to Python, but True as a counter value or mode is a mistake, not 1.
        raise TypeError("%s must be an int, not bool" % what)
    number = operator.index(value)
    if not 0 <= number <= largest:
        raise ValueError("%s %d is outside 0 to %d" % (what, number, largest))
    return number


def _port_map_line(port: str) -> Optional[str]:
    """The port map line that gives the port ``port`` a short name, for a device path or IP_HOST[:PORT]."""
    if port.startswith("/"):
        return "PRINTER1 " + port
    host_port = port[3:]
    if not port.startswith("IP_") or not host_port:
        return None
    has_port = "]:" in host_port if host_port.startswith("[") else ":" in host_port
    return "PRINTER1 tcp://" + host_port + ("" if has_port else ":9100")


def port_name_problem(port: str) -> Optional[str]:
    """Why the tool would refuse ``port`` as a port name, or ``None``: it takes 1 to 19 printable ASCII characters.

    A longer name is pointed at the port map file, where the printer gets a short one.
    """
    printable = all(" " <= c <= "~" for c in port)
    if 1 <= len(port) <= MAX_PORT_NAME and printable:
        return None
    if not printable or not port:
        return 'the port name "%s" must be 1 to %d printable ASCII characters' % (port, MAX_PORT_NAME)
    too_long = 'the port name "%s" is %d characters, more than the %d a port name may have' % (
        port, len(port), MAX_PORT_NAME)
    if _loader.WINDOWS:
        return too_long  # the port map is the device transport's, which Windows has not
    line = _port_map_line(port)
    return too_long + ": give the printer a short name in the port map file (%s, default %s)%s" % (
        PORT_MAP_VARIABLE, DEFAULT_PORT_MAP, ', a line such as "%s"' % line if line else "")


def _port_units(port: str) -> bytes:
    if not isinstance(port, str):
        raise TypeError("the port name must be a str, not %s" % type(port).__name__)
    problem = port_name_problem(port)
    if problem:
        raise ValueError(problem)
    return port.encode("utf-16-le") + b"\0\0"


class Printer:
    """The printer attached to ``port``, reached through the library and a transport.

    ``transport`` is ``None`` (the one ZIRORI_TRANSPORT names: ``device``,
    ``sim`` or a module file; without it the transport the system finds, the
    module that the library binds by its name), ``"sim"`` (the simulated
    printer installed beside the library, or beside it in a build tree),
    ``"device"`` (the device transport installed there; Linux) or the path
    of a transport module, which is loaded before the library. The library
    binds its transport once per process: asking for another one later
    raises :class:`TransportConflictError`.

    Queries return ``int`` and :class:`Text`; writes and uploads return
    ``None``. A failure value raises :class:`PrinterError`; a value the
    library would refuse raises ``ValueError`` before anything is sent.
    Calls are serialised, as the library requires.
    """

    def __init__(self, port: str = "USB001", transport: _loader.TransportChoice = None) -> None:
        units = _port_units(port)
        self._binding = _loader.bind(transport)
        self._library = self._binding.dll
        #: The port name.
        self.port = port
        #: ``"system"``, ``"sim"``, ``"device"`` or the transport module's path as given; with
        #: ``transport=None``, the choice that bound the transport in this process.
        self.transport = self._binding.choice if transport is None else os.fspath(transport)
        self._name = ctypes.create_string_buffer(units, len(units))
        with self._binding.lock:
            handle = self._library.PortInitialize(self._name)
        if handle < 1:
            raise PrinterError("PortInitialize", handle, None, "the library refused the port name %r: it "
                               "keeps at most 10 distinct names per process" % port)
        self._handle = handle

    def __repr__(self) -> str:
        return "Printer(port=%r, transport=%r)" % (self.port, self.transport)

    @property
    def state_file(self) -> Optional[str]:
        """Where the bound transport keeps its state (the simulated printer's file), if it says."""
        with self._binding.lock:
            return self._binding.location()

    # The calls, one routine per family.

    def _call(self, name: str, failed: Callable[[int], bool], *args: object) -> Tuple[int, Optional[str]]:
        """The library's result, and the transport's reason when the result is a failure.

        What the transport could not do although the call succeeded (its
        notice) is issued as a :class:`TransportNotice` warning.
        """
        with self._binding.lock:
            result = getattr(self._library, name)(self._handle, *args)
            reason = self._binding.last_error() if failed(result) else None
            notice = self._binding.last_notice()
        if notice:
            warnings.warn(notice, TransportNotice, stacklevel=2)
        return result, reason

    def _attempt(self, name: str, *args: int) -> Tuple[Union[int, Text, None], Optional[PrinterError]]:
        """A numeric or text query: its value, or the error of its failure value (-1)."""
        text = _loader.takes_text_buffer(name)
        buffer = ctypes.create_string_buffer(BUFFER_SIZE) if text else None
        result, reason = self._call(name, lambda value: value == -1, *((buffer,) if text else ()), *args)
        if result == -1:
            return None, PrinterError(name, result, reason)
        return (Text(buffer.value) if buffer is not None else result), None

    def _query(self, name: str, *args: int) -> Union[int, Text]:
        value, error = self._attempt(name, *args)
        if error is not None:
            raise error
        assert value is not None
        return value

    def query(self, function: str, *arguments: int) -> Union[int, Text]:
        """A numeric or text query of the report by the library's name (``"GetPQTY"``,
        ``"GetColorDataVersionRes"`` with its selector): an ``int`` or a :class:`Text`.

        Raises PrinterError for its failure value (-1), ``ValueError`` for a
        name that is no query of the report or for arguments it does not take.
        """
        takes = {query.function: query.argument is not None for query in QUERIES}
        if function not in takes:
            raise ValueError("%r is no query of the report" % (function,))
        if len(arguments) != (1 if takes[function] else 0):
            raise ValueError("%s takes %s" % (function, "one number" if takes[function] else "no argument"))
        return self._query(function, *(_decimal(value, "the argument") for value in arguments))

    def _number(self, name: str) -> int:
        value = self._query(name)
        assert isinstance(value, int)
        return value

    def _text(self, name: str, *args: int) -> Text:
        value = self._query(name, *args)
        assert isinstance(value, Text)
        return value

    def _write(self, name: str, failed: Callable[[int], bool], *args: object) -> None:
        result, reason = self._call(name, failed, *args)
        if failed(result):
            raise PrinterError(name, result, reason)

    def _status_reading(self) -> Tuple[int, Optional[str], Optional[str]]:
        """``GetStatus``'s code and, for one outside the table, the transport's reason or,
        when the transport gives none, what the printer answered.

        The library gives ``StatusInvalid`` both for a failed exchange and
        for an answer it does not know; a raw ``PSTATUS`` query tells the two
        apart and quotes the answer.
        """
        with self._binding.lock:
            code, reason = self._call("GetStatus", lambda value: decode_status(value) is None)
            if decode_status(code) is not None or reason:
                return code, reason, None
            try:
                answer = self.raw_query("PSTATUS")
            except PrinterError as error:
                return code, error.reason, None
        return code, None, _UNKNOWN_ANSWER % shown_text(answer)

    # Status.

    def status(self) -> Status:
        """``GetStatus``, decoded. Raises PrinterError for ``StatusInvalid`` or a code outside the table.

        The error's ``reason`` is the transport's; when the exchange worked
        but the printer answered a state the library does not know, its
        ``detail`` quotes the answer.
        """
        code, reason, detail = self._status_reading()
        status = decode_status(code)
        if status is None:
            raise PrinterError("GetStatus", code, reason, detail)
        return status

    # Counters.

    @overload
    def counters(self, partial: Literal[False] = False) -> Dict[str, int]: ...

    @overload
    def counters(self, partial: Literal[True]) -> PartialCounters: ...

    @overload
    def counters(self, partial: bool) -> Union[Dict[str, int], PartialCounters]: ...

    def counters(self, partial: bool = False) -> Union[Dict[str, int], PartialCounters]:
        """Print quantity and the counters, keyed as the tool's JSON: ``print_quantity``, ``life``, ``a``, ...

        Raises PrinterError for the first counter whose query fails, and
        queries no further. With ``partial``, queries every counter, as the
        tool's ``counters`` does, and returns the values that answered and
        the errors of those that failed, by the same keys.
        """
        values: Dict[str, int] = {}
        failed: Dict[str, PrinterError] = {}
        for item in QUERIES:
            if item.group != "counters":
                continue
            value, error = self._attempt(item.function)
            if error is not None:
                if not partial:
                    raise error
                failed[item.key] = error
            else:
                assert isinstance(value, int)
                values[item.key] = value
        return PartialCounters(values, failed) if partial else values

    def print_quantity(self) -> int:
        """``GetPQTY``."""
        return self._number("GetPQTY")

    def counter_life(self) -> int:
        """``GetCounterL``."""
        return self._number("GetCounterL")

    def counter_a(self) -> int:
        """``GetCounterA``."""
        return self._number("GetCounterA")

    def counter_b(self) -> int:
        """``GetCounterB``."""
        return self._number("GetCounterB")

    def counter_matte(self) -> int:
        """``GetCounterMatte``."""
        return self._number("GetCounterMatte")

    def counter_m(self) -> int:
        """``GetCounterM``."""
        return self._number("GetCounterM")

    def counter_p(self) -> int:
        """``GetCounterP``."""
        return self._number("GetCounterP")

    # Identity.

    def firmware_version(self) -> Text:
        """``GetFirmwVersion``."""
        return self._text("GetFirmwVersion")

    def serial_number(self) -> Text:
        """``GetSerialNo``."""
        return self._text("GetSerialNo")

    def sensor_info(self) -> Text:
        """``GetSensorInfo``."""
        return self._text("GetSensorInfo")

    # The printer.

    def resolution_h(self) -> int:
        """``GetResolutionH``."""
        return self._number("GetResolutionH")

    def resolution_v(self) -> int:
        """``GetResolutionV``."""
        return self._number("GetResolutionV")

    def free_buffer(self) -> int:
        """``GetFreeBuffer``."""
        return self._number("GetFreeBuffer")

    # Media.

    def media(self) -> Text:
        """``GetMedia``."""
        return self._text("GetMedia")

    def lot_number(self) -> Text:
        """``GetMediaLotNo``."""
        return self._text("GetMediaLotNo")

    def media_counter(self) -> int:
        """``GetMediaCounter``."""
        return self._number("GetMediaCounter")

    def media_counter_r(self) -> int:
        """``GetMediaCounter_R``: the media counter less 50, or 0 up to 50."""
        return self._number("GetMediaCounter_R")

    def media_id_set(self) -> int:
        """``GetMediaIdSetInfo``."""
        return self._number("GetMediaIdSetInfo")

    def initial_media_count(self) -> int:
        """``GetInitialMediaCount``."""
        return self._number("GetInitialMediaCount")

    def color_offset(self) -> int:
        """``GetMediaColorOffset``: reply bytes 2 to 5 as one number."""
        return self._number("GetMediaColorOffset")

    def rfid_media_class(self) -> Text:
        """``GetRfidMediaClass``."""
        return self._text("GetRfidMediaClass")

    def rfid_reserve_data(self, block: int = 0) -> Text:
        """``GetRfidReserveData`` of block number ``block`` (0 to 99999999)."""
        return self._text("GetRfidReserveData", _decimal(block, "the block number"))

    # The colour table.

    @staticmethod
    def _variant(resolution: Optional[int]) -> int:
        if resolution not in (300, 600):
            raise ValueError("the table variant is 300 or 600, not %r" % (resolution,))
        return 0 if resolution == 300 else 1

    def color_table_version(self, resolution: Optional[int] = None) -> Text:
        """``GetColorDataVersion``; with ``resolution`` 300 or 600 ``GetColorDataVersionRes``."""
        if resolution is None:
            return self._text("GetColorDataVersion")
        return self._text("GetColorDataVersionRes", self._variant(resolution))

    def color_table_checksum(self, resolution: Optional[int] = None) -> Text:
        """``GetColorDataChecksum``; with ``resolution`` 300 or 600 ``GetColorDataChecksumRes``."""
        if resolution is None:
            return self._text("GetColorDataChecksum")
        return self._text("GetColorDataChecksumRes", self._variant(resolution))

    def report(self, rfid_block: int = 0) -> Dict[str, object]:
        """The status and every query, in the shape of the tool's ``report`` JSON document.

        Failed queries do not raise: their value is ``None`` and they are
        listed under ``failures``; ``ok`` says whether there were none.
        """
        return report_document(self, _decimal(rfid_block, "the block number")).finish()

    # Writes.

    def clear_counter(self, counter: str) -> None:
        """``SetClearCounterA``, ``B`` or ``M``: ``counter`` is ``"A"``, ``"B"`` or ``"M"``."""
        name = {"A": "SetClearCounterA", "B": "SetClearCounterB", "M": "SetClearCounterM"}.get(
            counter.upper() if isinstance(counter, str) else counter)
        if name is None:
            raise ValueError("the counter is A, B or M, not %r" % (counter,))
        self._write(name, _failed_zero)

    def set_counter_p(self, value: int) -> None:
        """``SetCounterP``: counter P becomes ``value`` (0 to 99999999)."""
        self._write("SetCounterP", _failed_zero, _decimal(value, "the value"))

    def set_cutter_mode(self, mode: int) -> None:
        """``SetCutterMode`` (0 to 99999999)."""
        self._write("SetCutterMode", _failed_zero_or_minus_one, _decimal(mode, "the mode"))

    def set_retention_mode(self, mode: int) -> None:
        """``SetRetentionMode`` (0 to 99999999)."""
        self._write("SetRetentionMode", _failed_zero_or_minus_one, _decimal(mode, "the mode"))

    def clear_color_table(self) -> None:
        """``SetColorDataClear``."""
        self._write("SetColorDataClear", _failed_zero)

    def set_firmware_update_mode(self) -> None:
        """``SetFirmwUpdateMode``: the printer switches into firmware-update mode."""
        self._write("SetFirmwUpdateMode", _failed_zero)

    # Uploads: bytes, bytearray, memoryview (any contiguous buffer is sent
    # in place, without a copy), or the path of a file, read to its end when
    # called (its size in advance may be wrong, and the file may change).

    def _upload(self, name: str, data: UploadData, largest: int, may_be_empty: bool = False) -> None:
        with upload_bytes(data, largest, may_be_empty) as (address, size):
            self._write(name, _failed_zero_or_minus_one, ctypes.c_void_p(address), size)

    def upload_firmware(self, data: UploadData) -> None:
        """``SetFirmwDataWrite``: a firmware image of 1 to 99999999 bytes."""
        self._upload("SetFirmwDataWrite", data, MAX_DECIMAL)

    def upload_color_table(self, data: UploadData) -> None:
        """``SetColorDataWrite``: a colour table of 1 to 99999999 bytes."""
        self._upload("SetColorDataWrite", data, MAX_DECIMAL)

    def upload_color_version(self, data: UploadData) -> None:
        """``SetColorDataVersion``: a version block of at most 99999984 bytes (padded to 16 by the library).

        An empty block is sent too: unlike an empty image or table, it is a block of its own.
        """
        self._upload("SetColorDataVersion", data, MAX_VERSION_BLOCK, may_be_empty=True)

    # Commands of one's own.

    @staticmethod
    def _block(name: str, payload: Payload, zeros: bool) -> bytes:
        """ESC, the name filled with spaces to 23 characters, the length field, the payload."""
        if not (isinstance(name, str) and 1 <= len(name) <= NAME_SIZE
                and all(" " <= c <= "~" for c in name)):
            raise ValueError("the command name %r must be 1 to %d printable ASCII characters" % (name, NAME_SIZE))
        with byte_view(payload, "the payload takes bytes or a bytes-like object") as view:
            payload = view.tobytes()
        if zeros and payload:
            raise ValueError("zeros applies only without a payload")
        if payload:
            field = b"%0*d" % (LENGTH_FIELD_SIZE, _decimal(len(payload), "the payload size"))
        else:
            field = (b"0" if zeros else b" ") * LENGTH_FIELD_SIZE
        return bytes([ESC]) + name.encode("ascii").ljust(NAME_SIZE) + field + payload

    def raw_query(self, name: str, payload: Payload = b"", zeros: bool = False) -> bytes:
        """``GetCommandEX`` with the command ``name`` and ``payload`` (a bytes-like object); returns the reply payload.

        The length field announces the payload; without one it is 8 spaces,
        or ``00000000`` with ``zeros``.
        """
        block = self._block(name, payload, zeros)
        reply = ctypes.create_string_buffer(BUFFER_SIZE)
        result, reason = self._call("GetCommandEX", lambda value: value < 0, block, len(block), reply, BUFFER_SIZE)
        if result < 0:
            raise PrinterError("GetCommandEX", result, reason)
        return reply.raw[:result]

    def raw_write(self, name: str, payload: Payload = b"", zeros: bool = False) -> None:
        """``SetCommand`` with the command ``name`` and ``payload``, as :meth:`raw_query` builds it."""
        block = self._block(name, payload, zeros)
        self._write("SetCommand", _failed_zero, block, len(block))
