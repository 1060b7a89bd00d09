"""Which transport the library binds: the system's, the simulated printer, a module file; once per process."""

from __future__ import annotations

import json
import os
import select
import subprocess
import time

import pytest

from conftest import LIBRARY, TRANSPORTS, TREE, run_python

SIM = TRANSPORTS / "sim" / "libtumonio.so"
NOENTRY = TRANSPORTS / "noentry" / "libtumonio.so"
DEVICE = TRANSPORTS / "device" / "libtumonio.so"

# Prints what happened as JSON: each step's result or its exception's type and message.
STEPS = """
import json, sys, zirori
def attempt(port, transport):
    try:
        printer = zirori.Printer(port, transport)
        return {"transport": printer.transport, "state_file": printer.state_file,
                "counter_a": printer.counter_a(), "reported": printer.report()["transport"]}
    except Exception as error:
        return {"error": type(error).__name__, "message": str(error)}
print(json.dumps([attempt(port, None if transport == "-" else transport)
                  for port, transport in zip(sys.argv[1::2], sys.argv[2::2])]))
"""


def steps(tmp_path, *pairs, env=None):
    environment = {"ZIRORI_SIM_STATE": str(tmp_path / "state.json")}
    environment.update(env or {})
    result = run_python(STEPS, env=environment, args=[str(x) for pair in pairs for x in pair])
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_a_second_transport_raises_a_clear_error(tmp_path):
    first, again_by_path, other, none, after = steps(
        tmp_path, ("USB001", "sim"), ("USB002", SIM), ("USB003", NOENTRY), ("USB004", "-"), ("USB005", "sim"))
    assert first == {"transport": "sim", "state_file": str(tmp_path / "state.json"), "counter_a": 312,
                     "reported": "sim"}
    assert again_by_path["counter_a"] == 312 and again_by_path["transport"] == str(SIM)
    assert other["error"] == "TransportConflictError"
    assert str(NOENTRY) in other["message"] and str(SIM) in other["message"]
    assert "process of its own" in other["message"]
    # None takes what the library bound, as the system's search would, and names it.
    assert none["counter_a"] == 312 and none["transport"] == none["reported"] == "sim"
    assert after["counter_a"] == 312
    _, none_after_a_path = steps(tmp_path, ("USB001", SIM), ("USB002", "-"))
    assert none_after_a_path["transport"] == none_after_a_path["reported"] == str(SIM)


def test_the_system_finds_the_transport(tmp_path):
    first, conflict, same = steps(tmp_path, ("USB001", "-"), ("USB002", NOENTRY), ("USB002", "sim"),
                                  env={"LD_LIBRARY_PATH": str(SIM.parent)})
    assert first == {"transport": "system", "state_file": str(tmp_path / "state.json"), "counter_a": 312,
                     "reported": "system"}
    assert conflict["error"] == "TransportConflictError" and str(SIM) in conflict["message"]
    assert same["counter_a"] == 312


@pytest.fixture
def line_printer(tmp_path):
    """zirori-printer on a loopback TCP port, serving the test's state file: the port name that reaches it."""
    process = subprocess.Popen([str(TREE / "bin" / "zirori-printer"), "--no-pty"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, env=dict(os.environ, ZIRORI_SIM_STATE=str(tmp_path / "state.json")))
    said = b""
    deadline = time.monotonic() + 20
    while b"ready\n" not in said and time.monotonic() < deadline and process.poll() is None:
        if select.select([process.stdout], [], [], 0.1)[0]:
            said += os.read(process.stdout.fileno(), 4096)
    tcp = [line[4:] for line in said.decode().splitlines() if line.startswith("tcp ")]
    try:
        assert b"ready\n" in said and tcp, said
        yield "IP_" + tcp[0]
    finally:
        process.terminate()
        process.wait(timeout=20)


def test_the_device_transport_by_name_or_setting(tmp_path, line_printer):
    # Counter A of the printer's state, as zirori-printer answers it over TCP.
    (named,) = steps(tmp_path, (line_printer, "device"))
    assert (named["transport"], named["counter_a"], named["reported"]) == ("device", 312, "device")
    (set_by_name,) = steps(tmp_path, (line_printer, "-"), env={"ZIRORI_TRANSPORT": "device"})
    assert set_by_name["transport"] == "device" and set_by_name["counter_a"] == 312
    (set_by_path,) = steps(tmp_path, (line_printer, "-"), env={"ZIRORI_TRANSPORT": str(DEVICE)})
    assert set_by_path["transport"] == str(DEVICE) and set_by_path["counter_a"] == 312
    # An argument wins over the setting.
    (argument,) = steps(tmp_path, ("USB001", "sim"), env={"ZIRORI_TRANSPORT": "device"})
    assert argument["transport"] == "sim" and argument["state_file"] == str(tmp_path / "state.json")


def test_a_transport_setting_that_names_none_is_refused(tmp_path):
    for value, why in (("Device", "Device: No such file or directory"), ("/", "/ is a folder, not a file")):
        (refused,) = steps(tmp_path, ("USB001", "-"), env={"ZIRORI_TRANSPORT": value})
        assert refused == {"error": "LoadError", "message": "ZIRORI_TRANSPORT=%s is refused: device, sim or the path "
                                                            "of a transport module file is needed (%s)" % (value, why)}
    # Empty is unset: the system's transport.
    (unset,) = steps(tmp_path, ("USB001", "-"), env={"ZIRORI_TRANSPORT": "", "LD_LIBRARY_PATH": str(SIM.parent)})
    assert unset["transport"] == "system" and unset["counter_a"] == 312


def test_a_module_without_diagnostics(tmp_path):
    # It lacks MonitorIoControl as well: every exchange fails, with no reason to give.
    (result,) = steps(tmp_path, ("USB001", NOENTRY))
    assert result["error"] == "PrinterError"
    assert result["message"] == "GetCounterA failed (result -1)"
    # No reason, and the raw status query fails too: no answer to quote.
    result = run_python("import zirori\ntry:\n    zirori.Printer('USB001', %r).status()\n"
                        "except zirori.PrinterError as e:\n    print(e, e.reason, e.detail)" % str(NOENTRY))
    assert result.stdout == "GetStatus failed (result -2147483648) None None\n", result.stderr
    result = run_python("import zirori\nprint(zirori.Printer('USB001', %r).state_file)" % str(NOENTRY))
    assert result.stdout == "None\n"


def test_load_failures(tmp_path):
    no_transport, missing_file, then_sim = steps(
        tmp_path, ("USB001", "-"), ("USB001", tmp_path / "nothing.so"), ("USB001", "sim"),
        env={"LD_LIBRARY_PATH": ""})
    assert no_transport["error"] == "LoadError"
    assert "libtumonio.so" in no_transport["message"] and "no transport module was found" in no_transport["message"]
    assert missing_file["error"] == "LoadError" and "nothing.so" in missing_file["message"]
    # Nothing was bound by the failures: the simulated printer can still be chosen.
    assert then_sim["counter_a"] == 312

    (no_library,) = steps(tmp_path, ("USB001", "sim"), env={"ZIRORI_LIBRARY": str(tmp_path / "libZiRori.so.1")})
    assert no_library["error"] == "LoadError" and "ZIRORI_LIBRARY" in no_library["message"]


def test_the_installed_layout(tmp_path):
    # lib/libZiRori.so.1 and lib/ZiRori/transports/{sim,device}/libtumonio.so, as an installation has them.
    lib = tmp_path / "prefix" / "lib"
    lib.mkdir(parents=True)
    os.symlink(LIBRARY, lib / "libZiRori.so.1")
    for name, module in (("sim", SIM), ("device", DEVICE)):
        (lib / "ZiRori" / "transports" / name).mkdir(parents=True)
        os.symlink(module, lib / "ZiRori" / "transports" / name / "libtumonio.so")
    env = {"ZIRORI_LIBRARY": "", "LD_LIBRARY_PATH": str(lib)}
    (found,) = steps(tmp_path, ("USB001", "sim"), env=env)
    assert found["counter_a"] == 312
    for name in ("sim", "device"):
        result = run_python("import zirori._loader as l\nprint(l.bind(%r).transport_file)" % name, env=env)
        assert result.stdout.strip() == str(lib / "ZiRori" / "transports" / name / "libtumonio.so"), result.stderr
