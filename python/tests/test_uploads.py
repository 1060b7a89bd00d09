"""Uploads from every kind of buffer and from files, checked by the simulated printer's CRC-32."""

from __future__ import annotations

import array
import json
import mmap
import os
import pathlib
import threading
import tracemalloc
import zlib

import pytest

from conftest import run_python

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


def test_an_empty_image_or_table_is_refused_and_an_empty_version_block_is_sent(sim, printer, tmp_path):
    empty = tmp_path / "empty.bin"
    empty.write_bytes(b"")
    printer.upload_color_version(b"V1")
    before = sim.exchanges()
    for data in (b"", bytearray(), memoryview(b"x")[1:], empty, str(empty)):
        for upload in (printer.upload_firmware, printer.upload_color_table):
            with pytest.raises(ValueError, match="is empty"):
                upload(data)
    assert sim.exchanges() == before
    for data in (b"", empty):
        printer.upload_color_version(data)
        assert printer.color_table_version() == ""
        printer.upload_color_version(b"V1")


@pytest.mark.parametrize("kind", ["bytearray", "mmap"])
def test_large_buffers_are_sent_without_a_copy(sim, printer, tmp_path, kind):
    size = 32 * 1024 * 1024
    path = tmp_path / "large.bin"
    with open(path, "wb") as file:
        file.write(b"\x5a" * size)
    data = bytearray(path.read_bytes())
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


# Truncates the file while the simulated printer delays the upload; prints the size and CRC it got.
TRUNCATED_MEANWHILE = """
import json, os, sys, threading, zirori
path = sys.argv[1]
printer = zirori.Printer("USB001", transport="sim")
truncate = threading.Timer(0.3, lambda: open(path, "wb").close())
truncate.start()
printer.upload_color_table(path)
truncate.join()
print(json.dumps([os.path.getsize(path), str(printer.color_table_checksum())]))
"""


def test_a_path_is_read_when_called_and_a_later_truncation_is_harmless(sim, tmp_path):
    # A file mapped into memory instead would raise SIGBUS once truncated under the upload.
    data = bytes(range(256)) * 40_000
    path = tmp_path / "shrinks.bin"
    path.write_bytes(data)
    sim.set(faults={"delay_ms": 1500})
    result = run_python(TRUNCATED_MEANWHILE, env={"ZIRORI_SIM_STATE": str(sim.path)}, args=[str(path)])
    assert result.returncode == 0, (result.returncode, result.stderr)
    assert json.loads(result.stdout) == [0, crc(data)]
    assert sim.port()["color_table"]["size"] == len(data)


def test_files_whose_size_is_not_known_in_advance(sim, printer, tmp_path):
    # A /proc file reports a size of 0; a pipe reports none.
    expected = pathlib.Path("/proc/self/cmdline").read_bytes()
    printer.upload_color_table("/proc/self/cmdline")
    assert sim.port()["color_table"]["size"] == len(expected)
    assert printer.color_table_checksum() == crc(expected)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(DATA,))
    writer.start()
    printer.upload_firmware(fifo)
    writer.join()
    assert sim.port()["firmware_image"] == {"size": len(DATA), "checksum": crc(DATA)}
