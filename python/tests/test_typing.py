"""The type hints: the package and its build backend check under mypy --strict, and a host's misuse is caught."""

from __future__ import annotations

import subprocess
import sys

from conftest import PACKAGE_ROOT

HOST = '''
import zirori
printer = zirori.Printer("USB001", transport="sim")
count: int = printer.counter_a() + printer.counters()["a"]
version: str = printer.firmware_version()
raw: bytes = printer.firmware_version().raw
state: str = printer.status().state
printer.upload_firmware(bytearray(b"x"))
answered: dict[str, int] = printer.counters(partial=True).values
reason: str | None = printer.counters(partial=True).failed["b"].reason
'''

MISUSE = '''
import zirori
printer = zirori.Printer("USB001", transport="sim")
text: str = printer.counter_a()
printer.set_counter_p("12")
nothing: int = printer.clear_counter("A")
'''


def mypy(tmp_path, *arguments):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                           *arguments], capture_output=True, text=True, cwd=str(PACKAGE_ROOT), timeout=300)


def test_the_package_and_a_host_check_clean(tmp_path):
    host = tmp_path / "host.py"
    host.write_text(HOST)
    result = mypy(tmp_path, "zirori", "build_backend/zirori_build.py", str(host))
    assert result.returncode == 0, result.stdout + result.stderr


def test_misuse_is_reported(tmp_path):
    host = tmp_path / "misuse.py"
    host.write_text(MISUSE)
    result = mypy(tmp_path, str(host))
    assert result.returncode == 1
    lines = [line for line in result.stdout.splitlines() if ": error: " in line]
    assert [line.split(":")[1] for line in lines] == ["4", "5", "6"], result.stdout
