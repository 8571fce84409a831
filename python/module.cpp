// The extension `sparsekern._core`: kernels over scipy.sparse matrices,
// Matrix Market files and the optimiser. The package sparsekern gives them
// their public, scipy-style signatures.
#include "binding.h"

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "Sparse kernels over scipy.sparse matrices (csr, csc, coo with int32 "
      "indices and float64 values, used in place), Matrix Market reading and "
      "writing, and an unconstrained optimiser driven by Python callables.";
  skpy::bind_kernels(m);
  skpy::bind_matrix_market(m);
  skpy::bind_minimize(m);
  m.attr("__version__") = SPARSEKERN_VERSION;
}
