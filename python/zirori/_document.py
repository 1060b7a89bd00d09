"""The documents of the tool's status, counters and report commands, as JSON or aligned text."""

from __future__ import annotations

import json
from typing import TYPE_CHECKING, Callable, Dict, List, Optional, Tuple

from ._report_table import BLOCK, GROUPS, QUERIES, Query
from ._shown import shown_text
from ._status import decode_status, hex32, status_dict
from .errors import PrinterError

if TYPE_CHECKING:
    from .printer import Printer


def group_queries(group: str) -> Tuple[Query, ...]:
    return tuple(query for query in QUERIES if query.group == group)


def arguments(query: Query, rfid_block: int) -> Tuple[int, ...]:
    """What the query's export takes after the port (and its buffer)."""
    if query.argument is None:
        return ()
    return (rfid_block,) if query.argument == BLOCK else (query.argument,)


#: The label width of each command's text: the longest label it prints
#: ("printer state"; the report's longest, "initial media count"); a longer
#: label is not padded.
STATUS_WIDTH = 13
REPORT_WIDTH = max([STATUS_WIDTH] + [len(query.label) for query in QUERIES])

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

    def add_queries(self, printer: "Printer", group: str, rfid_block: int = 0) -> None:
        for query in group_queries(group):
            try:
                value = printer.query(query.function, *arguments(query, rfid_block))
            except PrinterError as error:
                self.add(query.key, query.label, None, "failed (%d)" % error.result)
                self.record_failure(query.key, error.result, error.reason)
                continue
            if isinstance(value, int):
                shown = str(value) + (" (%s)" % hex32(value) if query.form == "hex_number" else "")
                self.add(query.key, query.label, value, shown)
            else:
                self.add(query.key, query.label, value, shown_text(value.raw))

    def add_status(self, printer: "Printer") -> None:
        # ``detail``: the printer's answer, quoted, when the library does not know it.
        try:
            code, reason, detail = printer.status().code, None, None
        except PrinterError as error:
            code, reason, detail = error.result, error.reason, error.detail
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
    document.group("counters", dict(GROUPS)["counters"])
    document.add_queries(printer, "counters")
    return document


def report_document(printer: "Printer", rfid_block: int = 0,
                    on_line: Optional[Callable[[str], None]] = None) -> Document:
    document = Document(printer, REPORT_WIDTH, on_line)
    document.add_status(printer)
    for key, title in GROUPS:
        document.group(key, title)
        document.add_queries(printer, key, rfid_block)
    return document
