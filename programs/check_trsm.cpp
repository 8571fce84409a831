/*
 * The block triangular-solve checks check_trsm_uu, check_trsm_lu,
 * check_trsm_ld and check_trsm_ud: one program, built once per variant
 * (CHECK_VARIANT names it: uu, lu, ld or ud).
 *
 * Each reads a triangle from its data directory and solves blocks of
 * right-hand sides with the compressed-column solver of its kind in six
 * cases (orders, transpose, index bases, scaling, leading dimensions), saves
 * each solution to outB0 .. outB5, multiplies it back with the compressed-
 * column product (scaled by 1/alpha) and prints the distance between the
 * product and the right-hand side it started from:
 *
 *   case  order     op     alpha   solved with  product handle  block
 *   0     column    plain  1       base 0       base 0          B
 *   1     column    plain  1       base 1       base 1          B (reread)
 *   2     row       plain  1       base 1       base 1          BR
 *   3     column    trans  1       base 0       base 0          B (reread)
 *   4     column    plain  3.25    base 0       base 0          centre of BB
 *   5     row       plain  -2.75   base 0       base 0          centre of BB2
 *
 * The unit-diagonal programs solve with the strict triangle and multiply back
 * with a second file that holds the triangle with its unit diagonal; the
 * stored-diagonal programs multiply back with the matrix they solved with.
 * All sizes follow the matrix: k = N right-hand sides of N rows, large blocks
 * 2N x 2N. Matrices that are not square, entries outside the matrix, a second
 * matrix of another size and (where a solver divides by a stored diagonal) an
 * empty column are refused with a one-line message and exit status 1, as is
 * any missing or damaged data file, and any output that cannot be written
 * (standard output included).
 */
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <sparsekern/sparsekern.h>

#include "check_data_layout.h"
#include "check_input.h"
#include "dense_array.h"

// The table of variants and its row type; not in an unnamed namespace, so
// that the rows a build does not select are not reported as unused.
using Solver = void (*)(blas_order_type, blas_trans_type, double,
                        SPARSEMAT_double_CSC, int, double *, int);

// What case 2 prints besides its norm line.
enum class Case2Output { kNormOnly, kEverything, kResultAndProduct };

struct Variant {
  check_data::TriangleSet files;  // the second matrix, if any, is the product's triangle
  Solver solve;
  bool stored_diagonal;
  bool uses_rowmaj_file;   // B30rowmaj must exist and feeds case 2
  bool prints_csca;        // "\nCSCA:\n" before case 0
  bool case1_lists_arrays; // DCSC_print_i rather than DCSC_print
  Case2Output case2_output;
};

namespace variants {
inline constexpr Variant uu = {check_data::kUnitUpper, c_dussmUU_CSC, false, true, true, true,
                               Case2Output::kNormOnly};
inline constexpr Variant lu = {check_data::kUnitLower, c_dussmLU_CSC, false, true, true, true,
                               Case2Output::kNormOnly};
inline constexpr Variant ld = {check_data::kLower, c_dussmLD_CSC, true, true, true, true,
                               Case2Output::kEverything};
inline constexpr Variant ud = {check_data::kUpper, c_dussmUD_CSC, true, false, false, false,
                               Case2Output::kResultAndProduct};
}  // namespace variants

namespace {

constexpr const Variant &kVariant = variants::CHECK_VARIANT;

struct Case {
  int number;
  blas_order_type order;
  blas_trans_type transpose;
  double alpha;
  double *block;  // right-hand sides, solved in place
  int ld;
  SPARSEMAT_double_CSC solve_with;
  SPARSEMAT_double_CSC multiply_with;
  double *product;
  int ldp;
};

// Headings that are null are not printed (nor the block under them).
struct CaseOutput {
  const char *original;
  const char *result;
  bool product;
};

class Check {
 public:
  Check(int n, std::string dir, std::string inputs)
      : n_(n), dir_(std::move(dir)), inputs_(std::move(inputs)) {}

  std::string path(const char *name) const { return dir_ + name; }

  void print_block(const char *heading, double *block, int ld) const {
    std::fputs(heading, stdout);
    ArrayPrint(block, ld, n_, n_, stdout);
  }

  void run(const Case &c, const CaseOutput &out) const {
    const int k = n_;
    double *saved = allocate<double>(static_cast<long long>(n_) * k);
    MatrixCopy(c.block, c.ld, saved, n_, n_, k, c.order);
    if (out.original) print_block(out.original, c.block, c.ld);
    kVariant.solve(c.order, c.transpose, c.alpha, c.solve_with, k, c.block,
                   c.ld);
    if (out.result) print_block(out.result, c.block, c.ld);
    const std::string file = path(check_data::solution(c.number).c_str());
    ArraySave(c.block, c.ld, n_, k, file.c_str(), c.order);
    c_dusmm_CSC(c.order, c.transpose, k, 1.0 / c.alpha, c.multiply_with,
                c.block, c.ld, 0.0, c.product, c.ldp);
    if (out.product)
      print_block("\nresult C, should equal original B:\n", c.product, c.ldp);
    const double norm = MatrixNorm(c.product, c.ldp, saved, n_, n_, n_, c.order);
    std::printf("\nNorm (C - B%d): %20.15g \n", c.number, norm);
    // A value that is not finite in the inputs makes every comparison fail.
    if (!std::isfinite(norm))
      refuse(inputs_, "Norm (C - B" + std::to_string(c.number) + ") is " +
                          (std::isnan(norm) ? "nan" : "infinite") +
                          ": the inputs hold values that are not finite.");
    std::free(saved);
  }

 private:
  int n_;
  std::string dir_;
  std::string inputs_;  // the files a norm that is not finite is blamed on
};

}  // namespace

int main() {
  const Variant &v = kVariant;
  const std::string dir = v.files.dir;
  const std::string matrix_path = dir + v.files.matrix;
  const std::string second_path = v.files.second_matrix ? dir + v.files.second_matrix : "";
  const std::string random_file = dir + check_data::kRhs;
  const std::string rowmaj_file = dir + check_data::kRhsRowMajor;

  std::fclose(open_input(matrix_path));
  if (v.files.second_matrix) std::fclose(open_input(second_path));
  std::fclose(open_input(random_file));
  if (v.uses_rowmaj_file) std::fclose(open_input(rowmaj_file));

  MM_typecode matcode;
  MatrixRules rules;
  rules.one_based = true;
  Triplets t = read_matrix_or_exit(matrix_path, matcode, rules);
  if (v.stored_diagonal) require_no_empty_lines(t, matrix_path, false);
  // The blocks are N x N and 2N x 2N numbers read from the data files (a
  // number and a separator at least two characters): a size line those files
  // cannot fill is refused before memory is asked for the blocks.
  const std::string order = std::to_string(t.N);
  require_room(random_file, static_cast<double>(t.N) * t.N, 2,
               "the " + order + " x " + order + " block of a matrix of order " + order);
  require_room(dir + check_data::kLarge, 4.0 * t.N * t.N, 2,
               "the blocks of twice the order of a matrix of order " + order);
  if (t.N > INT_MAX / 2)
    refuse(matrix_path, "Matrix order " + order + " is too large for blocks of twice the order.");
  const int M = t.M;
  const int N = t.N;
  const int k = N;
  const int ldb = N;
  const int ldc = M;
  const int ldbb = 2 * N;
  const int ldcc = 2 * M;
  const long long block_size = static_cast<long long>(N) * k;
  const long long large_size = 4 * block_size;

  SPARSEMAT_double_COO A = require(create_DCOO(M, N, t.nz, t.val, t.I, t.J, 0));
  SPARSEMAT_double_CSC CSCA = require(DCOO_2_DCSC(A));
  SPARSEMAT_double_COO A1 =
      require(create_DCOO(M, N, t.nz, t.val, t.I1, t.J1, 1));
  SPARSEMAT_double_CSC CSCA1 = require(DCOO_2_DCSC(A1));

  // The product handles: the second matrix's when there is one.
  Triplets t2;
  SPARSEMAT_double_COO A_1 = nullptr;
  SPARSEMAT_double_COO A_11 = nullptr;
  SPARSEMAT_double_CSC CSCA_1 = nullptr;
  SPARSEMAT_double_CSC CSCA_11 = nullptr;
  if (v.files.second_matrix) {
    // Its banner is not read: the size reader skips it like a comment.
    MatrixRules second = rules;
    second.banner = false;
    MM_typecode second_code;
    t2 = read_matrix_or_exit(second_path, second_code, second);
    if (t2.M != M) refuse(second_path, "Second matrix must have the size of the first.");
    A_1 = require(create_DCOO(t2.M, t2.N, t2.nz, t2.val, t2.I, t2.J, 0));
    std::printf("A_1\n");
    DCOO_print(A_1);
    CSCA_1 = require(DCOO_2_DCSC(A_1));
    std::printf("CSCA_1\n");
    DCSC_print(CSCA_1);
    A_11 = require(create_DCOO(t2.M, t2.N, t2.nz, t2.val, t2.I1, t2.J1, 1));
    std::printf("A_11\n");
    DCOO_print(A_11);
    CSCA_11 = require(DCOO_2_DCSC(A_11));
    std::printf("CSCA_11\n");
    DCSC_print_i(CSCA_11);
  }
  SPARSEMAT_double_CSC product0 = v.files.second_matrix ? CSCA_1 : CSCA;
  SPARSEMAT_double_CSC product1 = v.files.second_matrix ? CSCA_11 : CSCA1;

  double *B = allocate<double>(block_size);
  double *BR = allocate<double>(block_size);
  ArrayRead(B, N, k, random_file.c_str());
  ArraySave(B, ldb, N, k, rowmaj_file.c_str(), blas_rowmajor);

  double *C = allocate<double>(static_cast<long long>(M) * k);
  double *BB = allocate<double>(large_size);
  ArrayRead(BB, 2 * N, 2 * k, (dir + check_data::kLarge).c_str());
  double *CC = allocate<double>(large_size);
  double *BB2 = allocate<double>(large_size);
  ArrayRead(BB2, 2 * N, 2 * k, (dir + check_data::kLargeRowMajor).c_str());

  ArraySetToValue(C, ldc, M, k, 0.0);
  if (v.prints_csca) {
    std::printf("\nCSCA:\n");
    DCSC_print(CSCA);
  }

  const Check check(N, dir, matrix_path + " and " + random_file);
  const bool case0_full = v.files.second_matrix != nullptr;
  check.run({0, blas_colmajor, blas_no_trans, 1.0, B, ldb, CSCA, product0, C,
             ldc},
            {case0_full ? "\nCase 0\noriginal B:\n" : nullptr,
             case0_full ? "\nCase 0\n result B:\n" : nullptr, case0_full});

  std::printf("\nCSCA1:\n");
  if (v.case1_lists_arrays)
    DCSC_print_i(CSCA1);
  else
    DCSC_print(CSCA1);
  ArrayRead(B, N, k, random_file.c_str());
  ArraySetToValue(C, ldc, M, k, 0.0);
  check.run({1, blas_colmajor, blas_no_trans, 1.0, B, ldb, CSCA1, product1, C,
             ldc},
            {"\nCase 1\noriginal B:\n", "\nresult B:\n", true});

  double *rhs2 = v.uses_rowmaj_file ? BR : B;
  ArrayRead(rhs2, N, k, (v.uses_rowmaj_file ? rowmaj_file : random_file).c_str());
  ArraySetToValue(C, ldc, M, k, 0.0);
  const bool case2_more = v.case2_output != Case2Output::kNormOnly;
  check.run({2, blas_rowmajor, blas_no_trans, 1.0, rhs2, ldb, CSCA1, product1,
             C, ldc},
            {v.case2_output == Case2Output::kEverything ? "\nCase 2\noriginal B:\n"
                                                        : nullptr,
             case2_more ? "\nresult B:\n" : nullptr, case2_more});

  ArraySetToValue(C, ldc, M, k, 0.0);
  ArrayRead(B, N, k, random_file.c_str());
  check.run({3, blas_colmajor, blas_trans, 1.0, B, ldb, CSCA, product0, C, ldc},
            {nullptr, nullptr, false});

  // The last two cases solve a block in the middle of a larger one and
  // multiply into the far corner of the large product block.
  double *corner = CC + static_cast<long long>(ldcc) * k + M;
  ArraySetToValue(CC, ldcc, 2 * M, 2 * k, 0.0);
  check.run({4, blas_colmajor, blas_no_trans, 3.25,
             BB + (static_cast<long long>(ldbb) * k) / 2 + N / 2, ldbb, CSCA,
             product0, corner, ldcc},
            {nullptr, nullptr, false});

  ArraySetToValue(CC, ldcc, 2 * M, 2 * k, 0.0);
  check.run({5, blas_rowmajor, blas_no_trans, -2.75,
             BB2 + (static_cast<long long>(ldbb) * N) / 2 + k / 2, ldbb, CSCA,
             product0, corner, ldcc},
            {nullptr, nullptr, false});

  for (double *block : {B, BR, C, BB, CC, BB2}) std::free(block);
  for (SPARSEMAT_double_CSC h : {CSCA, CSCA1, CSCA_1, CSCA_11}) release_converted(h);
  for (SPARSEMAT_double_COO h : {A, A1, A_1, A_11}) destroy_DCOO(h);
  release_triplets(t);
  release_triplets(t2);
  return finish_output();
}
