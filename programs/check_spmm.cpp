/*
 * The multiply checks check_spmm_ld (compressed-column handles, lower
 * triangle with stored diagonal) and check_spmm_ud (compressed-row handles,
 * upper triangle with stored diagonal): one program, built once per variant
 * (CHECK_VARIANT names it: ld or ud).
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
 * and works on what the previous case left in the block. The first block must
 * be there, and every block the file holds must be whole.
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

#include <sparsekern/sparsekern.h>

#include "check_data_layout.h"
#include "check_input.h"
#include "dense_array.h"


namespace variants {

struct ld {
  using Handle = SPARSEMAT_double_CSC;
  static constexpr const check_data::TriangleSet &kFiles = check_data::kLower;
  static constexpr const char *kListing = "\nCSCA:\n";
  static constexpr bool kByRows = false;  // the solver reads each column's diagonal
  static constexpr auto convert = DCOO_2_DCSC;
  static constexpr auto print = DCSC_print;
  static constexpr auto solve = c_dussmLD_CSC;
  static constexpr auto multiply = c_dusmm_CSC;
};

struct ud {
  using Handle = SPARSEMAT_double_CSR;
  static constexpr const check_data::TriangleSet &kFiles = check_data::kUpper;
  static constexpr const char *kListing = "\nCSRA:\n";
  static constexpr bool kByRows = true;  // the solver reads each row's diagonal
  static constexpr auto convert = DCOO_2_DCSR;
  static constexpr auto print = DCSR_print;
  static constexpr auto solve = c_dussmUD_CSR;
  static constexpr auto multiply = c_dusmm_CSR;
};

}  // namespace variants

namespace {

using V = variants::CHECK_VARIANT;
using Handle = V::Handle;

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
  const std::string dir = V::kFiles.dir;
  const std::string matrix_path = dir + V::kFiles.matrix;
  const std::string rhs_path = dir + check_data::kRhs;
  std::fclose(open_input(matrix_path));
  FILE *rhs = open_input(rhs_path);

  MM_typecode matcode;
  Triplets t = read_matrix_or_exit(matrix_path, matcode, MatrixRules{});
  require_no_empty_lines(t, matrix_path, V::kByRows);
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
  const std::string order = std::to_string(n);
  require_room(rhs_path, static_cast<double>(block_size), 2,
               "the " + order + " x " + order + " block of a matrix of order " + order);
  double *B = allocate<double>(block_size);
  if (!ArrayRead(B, n, n, rhs, rhs_path)) refuse(rhs_path, "empty file; a dense array is needed");
  ArraySave(B, n, n, n, (dir + check_data::kRhsRowMajor).c_str(), blas_rowmajor);

  double *C = allocate<double>(block_size);
  double *BB = allocate<double>(4 * block_size);
  ArrayRead(BB, 2 * n, 2 * n, (dir + check_data::kLarge).c_str());
  double *CC = allocate<double>(4 * block_size);
  double *BB2 = allocate<double>(4 * block_size);
  ArrayRead(BB2, 2 * n, 2 * n, (dir + check_data::kLargeRowMajor).c_str());

  ArraySetToValue(C, n, n, n, 0.0);
  std::fputs(V::kListing, stdout);
  V::print(first);

  auto out = [&](int c) { return dir + check_data::solution(c); };
  run({"\nCase 0\noriginal B:\n", blas_colmajor, blas_no_trans, 1.0, B, C, n,
       first},
      n, out(0));

  ArrayRead(B, n, n, rhs, rhs_path);
  ArraySetToValue(C, n, n, n, 0.0);
  run({"\nCase 1\noriginal B:\n", blas_colmajor, blas_no_trans, 1.0, B, C, n,
       second},
      n, out(1));

  ArrayRead(B, n, n, rhs, rhs_path);
  ArraySetToValue(C, n, n, n, 0.0);
  run({"\nCase 2\noriginal B:\n", blas_rowmajor, blas_no_trans, 1.0, B, C, n,
       second},
      n, out(2));

  ArraySetToValue(C, n, n, n, 0.0);
  ArrayRead(B, n, n, rhs, rhs_path);
  run({"\ncase 3\noriginal B:\n", blas_rowmajor, blas_trans, 1.0, B, C, n,
       first},
      n, out(3));

  ArraySetToValue(CC, 2 * n, 2 * n, 2 * n, 0.0);
  run({"\ncase 4\noriginal B:\n", blas_rowmajor, blas_no_trans, 3.25, BB, CC,
       2 * n, first},
      n, out(4));

  ArraySetToValue(CC, 2 * n, 2 * n, 2 * n, 0.0);
  run({"\ncase 5\noriginal B:\n", blas_rowmajor, blas_no_trans, -2.75, BB2, CC,
       2 * n, first},
      n, out(5));

  close_input(rhs, rhs_path);
  for (double *block : {B, C, BB, CC, BB2}) std::free(block);
  for (Handle h : {first, second}) release_converted(h);
  destroy_DCOO(A);
  release_triplets(t);
  return finish_output();
}
