"""Finding and loading the library and its transport, once per process.

The library binds its transport when it is loaded: on Linux it has
``libtumonio.so`` as a needed library and takes the module already loaded
under that soname, on Windows it loads ``TUMONIO.DLL``, which finds a
module of that name already loaded. So a transport of one's own is loaded
first, by its full path, and the library after it.
"""

from __future__ import annotations

import ctypes
import os
import struct
import subprocess
import sys
import threading
from typing import Any, Callable, Dict, List, Optional, Tuple, Type, Union, cast

from .errors import LoadError, TransportConflictError

WINDOWS = sys.platform == "win32"
# The library's calling convention: stdcall on 32-bit Windows only.
_DLL: Type[ctypes.CDLL] = (ctypes.WinDLL if WINDOWS and struct.calcsize("P") == 4  # type: ignore[attr-defined]
                            else ctypes.CDLL)

LIBRARY_FILE = "ZiRori.dll" if WINDOWS else "libZiRori.so.1"
TRANSPORT_FILE = "TUMONIO.DLL" if WINDOWS else "libtumonio.so"
LIBRARY_VARIABLE = "ZIRORI_LIBRARY"
#: Chooses the transport when none is asked for: device, sim or a module file.
TRANSPORT_VARIABLE = "ZIRORI_TRANSPORT"
#: The transports installed beside the library, by the names that choose them.
NAMED_TRANSPORTS = {"sim": "the simulated printer", "device": "the device transport"}

TransportChoice = Union[None, str, "os.PathLike[str]"]

_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_ptr = ctypes.c_void_p

# Every export the package calls, by its argument types; all return int32.
_PORT = [_i32]
_TEXT = [_i32, ctypes.c_char_p]
_SIGNATURES: Dict[str, List[Any]] = {"PortInitialize": [_ptr], "SetCommand": [_i32, _ptr, _u32],
                                      "GetCommandEX": [_i32, _ptr, _u32, _ptr, _u32]}
for _name in ("GetStatus GetPQTY GetCounterL GetCounterA GetCounterB GetCounterMatte GetCounterM "
              "GetCounterP GetResolutionH GetResolutionV GetFreeBuffer GetMediaCounter "
              "GetMediaCounter_R GetMediaIdSetInfo GetInitialMediaCount GetMediaColorOffset "
              "SetClearCounterA SetClearCounterB SetClearCounterM SetColorDataClear "
              "SetFirmwUpdateMode").split():
    _SIGNATURES[_name] = _PORT
for _name in ("GetFirmwVersion GetSerialNo GetSensorInfo GetMedia GetMediaLotNo GetRfidMediaClass "
              "GetColorDataVersion GetColorDataChecksum").split():
    _SIGNATURES[_name] = _TEXT
for _name in ("GetColorDataVersionRes", "GetColorDataChecksumRes", "GetRfidReserveData"):
    _SIGNATURES[_name] = _TEXT + [_i32]
for _name in ("SetCounterP", "SetCutterMode", "SetRetentionMode"):
    _SIGNATURES[_name] = [_i32, _i32]
for _name in ("SetFirmwDataWrite", "SetColorDataWrite", "SetColorDataVersion"):
    _SIGNATURES[_name] = [_i32, _ptr, _i32]



def takes_text_buffer(name: str) -> bool:
    """Whether the export copies a text into a buffer passed after the port."""
    return _SIGNATURES[name][1:2] == [ctypes.c_char_p]


# The optional diagnostics of a transport.
_LAST_ERROR = "MonitorLastError"
_LAST_NOTICE = "MonitorLastNotice"
_LOCATION = "MonitorLocation"


def _library_target() -> str:
    """The file named by ZIRORI_LIBRARY (made absolute), else the name for the system's search."""
    named = os.environ.get(LIBRARY_VARIABLE, "")
    if not named:
        return LIBRARY_FILE
    return os.path.abspath(named) if os.path.dirname(named) else named


def _cached_libraries() -> List[str]:
    """The loader cache's files for the library's name (Linux)."""
    for ldconfig in ("/sbin/ldconfig", "/usr/sbin/ldconfig"):
        if not os.path.exists(ldconfig):
            continue
        try:
            listing = subprocess.run([ldconfig, "-p"], capture_output=True, text=True, timeout=10).stdout
        except (OSError, subprocess.SubprocessError):
            return []
        files = []
        for line in listing.splitlines():
            name, _, path = line.strip().partition(" => ")
            if name.split(" ")[0] == LIBRARY_FILE:
                files.append(path)
        return files
    return []


def _locate(target: str) -> Optional[str]:
    """The file that loading ``target`` would open, as far as it can be told beforehand."""
    if os.path.dirname(target):
        return target if os.path.isfile(target) else None
    if WINDOWS:
        folders = [os.path.dirname(sys.executable)] + os.environ.get("PATH", "").split(os.pathsep)
        candidates = [os.path.join(folder, target) for folder in folders if folder]
    else:
        folders = os.environ.get("LD_LIBRARY_PATH", "").split(":")
        candidates = [os.path.join(folder, target) for folder in folders if folder]
        candidates += _cached_libraries()
        candidates += [os.path.join(folder, target) for folder in ("/lib", "/usr/lib")]
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.abspath(candidate)
    return None


def module_candidates(name: str, library_file: str) -> List[str]:
    """Where the transport ``name`` sits for this library file: installed, then in a build tree."""
    folder = os.path.dirname(os.path.abspath(library_file))
    return [os.path.join(folder, "ZiRori", "transports", name, TRANSPORT_FILE),
            os.path.normpath(os.path.join(folder, "..", "transports", name, TRANSPORT_FILE))]


def unreadable_file(path: str) -> Optional[str]:
    """Why ``path`` is no file that can be read, in the tool's words, or ``None``."""
    if os.path.isdir(path):
        return "%s is a folder, not a file" % path
    try:
        with open(path, "rb"):
            pass
    except OSError as error:
        return "%s: %s" % (path, error.strerror)
    return None


def chosen_transport(transport: TransportChoice) -> TransportChoice:
    """The transport asked for: ``transport``, else ZIRORI_TRANSPORT's value, else ``None`` (the system's).

    A name of :data:`NAMED_TRANSPORTS` as a ``str`` chooses that transport, anything else a module file.
    """
    if transport is not None:
        return transport
    value = os.environ.get(TRANSPORT_VARIABLE, "")
    if not value:
        return None
    problem = None if value in NAMED_TRANSPORTS else unreadable_file(value)
    if problem:
        raise LoadError("%s=%s is refused: device, sim or the path of a transport module file is needed (%s)"
                        % (TRANSPORT_VARIABLE, value, problem))
    return value


def _transport_file(transport: TransportChoice, library_target: str) -> Tuple[Optional[str], str]:
    """The transport module to load first, if any, and the library to load after it."""
    if transport is None:
        return None, library_target
    if isinstance(transport, str) and transport in NAMED_TRANSPORTS:
        what = NAMED_TRANSPORTS[transport]
        library_file = _locate(library_target)
        if library_file is None:
            raise LoadError("cannot find the library %s to find %s beside it; "
                            "name the library's file in %s" % (library_target, what, LIBRARY_VARIABLE))
        for candidate in module_candidates(transport, library_file):
            if os.path.isfile(candidate):
                # The library file found, not the loader's choice: the two belong together.
                return candidate, library_file
        raise LoadError("%s is not installed beside %s (looked for %s)"
                        % (what, library_file, " and ".join(module_candidates(transport, library_file))))
    # A bare name would send the loader searching instead of opening this file.
    path = os.path.abspath(os.fspath(transport))
    if not os.path.isfile(path):
        raise LoadError("the transport module %s does not exist" % path)
    return path, library_target


def _module_file(module: ctypes.CDLL) -> Optional[str]:
    """The file a loaded module came from."""
    try:
        if WINDOWS:
            buffer = ctypes.create_unicode_buffer(32768)
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)  # type: ignore[attr-defined]
            kernel32.GetModuleFileNameW.argtypes = [_ptr, ctypes.c_wchar_p, _u32]
            if kernel32.GetModuleFileNameW(module._handle, buffer, len(buffer)) == 0:
                return None
            return buffer.value

        class LinkMap(ctypes.Structure):
            _fields_ = [("l_addr", ctypes.c_size_t), ("l_name", ctypes.c_char_p)]

        libc = ctypes.CDLL(None)
        link_map = ctypes.POINTER(LinkMap)()
        rtld_di_linkmap = 2
        if libc.dlinfo(_ptr(module._handle), rtld_di_linkmap, ctypes.byref(link_map)) != 0:
            return None
        return os.fsdecode(link_map.contents.l_name)
    except (AttributeError, OSError, ValueError):
        return None


def _same_file(a: Optional[str], b: Optional[str]) -> bool:
    try:
        return a is not None and b is not None and os.path.samefile(a, b)
    except OSError:
        return False


def _text_function(module: ctypes.CDLL, name: str) -> Optional[Callable[[], bytes]]:
    try:
        function = getattr(module, name)
    except AttributeError:
        return None
    function.argtypes = []
    function.restype = ctypes.c_char_p
    return cast(Callable[[], bytes], function)


class Binding:
    """The library loaded into this process and the transport it bound."""

    def __init__(self, library: ctypes.CDLL, transport: Optional[ctypes.CDLL],
                 transport_file: Optional[str], choice: str) -> None:
        self.dll = library
        self.transport_file = transport_file
        #: The choice that bound the transport: ``"system"``, ``"sim"``, ``"device"`` or a module's path as given.
        self.choice = choice
        self.lock = threading.RLock()  # the library's calls must not overlap
        self._last_error = _text_function(transport, _LAST_ERROR) if transport else None
        self._last_notice = _text_function(transport, _LAST_NOTICE) if transport else None
        self._location = _text_function(transport, _LOCATION) if transport else None

    def last_error(self) -> Optional[str]:
        """Why the transport's last exchange failed, when it offers that; ``None`` otherwise."""
        text = self._last_error() if self._last_error else None
        return text.decode("utf-8", "replace") if text else None

    def last_notice(self) -> Optional[str]:
        """What the last exchange could not do although it succeeded, when the transport says; else ``None``.

        A transport may say it once: reading it may consume it.
        """
        text = self._last_notice() if self._last_notice else None
        return text.decode("utf-8", "replace") if text else None

    def location(self) -> Optional[str]:
        """Where the transport keeps its state (the simulated printer's state file), if it says."""
        text = self._location() if self._location else None
        return os.fsdecode(text) if text else None


_lock = threading.Lock()
_binding: Optional[Binding] = None
_loaded_transport: Optional[str] = None  # loaded first, though the library may not have loaded
_loaded_choice: Optional[str] = None  # the choice that named it: "sim", "device" or the path as given


def bind(transport: TransportChoice) -> Binding:
    """The process's binding, made on the first call; a later call must ask for the same transport.

    ``None`` takes the transport that ZIRORI_TRANSPORT names, else whatever
    the library binds (the system's search finds a module already loaded
    under the transport's name first).
    """
    global _binding, _loaded_transport, _loaded_choice
    with _lock:
        choice = chosen_transport(transport)
        wanted, target = _transport_file(choice, _library_target())
        bound = _binding.transport_file if _binding else _loaded_transport
        if wanted is not None and bound is not None and not _same_file(wanted, bound):
            raise TransportConflictError(
                "the library is bound to the transport %s in this process and binds its transport "
                "only once: %s needs a process of its own" % (bound, wanted))
        if _binding is not None:
            if wanted is not None and _binding.transport_file is None:
                raise TransportConflictError(
                    "the library is bound to a transport in this process that cannot be identified, "
                    "and binds its transport only once: %s needs a process of its own" % wanted)
            return _binding
        if wanted is not None and _loaded_transport is None:
            try:
                _DLL(wanted, mode=getattr(os, "RTLD_GLOBAL", 0))
            except OSError as error:
                raise LoadError("cannot load the transport module %s: %s" % (wanted, error)) from None
            _loaded_transport = wanted
            _loaded_choice = os.fspath(choice)  # type: ignore[arg-type]
        try:
            library = _DLL(target)
        except OSError as error:
            message = "cannot load the library %s: %s" % (target, error)
            if _loaded_transport is None:
                message += (" (no transport module was found: install one, or choose the device transport, "
                            "the simulated printer or a module file)")
            raise LoadError(message) from None
        for name, argtypes in _SIGNATURES.items():
            try:
                function = getattr(library, name)
            except AttributeError:
                raise LoadError("the library %s lacks %s" % (target, name)) from None
            function.argtypes = argtypes
            function.restype = _i32
        module = _bound_module()
        transport_file = _loaded_transport or (_module_file(module) if module else None)
        _binding = Binding(library, module, transport_file, _loaded_choice or "system")
        return _binding


def _bound_module() -> Optional[ctypes.CDLL]:
    """The transport module loaded under its name, which the library bound."""
    try:
        if WINDOWS:
            kernel32 = ctypes.WinDLL("kernel32")  # type: ignore[attr-defined]
            kernel32.GetModuleHandleW.argtypes = [ctypes.c_wchar_p]
            kernel32.GetModuleHandleW.restype = _ptr
            handle = kernel32.GetModuleHandleW(TRANSPORT_FILE)
            return _DLL(TRANSPORT_FILE, handle=handle) if handle else None
        return _DLL(TRANSPORT_FILE, mode=os.RTLD_NOLOAD | os.RTLD_LAZY)
    except OSError:
        return None
