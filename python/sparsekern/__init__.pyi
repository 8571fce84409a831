import enum
import os
from typing import IO, Any, Callable, Literal, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt
import scipy.sparse
from scipy.optimize import OptimizeResult

__version__: str

# float64 values; index arrays both int32 (32-bit kernels) or both int64
# (64-bit kernels), used in place.
_Sparse = Union[scipy.sparse.csr_matrix, scipy.sparse.csc_matrix, scipy.sparse.coo_matrix]
_Vector = npt.NDArray[np.float64]
_Block = npt.NDArray[np.float64]
_Source = Union[str, bytes, os.PathLike[str], os.PathLike[bytes], IO[bytes], IO[str]]

def spmv(A: _Sparse, x: _Vector, alpha: float = 1.0, beta: float = 0.0,
         y: Optional[_Vector] = None, trans: bool = False) -> _Vector: ...
def spmm(A: _Sparse, B: _Block, alpha: float = 1.0, beta: float = 0.0,
         C: Optional[_Block] = None, trans: bool = False) -> _Block: ...
def trsv(A: Union[scipy.sparse.csr_matrix, scipy.sparse.csc_matrix], b: _Vector,
         lower: bool = True, unit_diagonal: bool = False, trans: bool = False,
         alpha: float = 1.0, overwrite_b: bool = False) -> _Vector: ...
def trsm(A: Union[scipy.sparse.csr_matrix, scipy.sparse.csc_matrix], B: _Block,
         lower: bool = True, unit_diagonal: bool = False, trans: bool = False,
         alpha: float = 1.0, overwrite_b: bool = False) -> _Block: ...
def set_num_threads(n: Optional[int]) -> None: ...
def get_num_threads() -> int: ...

# A coo_matrix has int32 index arrays where both sizes fit int32, else int64.
def mmread(source: _Source) -> Union[scipy.sparse.coo_matrix, np.ndarray]: ...
def mminfo(source: _Source) -> Tuple[int, int, int, str, str, str]: ...
def mmwrite(target: _Source, a: Union[scipy.sparse.spmatrix, npt.ArrayLike], comment: str = "",
            field: Optional[Literal["real", "complex", "pattern", "integer"]] = None,
            precision: Optional[int] = None,
            symmetry: Optional[Literal["general", "symmetric", "skew-symmetric", "hermitian"]] = None
            ) -> None: ...

class StopReason(enum.IntEnum):
    Converged = 1
    NoDecrease = 2
    NoCurvature = 3
    LowerBoundReached = 4
    Unbounded = 5
    NonFinite = 6
    IterationLimit = 7
    EvaluationLimit = 8
    NoSlope = 9

def minimize(fun: Callable[..., Any], x0: npt.ArrayLike, args: Tuple[Any, ...] = (),
             method: Literal["BFGS", "DFP", "FR", "PR"] = "BFGS",
             jac: Union[Callable[..., npt.ArrayLike], bool, None, str] = None,
             tol: Optional[float] = None, callback: None = None,
             options: Optional[Mapping[str, Any]] = None, *,
             line_search: int = ..., restart: bool = ..., f_lower_bound: float = ...,
             f_optimal: float = ..., maxiter: int = ..., maxfev: int = ...) -> OptimizeResult: ...
