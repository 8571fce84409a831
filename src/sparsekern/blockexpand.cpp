// dblockexpand: point coordinates of nz dense nb x nb blocks.
//
// Block b, whose top-left element is (indi[b], indj[b]), fills positions
// b*nb*nb .. (b+1)*nb*nb - 1 of I and J in the order its values are stored:
// row by row for order = blas_rowmajor, column by column for any other value.
// Numbers are offset, never rebased, so the output keeps the input's base.
// Requires I and J of nz*nb*nb entries; val is not read; nz or nb of zero
// writes nothing.
#include "sparsekern/handles.h"

extern "C" void dblockexpand(blas_order_type order, int nz, int nb,
                             double * /*val*/, int *indi, int *indj, int *I,
                             int *J) {
  const bool by_rows = order == blas_rowmajor;
  int pos = 0;
  for (int b = 0; b < nz; ++b) {
    for (int outer = 0; outer < nb; ++outer) {
      for (int inner = 0; inner < nb; ++inner, ++pos) {
        I[pos] = indi[b] + (by_rows ? outer : inner);
        J[pos] = indj[b] + (by_rows ? inner : outer);
      }
    }
  }
}
