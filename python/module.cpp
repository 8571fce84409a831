// The module `sparsekern`: kernels over scipy.sparse matrices, Matrix Market
// files and the optimiser.
#include "binding.h"

PYBIND11_MODULE(sparsekern, m) {
  m.doc() =
      "Sparse kernels over scipy.sparse matrices (csr, csc, coo with int32 "
      "indices and float64 values, used in place), Matrix Market reading and "
      "writing, and an unconstrained optimiser driven by Python callables.";
  skpy::bind_kernels(m);
  skpy::bind_matrix_market(m);
  skpy::bind_minimize(m);
}
