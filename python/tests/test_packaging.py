"""pip installs the package offline with Debian's setuptools, and the installed copy works."""

from __future__ import annotations

import shutil
import subprocess
import sys

from conftest import PACKAGE_ROOT, run_python


def test_pip_installs_offline_and_the_installed_package_runs(tmp_path):
    source = tmp_path / "source"  # a copy: the build writes into the tree it builds
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    target = tmp_path / "installed"
    install = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--no-deps",
         "--disable-pip-version-check", "--target", str(target), str(source)],
        capture_output=True, text=True, timeout=300)
    assert install.returncode == 0, install.stdout + install.stderr
    package = target / "zirori"
    assert (package / "py.typed").is_file()
    assert sorted(p.name for p in package.glob("*.py")) == sorted(
        p.name for p in (PACKAGE_ROOT / "zirori").glob("*.py"))

    result = run_python("import zirori, sys\nprint(zirori.__file__)\n"
                        "sys.exit(__import__('zirori.__main__').__main__.main(['--sim', 'counters', '--json']))",
                        env={"PYTHONPATH": str(target), "ZIRORI_SIM_STATE": str(tmp_path / "state.json")})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(str(package / "__init__.py"))
    assert '"a": 312' in result.stdout
