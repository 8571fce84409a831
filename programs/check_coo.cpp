/*
 * The conversion checks check_coo_csc and check_coo_csr: one program, built
 * once per variant (CHECK_COO_VARIANT selects it). Each builds a one-based
 * 5 x 5 coordinate matrix, prints it, converts it to compressed storage and
 * prints the result:
 *
 *   check_coo_csc: the first row    1.1 2.1 3.1 4.1 5.1  -> five columns
 *   check_coo_csr: the diagonal     1.1 ... 5.1          -> five rows
 */
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include <sparsekern/sparsekern.h>

namespace {

struct ToColumns {
  static constexpr int kRows[5] = {1, 1, 1, 1, 1};
  static constexpr auto convert = DCOO_2_DCSC;
  static constexpr auto print = DCSC_print;
  static constexpr auto destroy = destroy_DCSC;
};

struct ToRows {
  static constexpr int kRows[5] = {1, 2, 3, 4, 5};
  static constexpr auto convert = DCOO_2_DCSR;
  static constexpr auto print = DCSR_print;
  static constexpr auto destroy = destroy_DCSR;
};

using V = std::tuple_element_t<CHECK_COO_VARIANT, std::tuple<ToColumns, ToRows>>;

}  // namespace

int main() {
  double val[] = {1.1, 2.1, 3.1, 4.1, 5.1};
  int I[5];
  int J[] = {1, 2, 3, 4, 5};
  for (int k = 0; k < 5; ++k) I[k] = V::kRows[k];

  SPARSEMAT_double_COO A = create_DCOO(5, 5, 5, val, I, J, 1);
  if (A == nullptr) return 1;
  DCOO_print(A);
  std::printf("\n\n");
  auto converted = V::convert(A);
  if (converted == nullptr) return 1;
  V::print(converted);

  std::free(converted->val_);
  std::free(converted->indx_);
  std::free(converted->pntrb_);
  V::destroy(converted);
  destroy_DCOO(A);
  return 0;
}
