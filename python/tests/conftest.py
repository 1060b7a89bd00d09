"""Fixtures: the built library and tool, and a fresh simulated printer per test.

ZIRORI_LIBRARY names the library and ZIRORI_TOOL the zirori tool (the test
command sets both); without them those of build/native are used.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path
from typing import Any, Dict, List, Optional

import pytest

SOURCE_ROOT = Path(__file__).resolve().parents[2]
PACKAGE_ROOT = SOURCE_ROOT / "python"
BUILD = SOURCE_ROOT / "build" / "native"
LIBRARY = Path(os.environ.get("ZIRORI_LIBRARY") or BUILD / "lib" / "libZiRori.so.1").resolve()
os.environ["ZIRORI_LIBRARY"] = str(LIBRARY)
TREE = LIBRARY.parent.parent
TOOL = Path(os.environ.get("ZIRORI_TOOL") or TREE / "bin" / "zirori")
TRANSPORTS = TREE / "transports"

sys.path.insert(0, str(PACKAGE_ROOT))


def pytest_sessionstart(session: pytest.Session) -> None:
    for needed in (LIBRARY, TOOL, TRANSPORTS / "sim" / "libtumonio.so"):
        if not needed.is_file():
            raise pytest.UsageError("%s is missing: build the native preset first" % needed)


class SimPrinter:
    """The simulated printer's state file: a port's fields written before a test, read after."""

    def __init__(self, path: Path) -> None:
        self.path = path

    def set(self, port: str = "USB001", **fields: Any) -> None:
        state = json.loads(self.path.read_text()) if self.path.exists() else {"ports": {}}
        state["ports"].setdefault(port, {}).update(fields)
        self.path.write_text(json.dumps(state))

    def port(self, port: str = "USB001") -> Dict[str, Any]:
        return json.loads(self.path.read_text())["ports"][port]

    def exchanges(self, port: str = "USB001") -> int:
        return self.port(port)["exchanges"] if self.path.exists() else 0


@pytest.fixture
def sim(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> SimPrinter:
    # The module reads the variable on every exchange: each test gets its own printer.
    path = tmp_path / "sim-printer.json"
    monkeypatch.setenv("ZIRORI_SIM_STATE", str(path))
    return SimPrinter(path)


@pytest.fixture
def printer(sim: SimPrinter):
    import zirori

    return zirori.Printer("USB001", transport="sim")


def run_python(code: str, env: Optional[Dict[str, str]] = None, args: List[str] = ()) -> subprocess.CompletedProcess:
    """Runs Python code in a process of its own: the library binds one transport per process."""
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT))
    environment.update(env or {})
    # From the folder of the tests, which holds no package: "-c" puts the working folder first.
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                          env=environment, timeout=120, cwd=str(Path(__file__).parent))
