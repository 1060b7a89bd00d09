"""``python -m zirori``: the status, report and counters commands of the zirori tool.

Exit status: 0 success, 1 the printer or transport reported a failure, 2 usage error.
"""

from __future__ import annotations

import argparse
import contextlib
import errno
import os
import re
import signal
import sys
import warnings
from typing import Iterator, List, NamedTuple, NoReturn, Optional, TextIO, Type, Union

from . import __version__
from ._document import Document, counters_document, report_document, status_document
from ._facts import MAX_DECIMAL
from ._loader import unreadable_file
from ._shown import shown_text
from .errors import LoadError, TransportConflictError, TransportNotice
from .printer import Printer, port_name_problem

_PROGRAM = "python -m zirori"
_DESCRIPTION = """\
Looks at a printer through the ZiRori library (Printer Status API), as the
zirori tool's status, report and counters commands do, in the same JSON shape.
Exit status: 0 success, 1 the printer or transport reported a failure, 2 usage error.

Settings:
  ZIRORI_LIBRARY    the library file (default: the installed one, by the system's search)
  ZIRORI_TRANSPORT  the transport without --device, --sim or --transport: device, sim or a module file
  ZIRORI_SIM_STATE  the simulated printer's state file"""


_COMMANDS = ("status", "report", "counters")
# The options of the whole program (before or after the command), and those of them that take a value.
_GLOBAL_OPTIONS = ("-p", "--port", "--sim", "--device", "--transport", "--json")
_GLOBAL_VALUE_OPTIONS = ("-p", "--port", "--transport")


def _stderr_line(line: str) -> None:
    # Bytes of the command line that are no UTF-8 go out as they came, as the tool writes them.
    sys.stderr.flush()
    sys.stderr.buffer.write(line.encode("utf-8", "surrogateescape"))
    sys.stderr.buffer.flush()


def _error(message: str) -> None:
    _stderr_line("zirori: error: %s\n" % message)


def _note(message: str) -> None:
    _stderr_line("zirori: note: %s\n" % message)


def _usage_error(message: str, command: Optional[str] = None) -> NoReturn:
    """A usage error's line, pointing at the help of ``command`` (the program's without one); exit status 2."""
    where = _PROGRAM + (" " + command if command else "")
    _error("%s (see %s --help)" % (message.replace("\n", " "), where))
    raise SystemExit(2)


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # argparse's "argument -p/--port: why" in the tool's words: "--port: why",
        # and an option of a command prefixed with the command.
        command = self.prog[len(_PROGRAM) + 1:] or None
        named = re.match(r"argument ([^ :]+): (.*)$", message, re.S)
        if named:
            option, why = named.group(1).split("/")[-1], named.group(2)
            if option in _GLOBAL_OPTIONS:
                command = None
            message = option + (" needs one value" if why.startswith("expected one argument") else ": " + why)
        _usage_error(("%s: %s" % (command, message)) if command else message, command)


def _distance(a: str, b: str) -> int:
    """Levenshtein distance, for the nearest command to a misspelt one."""
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        diagonal, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (x != y))
    return row[-1]


def _check_command(argv: List[str]) -> None:
    """The word where the command stands must be one (an unknown one is named with the
    nearest command), and no option of a command may come before it."""
    stray = None  # the first option before the command that is no option of the program
    words = iter(argv)
    for word in words:
        if word in ("-h", "--help", "--version"):
            return
        if word in _GLOBAL_VALUE_OPTIONS:
            if next(words, None) is None:
                return  # argparse says that the value is missing
        elif word.startswith("-"):
            known = word.split("=")[0] in _GLOBAL_OPTIONS or (word.startswith("-p") and not word.startswith("--"))
            stray = stray or (None if known else word)
        elif word in _COMMANDS:
            if stray is not None:
                _usage_error('%s: unexpected argument "%s"' % (word, shown_text(os.fsencode(stray))), word)
            return
        elif stray is None:
            message = 'unknown command "%s"' % shown_text(os.fsencode(word))
            nearest = min(_COMMANDS, key=lambda command: _distance(word, command))
            if _distance(word, nearest) < len(word) // 2 + 2:  # more edits than that is no misspelling
                message += '; did you mean "%s"?' % nearest
            else:
                message += " (this program has %s)" % ", ".join(_COMMANDS)
            _usage_error(message)
    if stray is not None:
        _usage_error('unexpected argument "%s"' % shown_text(os.fsencode(stray)))
    _usage_error("a command is wanted: %s" % ", ".join(_COMMANDS))


def _port_name(text: str) -> str:
    problem = port_name_problem(text)
    if problem:
        raise argparse.ArgumentTypeError(problem)
    return text


def _decimal(text: str) -> int:
    # Decimal digits only, leading zeros allowed: no sign, no hexadecimal.
    if not (text.isascii() and text.isdigit()) or len(text.lstrip("0")) > 18 or int(text) > MAX_DECIMAL:
        raise argparse.ArgumentTypeError('a whole number from 0 to %d is wanted, not "%s"' % (MAX_DECIMAL, text))
    return int(text)


def _readable_file(text: str) -> str:
    problem = unreadable_file(text)
    if problem:
        raise argparse.ArgumentTypeError(problem)
    return text


def _options(parser: argparse.ArgumentParser, where: str) -> None:
    """The options of the whole program, taken before the command (``where`` "before") and after it ("after")."""
    parser.add_argument("-p", "--port", metavar="NAME", type=_port_name, action="append", dest="port_" + where,
                        default=[],
                        help="port the printer is attached to (default USB001)")
    parser.add_argument("--sim", action="store_true", dest="sim_" + where,
                        help="use the simulated printer installed beside the library")
    parser.add_argument("--device", action="store_true", dest="device_" + where,
                        help="use the device transport installed beside the library: printers on USB, "
                             "serial lines and TCP (Linux)")
    parser.add_argument("--transport", metavar="FILE", type=_readable_file, dest="transport_" + where,
                        help="use this transport module file (TUMONIO.DLL / libtumonio.so)")
    parser.add_argument("--json", action="store_true", dest="json_" + where,
                        help="print one JSON document, in the tool's shape")


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=_PROGRAM, description=_DESCRIPTION, allow_abbrev=False,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    _options(parser, "before")
    parser.add_argument("--version", action="version", version="zirori " + __version__)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    helps = {"status": "decoded status: code, class, detail bit, printer state",
             "report": "every numeric and text query, grouped",
             "counters": "print quantity and the counters"}
    for name in _COMMANDS:
        command = commands.add_parser(name, allow_abbrev=False, help=helps[name])
        _options(command, "after")
        if name == "report":
            command.add_argument("--rfid-block", type=_decimal, action="append", default=[], metavar="N",
                                 help="block number for the RFID reserve data (default 0)")
    return parser


class _Stdout:
    """Writes to stdout and flushes; after the first failure nothing more, and ``error`` keeps its errno."""

    def __init__(self) -> None:
        self.error = 0

    def write(self, text: str) -> None:
        if self.error:
            return
        try:
            sys.stdout.buffer.write(text.encode("utf-8"))
            sys.stdout.flush()
        except OSError as error:
            self.error = error.errno or errno.EIO
            # What stays in the buffer would fail again when the interpreter ends.
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
            os.close(devnull)


class _Choice(NamedTuple):
    command: str
    port: str
    transport: Optional[str]
    json: bool
    rfid_block: int


def _choice(argv: List[str]) -> _Choice:
    """What the command line asks for; a usage error ends the program with exit status 2."""
    _check_command(argv)
    arguments, extras = _parser().parse_known_args(argv)
    command = arguments.command
    if extras:
        _usage_error('%s: unexpected argument "%s"' % (command, shown_text(os.fsencode(extras[0]))), command)
    ports = arguments.port_before + arguments.port_after or ["USB001"]
    if len(ports) > 1:
        _usage_error("--port is given %d times; this command uses one port" % len(ports), command)
    rfid_blocks = getattr(arguments, "rfid_block", [])
    if len(rfid_blocks) > 1:
        _usage_error("report: --rfid-block needs one value", command)
    sim = arguments.sim_before or arguments.sim_after
    device = arguments.device_before or arguments.device_after
    transport_file = arguments.transport_after or arguments.transport_before
    given = [name for name, on in (("--sim", sim), ("--device", device), ("--transport", transport_file)) if on]
    if len(given) > 1:
        _usage_error("%s and %s cannot be used together" % (given[0], given[1]))
    return _Choice(command, ports[0], "sim" if sim else "device" if device else transport_file,
                   arguments.json_before or arguments.json_after, (rfid_blocks or [0])[0])


@contextlib.contextmanager
def _notes_once() -> Iterator[None]:
    """The transport's notice as one note line on stderr, the first time it comes; other warnings as usual."""
    noticed: List[str] = []
    with warnings.catch_warnings():
        show_others = warnings.showwarning

        def show(message: Union[Warning, str], category: Type[Warning], filename: str, lineno: int,
                 file: Optional[TextIO] = None, line: Optional[str] = None) -> None:
            if not issubclass(category, TransportNotice):
                show_others(message, category, filename, lineno, file, line)
            elif not noticed:
                noticed.append(str(message))
                _note(str(message))

        warnings.simplefilter("always", TransportNotice)
        warnings.showwarning = show
        yield


def main(argv: Optional[List[str]] = None) -> int:
    choice = _choice(sys.argv[1:] if argv is None else list(argv))
    stdout = _Stdout()
    on_line = None if choice.json else stdout.write
    with _notes_once():
        try:
            printer = Printer(choice.port, choice.transport)
        except (LoadError, TransportConflictError, OSError) as error:
            _error(str(error))
            return 1
        document: Document
        if choice.command == "status":
            document, what = status_document(printer, on_line), "the status query"
        elif choice.command == "counters":
            document, what = counters_document(printer, on_line), "a counter query"
        else:
            document, what = report_document(printer, choice.rfid_block, on_line), "a query"
    if choice.json:
        stdout.write(document.json())
    message = document.error_line(what)
    if message is not None:
        _error(message)
    # A closed pipe ends the program quietly (where no signal has ended it before).
    if stdout.error not in (0, errno.EPIPE):
        _error("cannot write the output: %s" % os.strerror(stdout.error))
        return 1
    return 0 if message is None else 1


if __name__ == "__main__":
    if hasattr(signal, "SIGPIPE"):
        # A closed output pipe ends the program by the signal, as it ends the tool.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
