"""The status decoding against the library, through the simulated printer."""

from __future__ import annotations

import pytest

import zirori


# The package's table is generated from the library's header (the ctest
# python_facts keeps the checked-in copy current); here each row goes through
# the library itself.
@pytest.mark.parametrize("fu,number,code", zirori.STATUS_TABLE)
def test_every_row_decodes_through_the_library(sim, printer, fu, number, code):
    if fu:
        sim.set(firmware_mode=True, firmware_state=number)
    else:
        sim.set(status=number)
    status = printer.status()
    assert status.code == code
    assert status.hex == "0x%08X" % code
    assert status.cls == {1: "Class1", 2: "Class2", 4: "Class3", 8: "Class4", 16: "ClassFU"}[code >> 16]
    assert 1 << status.detail_bit == code & 0x3FF
    assert status.form == ("FU" if fu else "plain")
    assert status.number == number
    assert status.state == ("FU%d" % number if fu else "%d" % number)


@pytest.mark.parametrize("fields,answer", [
    ({"status": 3}, "3"),                    # a number outside the table
    ({"status": 2611}, "2611"),
    ({"status": -1}, "-1"),
    ({"status": 4294967296}, "4294967296"),  # beyond 32 bits: no number read
    ({"firmware_mode": True, "firmware_state": 0}, "FU0"),
    ({"firmware_mode": True, "firmware_state": 1100}, "FU1100"),  # a plain number in FU form
])
def test_unknown_answers_raise_with_status_invalid_and_quote_the_answer(sim, printer, fields, answer):
    sim.set(**fields)
    with pytest.raises(zirori.PrinterError) as raised:
        printer.status()
    assert raised.value.operation == "GetStatus"
    assert raised.value.result == zirori.STATUS_INVALID == -0x80000000
    assert raised.value.reason is None  # the exchange itself succeeded
    detail = 'the printer answered a state the library does not know: "%s"' % answer
    assert raised.value.detail == detail
    assert str(raised.value) == "GetStatus failed (result -2147483648): " + detail


@pytest.mark.parametrize("code", [0, 0x00010000, 0x00010003, 0x00200001, 0x00010080, -1])
def test_codes_outside_the_table_do_not_decode(code):
    assert zirori.decode_status(code) is None
