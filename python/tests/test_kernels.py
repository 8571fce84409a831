"""Products and triangular solves of the module: the C library's bits, scipy's
results, the refusals, strided and sliced operands, threads and the GIL."""
import itertools
import os
import re
import threading
import tracemalloc
import time

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import sparsekern as sk
from conftest import bits

FORMATS = ("csr", "csc", "coo")
# (alpha, beta): the plain product, and scaled ones that take the kernels'
# other arithmetic paths.
SCALINGS = ((1.0, 0.0), (-0.75, 1.25), (0.0, 2.0))


def random_matrix(rows, cols, density, fmt, seed):
    rng = np.random.default_rng(seed)
    A = sp.random(rows, cols, density=density, format="coo", random_state=rng,
                  data_rvs=lambda n: rng.standard_normal(n))
    return A.asformat(fmt)


def triangle(n, lower, unit, fmt, seed, density=0.08):
    """A well-conditioned triangular matrix with sorted indices; with unit the
    diagonal is not stored."""
    A = random_matrix(n, n, density, "csr", seed)
    T = sp.tril(A, -1) if lower else sp.triu(A, 1)
    if not unit:
        T = T + sp.diags(np.linspace(2.0, 3.0, n))
    T = T.asformat(fmt)
    T.sort_indices()
    return T


@pytest.fixture(autouse=True)
def default_threads():
    yield
    sk.set_num_threads(None)


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("trans", (False, True))
@pytest.mark.parametrize("alpha,beta", SCALINGS)
def test_spmv_gives_the_c_kernels_bits(reference, fmt, trans, alpha, beta):
    A = random_matrix(90, 70, 0.1, fmt, 1)
    rng = np.random.default_rng(2)
    x = rng.standard_normal(90 if trans else 70)
    y0 = rng.standard_normal(70 if trans else 90)

    y = sk.spmv(A, x, alpha=alpha, beta=beta, y=y0.copy(), trans=trans)

    # With beta 0 the module does not read y: the kernel gets zeros.
    expected = reference("mv", A, x, y0 if beta else np.zeros_like(y0), trans=trans, alpha=alpha, beta=beta)
    assert np.array_equal(bits(y), bits(expected))


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("alpha", (1.0, 0.0))
@pytest.mark.parametrize("fill", (np.nan, np.inf, -1.0))
def test_beta_zero_does_not_read_y_or_c(fmt, alpha, fill):
    A = random_matrix(40, 30, 0.2, fmt, 3)
    rng = np.random.default_rng(4)
    x, B = rng.standard_normal(30), np.asfortranarray(rng.standard_normal((30, 3)))

    y = sk.spmv(A, x, alpha=alpha, y=np.full(40, fill))
    C = sk.spmm(A, B, alpha=alpha, C=np.full((40, 3), fill, order="F"))

    assert np.array_equal(bits(y), bits(sk.spmv(A, x, alpha=alpha)))
    assert np.array_equal(bits(C), bits(sk.spmm(A, B, alpha=alpha)))
    assert np.isfinite(y).all() and np.isfinite(C).all()


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("trans", (False, True))
@pytest.mark.parametrize("order", ("C", "F"))
def test_spmm_gives_the_c_kernels_bits_in_both_orders(reference, fmt, trans, order):
    A = random_matrix(60, 45, 0.12, fmt, 3)
    rng = np.random.default_rng(4)
    B = np.asarray(rng.standard_normal((60 if trans else 45, 5)), order=order)
    C0 = np.asarray(rng.standard_normal((45 if trans else 60, 5)), order=order)

    C = sk.spmm(A, B, alpha=-0.5, beta=1.5, C=C0.copy(order=order), trans=trans)

    expected = reference("mm", A, B, C0, trans=trans, order=order, alpha=-0.5, beta=1.5, k=5)
    assert np.array_equal(bits(C), bits(expected))
    assert C.flags.f_contiguous == (order == "F")


SOLVES = list(itertools.product(("csr", "csc"), (True, False), (False, True), (False, True)))


@pytest.mark.parametrize("fmt,lower,unit,trans", SOLVES)
def test_solves_give_the_c_kernels_bits(reference, fmt, lower, unit, trans):
    A = triangle(80, lower, unit, fmt, 5)
    rng = np.random.default_rng(6)
    b = rng.standard_normal(80)
    B = np.asarray(rng.standard_normal((80, 3)), order="F" if lower else "C")

    x = sk.trsv(A, b, lower=lower, unit_diagonal=unit, trans=trans, alpha=1.5)
    X = sk.trsm(A, B, lower=lower, unit_diagonal=unit, trans=trans, alpha=1.5)

    kw = dict(lower=lower, unit=unit, trans=trans, alpha=1.5)
    assert np.array_equal(bits(x), bits(reference("sv", A, None, b, **kw)))
    order = "F" if lower else "C"
    assert np.array_equal(bits(X), bits(reference("sm", A, None, B, order=order, k=3, **kw)))


@pytest.mark.parametrize("fmt", FORMATS)
def test_products_agree_with_scipy(fmt):
    A = random_matrix(120, 80, 0.05, fmt, 7)
    rng = np.random.default_rng(8)
    x, z, B = rng.standard_normal(80), rng.standard_normal(120), rng.standard_normal((80, 4))

    np.testing.assert_allclose(sk.spmv(A, x), A @ x, rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(sk.spmv(A, z, trans=True), A.T @ z, rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(sk.spmm(A, B), A @ B, rtol=1e-13, atol=1e-13)
    np.testing.assert_allclose(sk.spmm(A, np.asfortranarray(B)), A @ B, rtol=1e-13, atol=1e-13)


@pytest.mark.parametrize("fmt,lower,unit,trans", SOLVES)
def test_solves_agree_with_scipy(fmt, lower, unit, trans):
    A = triangle(60, lower, unit, fmt, 9)
    rng = np.random.default_rng(10)
    B = rng.standard_normal((60, 2))
    # scipy's solve with unit_diagonal skips the entry where the diagonal
    # sits without looking at it, so it is given one.
    op = (A.T if trans else A) + (sp.identity(60) if unit else 0)
    op = sp.csr_matrix(op)
    op.sort_indices()

    expected = sla.spsolve_triangular(op, B, lower=lower != trans, unit_diagonal=unit)

    np.testing.assert_allclose(sk.trsm(A, B, lower=lower, unit_diagonal=unit, trans=trans),
                               expected, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(sk.trsv(A, B[:, 0], lower=lower, unit_diagonal=unit, trans=trans),
                               expected[:, 0], rtol=1e-12, atol=1e-12)


def test_real_matrix_product_agrees_with_scipy(matrix_dir):
    A = sk.mmread(f"{matrix_dir}/watt_2.mtx").tocsr()
    x = np.random.default_rng(11).standard_normal(A.shape[1])

    np.testing.assert_allclose(sk.spmv(A, x), A @ x, rtol=1e-12)
    L = sp.tril(A).tocsr()
    np.testing.assert_allclose(L @ sk.trsv(L, x), x, rtol=1e-9, atol=1e-9)


def test_strided_vectors_and_sliced_blocks_give_the_contiguous_results():
    A = random_matrix(50, 40, 0.2, "csr", 12)
    rng = np.random.default_rng(13)
    x_wide, y_wide = rng.standard_normal(80), rng.standard_normal(150)
    B_wide = rng.standard_normal((40, 9))
    B_tall = np.asfortranarray(rng.standard_normal((70, 3)))
    y_before = y_wide.copy()

    y = sk.spmv(A, x_wide[::2], y=y_wide[::3], beta=0.5)
    expected = sk.spmv(A, x_wide[::2].copy(), y=y_before[::3].copy(), beta=0.5)

    assert y.base is y_wide
    assert np.array_equal(bits(y), bits(expected))
    assert np.array_equal(y_wide[1::3], y_before[1::3]), "elements between the strides changed"
    assert np.array_equal(bits(sk.spmm(A, B_wide[:, 2:5])), bits(sk.spmm(A, B_wide[:, 2:5].copy())))
    assert np.array_equal(bits(sk.spmm(A, B_tall[:40])), bits(sk.spmm(A, B_tall[:40].copy(order="F"))))


def test_results_are_written_in_place_and_inputs_are_not_copied():
    A = triangle(30, True, False, "csr", 14)
    b = np.random.default_rng(15).standard_normal(30)
    b_before, y = b.copy(), np.zeros(30)

    assert sk.spmv(A, b, y=y) is y
    assert sk.trsv(A, b, overwrite_b=True) is b
    np.testing.assert_allclose(A @ b, b_before, rtol=1e-12)


def test_trsm_solves_a_c_ordered_block_in_place_and_keeps_an_f_ordered_copy():
    A = triangle(25, False, False, "csc", 16)
    B = np.random.default_rng(17).standard_normal((25, 4))
    F = np.asfortranarray(B)

    X = sk.trsm(A, F, lower=False)
    sk.trsm(A, B, lower=False, overwrite_b=True)

    assert X.flags.f_contiguous and np.array_equal(bits(X), bits(B))


def test_lower_csr_solve_takes_the_diagonal_anywhere_in_its_row():
    #  [2 0 0]   row 2 stored as (2, 2), (2, 0): the diagonal first
    #  [1 3 0]
    #  [5 0 4]
    A = sp.csr_matrix(([2.0, 1.0, 3.0, 4.0, 5.0], [0, 0, 1, 2, 0], [0, 1, 3, 5]), shape=(3, 3))
    b = np.array([2.0, 4.0, 9.0])

    x = sk.trsv(A, b)

    np.testing.assert_allclose(A @ x, b, rtol=1e-15)
    with pytest.raises(ValueError, match="last stored entry"):
        sk.trsv(A, b, trans=True)


def test_empty_shapes_run():
    A = sp.csr_matrix((0, 5))
    assert sk.spmv(A, np.ones(5)).shape == (0,)
    assert sk.spmm(sp.csc_matrix((4, 0)), np.ones((0, 3))).tolist() == [[0.0] * 3] * 4
    assert sk.trsm(sp.identity(3, format="csr"), np.ones((3, 0))).shape == (3, 0)


def with_indices(A, field, dtype):
    setattr(A, field, getattr(A, field).astype(dtype))
    return A


def wide(A):
    """A copy of A whose index arrays are int64."""
    A = A.copy()
    for field in ("row", "col") if A.format == "coo" else ("indices", "indptr"):
        with_indices(A, field, np.int64)
    return A


def csr(dense):
    return sp.csr_matrix(np.array(dense, dtype=float))


def hostile(A, field, position, value, copy=lambda A: A.copy()):
    A = copy(A)
    getattr(A, field)[position] = value
    return A


G = random_matrix(6, 5, 0.5, "csr", 18)
LOW = csr([[2, 0, 0], [1, 3, 0], [0, 1, 4]])
X5, Y6 = np.ones(5), np.ones(6)

REFUSALS = [
    # (call, fragment of the message)
    ("int64 indices", lambda: sk.spmv(with_indices(G.copy(), "indices", np.int64), X5), "int64"),
    ("int64 row numbers", lambda: sk.spmv(with_indices(G.tocoo(), "row", np.int64), X5), "A.row has dtype int64"),
    ("float32 values", lambda: sk.spmv(G.astype(np.float32), X5), "float32"),
    ("float32 x", lambda: sk.spmv(G, X5.astype(np.float32)), "x has dtype float32"),
    ("short x", lambda: sk.spmv(G, np.ones(4)), "x has 4 elements, the product needs 5"),
    ("x of the transposed product", lambda: sk.spmv(G, X5, trans=True), "x has 5 elements, the product needs 6"),
    ("2-D x", lambda: sk.spmv(G, np.ones((5, 1))), "x must be 1-D"),
    ("reversed x", lambda: sk.spmv(G, X5[::-1]), "x is not contiguous"),
    ("broadcast y", lambda: sk.spmv(G, X5, y=np.broadcast_to(0.0, (6,))), "y is not contiguous"),
    ("read-only y", lambda: sk.spmv(G, X5, y=np.frombuffer(bytes(48))), "y is read-only"),
    ("y is x", lambda: sk.spmv(sp.identity(4, format="csr"), Y6[:4], y=Y6[:4]), "y overlaps x"),
    ("y is A.data", lambda: sk.spmv(G, X5, y=G.data[:6]), "y overlaps the arrays of A"),
    ("B of another order than C", lambda: sk.spmm(G, np.ones((5, 2)), C=np.ones((6, 2), order="F")), "different orders"),
    ("B strided both ways", lambda: sk.spmm(G, np.ones((10, 4))[::2, ::2]), "B is not contiguous along either axis"),
    ("B of wrong shape", lambda: sk.spmm(G, np.ones((6, 2))), "B has shape (6, 2)"),
    ("bsr matrix", lambda: sk.spmv(G.tobsr(), X5), "bsr"),
    ("column index outside", lambda: sk.spmv(hostile(G, "indices", 0, 5), X5), "A.indices[0] = 5 lies outside columns 0..4"),
    ("negative row number", lambda: sk.spmv(hostile(G.tocoo(), "row", 0, -1), X5), "A.row[0] = -1"),
    ("decreasing pointers", lambda: sk.spmv(hostile(G, "indptr", 1, 99), X5), "A.indptr decreases"),
    ("pointers beyond the arrays", lambda: sk.spmv(hostile(G, "indptr", 6, 99), X5), "beyond A.indices"),
    ("coo solve", lambda: sk.trsv(LOW.tocoo(), np.ones(3)), "takes csr or csc"),
    ("non-square solve", lambda: sk.trsv(G, Y6), "needs a square matrix"),
    ("entry above a lower triangle", lambda: sk.trsv(csr([[2, 1], [0, 3]]), np.ones(2)), "A[0, 1] lies above the diagonal"),
    ("entry below an upper triangle", lambda: sk.trsv(LOW.tocsc(), np.ones(3), lower=False), "lies below the diagonal"),
    ("missing diagonal", lambda: sk.trsv(csr([[2, 0], [1, 0]]), np.ones(2)), "A[1, 1] (diagonal) is not stored"),
    ("stored unit diagonal", lambda: sk.trsv(LOW, np.ones(3), unit_diagonal=True), "unit_diagonal=True the diagonal"),
    ("diagonal twice", lambda: sk.trsv(sp.csr_matrix(([1.0, 1.0], [0, 0], [0, 2]), shape=(1, 1)), np.ones(1)), "stored 2 times"),
    ("upper csr diagonal not first", lambda: sk.trsv(sp.csr_matrix(([1.0, 2.0], [1, 0], [0, 2, 2]), shape=(2, 2)), np.ones(2), lower=False), "first stored entry of each row"),
    ("lower csr transposed, diagonal not last", lambda: sk.trsv(sp.csr_matrix(([2.0, 1.0, 3.0], [0, 1, 0], [0, 1, 3]), shape=(2, 2)), np.ones(2), trans=True), "last stored entry of each row"),
    ("int b", lambda: sk.trsv(LOW, np.ones(3, dtype=int)), "b has dtype int64"),
    ("b of wrong length", lambda: sk.trsm(LOW, np.ones((4, 2))), "B has shape (4, 2)"),
    ("thread count 0", lambda: sk.set_num_threads(0), "at least 1"),
    ("more rows than int32 indices", lambda: sk.spmv(with_indices(with_indices(sp.coo_matrix((2**31, 2)), "row", np.int32), "col", np.int32), np.ones(2)), "at most 2**31-1 rows"),
    ("int64 pointers, float indices", lambda: sk.spmv(with_indices(with_indices(G.copy(), "indptr", np.int64), "indices", np.float64), X5), "A.indices has dtype float64"),
    ("int16 indices", lambda: sk.spmv(with_indices(with_indices(G.copy(), "indptr", np.int16), "indices", np.int16), X5), "A.indices has dtype int16"),
    ("int64 column index outside", lambda: sk.spmv(hostile(G, "indices", 0, 5, wide), X5), "A.indices[0] = 5 lies outside columns 0..4"),
    ("int64 row number past int32", lambda: sk.spmv(hostile(G.tocoo(), "row", 0, 2**32, wide), X5), "A.row[0] = 4294967296 lies outside rows 0..5"),
]


@pytest.mark.parametrize("call,fragment", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals_name_what_is_wrong(call, fragment):
    with pytest.raises(ValueError) as err:
        call()
    assert fragment in str(err.value)


def test_solve_refusal_names_the_solve_and_leaves_b_untouched():
    b = np.ones(2)
    with pytest.raises(ValueError, match=r"A is csr, lower=True, unit_diagonal=False, trans=False"):
        sk.trsv(csr([[2, 1], [0, 3]]), b, overwrite_b=True)
    assert b.tolist() == [1.0, 1.0]


def test_objects_that_are_not_arrays_or_matrices_are_type_errors():
    with pytest.raises(TypeError, match="scipy.sparse matrix"):
        sk.spmv(np.eye(3), np.ones(3))
    with pytest.raises(TypeError, match="x must be a numpy array, got list"):
        sk.spmv(sp.identity(3, format="csr"), [1.0, 2.0, 3.0])


def test_every_thread_count_gives_the_same_bits(reference):
    A = random_matrix(3000, 3000, 0.004, "csr", 19)
    L = triangle(3000, True, False, "csc", 20, density=0.002)
    rng = np.random.default_rng(21)
    x, B = rng.standard_normal(3000), rng.standard_normal((3000, 6))
    expected = [reference("mv", A, x, np.zeros(3000), alpha=0.5),
                reference("mm", A.tocsc(), B, np.zeros((3000, 6)), k=6),
                reference("sm", L, None, B, order="C", k=6)]

    # A build without OpenMP runs everything on one thread, whatever is set.
    openmp = os.environ.get("SK_OPENMP", "1") == "1"
    for threads in (1, 2, 3, 4, 7):
        sk.set_num_threads(threads)
        assert sk.get_num_threads() == (threads if openmp else 1)
        got = [sk.spmv(A, x, alpha=0.5), sk.spmm(A.tocsc(), B), sk.trsm(L, B)]
        for g, e in zip(got, expected):
            assert np.array_equal(bits(g), bits(e)), f"{threads} threads"


def test_calls_from_several_python_threads_at_once_give_the_same_bits():
    A = random_matrix(4000, 4000, 0.003, "csr", 24)
    x = np.random.default_rng(25).standard_normal(4000)
    expected = sk.spmv(A, x)
    results = [None] * 6

    def work(i):
        results[i] = [sk.spmv(A, x) for _ in range(20)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    assert all(np.array_equal(bits(y), bits(expected)) for r in results for y in r)


def test_the_gil_is_released_while_a_kernel_runs():
    sk.set_num_threads(1)
    A = random_matrix(20000, 20000, 0.0015, "coo", 22)
    B = np.random.default_rng(23).standard_normal((20000, 48))
    window = {}

    def worker():
        window["start"] = time.perf_counter()
        sk.spmm(A, B)
        window["end"] = time.perf_counter()

    ticks = []
    t = threading.Thread(target=worker)
    t.start()
    while t.is_alive():
        ticks.append(time.perf_counter())
    t.join()

    start, end = window["start"], window["end"]
    if end - start < 0.02:
        pytest.skip("the call was too short to tell")
    quarter = (end - start) / 4
    assert any(start + quarter < tick < end - quarter for tick in ticks), \
        "the main thread never ran during the middle half of the call"


@pytest.mark.parametrize("threads", (1, 2))
@pytest.mark.parametrize("fmt,field,position,value,fragment", [
    ("csr", "indices", -1, 400000, "lies outside columns"),
    ("csr", "indices", -3, -1, "lies outside columns"),
    ("csc", "indptr", -2, 10**9, "A.indptr decreases"),
])
def test_large_faulty_matrices_are_refused_at_every_thread_count(threads, fmt, field, position, value,
                                                                 fragment):
    # Past the size from which the structure check runs on several threads.
    A = random_matrix(400000, 400000, 4e-6, fmt, 21)
    A = hostile(A, field, position, value)
    sk.set_num_threads(threads)

    with pytest.raises(ValueError, match=fragment):
        sk.spmv(A, np.ones(400000))


def band_csr(n, per_row, index):
    """An n x n csr matrix of per_row entries in every row, built directly
    (large enough for the product to run on two threads)."""
    rng = np.random.default_rng(22)
    cols = (np.arange(n).repeat(per_row) + rng.integers(-20, 21, n * per_row)) % n
    ptr = np.arange(0, n * per_row + 1, per_row)
    return sp.csr_matrix((rng.standard_normal(n * per_row), cols.astype(index), ptr.astype(index)),
                         shape=(n, n))


# spmv on a csr matrix checks the column numbers in the product's own sweep
# (on each thread it runs on): a bad number at the first, a middle or the
# last entry is named, never used to read x (2**30 would read far outside
# it), and y is refused rather than returned. Pointers are checked before the
# sweep; NaN values are values.
@pytest.mark.parametrize("threads", (1, 2))
@pytest.mark.parametrize("index", (np.int32, np.int64))
@pytest.mark.parametrize("value", (2**30, -1, 6000))
@pytest.mark.parametrize("where", ("first", "middle", "last"))
def test_checked_sweep_names_the_first_bad_column_number(threads, index, value, where):
    A = band_csr(6000, 8, index)
    position = {"first": 0, "middle": A.nnz // 2 + 3, "last": A.nnz - 1}[where]
    A.indices[position] = value
    if where == "first":  # the first bad one is named, not a later one
        A.indices[A.nnz - 1] = value
    sk.set_num_threads(threads)

    with pytest.raises(ValueError, match=rf"^A\.indices\[{position}\] = {value} lies outside "
                                         rf"columns 0\.\.5999$"):
        sk.spmv(A, np.ones(6000), y=np.empty(6000))


# The sweep checks the row pointers too: each row end against where the row
# starts and against the entries, so a pointer far outside the arrays is
# never walked to, and the first fault is named as a pass over the pointers
# would name it. Pointers that decrease early make the runs of rows that
# the threads take cross (indptr[10] = nnz).
@pytest.mark.parametrize("threads", (1, 2))
@pytest.mark.parametrize("index", (np.int32, np.int64))
@pytest.mark.parametrize("position,value,message", [
    (3000, "next + 1", "A.indptr decreases at 3001"),
    (3000, 10**9, "A.indptr decreases at 3001"),
    (3000, -5, "A.indptr decreases at 3000"),
    (1, 2**31 - 1, "A.indptr decreases at 2"),
    (10, "nnz", "A.indptr decreases at 11"),
    (5999, 0, "A.indptr decreases at 5999"),
    (0, 1, "A.indptr[0] is 1, not 0"),
])
def test_checked_sweep_names_the_first_bad_pointer(threads, index, position, value, message):
    A = band_csr(6000, 8, index)
    A.indptr[position] = {"next + 1": A.indptr[position + 1] + 1, "nnz": A.nnz}.get(value, value)
    A.indices[-1] = -1  # a bad column number too: the pointers are named first
    sk.set_num_threads(threads)

    with pytest.raises(ValueError, match=rf"^{re.escape(message)}"):
        sk.spmv(A, np.ones(6000), y=np.empty(6000))


@pytest.mark.parametrize("threads", (1, 2))
def test_checked_sweep_refuses_decreasing_pointers_and_takes_nan_values(threads):
    sk.set_num_threads(threads)
    A = band_csr(6000, 8, np.int32)
    B = A.copy()
    B.indptr[3000] = B.indptr[3001] + 1
    A.data[[0, A.nnz // 2, A.nnz - 1]] = np.nan
    x = np.random.default_rng(23).standard_normal(6000)

    with pytest.raises(ValueError, match=r"A\.indptr decreases at 3001"):
        sk.spmv(B, x)
    y = sk.spmv(A, x)
    rows = [0, A.nnz // 2 // 8, 5999]
    assert np.isnan(y[rows]).all() and np.isfinite(np.delete(y, rows)).all()
    np.testing.assert_allclose(y, A @ x, rtol=1e-12, equal_nan=True)


# Each kernel family on a matrix with int64 index arrays: (name, matrix, call).
rng_b = np.random.default_rng(20)
B7 = rng_b.standard_normal((70, 4))
WIDE_CASES = [
    (f"spmv {fmt} trans={t}", random_matrix(70, 70, 0.1, fmt, 19),
     lambda A, t=t: sk.spmv(A, B7[:, 0], alpha=-0.5, beta=2.0, y=B7[:, 1].copy(), trans=t))
    for fmt in FORMATS for t in (False, True)
] + [
    (f"spmm {fmt} {order}", random_matrix(70, 70, 0.1, fmt, 19),
     lambda A, order=order: sk.spmm(A, np.asarray(B7, order=order), alpha=1.5, beta=-1.0,
                                    C=np.asarray(B7[::-1], order=order), trans=True))
    for fmt in FORMATS for order in ("C", "F")
] + [
    (f"solves {fmt} lower={lower} unit={unit} trans={t}", triangle(70, lower, unit, fmt, 21),
     lambda A, lower=lower, unit=unit, t=t: np.column_stack([
         sk.trsv(A, B7[:, 0], lower=lower, unit_diagonal=unit, trans=t, alpha=0.75),
         sk.trsm(A, np.asfortranarray(B7[:, 1:]), lower=lower, unit_diagonal=unit, trans=t)]))
    for fmt, lower, unit, t in SOLVES
]


@pytest.mark.parametrize("A,call", [c[1:] for c in WIDE_CASES], ids=[c[0] for c in WIDE_CASES])
def test_int64_index_arrays_are_used_in_place_and_give_the_int32_bits(A, call):
    A64 = wide(A)
    index_arrays = [getattr(A64, f) for f in (("row", "col") if A64.format == "coo" else ("indices", "indptr"))]
    for a in index_arrays + [A64.data]:
        a.setflags(write=False)

    assert np.array_equal(bits(call(A64)), bits(call(A)))
    # The matrix keeps its own arrays: nothing was converted or replaced.
    kept = [getattr(A64, f) for f in (("row", "col") if A64.format == "coo" else ("indices", "indptr"))]
    assert all(k is a and k.dtype == np.int64 for k, a in zip(kept, index_arrays))


def test_int64_index_arrays_are_not_copied():
    # A numpy copy of the index arrays (a conversion to int32, say) would
    # show in the traced peak; the product itself allocates only y.
    A = wide(sp.csr_matrix((np.ones(400_000), np.tile(np.arange(30), 400_000 // 30 + 1)[:400_000],
                            np.arange(0, 400_001, 1000)), shape=(400, 30)))
    assert A.indices.dtype == np.int64 and A.indptr.dtype == np.int64
    x = np.ones(30)
    tracemalloc.start()
    try:
        y = sk.spmv(A, x)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert np.array_equal(y, np.full(400, 1000.0))
    assert peak < A.indices.nbytes // 4, peak


@pytest.mark.parametrize("fmt", ("coo", "csc"))
def test_int64_indices_past_int32_reach_the_kernel(fmt):
    # 2**31 + 10 rows: row numbers past int32 that a narrowing conversion
    # would wrap. x is a zero block the kernel touches only where A has
    # entries, so it costs address space, not memory.
    n = 2**31 + 10
    A = sp.coo_matrix(([1.5, 2.0, -1.0], ([n - 1, 5, 2**31], [2, 0, 2])), shape=(n, 3)).asformat(fmt)
    try:
        x = np.zeros(n)
    except MemoryError:
        pytest.skip("no address space for a vector of 2**31 + 10 elements")
    x[n - 1], x[5], x[2**31] = 3.0, 1.0, 0.5
    assert A.shape == (n, 3)
    assert np.array_equal(sk.spmv(A, x, trans=True), [2.0, 0.0, 4.0])
