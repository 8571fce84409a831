/*
 * The multiply checks check_spmm_ld (compressed-column handles, lower
 * triangle with stored diagonal) and check_spmm_ud (compressed-row handles,
 * upper triangle with stored diagonal): one program, built once per variant
 * (CHECK_SPMM_VARIANT selects it).
 *
 * After echoing the matrix in Matrix Market form, six cases each print a
 * block of right-hand sides, solve it in place, print and save the solution
 * (outB0 .. outB5), multiply it back with the factor 1/alpha and print the
 * product, which should equal the block printed first:
 *
 *   case  order   op     alpha   block                         handle
 *   0     column  plain  1       first block of B30random      first
 *   1     column  plain  1       next block of B30random       second
 *   2     row     plain  1       next block                    second
 *   3     row     trans  1       next block                    first
 *   4     row     plain  3.25    BB60random from its start      first
 *   5     row     plain  -2.75   BB60rowmaj from its start      first
 *
 * The right-hand-side file is read through one stream that is never rewound:
 * when it holds fewer blocks than the cases, a case finds the end of the input
 * and works on what the previous case left in the block.
 *
 * Sizes follow the matrix, which must be square: k = N right-hand sides with
 * leading dimension N, and leading dimension 2N in the cases on the 2N x 2N
 * blocks. So a matrix of any size is checked and no block is addressed past
 * its end (the blocks are sized from N, and a data file holding more values
 * than a block has room for is read without storing the excess).
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

#include <sparsekern/sparsekern.h>

#include "check_input.h"
#include "dense_array.h"

namespace {

struct ColumnVariant {
  using Handle = SPARSEMAT_double_CSC;
  static constexpr const char *kDir = "LD_Data/";
  static constexpr const char *kMatrix = "pores_1_LD.mtx";
  static constexpr const char *kListing = "\nCSCA:\n";
  static constexpr bool kByRows = false;  // the solver reads each column's diagonal
  static constexpr auto convert = DCOO_2_DCSC;
  static constexpr auto print = DCSC_print;
  static constexpr auto solve = c_dussmLD_CSC;
  static constexpr auto multiply = c_dusmm_CSC;
  static constexpr auto destroy = destroy_DCSC;
};

struct RowVariant {
  using Handle = SPARSEMAT_double_CSR;
  static constexpr const char *kDir = "UD_Data/";
  static constexpr const char *kMatrix = "pores_1_UD.mtx";
  static constexpr const char *kListing = "\nCSRA:\n";
  static constexpr bool kByRows = true;  // the solver reads each row's diagonal
  static constexpr auto convert = DCOO_2_DCSR;
  static constexpr auto print = DCSR_print;
  static constexpr auto solve = c_dussmUD_CSR;
  static constexpr auto multiply = c_dusmm_CSR;
  static constexpr auto destroy = destroy_DCSR;
};

using V = std::tuple_element_t<CHECK_SPMM_VARIANT,
                               std::tuple<ColumnVariant, RowVariant>>;
using Handle = V::Handle;

template <typename H>
H require(H handle) {
  if (handle == nullptr) {
    std::printf("out of memory\n");
    std::exit(1);
  }
  return handle;
}

// Reads the whole of a dense array file into a block.
void read_file(double *block, int rows, int cols, const std::string &name) {
  FILE *f = open_or_exit(name.c_str());
  ArrayRead(block, rows, cols, f);
  std::fclose(f);
}

struct Case {
  const char *heading;
  blas_order_type order;
  blas_trans_type transpose;
  double alpha;
  double *block;
  double *product;
  int ld;  // of both the block and the product
  Handle handle;
};

void run(const Case &c, int n, const std::string &out_file) {
  std::fputs(c.heading, stdout);
  ArrayPrint(c.block, c.ld, n, n, stdout);
  V::solve(c.order, c.transpose, c.alpha, c.handle, n, c.block, c.ld);
  std::printf("\nresult B:\n");
  ArrayPrint(c.block, c.ld, n, n, stdout);
  ArraySave(c.block, c.ld, n, n, out_file.c_str(), c.order);
  V::multiply(c.order, c.transpose, n, 1.0 / c.alpha, c.handle, c.block, c.ld,
              0.0, c.product, c.ld);
  std::printf("\nresult C, should equal original B:\n");
  ArrayPrint(c.product, c.ld, n, n, stdout);
}

}  // namespace

int main() {
  const std::string dir = V::kDir;
  FILE *matrix_file = open_or_exit((dir + V::kMatrix).c_str());
  FILE *rhs = open_or_exit((dir + "B30random").c_str());

  MM_typecode matcode;
  read_banner_or_exit(matrix_file, matcode, true);
  Triplets t = read_entries_or_exit(matrix_file, false);
  require_no_empty_lines(t, V::kByRows);
  const int n = t.N;

  mm_write_banner(stdout, matcode);
  mm_write_mtx_crd_size(stdout, t.M, t.N, t.nz);
  for (int i = 0; i < t.nz; ++i)
    std::printf("%d %d %20.19g\n", t.I[i] + 1, t.J[i] + 1, t.val[i]);

  SPARSEMAT_double_COO A =
      require(create_DCOO(t.M, t.N, t.nz, t.val, t.I, t.J, 0));
  Handle first = require(V::convert(A));
  Handle second = require(V::convert(A));

  const long long block_size = static_cast<long long>(n) * n;
  double *B = zeroed_block(block_size);
  ArrayRead(B, n, n, rhs);
  ArraySave(B, n, n, n, (dir + "B30rowmaj").c_str(), blas_rowmajor);

  double *C = zeroed_block(block_size);
  double *BB = zeroed_block(4 * block_size);
  read_file(BB, 2 * n, 2 * n, dir + "BB60random");
  double *CC = zeroed_block(4 * block_size);
  double *BB2 = zeroed_block(4 * block_size);
  read_file(BB2, 2 * n, 2 * n, dir + "BB60rowmaj");

  ArraySetToValue(C, n, n, n, 0.0);
  std::fputs(V::kListing, stdout);
  V::print(first);

  const std::string out = dir + "outB";
  run({"\nCase 0\noriginal B:\n", blas_colmajor, blas_no_trans, 1.0, B, C, n,
       first},
      n, out + "0");

  ArrayRead(B, n, n, rhs);
  ArraySetToValue(C, n, n, n, 0.0);
  run({"\nCase 1\noriginal B:\n", blas_colmajor, blas_no_trans, 1.0, B, C, n,
       second},
      n, out + "1");

  ArrayRead(B, n, n, rhs);
  ArraySetToValue(C, n, n, n, 0.0);
  run({"\nCase 2\noriginal B:\n", blas_rowmajor, blas_no_trans, 1.0, B, C, n,
       second},
      n, out + "2");

  ArraySetToValue(C, n, n, n, 0.0);
  ArrayRead(B, n, n, rhs);
  run({"\ncase 3\noriginal B:\n", blas_rowmajor, blas_trans, 1.0, B, C, n,
       first},
      n, out + "3");

  ArraySetToValue(CC, 2 * n, 2 * n, 2 * n, 0.0);
  run({"\ncase 4\noriginal B:\n", blas_rowmajor, blas_no_trans, 3.25, BB, CC,
       2 * n, first},
      n, out + "4");

  ArraySetToValue(CC, 2 * n, 2 * n, 2 * n, 0.0);
  run({"\ncase 5\noriginal B:\n", blas_rowmajor, blas_no_trans, -2.75, BB2, CC,
       2 * n, first},
      n, out + "5");

  std::fclose(rhs);
  for (double *block : {B, C, BB, CC, BB2}) std::free(block);
  for (Handle h : {first, second}) {
    std::free(h->val_);
    std::free(h->indx_);
    std::free(h->pntrb_);
    V::destroy(h);
  }
  destroy_DCOO(A);
  release_triplets(t);
  return 0;
}
