// Small matrices and case names shared by the product tests.
#ifndef SPARSEKERN_TESTS_SUPPORT_PRODUCT_CASES_H
#define SPARSEKERN_TESTS_SUPPORT_PRODUCT_CASES_H

#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"

namespace sktest {

// 4 x 4 with an empty row, an empty column and a stored zero:
//   [ 0.1   .    -1.3   . ]
//   [ .     .     .     . ]
//   [ 2.7   0     .     . ]
//   [ .     1/3   0.7   . ]
inline const std::vector<Triplet> kSquare = {
    {0, 0, 0.1}, {0, 2, -1.3}, {2, 0, 2.7}, {2, 1, 0.0},
    {3, 1, 1.0 / 3.0}, {3, 2, 0.7}};

// 3 x 5 with an empty row and an empty column:
//   [ 0.3   .    1.1   .   -0.6 ]
//   [ .     .    .     .    .   ]
//   [ 1.7   0.9  .     .    2.2 ]
inline const std::vector<Triplet> kWide = {
    {0, 0, 0.3}, {0, 2, 1.1}, {0, 4, -0.6},
    {2, 0, 1.7}, {2, 1, 0.9}, {2, 4, 2.2}};

struct Shape {
  const char *name;
  int M, N;
  const std::vector<Triplet> *entries;  // sorted by row, then column
};
inline const Shape kShapes[] = {{"Square", 4, 4, &kSquare}, {"Wide", 3, 5, &kWide}};

enum class Format { kCsr, kCsc, kCoo };
inline const char *format_name(Format f) {
  return f == Format::kCsr ? "Csr" : f == Format::kCsc ? "Csc" : "Coo";
}
inline const char *trans_name(blas_trans_type t) {
  return t == blas_trans ? "Trans" : t == blas_conj_trans ? "ConjTrans" : "NoTrans";
}

}  // namespace sktest

#endif  // SPARSEKERN_TESTS_SUPPORT_PRODUCT_CASES_H
