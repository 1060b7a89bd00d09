"""Each failure raised as its exception: faults of the printer, and values the library would refuse."""

from __future__ import annotations

import os
import subprocess

import pytest

import zirori
from conftest import TOOL, run_python

# One operation of each family: (method, arguments, library function, failure value).
OPERATIONS = [
    ("status", (), "GetStatus", zirori.STATUS_INVALID),
    ("counter_a", (), "GetCounterA", -1),
    ("color_offset", (), "GetMediaColorOffset", -1),
    ("firmware_version", (), "GetFirmwVersion", -1),
    ("rfid_reserve_data", (1,), "GetRfidReserveData", -1),
    ("color_table_checksum", (600,), "GetColorDataChecksumRes", -1),
    ("clear_counter", ("A",), "SetClearCounterA", 0),
    ("set_counter_p", (5,), "SetCounterP", 0),
    ("set_cutter_mode", (1,), "SetCutterMode", -1),
    ("set_retention_mode", (1,), "SetRetentionMode", -1),
    ("clear_color_table", (), "SetColorDataClear", 0),
    ("set_firmware_update_mode", (), "SetFirmwUpdateMode", 0),
    ("upload_color_table", (b"table",), "SetColorDataWrite", -1),
    ("upload_firmware", (bytearray(b"image"),), "SetFirmwDataWrite", -1),
    ("upload_color_version", (memoryview(b"V1"),), "SetColorDataVersion", -1),
]

QUERY_NAMES = {"status", "counter_a", "color_offset", "firmware_version", "rfid_reserve_data",
               "color_table_checksum"}

# (fault fields, a word of the transport's reason, whether writes are hit too)
FAULTS = [
    ({"offline": True}, "offline", True),
    ({"fail_after": 0}, "fail_after", True),
    ({"delay_ms": 300, "timeout_ms": 20}, "delay_ms", True),
    ({"malformed": True}, "malformed", False),
]


@pytest.mark.parametrize("fault,word,writes_fail", FAULTS, ids=["offline", "fail_after", "timeout", "malformed"])
@pytest.mark.parametrize("method,args,function,value", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_faults_raise_printer_error(sim, printer, fault, word, writes_fail, method, args, function, value):
    sim.set(faults=fault)
    if method not in QUERY_NAMES and not writes_fail:
        assert getattr(printer, method)(*args) is None
        return
    with pytest.raises(zirori.PrinterError) as raised:
        getattr(printer, method)(*args)
    error = raised.value
    assert isinstance(error, OSError)
    assert (error.operation, error.result) == (function, value)
    assert word in (error.reason or ""), error.reason
    assert error.detail is None  # a failed exchange is no answer to quote
    assert str(error).startswith("%s failed (result %d); the transport says: " % (function, value))


def test_a_failure_value_from_the_printer_has_no_reason(sim, printer):
    sim.set(numbers={"CB": -1}, texts={"SERIAL_NUMBER": ""})
    for method, function in (("counter_b", "GetCounterB"), ("serial_number", "GetSerialNo")):
        with pytest.raises(zirori.PrinterError) as raised:
            getattr(printer, method)()
        assert (raised.value.operation, raised.value.result, raised.value.reason) == (function, -1, None)


def test_a_state_that_cannot_be_kept_is_a_notice(sim, printer):
    printer.counter_a()
    sim.path.chmod(0o444)  # read-only for everyone, root included
    try:
        with pytest.warns(zirori.TransportNotice, match="not kept") as notices:
            assert printer.counter_b() == 97
            assert printer.status().cls == "Class1"
    finally:
        sim.path.chmod(0o644)
    assert len(notices) == 1 and str(sim.path) in str(notices[0].message)


def test_a_broken_state_file_is_the_reason(sim, printer):
    sim.path.write_text("{ not json")
    with pytest.raises(zirori.PrinterError) as raised:
        printer.counters()
    assert str(sim.path) in raised.value.reason and "JSON" in raised.value.reason


# Values the library would refuse: ValueError, and nothing is sent.
REFUSED = [
    ("set_counter_p", (-1,)),
    ("set_counter_p", (100_000_000,)),
    ("set_cutter_mode", (-5,)),
    ("set_retention_mode", (2**31,)),
    ("rfid_reserve_data", (100_000_000,)),
    ("report", (-1,)),
    ("clear_counter", ("C",)),
    ("clear_counter", ("AB",)),
    ("color_table_version", (1,)),
    ("color_table_checksum", (0,)),
    ("raw_query", ("",)),
    ("raw_query", ("P" * 24,)),
    ("raw_write", ("PTBL_CL\n",)),
    ("raw_write", ("PTBL_CL", b"x", True)),
]


# Arguments of the wrong type: TypeError, and nothing is sent.
WRONG_TYPES = [
    ("set_counter_p", (True,)),
    ("set_counter_p", (False,)),
    ("set_cutter_mode", (True,)),
    ("set_retention_mode", (False,)),
    ("rfid_reserve_data", (True,)),
    ("report", (True,)),
    ("set_counter_p", (1.0,)),
    ("set_counter_p", ("1",)),
]


@pytest.mark.parametrize("error,method,args", [(ValueError, *case) for case in REFUSED]
                         + [(TypeError, *case) for case in WRONG_TYPES])
def test_refused_arguments_raise_before_sending(sim, printer, error, method, args):
    printer.counter_a()
    before = sim.exchanges()
    with pytest.raises(error):
        getattr(printer, method)(*args)
    assert sim.exchanges() == before


def test_oversized_uploads_are_refused_before_sending(sim, printer, tmp_path):
    import mmap

    printer.counter_a()
    before = sim.exchanges()
    # Sparse files: the sizes are real, the disk blocks are not.
    for method, size in (("upload_firmware", 100_000_000), ("upload_color_table", 100_000_000),
                         ("upload_color_version", 99_999_985)):
        path = tmp_path / ("%s.bin" % method)
        with open(path, "wb") as file:
            file.truncate(size)
        with pytest.raises(ValueError, match="%d bytes" % size):
            getattr(printer, method)(path)
        with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            with pytest.raises(ValueError, match="%d bytes" % size):
                getattr(printer, method)(mapped)
    with pytest.raises(ValueError, match="is a folder, not a file"):
        printer.upload_firmware(tmp_path)
    with pytest.raises(TypeError):
        printer.upload_firmware(12345)
    assert sim.exchanges() == before


# What the tool refuses as a port name (1 to 19 printable ASCII characters) is refused before sending.
@pytest.mark.parametrize("port", [
    "",
    "USB\0001",
    "USB\t1",
    "USB\x7f",
    "LAN-Ünïcødé-7",
    "😀",
])
def test_port_names_the_tool_would_refuse(sim, port):
    with pytest.raises(ValueError, match="1 to 19 printable ASCII characters"):
        zirori.Printer(port, transport="sim")
    assert sim.exchanges() == 0
    if "\0" in port:
        return  # no program argument can hold it
    result = subprocess.run([str(TOOL), "--sim", "--port", port, "status"], capture_output=True,
                            env=dict(os.environ, ZIRORI_SIM_STATE=str(sim.path)), timeout=60)
    assert result.returncode == 2, result.stderr


# A longer one is pointed at the port map file, with the line that gives it a short name where one can be told.
@pytest.mark.parametrize("port, line", [
    ("P" * 20, None),
    ("/dev/serial/by-id/usb-Printer_Co_X1-if00", "PRINTER1 /dev/serial/by-id/usb-Printer_Co_X1-if00"),
    ("IP_printer-backoffice.example.lan", "PRINTER1 tcp://printer-backoffice.example.lan:9100"),
    ("IP_[fd00::20]:9101#second-floor", "PRINTER1 tcp://[fd00::20]:9101#second-floor"),
    ("IP_printer-backoffice.lan:9101", "PRINTER1 tcp://printer-backoffice.lan:9101"),
])
def test_a_long_port_name_is_pointed_at_the_port_map(sim, port, line):
    with pytest.raises(ValueError) as raised:
        zirori.Printer(port, transport="sim")
    assert str(raised.value) == (
        'the port name "%s" is %d characters, more than the 19 a port name may have: give the printer a short '
        'name in the port map file (ZIRORI_PORTS, default /etc/zirori/ports.conf)' % (port, len(port))
        + (', a line such as "%s"' % line if line else ""))
    assert sim.exchanges() == 0


def test_the_longest_port_names_are_taken_whole(sim):
    for port in ("P" * 19, " !~" + "x" * 16):
        printer = zirori.Printer(port, transport="sim")
        printer.set_counter_p(19)
        assert sim.port(port)["numbers"]["CP"] == 19


def test_an_eleventh_port_name_raises(tmp_path):
    result = run_python(
        "import zirori\n"
        "for n in range(10): zirori.Printer('P%d' % n, transport='sim')\n"
        "zirori.Printer('P0', transport='sim')  # registered already: its handle again\n"
        "try:\n"
        "    zirori.Printer('P10', transport='sim')\n"
        "except zirori.PrinterError as e:\n"
        "    print(e.operation, e.result, e)\n",
        env={"ZIRORI_SIM_STATE": str(tmp_path / "state.json")})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("PortInitialize -1 PortInitialize failed (result -1): ")
    assert "10 distinct names" in result.stdout


# One of each exception of the package, with every field it carries.
EXCEPTIONS = [
    zirori.PrinterError("GetCounterA", -1, "the port USB001 is offline", None),
    zirori.PrinterError("GetStatus", 0x00020001, None, 'the printer answered a state the library does not know: "42"'),
    zirori.PrinterError("PortInitialize", 0),
    zirori.LoadError("cannot load the library libZiRori.so.1"),
    zirori.TransportConflictError("the library is bound to another transport"),
    zirori.TransportNotice("the state was not kept"),
]


def _fields(error: BaseException):
    return type(error), str(error), error.args, vars(error)


def test_every_exception_pickles_and_unpickles_equal():
    import inspect
    import pickle

    classes = {c for _, c in inspect.getmembers(zirori.errors, inspect.isclass)
               if issubclass(c, BaseException) and c.__module__ == zirori.errors.__name__}
    assert classes == {type(error) for error in EXCEPTIONS}
    for error in EXCEPTIONS:
        assert _fields(pickle.loads(pickle.dumps(error))) == _fields(error)


def _counter_a_in_a_worker() -> int:
    return zirori.Printer("USB001", transport="sim").counter_a()


def test_a_process_pool_worker_gives_its_printer_error(sim):
    from concurrent.futures import ProcessPoolExecutor

    sim.set(faults={"offline": True})
    with ProcessPoolExecutor(max_workers=1) as pool:
        with pytest.raises(zirori.PrinterError) as raised:
            pool.submit(_counter_a_in_a_worker).result(timeout=60)
    error = raised.value
    assert (error.operation, error.result) == ("GetCounterA", -1)
    assert "offline" in error.reason


# Payloads of raw exchanges that are no bytes-like object: TypeError in the package's words, nothing sent.
@pytest.mark.parametrize("method", ["raw_query", "raw_write"])
@pytest.mark.parametrize("payload", [123, "CB\r", 2**64, -1, None, [1, 2]], ids=repr)
def test_raw_payloads_that_are_not_bytes_are_refused(sim, printer, method, payload):
    printer.counter_a()
    before = sim.exchanges()
    with pytest.raises(TypeError, match="^the payload takes bytes or a bytes-like object, not %s$"
                       % type(payload).__name__):
        getattr(printer, method)("PINFO  RFID_RESV_DATA", payload)
    assert sim.exchanges() == before


def test_partial_counters_give_what_answered_and_what_failed(sim, printer):
    sim.set(numbers={"CB": -1, "CP": -1})
    with pytest.raises(zirori.PrinterError) as raised:
        printer.counters()
    assert raised.value.operation == "GetCounterB"
    sim.set(numbers={"CB": 22, "CP": 55})
    assert printer.counters(partial=True) == ({"print_quantity": 1520, "life": 48210, "a": 312, "b": 22,
                                               "matte": 40, "m": 12, "p": 55}, {})
    sim.set(numbers={"CB": -1}, faults={"fail_after": 6})
    values, failed = printer.counters(partial=True)
    assert values == {"print_quantity": 1520, "life": 48210, "a": 312, "matte": 40, "m": 12}
    assert {key: (error.operation, error.result) for key, error in failed.items()} == {
        "b": ("GetCounterB", -1), "p": ("GetCounterP", -1)}
    assert failed["b"].reason is None and "fail_after" in failed["p"].reason
