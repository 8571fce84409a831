"""Sparse kernels over scipy.sparse matrices, Matrix Market files and an
unconstrained optimiser, with scipy's calling conventions.

The kernels take csr, csc and coo matrices with float64 values and int32
or int64 indices as they are (no copy; int64 ones go to the 64-bit kernels) and release the GIL while they run
(on matrices of 4096 rows and entries or more); results
are the same bits for every thread count (set_num_threads)."""
import numbers as _numbers
import operator as _operator

from . import _core
from ._core import StopReason, get_num_threads
from ._matrix_market import mminfo, mmread, mmwrite
from ._minimize import minimize

__version__ = _core.__version__
__all__ = ["spmv", "spmm", "trsv", "trsm", "set_num_threads", "get_num_threads",
           "mmread", "mminfo", "mmwrite", "minimize", "StopReason", "__version__"]


def _real(value, name):
    if type(value) is float:
        return value
    if isinstance(value, _numbers.Real) and not isinstance(value, bool):
        return float(value)
    raise TypeError(f"{name} must be a real number, got {type(value).__name__}")


def spmv(A, x, alpha=1.0, beta=0.0, y=None, trans=False):
    """y <- alpha*op(A) @ x + beta*y, op(A) = A.T when trans.

    A: scipy.sparse csr, csc or coo matrix (float64 values; int32 indices, or
    int64 ones for the 64-bit kernels, both index arrays of one dtype).
    x, y: 1-D float64 numpy.ndarray (positive strides allowed). Without y a
    zero vector is made. y is written in place and returned; it must not
    overlap x or A. With beta 0, y is not read (NaN or inf in it do not
    reach the result), as BLAS documents; for beta != 0 the result is the C
    kernel's, bit for bit. The GIL is released while the kernel runs (on
    matrices of 4096 rows and entries or more).
    Raises TypeError for arguments of the wrong type, ValueError for
    unsuitable arrays (naming the argument and the fault). On a csr matrix
    the column numbers are checked by the product's own sweep: when it
    refuses one, y may have been written."""
    # The default scalars skip _real: this is the cost of every small call.
    if type(alpha) is not float:
        alpha = _real(alpha, "alpha")
    if type(beta) is not float:
        beta = _real(beta, "beta")
    return _core.spmv(A, x, alpha, beta, y, trans is not False and bool(trans))


def spmm(A, B, alpha=1.0, beta=0.0, C=None, trans=False):
    """C <- alpha*op(A) @ B + beta*C for dense 2-D float64 blocks B and C.

    B and C are C-ordered (row-major) or F-ordered (column-major), both in
    one order; a block sliced out of a larger one is used through its
    leading dimension. Without C a zero block in B's order is made. With
    beta 0, C is not read. C is written in place and returned."""
    return _core.spmm(A, B, _real(alpha, "alpha"), _real(beta, "beta"), C, bool(trans))


def trsv(A, b, lower=True, unit_diagonal=False, trans=False, alpha=1.0, overwrite_b=False):
    """Solves op(A) x = b for one right-hand side and returns alpha*x.

    A is a square csr or csc triangular matrix. With unit_diagonal the
    diagonal is taken as ones and must not be stored; otherwise every
    diagonal entry is stored once, where the kernel for the format,
    triangle and trans reads it (sorted indices always fit). Entries in the
    other triangle are refused. A zero diagonal gives infinities or NaNs, as
    IEEE division does. b (1-D float64) is solved in place when
    overwrite_b, else in a copy."""
    return _core.trsv(A, b, bool(lower), bool(unit_diagonal), bool(trans),
                      _real(alpha, "alpha"), bool(overwrite_b))


def trsm(A, B, lower=True, unit_diagonal=False, trans=False, alpha=1.0, overwrite_b=False):
    """Solves op(A) X = B for the columns of a C- or F-ordered float64 block
    B and returns alpha*X; the rules of trsv apply to A."""
    return _core.trsm(A, B, bool(lower), bool(unit_diagonal), bool(trans),
                      _real(alpha, "alpha"), bool(overwrite_b))


def set_num_threads(n):
    """At most n (an int >= 1) threads for every later kernel call, from any
    thread. None gives the choice back to the OpenMP runtime
    (OMP_NUM_THREADS). Results are the same bits for every count."""
    if n is None:
        return _core.set_num_threads(None)
    try:
        count = _operator.index(n)
    except TypeError:
        raise TypeError(f"set_num_threads: n must be an int or None, got "
                        f"{type(n).__name__}") from None
    return _core.set_num_threads(count)

