"""python -m zirori beside the zirori tool: the same output, exit status and error lines for the same state."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys

import pytest

from conftest import PACKAGE_ROOT, TOOL, TRANSPORTS

# Printer states, each written afresh before every run (faults such as
# fail_after count down in the file).
STATES = {
    "default": {},
    "offline": {"faults": {"offline": True}},
    "malformed": {"faults": {"malformed": True}},
    "fail_after_5": {"faults": {"fail_after": 5}},
    "firmware_mode": {"firmware_mode": True, "firmware_state": 101},
    "unknown_status": {"status": 4242},
    "unknown_fu_status": {"firmware_mode": True, "firmware_state": 0},
    "failure_values": {"numbers": {"CA": -1, "MDID": 7}, "texts": {"FVER": "", "MEDIA": "ME"}},
    "awkward_texts": {"texts": {"FVER": "tab\there \"quoted\" back\\slash \x01\x1f\x7f",
                                "SENSOR": "Ünïcødé ✓ 😀", "MLOT": "x" * 4087 + "é",
                                "SERIAL_NUMBER": "line\nbreak\r"}},
    # Overlong, surrogate, beyond U+10FFFF, a C1 control, a cut sequence; DEL, backslash, 4 bytes, 2 bytes.
    "byte_texts": {"texts": {"FVER": {"hex": "41c080e08080eda080f4908080c285e29c"},
                             "SENSOR": {"hex": "7f5cf09f9880c3a9"}, "MLOT": {"hex": "ff"}}},
    "big_numbers": {"numbers": {"PQTY": 2147483647, "CL": 2147483648, "CB": -2147483648}},
    "color_offset": {"color_offset": [255, 254, 0, 1]},
}

COMMANDS = [
    ["status"],
    ["counters"],
    ["report"],
    ["report", "--rfid-block", "1"],
    ["report", "--rfid-block", "7"],
    ["report", "--rfid-block", "0000000000000000000000000000001"],  # leading zeros, however many
]


def run(program, arguments, state_file, state, mode=0o644):
    if state_file.exists():
        state_file.chmod(0o644)
    state_file.write_text(json.dumps({"ports": {"USB001": state, "PORT-2": state}}))
    state_file.chmod(mode)
    environment = dict(os.environ, ZIRORI_SIM_STATE=str(state_file), PYTHONPATH=str(PACKAGE_ROOT))
    return subprocess.run(program + arguments, capture_output=True, env=environment, timeout=120)


def pairs(text: bytes):
    """The JSON document with the order of its keys kept."""
    return json.loads(text, object_pairs_hook=list)


TOOL_COMMAND = [str(TOOL)]
PYTHON_COMMAND = [sys.executable, "-m", "zirori"]


@pytest.mark.parametrize("output", ["json", "text"])
@pytest.mark.parametrize("state", STATES, ids=list(STATES))
@pytest.mark.parametrize("command", COMMANDS, ids=[" ".join(c) for c in COMMANDS])
def test_output_equals_the_tools(tmp_path, state, command, output):
    options = ["--sim"] + (["--json"] if output == "json" else [])
    options += ["--port", "PORT-2"] if state == "default" else []
    tool = run(TOOL_COMMAND, options + command, tmp_path / "state.json", STATES[state])
    ours = run(PYTHON_COMMAND, options + command, tmp_path / "state.json", STATES[state])
    assert tool.returncode in (0, 1), tool.stderr
    if output == "json":
        assert pairs(ours.stdout) == pairs(tool.stdout)
    assert ours.stdout == tool.stdout  # the same text, byte for byte
    assert ours.returncode == tool.returncode
    assert ours.stderr == tool.stderr


@pytest.mark.parametrize("command", COMMANDS[:3], ids=[" ".join(c) for c in COMMANDS[:3]])
def test_a_read_only_state_file_is_noted_once(tmp_path, command):
    # Every exchange succeeds, but the simulated printer cannot keep its count: one note on stderr.
    tool = run(TOOL_COMMAND, ["--sim"] + command, tmp_path / "state.json", {}, mode=0o444)
    ours = run(PYTHON_COMMAND, ["--sim"] + command, tmp_path / "state.json", {}, mode=0o444)
    assert (ours.stdout, ours.stderr, ours.returncode) == (tool.stdout, tool.stderr, tool.returncode)
    assert tool.returncode == 0 and tool.stderr.decode().count("zirori: note: ") == 1, tool.stderr


def run_into(program, arguments, state_file, stdout):
    state_file.write_text("{}")
    environment = dict(os.environ, ZIRORI_SIM_STATE=str(state_file), PYTHONPATH=str(PACKAGE_ROOT))
    return subprocess.run(program + arguments, stdout=stdout, stderr=subprocess.PIPE, env=environment, timeout=120)


@pytest.mark.parametrize("arguments", [["--sim", "status"], ["--sim", "--json", "report"]])
def test_an_output_that_cannot_be_written(tmp_path, arguments):
    # A full device: exit status 1 and one error line. A pipe without reader: the end by SIGPIPE.
    with open("/dev/full", "wb") as full:
        tool = run_into(TOOL_COMMAND, arguments, tmp_path / "state.json", full)
        ours = run_into(PYTHON_COMMAND, arguments, tmp_path / "state.json", full)
    assert tool.returncode == 1 and b"cannot write the output" in tool.stderr
    assert (ours.returncode, ours.stderr) == (tool.returncode, tool.stderr)
    reader, writer = os.pipe()
    os.close(reader)
    try:
        tool = run_into(TOOL_COMMAND, arguments, tmp_path / "state.json", writer)
        ours = run_into(PYTHON_COMMAND, arguments, tmp_path / "state.json", writer)
    finally:
        os.close(writer)
    assert tool.returncode == -signal.SIGPIPE
    assert (ours.returncode, ours.stderr) == (tool.returncode, tool.stderr)


@pytest.mark.parametrize("command", COMMANDS[:3], ids=[" ".join(c) for c in COMMANDS[:3]])
def test_a_module_file_and_the_options_after_the_command(tmp_path, command):
    module = str(TRANSPORTS / "noentry" / "libtumonio.so")
    tool = run(TOOL_COMMAND, ["--transport", module] + command + ["--json"], tmp_path / "s.json", {})
    ours = run(PYTHON_COMMAND, ["--transport", module] + command + ["--json"], tmp_path / "s.json", {})
    assert (ours.stdout, ours.returncode) == (tool.stdout, tool.returncode) and tool.returncode == 1
    assert pairs(ours.stdout)[1] == ("transport", module)


def test_text_output(tmp_path):
    ours = run(PYTHON_COMMAND, ["--sim", "report"], tmp_path / "state.json", STATES["awkward_texts"])
    lines = ours.stdout.decode().splitlines()
    assert ours.returncode == 0
    assert "  firmware version     tab\\x09here \"quoted\" back\\x5Cslash \\x01\\x1F\\x7F" in lines
    assert "  colour offset        300 (0x0000012C)" in lines
    assert "  sensor info          Ünïcødé ✓ 😀" in lines
    assert "  serial number        line\\x0Abreak\\x0D" in lines
    assert "  printer state        0" in lines
    assert lines[:3] == ["port                   USB001", "transport              sim",
                         "state file             %s" % (tmp_path / "state.json")]
    failed = run(PYTHON_COMMAND, ["--sim", "counters"], tmp_path / "state.json", STATES["offline"])
    assert "  A              failed (-1)" in failed.stdout.decode().splitlines()
    assert failed.stderr.decode().startswith("zirori: error: 7 operations failed: counters.print_quantity = -1, ")


# Usage errors of the commands both programs have: the tool's line, with the program's name.
SHARED_USAGE_ERRORS = [
    ["statsu"],
    ["--port", "P" * 20, "status"],
    ["--port", "/dev/serial/by-id/usb-Printer_Co_X1-if00", "status"],
    ["--port", "IP_printer-backoffice.example.lan", "status"],
    ["--sim", "--device", "status"],
    ["status", "--device", "--sim"],
    ["--device", "status", "--transport", "/etc/hostname"],
    ["status", "--port", b"\xff".decode("utf-8", "surrogateescape")],
    ["--port", "A", "status", "--port", "B"],
    ["--port"],
    ["--sim", "--transport", "/etc/hostname", "status"],
    ["--sim", "status", "--transport", "/etc/hostname"],
    ["--transport", "/no/such/module.so", "status"],
    ["--transport", "/", "status"],
    ["--sim", "report", "--rfid-block", "0x10"],
    ["--sim", "report", "--rfid-block"],
    ["--sim", "report", "--rfid-block", "5", "--rfid-block", "6"],
    ["--rfid-block", "3", "report"],
    ["--sim", "status", "extra"],
    ["--sim", "counters", "--bogus"],
]


@pytest.mark.parametrize("arguments", SHARED_USAGE_ERRORS)
def test_usage_errors_say_what_the_tools_say(tmp_path, arguments):
    tool = run(TOOL_COMMAND, arguments, tmp_path / "state.json", {})
    ours = run(PYTHON_COMMAND, arguments, tmp_path / "state.json", {})
    assert tool.returncode == 2 and tool.stderr.startswith(b"zirori: error: "), tool.stderr
    assert ours.returncode == 2
    assert ours.stderr.replace(b"(see python -m zirori", b"(see zirori") == tool.stderr


# The device transport chosen by its option or the setting, and a setting that names no transport.
REFUSED = "zirori: error: ZIRORI_TRANSPORT=%s is refused: device, sim or the path of a transport module file is needed (%s)\n"
REFUSED_PORT = "IP_127.0.0.1:1 (tcp://127.0.0.1:1): connection refused\n"


@pytest.mark.parametrize("arguments, setting, said", [
    (["--device", "--port", "IP_127.0.0.1:1", "status"], None, REFUSED_PORT),
    (["--json", "--port", "IP_127.0.0.1:1", "counters"], "device", REFUSED_PORT),
    (["status"], "Device", REFUSED % ("Device", "Device: No such file or directory")),
    (["status"], "/", REFUSED % ("/", "/ is a folder, not a file")),
])
def test_the_transport_choice_says_what_the_tool_says(tmp_path, monkeypatch, arguments, setting, said):
    if setting is not None:
        monkeypatch.setenv("ZIRORI_TRANSPORT", setting)
    tool = run(TOOL_COMMAND, arguments, tmp_path / "state.json", {})
    ours = run(PYTHON_COMMAND, arguments, tmp_path / "state.json", {})
    assert tool.returncode == 1 and tool.stderr.endswith(said.encode()), tool.stderr
    assert (ours.returncode, ours.stdout, ours.stderr) == (tool.returncode, tool.stdout, tool.stderr)


@pytest.mark.parametrize("arguments", [
    [],
    ["watch"],
    ["--port", "A", "--rfid-block", "3"],
    ["--port", "P" * 20, "status"],
    ["--port", "tab\there", "status"],
    ["--sim", "--transport", "/etc/hostname", "status"],
    ["--sim", "status", "--transport", "/etc/hostname"],
    ["--transport", "/no/such/module.so", "status"],
    ["--sim", "report", "--rfid-block", "-1"],
    ["--sim", "report", "--rfid-block", "100000000"],
])
def test_usage_errors_exit_2_before_anything_is_sent(tmp_path, arguments):
    ours = run(PYTHON_COMMAND, arguments, tmp_path / "state.json", {})
    assert ours.returncode == 2
    assert ours.stdout == b""
    assert ours.stderr.decode().startswith("zirori: error: ")
    assert json.loads((tmp_path / "state.json").read_text())["ports"]["USB001"] == {}  # no exchange
