"""The package's build backend (PEP 517): the wheel and the source archive of a
pure-Python package, written with the standard library alone.

pip installs from a wheel. setuptools before 70.1 writes one only with the
``wheel`` package, which a Python of one's own often lacks; this backend needs
neither, so ``pip install ./python`` works with pip alone, offline too.
"""

from __future__ import annotations

import ast
import base64
import hashlib
import io
import os
import tarfile
import zipfile
from typing import Dict, List, Optional, Tuple

NAME = "zirori"
SUMMARY = "The ZiRori Printer Status API for Python, on ctypes"
REQUIRES_PYTHON = ">=3.8"
CLASSIFIERS = (
    "Operating System :: POSIX :: Linux",
    "Operating System :: Microsoft :: Windows",
    "Typing :: Typed",
)
_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Archive members get a fixed time and mode, not those of the checkout.
_TIME = (1980, 1, 1, 0, 0, 0)

ConfigSettings = Optional[Dict[str, object]]


def _version() -> str:
    """``__version__`` of the package's ``__init__.py``, its one place."""
    with open(os.path.join(_ROOT, NAME, "__init__.py"), encoding="utf-8") as file:
        for node in ast.parse(file.read()).body:
            if (isinstance(node, ast.Assign) and [getattr(t, "id", None) for t in node.targets] == ["__version__"]
                    and isinstance(node.value, ast.Constant) and isinstance(node.value.value, str)):
                return node.value.value
    raise RuntimeError("%s/__init__.py sets no __version__" % NAME)


def _metadata(version: str) -> bytes:
    lines = ["Metadata-Version: 2.1", "Name: " + NAME, "Version: " + version, "Summary: " + SUMMARY,
             "Requires-Python: " + REQUIRES_PYTHON] + ["Classifier: " + c for c in CLASSIFIERS]
    return ("\n".join(lines) + "\n").encode("utf-8")


def _package_files() -> List[Tuple[str, bytes]]:
    """The package's files by their path in an archive, sorted; no compiled ones."""
    files = []
    folder = os.path.join(_ROOT, NAME)
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and (name.endswith(".py") or name == "py.typed"):
            with open(path, "rb") as file:
                files.append((NAME + "/" + name, file.read()))
    return files


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return "%s,sha256=%s,%d\n" % (path, digest, len(data))


def build_wheel(wheel_directory: str, config_settings: ConfigSettings = None,
                metadata_directory: Optional[str] = None) -> str:
    version = _version()
    dist_info = "%s-%s.dist-info" % (NAME, version)
    wheel = b"Wheel-Version: 1.0\nGenerator: zirori_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    members = _package_files() + [(dist_info + "/METADATA", _metadata(version)), (dist_info + "/WHEEL", wheel)]
    record = "".join(_record_line(path, data) for path, data in members) + dist_info + "/RECORD,,\n"
    members.append((dist_info + "/RECORD", record.encode("utf-8")))
    file_name = "%s-%s-py3-none-any.whl" % (NAME, version)
    with zipfile.ZipFile(os.path.join(wheel_directory, file_name), "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in members:
            member = zipfile.ZipInfo(path, _TIME)
            member.external_attr = 0o644 << 16
            archive.writestr(member, data, zipfile.ZIP_DEFLATED)
    return file_name


def build_sdist(sdist_directory: str, config_settings: ConfigSettings = None) -> str:
    version = _version()
    top = "%s-%s" % (NAME, version)
    with open(__file__, "rb") as backend, open(os.path.join(_ROOT, "pyproject.toml"), "rb") as project:
        members = [("PKG-INFO", _metadata(version)), ("pyproject.toml", project.read()),
                   ("build_backend/" + os.path.basename(__file__), backend.read())] + _package_files()
    file_name = top + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, file_name), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for path, data in members:
            member = tarfile.TarInfo(top + "/" + path)
            member.size, member.mode = len(data), 0o644
            archive.addfile(member, io.BytesIO(data))
    return file_name
