"""The Python package against scipy, interleaved in one run: spmv against
A @ x (CSR, one and two threads), the cost of a call on a 10 x 10 matrix,
mmread against scipy.io.mmread on a file of 10 million entries, and both on
the shared real matrices.

    PYTHONPATH=build/release/python/module /usr/bin/python3 bench/python_bench.py [MATRIX_DIR] [--reps N]
    cmake --build build/bench --target python_bench      (the same, bench preset)

Every measurement alternates sparsekern's call and scipy's, so a load that
comes and goes touches both alike; each figure is the median of the
repetitions. Besides wall time, one-thread calls report CPU time (the
calling thread's): the wall time of a descheduled call says more about the
machine than about the code. The probe rows say what the machine was doing:
the load average before and after, and how much a fixed piece of work got
done on each processor alone and on all at once (1 = the fastest alone).

band1M: 10^6 rows, about 10 entries per row within 32 of the diagonal;
rand200k: 2 x 10^5 rows, 50 entries per row at random columns (both like
the kernels benchmark's cases of those names, drawn by numpy).

The structure check of spmv is kept in every figure: on these CSR matrices
the row pointers (non-decreasing, within the arrays) and the column numbers
(inside the shape) are checked by the product's own sweep, which reads them
anyway; no pass of their own precedes it.
"""
import glob
import multiprocessing
import os
import statistics
import sys
import tempfile
import time

import numpy as np
import scipy.io
import scipy.sparse as sp

import sparsekern


def timed(fn, reps, cpu_clock=time.thread_time):
    """fn's calls as (wall, cpu) pairs, one per repetition; cpu is the
    calling thread's unless another clock is given."""
    out = []
    for _ in range(reps):
        w, c = time.perf_counter(), cpu_clock()
        fn()
        out.append((time.perf_counter() - w, cpu_clock() - c))
    return out


def interleaved(fns, reps, cpu_clock=time.thread_time):
    """{name: (median wall, median cpu)} with the calls of fns alternating."""
    samples = {name: [] for name in fns}
    for _ in range(reps):
        for name, fn in fns.items():
            samples[name] += timed(fn, 1, cpu_clock)
    return {name: (statistics.median(s[0] for s in v), statistics.median(s[1] for s in v))
            for name, v in samples.items()}


def work(cpu, seconds, queue):
    os.sched_setaffinity(0, {cpu})
    end, count = time.perf_counter() + seconds, 0
    while time.perf_counter() < end:
        for _ in range(1000):
            count += 1
    queue.put((cpu, count / seconds))


def probe():
    """Work per second on each processor alone and with all at once,
    relative to the fastest alone."""
    cpus = sorted(os.sched_getaffinity(0))
    ctx = multiprocessing.get_context("fork")

    def run(group):
        q = ctx.Queue()
        ps = [ctx.Process(target=work, args=(c, 0.3, q)) for c in group]
        for p in ps:
            p.start()
        got = dict(q.get() for _ in ps)
        for p in ps:
            p.join()
        return got

    alone = {}
    for c in cpus:
        alone.update(run([c]))
    together = run(cpus)
    top = max(alone.values())
    parts = [f"cpu{c} {alone[c] / top:.2f} alone, {together[c] / top:.2f} with the others"
             for c in cpus]
    return "; ".join(parts) + f"; all at once {sum(together.values()) / top:.2f} x the fastest alone"


def machine(label):
    with open("/proc/loadavg") as f:
        load = f.read().split()
    print(f"probe ({label}): load average {load[0]} {load[1]} {load[2]}, runnable/threads "
          f"{load[3]}; {probe()}")


def rows_matrix(n, per_row, half_band, seed):
    rng = np.random.default_rng(seed)
    rows = np.repeat(np.arange(n, dtype=np.int64), per_row)
    if half_band < 0:
        cols = rng.integers(0, n, n * per_row)
    else:
        cols = np.clip(rows + rng.integers(-half_band, half_band + 1, n * per_row), 0, n - 1)
    cols[::per_row] = rows[::per_row]
    A = sp.csr_matrix((rng.uniform(-1, 1, n * per_row), (rows, cols)), shape=(n, n))
    A.sum_duplicates()
    A.indices, A.indptr = A.indices.astype(np.int32), A.indptr.astype(np.int32)
    return A


def products(reps):
    threads = min(2, os.cpu_count())
    print(f"\nspmv against A @ x (CSR, float64), median of {reps} alternating calls; "
          f"ratio = sparsekern / scipy")
    print(f"{'matrix':<10}{'nnz':>10} | {'1t ms':>8}{'cpu ms':>8} | {'@ ms':>8}{'cpu ms':>8} | "
          f"{'wall':>6}{'cpu':>6} | {str(threads) + 't ms':>8}{'@/2t':>7}")
    for name, A in (("band1M", rows_matrix(10**6, 10, 32, 1)),
                    ("rand200k", rows_matrix(200000, 50, -1, 2))):
        x = np.random.default_rng(3).standard_normal(A.shape[1])
        y = np.empty(A.shape[0])

        def one():
            sparsekern.set_num_threads(1)
            sparsekern.spmv(A, x, y=y)

        def two():
            sparsekern.set_num_threads(threads)
            sparsekern.spmv(A, x, y=y)

        r = interleaved({"one": one, "scipy": lambda: A @ x, "two": two}, reps)
        sparsekern.set_num_threads(None)
        print(f"{name:<10}{A.nnz:>10} | {r['one'][0] * 1e3:>8.2f}{r['one'][1] * 1e3:>8.2f} | "
              f"{r['scipy'][0] * 1e3:>8.2f}{r['scipy'][1] * 1e3:>8.2f} | "
              f"{r['one'][0] / r['scipy'][0]:>6.2f}{r['one'][1] / r['scipy'][1]:>6.2f} | "
              f"{r['two'][0] * 1e3:>8.2f}{r['scipy'][0] / r['two'][0]:>7.2f}")


def overhead(reps):
    A = sp.random(10, 10, density=0.3, format="csr", random_state=4)
    x, y = np.ones(10), np.empty(10)
    calls = 20000

    def ours():
        for _ in range(calls):
            sparsekern.spmv(A, x, y=y)

    def theirs():
        for _ in range(calls):
            A @ x

    r = interleaved({"ours": ours, "scipy": theirs}, reps)
    print(f"\ncall on a 10 x 10 CSR matrix, us per call (cpu): sparsekern.spmv(A, x, y=y) "
          f"{r['ours'][1] / calls * 1e6:.2f}, A @ x {r['scipy'][1] / calls * 1e6:.2f}, "
          f"ratio {r['ours'][1] / r['scipy'][1]:.2f}")


def big_read(folder, reps):
    rng = np.random.default_rng(5)
    n, nnz = 10**6, 10**7
    values = rng.uniform(-1, 1, nnz) * 10.0 ** rng.integers(-12, 13, nnz)
    A = sp.coo_matrix((values, (rng.integers(0, n, nnz), rng.integers(0, n, nnz))), shape=(n, n))
    path = os.path.join(folder, "random10M.mtx")
    sparsekern.mmwrite(path, A)
    size = os.path.getsize(path)
    # The reader parses on several threads: CPU time of the whole process.
    r = interleaved({"ours": lambda: sparsekern.mmread(path),
                     "scipy": lambda: scipy.io.mmread(path)}, reps, time.process_time)
    print(f"\nmmread of {nnz} entries ({size / 1e6:.0f} MB), median of {reps}, cpu of the "
          f"process: sparsekern "
          f"{r['ours'][0]:.2f} s (cpu {r['ours'][1]:.2f}), scipy.io.mmread {r['scipy'][0]:.2f} s "
          f"(cpu {r['scipy'][1]:.2f}); scipy / sparsekern {r['scipy'][0] / r['ours'][0]:.1f} "
          f"(cpu {r['scipy'][1] / r['ours'][1]:.1f})")
    os.remove(path)


def shared(folder, reps):
    paths = sorted(glob.glob(os.path.join(folder, "*.mtx")))
    if not paths:
        return
    print(f"\nshared real matrices, median of {reps} alternating calls (wall)")
    print(f"{'matrix':<16}{'rows':>8}{'nnz':>9} | {'mmread ms':>10}{'scipy ms':>10}{'ratio':>7} | "
          f"{'spmv us':>9}{'@ us':>9}{'ratio':>7}")
    sparsekern.set_num_threads(1)
    for path in paths:
        r = interleaved({"ours": lambda: sparsekern.mmread(path),
                         "scipy": lambda: scipy.io.mmread(path)}, reps)
        A = sparsekern.mmread(path).tocsr()
        if A.dtype != np.float64:
            A = A.real.astype(np.float64)
        x, y = np.random.default_rng(2).standard_normal(A.shape[1]), np.empty(A.shape[0])
        p = interleaved({"ours": lambda: sparsekern.spmv(A, x, y=y), "scipy": lambda: A @ x},
                        max(reps, 51))
        print(f"{os.path.basename(path):<16}{A.shape[0]:>8}{A.nnz:>9} | "
              f"{r['ours'][0] * 1e3:>10.2f}{r['scipy'][0] * 1e3:>10.2f}"
              f"{r['ours'][0] / r['scipy'][0]:>7.2f} | {p['ours'][0] * 1e6:>9.1f}"
              f"{p['scipy'][0] * 1e6:>9.1f}{p['ours'][0] / p['scipy'][0]:>7.2f}")
    sparsekern.set_num_threads(None)


def main():
    args = sys.argv[1:]
    reps = 3
    if "--reps" in args:
        i = args.index("--reps")
        reps = int(args[i + 1])
        del args[i:i + 2]
    here = os.path.dirname(os.path.abspath(__file__))
    folder = args[0] if args else os.path.join(here, "..", "..", "shared", "data", "matrices")
    print(f"sparsekern {sparsekern.__version__}, numpy {np.__version__}, scipy {scipy.__version__}, "
          f"{os.cpu_count()} processors")
    machine("before")
    products(max(reps, 15))
    overhead(max(reps, 5))
    with tempfile.TemporaryDirectory() as tmp:
        big_read(tmp, reps)
    shared(folder, max(reps, 5))
    machine("after")


if __name__ == "__main__":
    main()
