/*
 * check_trsv_file: solves L x = (1, ..., 1) for the lower triangle with stored
 * diagonal read from Data/pores_1.mtx (each column's diagonal entry stored
 * first, as the compressed-column solver expects), prints the vector before
 * and after and saves the solution to Data/outX0. Data/X30random must exist
 * although it is not read.
 *
 * The matrix must be a real (or integer) coordinate matrix, square, every
 * entry readable and inside it, and no column empty (the solver takes each
 * column's first entry as its diagonal); otherwise a one-line message naming
 * the file and exit status 1.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sparsekern/sparsekern.h>

#include "check_data_layout.h"
#include "check_input.h"
#include "dense_array.h"

int main() {
  const std::string dir = check_data::kVectorDir;
  const std::string matrix_path = dir + check_data::kVectorMatrix;
  std::fclose(open_input(matrix_path));
  std::fclose(open_input(dir + check_data::kVectorFile));

  MM_typecode matcode;
  Triplets t = read_matrix_or_exit(matrix_path, matcode, MatrixRules{});
  require_no_empty_lines(t, matrix_path, false);
  const int M = t.M;

  SPARSEMAT_double_COO A = require(create_DCOO(M, t.N, t.nz, t.val, t.I, t.J, 0));
  SPARSEMAT_double_CSC CSCA = require(DCOO_2_DCSC(A));
  double *X = allocate<double>(M);
  ArraySetToValue(X, M, 1, M, 1.0);

  std::printf("\nCSCA:\n");
  DCSC_print_i(CSCA);
  std::printf("\nX:\n");
  ArrayPrint(X, M, 1, M, stdout);
  c_dussvLD_CSC(blas_no_trans, 1.0, CSCA, X, 1);
  std::printf("\nX:\n");
  ArrayPrint(X, M, 1, M, stdout);
  ArraySave(X, M, (dir + check_data::kVectorSolution).c_str());

  std::free(X);
  release_converted(CSCA);
  destroy_DCOO(A);
  release_triplets(t);
  return finish_output();
}
