"""The bytes of an upload, borrowed from the caller's object without a copy."""

from __future__ import annotations

import contextlib
import ctypes
import mmap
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


@contextlib.contextmanager
def upload_bytes(data: UploadData, largest: int) -> Iterator[Tuple[int, int]]:
    """The address and size of an upload's bytes: a buffer object, or a file mapped into memory.

    Raises ValueError for more than ``largest`` bytes and TypeError for an
    object that is neither, before anything is sent.
    """
    if isinstance(data, (str, os.PathLike)):
        path = os.fspath(data)
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise ValueError("%s is not a regular file" % path)
        with open(path, "rb") as file:
            info = os.fstat(file.fileno())  # the file opened, which may have been replaced since
            if not stat.S_ISREG(info.st_mode):
                raise ValueError("%s is not a regular file" % path)
            if info.st_size > largest:
                raise ValueError("%s holds %d bytes; the largest upload of its kind is %d bytes"
                                 % (path, info.st_size, largest))
            if info.st_size == 0:
                with _borrow(b"") as borrowed:
                    yield borrowed
                return
            with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
                with _borrow(mapped) as borrowed:
                    yield borrowed
        return
    try:
        with memoryview(data) as view:
            size = view.nbytes
    except TypeError:
        raise TypeError("an upload takes bytes, a bytes-like object or a path, not %s"
                        % type(data).__name__) from None
    if size > largest:
        raise ValueError("the upload holds %d bytes; the largest of its kind is %d bytes" % (size, largest))
    with _borrow(data) as borrowed:
        yield borrowed
