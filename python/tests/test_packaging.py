"""pip installs the package offline, without the wheel package, and the installed copy works."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import zirori
from conftest import PACKAGE_ROOT

# --no-index: no network. The backend needs nothing, so an isolated build has nothing to fetch.
PIP = ["-m", "pip", "install", "--no-index", "--no-deps", "--disable-pip-version-check"]


def _run(command, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(part) for part in command], capture_output=True, text=True, timeout=300, **kwargs)


def _install_into_a_folder(source: Path, tmp_path: Path):
    """This Python's pip (Debian's has setuptools and wheel), installing into a folder on PYTHONPATH."""
    target = tmp_path / "installed"
    installed = _run([sys.executable, *PIP, "--no-build-isolation", "--target", target, source])
    return installed, sys.executable, target, {"PYTHONPATH": str(target)}


def _install_into_a_venv(source: Path, tmp_path: Path):
    """A venv of its own (Debian's python3-venv gives it pip and setuptools, no wheel), as the README installs."""
    made = _run([sys.executable, "-m", "venv", tmp_path / "env"])
    assert made.returncode == 0, made.stderr
    python = tmp_path / "env" / "bin" / "python"
    assert _run([python, "-c", "import wheel"]).returncode != 0, "the venv has the wheel package"
    site = _run([python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"]).stdout.strip()
    return _run([python, *PIP, source]), python, Path(site), {"PYTHONPATH": ""}


@pytest.mark.parametrize("install", [_install_into_a_folder, _install_into_a_venv], ids=["folder", "venv-without-wheel"])
def test_pip_installs_offline_and_the_installed_package_runs(tmp_path, install):
    source = tmp_path / "source"  # a copy: the build writes into the tree it builds
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    installed, python, site, env = install(source, tmp_path)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    package = site / "zirori"
    assert (package / "py.typed").is_file()
    assert sorted(p.name for p in package.glob("*.py")) == sorted(
        p.name for p in (PACKAGE_ROOT / "zirori").glob("*.py"))

    env = dict(os.environ, ZIRORI_SIM_STATE=str(tmp_path / "state.json"), **env)
    result = _run([python, "-c", "import zirori, sys\nprint(zirori.__file__, zirori.__version__)\n"
                   "sys.exit(__import__('zirori.__main__').__main__.main(['--sim', 'counters', '--json']))"],
                  cwd=str(tmp_path), env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("%s %s\n" % (package / "__init__.py", zirori.__version__))
    assert '"a": 312' in result.stdout
    listed = _run([python, "-m", "pip", "show", "zirori"], env=env).stdout
    assert "Version: %s" % zirori.__version__ in listed and "Summary: The ZiRori Printer Status API" in listed, listed
