"""Uploads from every kind of buffer and from files, checked by the simulated printer's CRC-32."""

from __future__ import annotations

import array
import mmap
import pathlib
import tracemalloc
import zlib

import pytest

DATA = bytes(range(256)) * 40 + b"tail"


def as_bytes(tmp_path):
    return DATA


def as_bytearray(tmp_path):
    return bytearray(DATA)


def as_memoryview(tmp_path):
    return memoryview(DATA)


def as_memoryview_slice(tmp_path):
    return memoryview(b"head" + DATA + b"end")[4:-3]


def as_writable_memoryview(tmp_path):
    return memoryview(bytearray(DATA))


def as_strided_memoryview(tmp_path):
    # Not contiguous: sent as a copy of every other byte.
    return memoryview(bytes(b for pair in zip(DATA, b"\xee" * len(DATA)) for b in pair))[::2]


def as_array(tmp_path):
    return memoryview(array.array("B", DATA))


def as_mmap(tmp_path):
    path = tmp_path / "mapped.bin"
    path.write_bytes(DATA)
    with open(path, "rb") as file:
        return mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)


def as_path_string(tmp_path):
    path = tmp_path / "data.bin"
    path.write_bytes(DATA)
    return str(path)


def as_pathlib(tmp_path):
    path = tmp_path / "data.bin"
    path.write_bytes(DATA)
    return pathlib.Path(path)


SOURCES = [as_bytes, as_bytearray, as_memoryview, as_memoryview_slice, as_writable_memoryview,
           as_strided_memoryview, as_array, as_mmap, as_path_string, as_pathlib]


def crc(data: bytes) -> str:
    return "%08X" % zlib.crc32(data)


@pytest.mark.parametrize("source", SOURCES, ids=[s.__name__[3:] for s in SOURCES])
def test_every_buffer_type_reaches_the_printer_whole(sim, printer, tmp_path, source):
    data = source(tmp_path)
    printer.upload_color_table(data)
    assert printer.color_table_checksum() == printer.color_table_checksum(300) == crc(DATA)
    assert sim.port()["color_table"]["size"] == len(DATA)
    printer.upload_firmware(data)
    assert sim.port()["firmware_image"] == {"size": len(DATA), "checksum": crc(DATA)}


@pytest.mark.parametrize("block,version", [
    (b"VER-1.0", "VER-1.0"),                      # padded to 16 by the library
    (b"VERSION-2.5     ", "VERSION-2.5"),         # a multiple of 16: trailing spaces dropped
    (b"V3\0ignored after the terminator", "V3"),
    (bytearray(b"CT-" + b"9" * 40), "CT-" + "9" * 40),
])
def test_version_blocks(sim, printer, block, version):
    printer.upload_color_version(block)
    assert [printer.color_table_version(r) for r in (None, 300, 600)] == [version] * 3


def test_empty_uploads(sim, printer, tmp_path):
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    for data in (b"", bytearray(), empty):
        printer.upload_firmware(data)
        assert sim.port()["firmware_image"] == {"size": 0, "checksum": "00000000"}


@pytest.mark.parametrize("kind", ["bytearray", "mmap", "path"])
def test_large_buffers_are_sent_without_a_copy(sim, printer, tmp_path, kind):
    size = 32 * 1024 * 1024
    path = tmp_path / "large.bin"
    with open(path, "wb") as file:
        file.write(b"\x5a" * size)
    data = bytearray(path.read_bytes()) if kind == "bytearray" else path
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        if kind == "mmap":
            data = mapped
        tracemalloc.start()
        try:
            printer.upload_color_table(data)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        expected = crc(mapped[:])
    assert printer.color_table_checksum() == expected
    assert peak < 1024 * 1024, "the upload allocated %d bytes in Python" % peak
