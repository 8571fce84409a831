/*
 * The conversion checks check_coo_csc and check_coo_csr: one program, built
 * once per variant (CHECK_VARIANT names it: csc or csr). Each builds a one-based
 * 5 x 5 coordinate matrix, prints it, converts it to compressed storage and
 * prints the result:
 *
 *   check_coo_csc: the first row    1.1 2.1 3.1 4.1 5.1  -> five columns
 *   check_coo_csr: the diagonal     1.1 ... 5.1          -> five rows
 */
#include <cstdio>

#include <sparsekern/sparsekern.h>

#include "check_input.h"

namespace variants {

struct csc {
  static constexpr int kRows[5] = {1, 1, 1, 1, 1};
  static constexpr auto convert = DCOO_2_DCSC;
  static constexpr auto print = DCSC_print;
};

struct csr {
  static constexpr int kRows[5] = {1, 2, 3, 4, 5};
  static constexpr auto convert = DCOO_2_DCSR;
  static constexpr auto print = DCSR_print;
};

}  // namespace variants

using V = variants::CHECK_VARIANT;

int main() {
  double val[] = {1.1, 2.1, 3.1, 4.1, 5.1};
  int I[5];
  int J[] = {1, 2, 3, 4, 5};
  for (int k = 0; k < 5; ++k) I[k] = V::kRows[k];

  SPARSEMAT_double_COO A = require(create_DCOO(5, 5, 5, val, I, J, 1));
  DCOO_print(A);
  std::printf("\n\n");
  auto converted = require(V::convert(A));
  V::print(converted);

  release_converted(converted);
  destroy_DCOO(A);
  return finish_output();
}
