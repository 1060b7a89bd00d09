"""The library's status table and limits, generated from its headers by
python/facts/write_facts.cpp; the ctest python_facts checks that this copy is
current, and `cmake --build <build> --target python_facts` rewrites it."""

from typing import Dict, Tuple

#: The code of a failed exchange, a reply without a number, or a number the
#: library does not know.
STATUS_INVALID = -0x80000000
CLASS_MASK = 0x001F0000
DETAIL_MASK = 0x000003FF

# (the printer answered "FU" and a number, the number, the code it maps to).
# Within a class the order gives the detail bits.
STATUS_TABLE: Tuple[Tuple[bool, int, int], ...] = (
    (False, 0, 0x00010001),
    (False, 1, 0x00010002),
    (False, 2, 0x00010004),
    (False, 1100, 0x00010008),
    (False, 1200, 0x00010010),
    (False, 500, 0x00010020),
    (False, 510, 0x00010040),
    (False, 1000, 0x00020001),
    (False, 1300, 0x00020002),
    (False, 1400, 0x00020004),
    (False, 1500, 0x00020008),
    (False, 1600, 0x00020010),
    (False, 1010, 0x00020020),
    (False, 2000, 0x00040001),
    (False, 2100, 0x00040002),
    (False, 2200, 0x00040004),
    (False, 2300, 0x00040008),
    (False, 2400, 0x00040010),
    (False, 2500, 0x00040020),
    (False, 2600, 0x00040040),
    (False, 2700, 0x00040080),
    (False, 2800, 0x00040100),
    (False, 2610, 0x00040200),
    (False, 3000, 0x00080001),
    (True, 1, 0x00100001),
    (True, 2, 0x00100002),
    (True, 3, 0x00100004),
    (True, 101, 0x00100008),
    (True, 200, 0x00100010),
    (True, 300, 0x00100020),
)

CLASS_NAMES: Dict[int, str] = {
    0x00010000: "Class1",
    0x00020000: "Class2",
    0x00040000: "Class3",
    0x00080000: "Class4",
    0x00100000: "ClassFU",
}

#: The largest value, mode, block number or upload size the library accepts
#: (an 8-digit decimal field), and the largest version block (its size
#: rounded up to 16 must still fit).
MAX_DECIMAL = 99999999
MAX_VERSION_BLOCK = 99999984
#: The longest port name, in characters.
MAX_PORT_NAME = 19
#: A command block: ESC, the name filled to NAME_SIZE characters, the length field.
ESC = 0x1B
NAME_SIZE = 23
LENGTH_FIELD_SIZE = 8
#: The library's reply buffer: it always holds a text reply and its terminator.
BUFFER_SIZE = 4096
