"""Decoding the status codes of ``GetStatus``."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Optional, Tuple

#: The code of a failed exchange, a reply without a number, or a number the
#: library does not know.
STATUS_INVALID = -0x80000000

CLASS_MASK = 0x001F0000
DETAIL_MASK = 0x000003FF

# The library's table: (the printer answered "FU" and a number, the number,
# the code it maps to). Within a class the order gives the detail bits.
STATUS_TABLE: Tuple[Tuple[bool, int, int], ...] = (
    (False, 0, 0x00010001), (False, 1, 0x00010002), (False, 2, 0x00010004),
    (False, 1100, 0x00010008), (False, 1200, 0x00010010), (False, 500, 0x00010020),
    (False, 510, 0x00010040), (False, 1000, 0x00020001), (False, 1300, 0x00020002),
    (False, 1400, 0x00020004), (False, 1500, 0x00020008), (False, 1600, 0x00020010),
    (False, 1010, 0x00020020), (False, 2000, 0x00040001), (False, 2100, 0x00040002),
    (False, 2200, 0x00040004), (False, 2300, 0x00040008), (False, 2400, 0x00040010),
    (False, 2500, 0x00040020), (False, 2600, 0x00040040), (False, 2700, 0x00040080),
    (False, 2800, 0x00040100), (False, 2610, 0x00040200), (False, 3000, 0x00080001),
    (True, 1, 0x00100001), (True, 2, 0x00100002), (True, 3, 0x00100004),
    (True, 101, 0x00100008), (True, 200, 0x00100010), (True, 300, 0x00100020),
)

CLASS_NAMES: Dict[int, str] = {
    0x00010000: "Class1",
    0x00020000: "Class2",
    0x00040000: "Class3",
    0x00080000: "Class4",
    0x00100000: "ClassFU",
}

_BY_CODE = {code: (fu, number) for fu, number, code in STATUS_TABLE}


def hex32(value: int) -> str:
    """``0x00010001``: a 32-bit result as eight upper-case hexadecimal digits."""
    return "0x%08X" % (value & 0xFFFFFFFF)


@dataclass(frozen=True)
class Status:
    """A decoded status code.

    ``code`` is the library's result, ``cls`` its class (``"Class1"`` to
    ``"Class4"``, ``"ClassFU"``), ``detail_bit`` the number of its detail
    bit, ``form`` ``"plain"`` or ``"FU"`` (the printer answered in
    firmware-update form), ``number`` the printer's number and ``state``
    the number as the printer sends it (``"1100"``, ``"FU101"``).
    """

    code: int
    cls: str
    detail_bit: int
    form: str
    number: int
    state: str

    @property
    def hex(self) -> str:
        return hex32(self.code)

    def to_dict(self) -> Dict[str, object]:
        """The status object of the tool's JSON documents."""
        return status_dict(self.code)


def decode_status(code: int) -> Optional[Status]:
    """The status that ``code`` stands for, or ``None`` for a code outside the table."""
    row = _BY_CODE.get(code)
    if row is None:
        return None
    fu, number = row
    return Status(
        code=code,
        cls=CLASS_NAMES[code & CLASS_MASK],
        detail_bit=(code & DETAIL_MASK).bit_length() - 1,
        form="FU" if fu else "plain",
        number=number,
        state=("FU" if fu else "") + str(number),
    )


def status_dict(code: int) -> Dict[str, object]:
    """The tool's JSON status object for ``code``; its fields are null when invalid."""
    status = decode_status(code)
    return {
        "code": code,
        "hex": hex32(code),
        "class": status.cls if status else "invalid",
        "detail_bit": status.detail_bit if status else None,
        "form": status.form if status else None,
        "number": status.number if status else None,
        "state": status.state if status else None,
    }
