"""Shared fixtures of the Python module's tests.

CTest passes the locations through the environment: SK_KERNEL_REFERENCE (a
program running the C kernels on arrays from files), SK_MATRIX_DIR (real
Matrix Market files, tests skip when absent), SK_BUILD_DIR."""
import os
import subprocess

import numpy as np
import pytest


def run_reference(tmp_path, op, A, inp, out, *, trans=False, lower=True, unit=False,
                  order="C", alpha=1.0, beta=0.0, k=0):
    """Runs one kernel of the C library on A's arrays, inp and out; returns
    what it leaves in out. Blocks go in their own order (C or F)."""
    if A.format == "coo":
        p, i = A.row, A.col
    else:
        p, i = A.indptr, A.indices
    for name, arr in (("p", p), ("i", i), ("v", A.data),
                      ("in", np.zeros(0) if inp is None else inp), ("out", out)):
        np.asarray(arr).ravel(order="K" if name not in ("in", "out") else order) \
            .tofile(tmp_path / f"{name}.bin")
    rows, cols = A.shape
    env = dict(os.environ, OMP_NUM_THREADS="1")
    subprocess.run([os.environ["SK_KERNEL_REFERENCE"], op, A.format, str(rows), str(cols),
                    str(k), str(int(trans)), str(int(lower)), str(int(unit)), order,
                    float(alpha).hex(), float(beta).hex(), str(tmp_path)],
                   check=True, env=env)
    result = np.fromfile(tmp_path / "out.bin")
    return result.reshape(out.shape, order=order) if out.ndim == 2 else result


@pytest.fixture
def reference(tmp_path):
    return lambda *args, **kw: run_reference(tmp_path, *args, **kw)


@pytest.fixture
def matrix_dir():
    path = os.environ.get("SK_MATRIX_DIR", "")
    if not os.path.isdir(path):
        pytest.skip("no folder of real matrices")
    return path


def bits(a):
    """The exact bits of a float64 array, for comparisons that NaN and the
    sign of zero cannot fool."""
    return np.ascontiguousarray(a).view(np.uint64)
