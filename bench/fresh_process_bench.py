#!/usr/bin/env python3
"""Reads of a file and kernel calls, each in a fresh process, at one thread
and at all, beside no, one and two busy processes; prints medians and their
ratios.

A read inside a benchmark's long-lived process finds its memory already
mapped by earlier reads; a program run once from the shell does not. This
runs every reader as a new process per read:

  mm_read_mtx_crd    bench/fresh_read: one whole-file read of the large file,
                     timed inside the process and from outside
  mm_read_mtx_crd_64 the same read by the 64-bit reader
  sparsekern.mmread  the Python module's reader on the same file (timed inside
                     the interpreter, and the whole interpreter from outside)
  spmv_files         the program on a 1M-entry file and a vector of ones,
                     output discarded (from outside)
  check_trsm_ld      the check program on its generated data (from outside)
  mv_CSR, ...        bench/fresh_kernels: each threaded kernel family, calls
                     repeated for half a second after one to warm up; the
                     mean ms per call as the process times it ("kernels" in
                     --only selects them all)

Each runs at OMP_NUM_THREADS=1 and with OMP_NUM_THREADS unset (the runtime's
default, one thread per processor), beside each number of busy processes of
--busy (Python loops that this script starts before and stops after those
runs), repetitions interleaved. The large file is the first file of at
least 10 million entries in the matrix folder, or one generated from a fixed
seed into a temporary folder (about 346 MB, removed at the end).

usage: fresh_process_bench.py BIN_DIR [--python-path DIR] [--python EXE]
                              [--matrix-dir DIR] [--reps N] [--only NAME,NAME]
                              [--busy N,N]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

LARGE_ENTRIES = 10_000_000
LARGE_ORDER = 1_000_000
MID_ENTRIES = 1_000_000
MID_ORDER = 100_000

MMREAD = ("import sys, time, sparsekern\n"
          "t0 = time.perf_counter(); sparsekern.mmread(sys.argv[1])\n"
          "print('%.3f' % (1e3 * (time.perf_counter() - t0)))\n")


def machine_busy_seconds():
    """CPU seconds the whole machine spent busy (all but idle and iowait)."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:8]]
    return (v[0] + v[1] + v[2] + v[5] + v[6]) / os.sysconf("SC_CLK_TCK")


def own_seconds():
    """CPU seconds of this process and of the children it has waited for."""
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


def large_file(matrix_dir, fresh_read, tmp):
    if matrix_dir and os.path.isdir(matrix_dir):
        for name in sorted(os.listdir(matrix_dir)):
            path = os.path.join(matrix_dir, name)
            if not name.endswith(".mtx"):
                continue
            with open(path, errors="replace") as f:
                line = f.readline()
                while line.startswith("%"):
                    line = f.readline()
            size = line.split()
            if len(size) == 3 and int(size[2]) >= LARGE_ENTRIES:
                return path, "from " + matrix_dir
    path = os.path.join(tmp, "large.mtx")
    subprocess.run([fresh_read, "write", path, str(LARGE_ENTRIES), str(LARGE_ORDER)], check=True)
    return path, "generated"


class Reader:
    """One row of the table: a command run as a fresh process."""

    def __init__(self, name, argv, cwd=None, env=None, inner=False, whole=True):
        self.name, self.argv, self.cwd, self.env, self.inner = name, argv, cwd, env or {}, inner
        self.whole = whole  # the whole process's time is worth a row
        self.outer = {}  # (threads, busy) -> [ms of the whole process]
        self.inside = {}  # (threads, busy) -> [ms the process reports]

    def run(self, threads, busy):  # busy: the number of busy processes
        env = dict(os.environ, **self.env)
        env.pop("OMP_NUM_THREADS", None)
        if threads == 1:
            env["OMP_NUM_THREADS"] = "1"
        t0 = time.perf_counter()
        p = subprocess.run(self.argv, cwd=self.cwd, env=env, stderr=subprocess.PIPE, text=True,
                           stdout=subprocess.PIPE if self.inner else subprocess.DEVNULL)
        ms = 1e3 * (time.perf_counter() - t0)
        if p.returncode != 0:
            sys.exit("%s failed (status %d): %s" % (self.name, p.returncode, p.stderr.strip()))
        self.outer.setdefault((threads, busy), []).append(ms)
        if self.inner:
            self.inside.setdefault((threads, busy), []).append(float(p.stdout.split()[0]))


def start_busy(n):
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(n)]


def stop_busy(ps):
    for p in ps:
        p.kill()
        p.wait()


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def print_table(readers, all_label, levels):
    print("\nMedians, ms. busy N: beside N busy processes; all = %s;"
          " all/1t: all threads' time over one thread's." % all_label)
    head = "%-18s %-6s" % ("reader", "timed")
    for n in levels:
        head += " | %9s %9s %6s" % ("1t busy%d" % n, "all busy%d" % n, "all/1t")
    print(head)
    print("-" * len(head))
    for r in readers:
        for what, data in (("inside", r.inside), ("whole", r.outer if r.whole else {})):
            if not data:
                continue
            m = {k: median(v) for k, v in data.items()}
            line = "%-18s %-6s" % (r.name, what)
            for n in levels:
                line += " | %9.1f %9.1f %6.2f" % (m[1, n], m[0, n], m[0, n] / m[1, n])
            print(line)
    print("('inside': the read or call as the process times it; 'whole': the process"
          " from start to exit.)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("bin_dir")
    ap.add_argument("--python-path", help="folder of the built Python module")
    ap.add_argument("--python", default=sys.executable,
                    help="interpreter for the module (with numpy and scipy)")
    ap.add_argument("--matrix-dir", default="")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--only", default="",
                    help="comma-separated reader names; 'kernels' for every kernel family")
    ap.add_argument("--busy", default="0,1,2", help="numbers of busy processes beside")
    a = ap.parse_args()
    # A terminated run cleans up as an interrupted one does (busy process, files).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("fresh_process_bench: terminated"))
    binary = lambda name: os.path.join(os.path.abspath(a.bin_dir), name)
    tmp = tempfile.mkdtemp(prefix="fresh_bench_")
    try:
        wanted = lambda name: not a.only or name in a.only.split(",")
        levels = [int(n) for n in a.busy.split(",")]
        readers = []
        if wanted("mm_read_mtx_crd") or wanted("mm_read_mtx_crd_64") or \
                wanted("sparsekern.mmread"):
            large, origin = large_file(a.matrix_dir, binary("fresh_read"), tmp)
            print("Large file: %s (%s, %d bytes)." % (large, origin, os.path.getsize(large)))
            if wanted("mm_read_mtx_crd"):
                readers.append(Reader("mm_read_mtx_crd", [binary("fresh_read"), "read", large],
                                      inner=True))
            if wanted("mm_read_mtx_crd_64"):
                readers.append(Reader("mm_read_mtx_crd_64",
                                      [binary("fresh_read"), "read64", large], inner=True))
            if a.python_path and wanted("sparsekern.mmread"):
                readers.append(Reader("sparsekern.mmread", [a.python, "-c", MMREAD, large],
                                      env={"PYTHONPATH": a.python_path}, inner=True))
        if wanted("spmv_files"):
            mid, x = os.path.join(tmp, "mid.mtx"), os.path.join(tmp, "x.txt")
            subprocess.run([binary("fresh_read"), "write", mid, str(MID_ENTRIES), str(MID_ORDER)],
                           check=True)
            with open(x, "w") as f:
                f.write("1\n" * MID_ORDER)
            print("spmv_files: %d entries, order %d." % (MID_ENTRIES, MID_ORDER))
            readers.append(Reader("spmv_files",
                                  [binary("spmv_files"), mid, x, os.path.join(tmp, "y.txt")]))
        if wanted("check_trsm_ld"):
            checks = os.path.join(tmp, "checks")
            subprocess.run([binary("make-check-data"), checks], check=True,
                           stdout=subprocess.DEVNULL)
            readers.append(Reader("check_trsm_ld", [binary("check_trsm_ld")], cwd=checks))
        families = subprocess.run([binary("fresh_kernels"), "list"], check=True,
                                  stdout=subprocess.PIPE, text=True).stdout.split()
        for family in families:
            if wanted(family) or wanted("kernels"):
                # The whole process mostly generates the matrix.
                readers.append(Reader(family, [binary("fresh_kernels"), family], inner=True,
                                      whole=False))
        if not readers:
            sys.exit("fresh_process_bench: no reader left by --only " + a.only)
        probe = lambda: subprocess.run([binary("fresh_read"), "probe"], check=True,
                                       stdout=subprocess.PIPE, text=True).stdout.strip()
        before = probe()
        busy0, own0, wall0 = machine_busy_seconds(), own_seconds(), time.monotonic()
        for rep in range(a.reps):
            for busy in (levels if rep % 2 == 0 else levels[::-1]):
                ps = start_busy(busy)
                try:
                    for threads in ((1, 0) if rep % 2 == 0 else (0, 1)):
                        for r in readers:
                            r.run(threads, busy)
                finally:  # also when a reader fails or the run is interrupted
                    stop_busy(ps)
        others = ((machine_busy_seconds() - busy0) - (own_seconds() - own0)) / \
            (time.monotonic() - wall0)
        after = probe()
        print("Arithmetic per core (a pinned multiply-add loop; 1 = the fastest core alone):")
        print("  before the run: %s;\n  after the run:  %s." % (before, after))
        print("Other processes kept %.2f cores busy on average during the run"
              " (this script's busy processes not counted)." % max(0.0, others))
        print_table(readers, "OMP_NUM_THREADS unset, %d processors" % os.cpu_count(), levels)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
