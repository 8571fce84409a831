"""The package as pip installs it offline: `pip install --no-build-isolation .`
into a fresh virtual environment over Debian's site packages (setuptools and
pybind11 from there, nothing downloaded), then the module's own test suites
run against the installed package."""
import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SUITES = ["test_kernels.py", "test_matrix_market.py", "test_minimize.py"]


def test_offline_pip_install_passes_the_suites(tmp_path):
    if not os.path.exists(os.path.join(ROOT, "pyproject.toml")):
        pytest.skip("no pyproject.toml")
    # A copy of the sources: pip builds in place and must not write into them.
    source = tmp_path / "source"
    shutil.copytree(ROOT, source, ignore=shutil.ignore_patterns("build", "work", ".git", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    # pip builds the default configuration (OpenMP where the compiler has it),
    # whatever the build running this test was configured with.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "SK_OPENMP")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")

    subprocess.run([python, "-m", "pip", "install", "-q", "--no-build-isolation", str(source)],
                   check=True, env=env, cwd=tmp_path)

    shown = subprocess.run([python, "-m", "pip", "show", "sparsekern"], check=True, env=env,
                           capture_output=True, text=True).stdout
    where = subprocess.run([python, "-c", "import sparsekern; print(sparsekern.__file__, sparsekern.__version__)"],
                           check=True, env=env, capture_output=True, text=True, cwd=tmp_path).stdout
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        version = f.read().split("project(sparsekern VERSION ", 1)[1].split()[0]
    assert f"Version: {version}" in shown
    assert where.startswith(str(venv)) and where.split()[1] == version

    tests = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider"] +
                   [os.path.join(tests, s) for s in SUITES], check=True, env=env, cwd=tmp_path)

    subprocess.run([python, "-m", "pip", "uninstall", "-y", "-q", "sparsekern"], check=True, env=env)
    gone = subprocess.run([python, "-c", "import sparsekern"], env=env, cwd=tmp_path,
                          capture_output=True)
    assert gone.returncode != 0
