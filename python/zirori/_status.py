"""Decoding the status codes of ``GetStatus``."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Dict, Optional

from ._facts import CLASS_MASK, CLASS_NAMES, DETAIL_MASK, STATUS_TABLE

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
