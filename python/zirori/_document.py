"""The documents of the tool's status, counters and report commands, as JSON or aligned text."""

from __future__ import annotations

import json
from typing import TYPE_CHECKING, Dict, List, NamedTuple, Optional, Tuple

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


def printable(raw: bytes) -> str:
    """Bytes as they can be shown: those outside printable ASCII, and the backslash, as \\xNN."""
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x5C else "\\x%02X" % b for b in raw)


class Document:
    """What a command reports: a JSON object in groups, and the same as titled blocks of text."""

    def __init__(self, printer: "Printer") -> None:
        self._data: Dict[str, object] = {}
        self._target = self._data
        self._blocks: List[Tuple[str, List[Tuple[str, str]]]] = [("", [])]
        self._group = ""
        self.failures: List[Dict[str, object]] = []
        self.add("port", "port", printer.port, printer.port)
        self.add("transport", "transport", printer.transport, printer.transport)
        state_file = printer.state_file
        if state_file:
            self.add("state_file", "state file", state_file, state_file)

    def group(self, key: str, title: str) -> None:
        self._group = key
        self._target = self._data.setdefault(key, {})  # type: ignore[assignment]
        self._blocks.append((title, []))

    def add(self, key: str, label: str, value: object, text: str) -> None:
        self._target[key] = value
        if label:
            self._blocks[-1][1].append((label, text))

    def record_failure(self, key: str, result: int, reason: Optional[str]) -> None:
        failure: Dict[str, object] = {"item": "%s.%s" % (self._group, key) if self._group else key,
                                      "result": result}
        if reason:
            failure["reason"] = reason
        self.failures.append(failure)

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
                self.add(item.key, item.label, value, printable(value.raw))

    def add_status(self, printer: "Printer") -> None:
        code, reason = printer._status_code()
        status = decode_status(code)
        shown = {"code": ("code", "%s (%d)" % (hex32(code), code)),
                 "class": ("class", status.cls if status else
                           "invalid: the exchange failed, or the printer's state is unknown")}
        if status:
            shown["detail_bit"] = ("detail bit", str(status.detail_bit))
            shown["state"] = ("printer state", status.state + (" (FU form)" if status.form == "FU" else ""))
        self.group("status", "Status")
        for key, value in status_dict(code).items():
            label, text = shown.get(key, ("", ""))
            self.add(key, label, value, text)
        if status is None:
            self.record_failure("code", code, reason)

    def finish(self) -> Dict[str, object]:
        """The JSON document: the groups, then ``ok`` and ``failures``."""
        return dict(self._data, ok=not self.failures, failures=list(self.failures))

    def json(self) -> str:
        return json.dumps(self.finish(), indent=2, ensure_ascii=False) + "\n"

    def text(self) -> str:
        width = max((len(label) for _, lines in self._blocks for label, _ in lines), default=0)
        blocks = []
        for title, lines in self._blocks:
            if not lines:
                continue
            indent, pad = ("  ", 2) if title else ("", 4)
            rows = [title] if title else []
            rows += [indent + label + " " * (width - len(label) + pad) + text for label, text in lines]
            blocks.append("\n".join(rows) + "\n")
        return "\n".join(blocks)

    def error_line(self, what: str) -> Optional[str]:
        """The tool's one-line summary of the failures, or ``None`` when there were none."""
        if not self.failures:
            return None

        def names(count: int) -> str:
            listed = ", ".join("%s = %s" % (f["item"], f["result"]) for f in self.failures[:count])
            more = len(self.failures) - count
            return listed + (" and %d more" % more if more > 0 else "")

        if len(self.failures) == 1:
            message = "%s failed (%s)" % (what, names(1))
        else:
            message = "%d operations failed: %s" % (len(self.failures), names(3))
        reason = next((f["reason"] for f in self.failures if "reason" in f), None)
        if reason:
            message += "; the transport says: %s" % reason
        return message


def status_document(printer: "Printer") -> Document:
    document = Document(printer)
    document.add_status(printer)
    return document


def counters_document(printer: "Printer") -> Document:
    document = Document(printer)
    document.group("counters", "Counters")
    document.add_queries(printer, COUNTERS)
    return document


def report_document(printer: "Printer", rfid_block: int = 0) -> Document:
    document = Document(printer)
    document.add_status(printer)
    for key, title, items in _report_groups(rfid_block):
        document.group(key, title)
        document.add_queries(printer, items)
    return document
