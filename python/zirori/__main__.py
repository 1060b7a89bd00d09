"""``python -m zirori``: the status, report and counters commands of the zirori tool.

Exit status: 0 success, 1 the printer or transport reported a failure, 2 usage error.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import List, NoReturn, Optional

from . import __version__
from ._document import Document, counters_document, report_document, status_document
from .errors import LoadError, TransportConflictError
from .printer import MAX_DECIMAL, Printer

_PROGRAM = "python -m zirori"
_DESCRIPTION = """\
Looks at a printer through the ZiRori library (Printer Status API), as the
zirori tool's status, report and counters commands do, in the same JSON shape.
Exit status: 0 success, 1 the printer or transport reported a failure, 2 usage error.

Settings:
  ZIRORI_LIBRARY    the library file (default: the installed one, by the system's search)
  ZIRORI_SIM_STATE  the simulated printer's state file"""


def _error(message: str) -> None:
    sys.stderr.write("zirori: error: %s\n" % message)
    sys.stderr.flush()


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        _error("%s (see %s --help)" % (message, _PROGRAM))
        raise SystemExit(2)


def _port_name(text: str) -> str:
    if not 1 <= len(text) <= 19 or not all(" " <= c <= "~" for c in text):
        raise argparse.ArgumentTypeError('the port name "%s" must be 1 to 19 printable ASCII characters' % text)
    return text


def _decimal(text: str) -> int:
    if not (text.isascii() and text.isdigit() and len(text) <= 12) or int(text) > MAX_DECIMAL:
        raise argparse.ArgumentTypeError('"%s" is not a decimal number from 0 to %d' % (text, MAX_DECIMAL))
    return int(text)


def _existing_file(text: str) -> str:
    if not os.path.isfile(text):
        raise argparse.ArgumentTypeError("%s: no such file" % text)
    return text


def _parser() -> argparse.ArgumentParser:
    # The options are taken before the command and after it, as the tool takes them.
    common = _Parser(add_help=False)
    common.add_argument("-p", "--port", type=_port_name, default=argparse.SUPPRESS,
                        help="port the printer is attached to (default USB001)")
    transports = common.add_mutually_exclusive_group()
    transports.add_argument("--sim", action="store_true", default=argparse.SUPPRESS,
                            help="use the simulated printer installed beside the library")
    transports.add_argument("--transport", metavar="FILE", type=_existing_file, default=argparse.SUPPRESS,
                            help="use this transport module file (TUMONIO.DLL / libtumonio.so)")
    common.add_argument("--json", action="store_true", default=argparse.SUPPRESS,
                        help="print one JSON document, in the tool's shape")
    parser = _Parser(prog=_PROGRAM, parents=[common], description=_DESCRIPTION,
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version="zirori " + __version__)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True
    commands.add_parser("status", parents=[common], help="decoded status: code, class, detail bit, printer state")
    report = commands.add_parser("report", parents=[common], help="every numeric and text query, grouped")
    report.add_argument("--rfid-block", type=_decimal, default=0,
                        help="block number for the RFID reserve data (default 0)")
    commands.add_parser("counters", parents=[common], help="print quantity and the counters")
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    arguments = _parser().parse_args(argv)
    if getattr(arguments, "sim", False) and getattr(arguments, "transport", None):
        _error("--sim and --transport exclude each other (see %s --help)" % _PROGRAM)
        return 2
    transport = "sim" if getattr(arguments, "sim", False) else getattr(arguments, "transport", None)
    try:
        printer = Printer(getattr(arguments, "port", "USB001"), transport)
    except (LoadError, TransportConflictError, OSError) as error:
        _error(str(error))
        return 1
    document: Document
    if arguments.command == "status":
        document, what = status_document(printer), "the status query"
    elif arguments.command == "counters":
        document, what = counters_document(printer), "a counter query"
    else:
        document, what = report_document(printer, arguments.rfid_block), "a query"
    output = document.json() if getattr(arguments, "json", False) else document.text()
    sys.stdout.buffer.write(output.encode("utf-8"))
    sys.stdout.flush()
    message = document.error_line(what)
    if message is None:
        return 0
    _error(message)
    return 1


if __name__ == "__main__":
    sys.exit(main())
