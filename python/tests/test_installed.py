"""The module as `cmake --install --component python` lays it out: imported
by Debian's interpreter from the installed folder, not from the build tree."""
import os
import subprocess
import sys
import sysconfig
import textwrap

SMOKE = textwrap.dedent("""
    import numpy as np, scipy.sparse as sp, sparsekern
    print(sparsekern.__file__)
    A = sp.random(30, 20, density=0.2, format="csr", random_state=1)
    x = np.arange(20.0)
    assert np.allclose(sparsekern.spmv(A, x), A @ x)
    assert sparsekern.get_num_threads() >= 1
""")


def test_installed_module_imports_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", os.environ["SK_BUILD_DIR"], "--component", "python",
                    "--prefix", str(prefix)], check=True, stdout=subprocess.DEVNULL)
    site = prefix / os.environ["SK_PYTHON_INSTALL_DIR"]
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(PYTHONPATH=str(site), PYTHONDONTWRITEBYTECODE="1")

    out = subprocess.run([sys.executable, "-c", SMOKE], env=env, cwd=tmp_path, check=True,
                         capture_output=True, text=True).stdout

    assert out.strip() == str(site / "sparsekern" / "__init__.py")
    installed = sorted(p.name for p in prefix.rglob("*") if p.is_file())
    assert installed == sorted(["__init__.py", "__init__.pyi", "_matrix_market.py", "_minimize.py",
                                "py.typed", "_core" + sysconfig.get_config_var("EXT_SUFFIX")])


def test_default_prefix_puts_the_module_where_the_interpreter_looks():
    installed = os.path.join("/usr/local", os.environ["SK_PYTHON_INSTALL_DIR"])
    assert sys.executable == "/usr/bin/python3"
    assert installed == sysconfig.get_path("platlib")


def test_readme_example_runs_as_written(tmp_path):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "README.md")) as f:
        example = f.read().split("```python\n", 1)[1].split("```", 1)[0]

    out = subprocess.run([sys.executable, "-c", example], check=True, capture_output=True,
                         text=True, cwd=tmp_path).stdout

    assert out.startswith("(2, 1, 2, 'array', 'integer', 'general')\nTrue [")
