"""The Python module against scipy on the same matrices, in one run:
sparsekern.spmv(A, x, y=y) against A @ x (CSR), and sparsekern.mmread against
scipy.io.mmread.

    PYTHONPATH=build/release/python/module /usr/bin/python3 bench/python_bench.py [MATRIX_DIR]
    cmake --build build/bench --target python_bench      (the same, bench preset)

The matrices are the real ones in MATRIX_DIR (default ../shared/data/matrices
beside the checkout; integer files are left out, the module refuses them as
mmio does) and one generated 100000 x 100000 matrix with 10 entries per row,
written to a temporary file. Each time is the best of several repetitions;
ratios below 1 mean sparsekern is faster. spmv is timed on 1 thread and on
every thread of the machine (sparsekern.set_num_threads); scipy's product has
one thread.
"""
import glob
import os
import sys
import tempfile
import time

import numpy as np
import scipy.io
import scipy.sparse as sp

import sparsekern


def best(fn, budget):
    """Best time of one call of fn, repeated until budget seconds are spent
    (at least 3 calls)."""
    times, spent = [], 0.0
    while len(times) < 3 or spent < budget:
        t0 = time.perf_counter()
        fn()
        t = time.perf_counter() - t0
        times.append(t)
        spent += t
    return min(times)


def generated(folder):
    rng = np.random.default_rng(1)
    n, per_row = 100_000, 10
    rows = np.repeat(np.arange(n, dtype=np.int32), per_row)
    cols = rng.integers(0, n, n * per_row, dtype=np.int32)
    A = sp.coo_matrix((rng.standard_normal(n * per_row), (rows, cols)), shape=(n, n))
    path = os.path.join(folder, "generated_100k.mtx")
    sparsekern.mmwrite(path, A)
    return path


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "shared", "data", "matrices")
    paths = [p for p in sorted(glob.glob(os.path.join(folder, "*.mtx")))
             if scipy.io.mminfo(p)[4] != "integer"]
    threads = os.cpu_count()
    print(f"sparsekern {threads} threads available; times are the best of repeated calls\n")
    print(f"{'matrix':<22}{'rows':>8}{'nnz':>9} | {'mmread ms':>10}{'scipy ms':>10}{'ratio':>7} | "
          f"{'spmv us':>9}{'@ us':>9}{'ratio':>7} {'spmv ' + str(threads) + 't us':>11}{'ratio':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for path in paths + [generated(tmp)]:
            size = os.path.getsize(path)
            budget = 0.2 if size < 1e6 else 2.0
            t_ours = best(lambda: sparsekern.mmread(path), budget)
            t_scipy = best(lambda: scipy.io.mmread(path), budget)

            A = sparsekern.mmread(path).tocsr()
            if A.dtype != np.float64:  # the real part of a complex matrix
                A = A.real.astype(np.float64)
            x = np.random.default_rng(2).standard_normal(A.shape[1])
            y = np.empty(A.shape[0])
            budget = 0.2
            sparsekern.set_num_threads(1)
            t_mv1 = best(lambda: sparsekern.spmv(A, x, y=y), budget)
            sparsekern.set_num_threads(threads)
            t_mvn = best(lambda: sparsekern.spmv(A, x, y=y), budget)
            sparsekern.set_num_threads(None)
            t_at = best(lambda: A @ x, budget)

            print(f"{os.path.basename(path):<22}{A.shape[0]:>8}{A.nnz:>9} | "
                  f"{t_ours * 1e3:>10.2f}{t_scipy * 1e3:>10.2f}{t_ours / t_scipy:>7.2f} | "
                  f"{t_mv1 * 1e6:>9.1f}{t_at * 1e6:>9.1f}{t_mv1 / t_at:>7.2f} "
                  f"{t_mvn * 1e6:>11.1f}{t_mvn / t_at:>7.2f}")


if __name__ == "__main__":
    main()
