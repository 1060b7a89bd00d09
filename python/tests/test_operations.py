"""Every query, write and raw exchange against the simulated printer."""

from __future__ import annotations

import pytest

import zirori

# A printer unlike the default one, so that every value read comes from it.
STATE = {
    "status": 1100,
    "numbers": {"PQTY": 7, "CL": 100001, "CA": 11, "CB": 22, "CMAT": 33, "CM": 44, "CP": 55, "RH": 600,
                "RV": 1200, "FPB": 2048, "MQTY": 120, "MDID": 9, "MDEF": 500},
    "color_offset": [1, 2, 3, 4],
    "texts": {"FVER": "FW-9.8.7", "SENSOR": "HEAD 40C", "MEDIA": "4x6 MATTE", "MLOT": "LOT-77",
              "SERIAL_NUMBER": "SN-0042", "MEDIA_CLASS_RFID": "CLASS-B"},
    "rfid_reserve_data": ["BLOCK-0", "BLOCK-1", "BLOCK-2"],
    "color_table": {"version": "V-ANY", "version_300": "V-300", "version_600": "V-600",
                    "checksum": "0000000A", "checksum_300": "0000012C", "checksum_600": "00000258"},
}

QUERIES = [
    ("print_quantity", (), 7),
    ("counter_life", (), 100001),
    ("counter_a", (), 11),
    ("counter_b", (), 22),
    ("counter_matte", (), 33),
    ("counter_m", (), 44),
    ("counter_p", (), 55),
    ("resolution_h", (), 600),
    ("resolution_v", (), 1200),
    ("free_buffer", (), 2048),
    ("media_counter", (), 120),
    ("media_counter_r", (), 70),
    ("media_id_set", (), 9),
    ("initial_media_count", (), 500),
    ("color_offset", (), 0x01020304),
    ("firmware_version", (), "FW-9.8.7"),
    ("serial_number", (), "SN-0042"),
    ("sensor_info", (), "HEAD 40C"),
    ("media", (), "4x6 MATTE"),
    ("lot_number", (), "LOT-77"),
    ("rfid_media_class", (), "CLASS-B"),
    ("rfid_reserve_data", (), "BLOCK-0"),
    ("rfid_reserve_data", (2,), "BLOCK-2"),
    ("rfid_reserve_data", (3,), ""),  # no such block: an empty text, no failure
    ("color_table_version", (), "V-ANY"),
    ("color_table_version", (300,), "V-300"),
    ("color_table_version", (600,), "V-600"),
    ("color_table_checksum", (), "0000000A"),
    ("color_table_checksum", (300,), "0000012C"),
    ("color_table_checksum", (600,), "00000258"),
]


@pytest.mark.parametrize("method,args,expected", QUERIES)
def test_queries_read_the_printers_values(sim, printer, method, args, expected):
    sim.set(**STATE)
    value = getattr(printer, method)(*args)
    assert value == expected
    assert type(value) is (int if isinstance(expected, int) else zirori.Text)
    if isinstance(expected, str):
        assert value.raw == expected.encode()


def test_status_and_the_grouped_results(sim, printer):
    sim.set(**STATE)
    status = printer.status()
    assert (status.code, status.cls, status.detail_bit, status.state) == (0x00010008, "Class1", 3, "1100")
    assert printer.counters() == {"print_quantity": 7, "life": 100001, "a": 11, "b": 22, "matte": 33,
                                  "m": 44, "p": 55}
    report = printer.report(rfid_block=1)
    assert list(report) == ["port", "transport", "state_file", "status", "identity", "counters", "printer",
                            "media", "color_table", "ok", "failures"]
    assert (report["port"], report["transport"], report["state_file"]) == ("USB001", "sim", str(sim.path))
    assert report["status"] == status.to_dict()
    assert report["counters"] == printer.counters()
    assert report["media"]["rfid_reserve_data"] == "BLOCK-1"
    assert report["media"]["color_offset"] == 0x01020304
    assert report["color_table"]["version_600"] == "V-600"
    assert (report["ok"], report["failures"]) == (True, [])


# (export, arguments, the value, or the error its misuse raises)
BY_NAME = [
    ("GetCounterA", (), 11),
    ("GetColorDataVersionRes", (1,), "V-600"),
    ("GetRfidReserveData", (2,), "BLOCK-2"),
    ("SetCounterP", (5,), ValueError),  # a write, no query of the report
    ("GetStatus", (), ValueError),
    ("GetCounterA", (1,), ValueError),
    ("GetColorDataVersionRes", (), ValueError),
    ("GetRfidReserveData", (-1,), ValueError),
]


@pytest.mark.parametrize("function,args,expected", BY_NAME)
def test_a_query_of_the_report_by_its_name(sim, printer, function, args, expected):
    sim.set(**STATE)
    if isinstance(expected, type):
        before = sim.port().get("exchanges", 0)
        with pytest.raises(expected):
            printer.query(function, *args)
        assert sim.port().get("exchanges", 0) == before, "refused before anything is sent"
    else:
        assert printer.query(function, *args) == expected


def test_texts_that_are_not_utf8_stay_reachable_as_bytes(sim, printer):
    # Replies are cut at 4088 bytes: the cut falls inside the two bytes of "é".
    sim.set(texts={"FVER": "x" * 4087 + "é"})
    version = printer.firmware_version()
    assert version.raw == b"x" * 4087 + b"\xc3"
    assert version == "x" * 4087 + "\ufffd"


# (method, arguments, the state file's field and the value it must get)
WRITES = [
    ("clear_counter", ("A",), ("numbers", "CA"), 0),
    ("clear_counter", ("b",), ("numbers", "CB"), 0),
    ("clear_counter", ("M",), ("numbers", "CM"), 0),
    ("set_counter_p", (99999999,), ("numbers", "CP"), 99999999),
    ("set_cutter_mode", (3,), ("cutter_mode",), 3),
    ("set_retention_mode", (12345678,), ("retention_mode",), 12345678),
    ("set_firmware_update_mode", (), ("firmware_mode",), True),
    ("clear_color_table", (), ("color_table", "checksum"), "00000000"),
]


@pytest.mark.parametrize("method,args,field,expected", WRITES)
def test_writes_change_the_printer_and_return_none(sim, printer, method, args, field, expected):
    sim.set(**STATE)
    assert getattr(printer, method)(*args) is None
    value = sim.port()
    for key in field:
        value = value[key]
    assert value == expected


def test_writes_are_seen_by_the_queries(sim, printer):
    sim.set(**STATE)
    printer.clear_counter("A")
    printer.set_counter_p(4321)
    assert (printer.counter_a(), printer.counter_p(), printer.counter_b()) == (0, 4321, 22)
    printer.clear_color_table()
    assert printer.color_table_checksum(600) == "00000000"
    assert printer.color_table_version() == printer.color_table_version(300) == ""
    printer.set_firmware_update_mode()
    assert (printer.status().state, printer.status().cls) == ("FU1", "ClassFU")


def test_raw_query_and_write(sim, printer):
    sim.set(**STATE)
    assert printer.raw_query("PINFO  FVER") == b"FW-9.8.7"
    assert printer.raw_query("PINFO  RFID_RESV_DATA", b"00000001") == b"BLOCK-1"
    assert printer.raw_write("PMNT_WTCOUNTER_CLEAR", b"CB\r\0") is None
    assert sim.port()["numbers"]["CB"] == 0
    with pytest.raises(zirori.PrinterError) as raised:
        printer.raw_query("PNO_SUCH_QUERY")
    assert (raised.value.operation, raised.value.result) == ("GetCommandEX", -1)
    assert "PNO_SUCH_QUERY" in (raised.value.reason or "")


def test_raw_payloads_of_every_bytes_like_kind_are_sent_as_their_bytes(sim, printer):
    import array
    import mmap

    sim.set(**STATE)
    with mmap.mmap(-1, 8) as mapped:
        mapped.write(b"00000002")
        cases = [(bytearray(b"00000001"), b"BLOCK-1"), (memoryview(b"x00000002x")[1:9], b"BLOCK-2"),
                 (mapped, b"BLOCK-2"), (array.array("B", b"00000001"), b"BLOCK-1")]
        for payload, reply in cases:
            assert printer.raw_query("PINFO  RFID_RESV_DATA", payload) == reply
        printer.raw_write("PMNT_WTCOUNTER_CLEAR", memoryview(bytearray(b"CB\r\0")))
    assert sim.port()["numbers"]["CB"] == 0


def test_ports_are_separate_printers(sim, printer):
    other = zirori.Printer("LAN port 7", transport="sim")
    other.clear_counter("A")
    assert (other.counter_a(), printer.counter_a()) == (0, 312)
    assert repr(other) == "Printer(port='LAN port 7', transport='sim')"
    assert other.state_file == printer.state_file == str(sim.path)


def test_texts_survive_copies_and_pickles(sim, printer):
    import copy
    import pickle

    sim.set(texts={"SENSOR": "x" * 4087 + "é"})
    text = printer.sensor_info()
    for again in (copy.copy(text), copy.deepcopy(text), pickle.loads(pickle.dumps(text))):
        assert type(again) is zirori.Text
        assert (again, again.raw) == (text, text.raw)


def test_calls_from_threads_are_serialised(sim, printer):
    # The library keeps one command buffer and one reply area per process,
    # and ctypes lets threads run during a call: overlapping calls would
    # read each other's replies.
    import threading

    sim.set(**STATE)
    expected = {method: value for method, args, value in QUERIES[:15]}
    wrong = []

    def poll():
        for _ in range(40):
            for method, value in expected.items():
                got = getattr(printer, method)()
                if got != value:
                    wrong.append((method, got))

    threads = [threading.Thread(target=poll) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []
