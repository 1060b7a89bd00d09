"""The bytes of an upload: borrowed from the caller's object without a copy, or read from a file."""

from __future__ import annotations

import contextlib
import ctypes
import os
import stat
from typing import Iterator, Tuple, Union

UploadData = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]"]


class _PyBuffer(ctypes.Structure):
    # Py_buffer, part of the stable interface since Python 3.11 and unchanged before.
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


_get_buffer = ctypes.pythonapi.PyObject_GetBuffer
_get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
_get_buffer.restype = ctypes.c_int
_release_buffer = ctypes.pythonapi.PyBuffer_Release
_release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
_release_buffer.restype = None
_PYBUF_SIMPLE = 0  # one contiguous block of bytes, read-only allowed


@contextlib.contextmanager
def _borrow(data: object) -> Iterator[Tuple[int, int]]:
    """The address and size of the object's bytes, held while the block runs."""
    view = _PyBuffer()
    try:
        _get_buffer(data, ctypes.byref(view), _PYBUF_SIMPLE)
    except BufferError:
        # Not one contiguous block (a strided view): only a copy can be sent.
        copy = memoryview(data).tobytes()  # type: ignore[arg-type]
        with _borrow(copy) as borrowed:
            yield borrowed
        return
    try:
        yield (view.buf or 0, view.len)
    finally:
        _release_buffer(ctypes.byref(view))


_CHUNK = 1024 * 1024


def _read_upload(path: str, largest: int) -> bytearray:
    """The file's bytes, read to its end now: a size reported in advance may be wrong
    (a /proc file reports 0) or change while the upload runs (a file truncated meanwhile)."""
    if os.path.isdir(path):
        raise ValueError("%s is a folder, not a file" % path)
    with open(path, "rb") as file:
        info = os.fstat(file.fileno())  # the file opened, which may have been replaced since
        if stat.S_ISREG(info.st_mode) and info.st_size > largest:
            # Refused before reading it.
            raise ValueError("%s holds %d bytes; the largest upload of its kind is %d bytes"
                             % (path, info.st_size, largest))
        data = bytearray()
        while True:
            chunk = file.read(_CHUNK)
            if not chunk:
                return data
            data += chunk
            if len(data) > largest:
                raise ValueError("%s holds more than %d bytes, the largest upload of its kind"
                                 % (path, largest))


def byte_view(data: object, wanted: str) -> memoryview:
    """A view of a bytes-like object (bytes, bytearray, memoryview, mmap, array, ...);
    TypeError in the package's words (``wanted, not int``) for anything else."""
    try:
        return memoryview(data)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError("%s, not %s" % (wanted, type(data).__name__)) from None


@contextlib.contextmanager
def upload_bytes(data: UploadData, largest: int, may_be_empty: bool = False) -> Iterator[Tuple[int, int]]:
    """The address and size of an upload's bytes: a buffer object, borrowed in place, or a
    file's bytes, read into memory.

    Raises ValueError for more than ``largest`` bytes or, unless
    ``may_be_empty``, for none, and TypeError for an object that is neither,
    before anything is sent.
    """
    if isinstance(data, (str, os.PathLike)):
        path = os.fspath(data)
        data = _read_upload(path, largest)
        what = path
    else:
        what = "the upload"
    with byte_view(data, "an upload takes bytes, a bytes-like object or a path") as view:
        size = view.nbytes
    if size > largest:
        raise ValueError("%s holds %d bytes; the largest of its kind is %d bytes" % (what, size, largest))
    if size == 0 and not may_be_empty:
        raise ValueError("%s is empty: there is nothing to upload" % what)
    with _borrow(data) as borrowed:
        yield borrowed
