"""Printer bytes as a terminal can show them, as the zirori tool shows them."""

from __future__ import annotations


def _sequence_length(raw: bytes, at: int) -> int:
    """The length of the valid UTF-8 sequence at ``raw[at]`` that is no control character, or 0."""
    lead = raw[at]
    if 0x20 <= lead < 0x7F:
        return 1
    if 0xC2 <= lead <= 0xDF:
        length = 2
    elif 0xE0 <= lead <= 0xEF:
        length = 3
    elif 0xF0 <= lead <= 0xF4:
        length = 4
    else:
        return 0
    try:
        # The strict decoder refuses overlong forms, surrogates and code points beyond U+10FFFF.
        character = raw[at:at + length].decode("utf-8")
    except UnicodeDecodeError:
        return 0
    return 0 if len(character) != 1 or 0x80 <= ord(character) <= 0x9F else length


def shown_text(raw: bytes) -> str:
    """Valid UTF-8 as it is; control bytes, bytes outside a valid sequence and the backslash
    (so that an escape cannot be mistaken for text) as ``\\xNN``."""
    shown = []
    at = 0
    while at < len(raw):
        length = 0 if raw[at] == 0x5C else _sequence_length(raw, at)
        if length:
            shown.append(raw[at:at + length].decode("utf-8"))
            at += length
        else:
            shown.append("\\x%02X" % raw[at])
            at += 1
    return "".join(shown)
