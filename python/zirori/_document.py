"""The documents of the tool's status, counters and report commands, as JSON or aligned text."""

from __future__ import annotations

import json
from typing import TYPE_CHECKING, Callable, Dict, List, NamedTuple, Optional, Tuple

from ._shown import shown_text
from ._status import decode_status, hex32, status_dict

if TYPE_CHECKING:
    from .printer import Printer


class Item(NamedTuple):
    key: str
    label: str
    function: str
    arguments: Tuple[int, ...] = ()
    hex: bool = False  # numbers also shown in hexadecimal


COUNTERS = (
    Item("print_quantity", "print quantity", "GetPQTY"),
    Item("life", "life", "GetCounterL"),
    Item("a", "A", "GetCounterA"),
    Item("b", "B", "GetCounterB"),
    Item("matte", "matte", "GetCounterMatte"),
    Item("m", "M", "GetCounterM"),
    Item("p", "P", "GetCounterP"),
)


def _report_groups(rfid_block: int) -> Tuple[Tuple[str, str, Tuple[Item, ...]], ...]:
    return (
        ("identity", "Identity", (
            Item("firmware_version", "firmware version", "GetFirmwVersion"),
            Item("serial_number", "serial number", "GetSerialNo"),
            Item("sensor_info", "sensor info", "GetSensorInfo"))),
        ("counters", "Counters", COUNTERS),
        ("printer", "Printer", (
            Item("resolution_h", "resolution H", "GetResolutionH"),
            Item("resolution_v", "resolution V", "GetResolutionV"),
            Item("free_buffer", "free buffer", "GetFreeBuffer"))),
        ("media", "Media", (
            Item("media", "media", "GetMedia"),
            Item("lot_number", "lot number", "GetMediaLotNo"),
            Item("media_counter", "media counter", "GetMediaCounter"),
            Item("media_counter_r", "media counter R", "GetMediaCounter_R"),
            Item("media_id_set", "media ID set", "GetMediaIdSetInfo"),
            Item("initial_media_count", "initial media count", "GetInitialMediaCount"),
            Item("color_offset", "colour offset", "GetMediaColorOffset", hex=True),
            Item("rfid_media_class", "RFID media class", "GetRfidMediaClass"),
            Item("rfid_reserve_data", "RFID reserve data", "GetRfidReserveData", (rfid_block,)))),
        ("color_table", "Colour table", (
            Item("version", "version", "GetColorDataVersion"),
            Item("version_300", "version (300)", "GetColorDataVersionRes", (0,)),
            Item("version_600", "version (600)", "GetColorDataVersionRes", (1,)),
            Item("checksum", "checksum", "GetColorDataChecksum"),
            Item("checksum_300", "checksum (300)", "GetColorDataChecksumRes", (0,)),
            Item("checksum_600", "checksum (600)", "GetColorDataChecksumRes", (1,)))),
    )


#: The label width of each command's text: the longest label it prints
#: ("printer state", "initial media count"); a longer label is not padded.
STATUS_WIDTH = 13
REPORT_WIDTH = 19

_UNKNOWN_ANSWER_CLASS = "invalid: the printer answered a state the library does not know"
_FAILED_EXCHANGE_CLASS = "invalid: the exchange failed, or the printer's state is unknown"


class Document:
    """What a command reports: a JSON object in groups, and the same as titled blocks of text.

    Each line of text is made when its value is added, its label padded to
    ``width``, and handed to ``on_line`` when one is given (the values of a
    slow printer show as they arrive).
    """

    def __init__(self, printer: "Printer", width: int,
                 on_line: Optional[Callable[[str], None]] = None) -> None:
        self._data: Dict[str, object] = {}
        self._target = self._data
        self._width = width
        self._on_line = on_line
        self._lines: List[str] = []
        self._group = ""
        self._title = ""
        self._title_shown = True
        self.failures: List[Dict[str, object]] = []
        self._own_reasons: List[bool] = []
        self.add("port", "port", printer.port, printer.port)
        self.add("transport", "transport", printer.transport, printer.transport)
        state_file = printer.state_file
        if state_file:
            self.add("state_file", "state file", state_file, state_file)

    def group(self, key: str, title: str) -> None:
        self._group = key
        self._title = title
        self._title_shown = False
        self._target = self._data.setdefault(key, {})  # type: ignore[assignment]

    def add(self, key: str, label: str, value: object, text: str) -> None:
        self._target[key] = value
        if not label:
            return
        line = ""
        if not self._title_shown:
            line += "\n" if self._lines else ""
            line += self._title + "\n" if self._title else ""
            self._title_shown = True
        # Values line up whether or not their block has a title (indented by 2).
        indent, gap = ("  ", 2) if self._title else ("", 4)
        line += indent + label + " " * (max(self._width - len(label), 0) + gap) + text + "\n"
        self._lines.append(line)
        if self._on_line is not None:
            self._on_line(line)

    def record_failure(self, key: str, result: int, reason: Optional[str], own_reason: bool = False) -> None:
        """Lists a failure of ``key`` of the current group; ``reason`` is the transport's
        unless ``own_reason`` (then it is the package's own finding)."""
        failure: Dict[str, object] = {"item": "%s.%s" % (self._group, key) if self._group else key,
                                      "result": result}
        if reason:
            failure["reason"] = reason
        self.failures.append(failure)
        self._own_reasons.append(own_reason)

    def add_queries(self, printer: "Printer", items: Tuple[Item, ...]) -> None:
        for item in items:
            value, error = printer._attempt(item.function, *item.arguments)
            if error is not None:
                self.add(item.key, item.label, None, "failed (%d)" % error.result)
                self.record_failure(item.key, error.result, error.reason)
            elif isinstance(value, int):
                self.add(item.key, item.label, value, str(value) + (" (%s)" % hex32(value) if item.hex else ""))
            else:
                assert value is not None
                self.add(item.key, item.label, value, shown_text(value.raw))

    def add_status(self, printer: "Printer") -> None:
        # ``detail``: the printer's answer, quoted, when the library does not know it.
        code, reason, detail = printer._status_reading()
        status = decode_status(code)
        shown = {"code": ("code", "%s (%d)" % (hex32(code), code)),
                 "class": ("class", status.cls if status else
                           _UNKNOWN_ANSWER_CLASS if detail else _FAILED_EXCHANGE_CLASS)}
        if status:
            shown["detail_bit"] = ("detail bit", str(status.detail_bit))
            shown["state"] = ("printer state", status.state + (" (FU form)" if status.form == "FU" else ""))
        self.group("status", "Status")
        for key, value in status_dict(code).items():
            label, text = shown.get(key, ("", ""))
            self.add(key, label, value, text)
        if status is None:
            self.record_failure("code", code, detail or reason, own_reason=detail is not None)

    def finish(self) -> Dict[str, object]:
        """The JSON document: the groups, then ``ok`` and ``failures``."""
        return dict(self._data, ok=not self.failures, failures=list(self.failures))

    def json(self) -> str:
        return json.dumps(self.finish(), indent=2, ensure_ascii=False) + "\n"

    def text(self) -> str:
        return "".join(self._lines)

    def error_line(self, what: str) -> Optional[str]:
        """The tool's one-line summary of the failures, or ``None`` when there were none."""
        if not self.failures:
            return None

        def names(count: int) -> str:
            listed = ", ".join("%s = %s" % (f["item"], f["result"]) for f in self.failures[:count])
            more = len(self.failures) - count
            return listed + (" and %d more" % more if more > 0 else "")

        first = next((i for i, f in enumerate(self.failures) if "reason" in f), None)
        reason = self.failures[first]["reason"] if first is not None else None
        own = first is not None and self._own_reasons[first]
        if own and len(self.failures) == 1:
            return "%s (%s)" % (reason, names(1))
        if len(self.failures) == 1:
            message = "%s failed (%s)" % (what, names(1))
        else:
            message = "%d operations failed: %s" % (len(self.failures), names(3))
        if reason:
            message += ("; %s" if own else "; the transport says: %s") % reason
        return message


def status_document(printer: "Printer", on_line: Optional[Callable[[str], None]] = None) -> Document:
    document = Document(printer, STATUS_WIDTH, on_line)
    document.add_status(printer)
    return document


def counters_document(printer: "Printer", on_line: Optional[Callable[[str], None]] = None) -> Document:
    document = Document(printer, STATUS_WIDTH, on_line)
    document.group("counters", "Counters")
    document.add_queries(printer, COUNTERS)
    return document


def report_document(printer: "Printer", rfid_block: int = 0,
                    on_line: Optional[Callable[[str], None]] = None) -> Document:
    document = Document(printer, REPORT_WIDTH, on_line)
    document.add_status(printer)
    for key, title, items in _report_groups(rfid_block):
        document.group(key, title)
        document.add_queries(printer, items)
    return document
