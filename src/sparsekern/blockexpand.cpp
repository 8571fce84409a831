// dblockexpand: point coordinates of nz dense nb x nb blocks.
//
// Block b, whose top-left element is (indi[b], indj[b]), fills positions
// b*nb*nb .. (b+1)*nb*nb - 1 of I and J in the order its values are stored:
// row by row for order = blas_rowmajor, column by column for any other value.
// Numbers are offset, never rebased, so the output keeps the input's base.
// Requires I and J of nz*nb*nb entries; val is not read; nz or nb of zero
// writes nothing. dblockexpand_64 is the same over int64_t numbers.
#include <cstdint>

#include "detail/index_types.h"
#include "sparsekern/handles.h"
#include "sparsekern/index64.h"

namespace {

template <class I>
void expand(blas_order_type order, I nz, I nb, const I *indi, const I *indj,
            I *out_i, I *out_j) {
  const bool by_rows = order == blas_rowmajor;
  I pos = 0;
  for (I b = 0; b < nz; ++b) {
    for (I outer = 0; outer < nb; ++outer) {
      for (I inner = 0; inner < nb; ++inner, ++pos) {
        out_i[pos] = indi[b] + (by_rows ? outer : inner);
        out_j[pos] = indj[b] + (by_rows ? inner : outer);
      }
    }
  }
}

}  // namespace

extern "C" void dblockexpand(blas_order_type order, int nz, int nb,
                             double * /*val*/, int *indi, int *indj, int *I,
                             int *J) {
  expand(order, nz, nb, indi, indj, I, J);
}

extern "C" void dblockexpand_64(blas_order_type order, int64_t nz, int64_t nb,
                                double * /*val*/, int64_t *indi, int64_t *indj,
                                int64_t *I, int64_t *J) {
  expand(order, nz, nb, indi, indj, I, J);
}
