"""Which transport the library binds: the system's, the simulated printer, a module file; once per process."""

from __future__ import annotations

import json
import os

from conftest import LIBRARY, TRANSPORTS, run_python

SIM = TRANSPORTS / "sim" / "libtumonio.so"
NOENTRY = TRANSPORTS / "noentry" / "libtumonio.so"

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
    # lib/libZiRori.so.1 and lib/ZiRori/transports/sim/libtumonio.so, as an installation has them.
    lib = tmp_path / "prefix" / "lib"
    (lib / "ZiRori" / "transports" / "sim").mkdir(parents=True)
    os.symlink(LIBRARY, lib / "libZiRori.so.1")
    os.symlink(SIM, lib / "ZiRori" / "transports" / "sim" / "libtumonio.so")
    env = {"ZIRORI_LIBRARY": "", "LD_LIBRARY_PATH": str(lib)}
    (found,) = steps(tmp_path, ("USB001", "sim"), env=env)
    assert found["counter_a"] == 312
    result = run_python("import zirori._loader as l\nprint(l.bind('sim').transport_file)", env=env)
    assert result.stdout.strip() == str(lib / "ZiRori" / "transports" / "sim" / "libtumonio.so")
