/*
 * check_trsv_file: solves L x = (1, ..., 1) for the lower triangle with stored
 * diagonal read from Data/pores_1.mtx (each column's diagonal entry stored
 * first, as the compressed-column solver expects), prints the vector before
 * and after and saves the solution to Data/outX0. Data/X30random must exist
 * although it is not read.
 *
 * The matrix must be square, every entry readable and inside it, and no
 * column empty (the solver takes each column's first entry as its diagonal);
 * otherwise a one-line message and exit status 1.
 */
#include <cstdio>
#include <cstdlib>

#include <sparsekern/sparsekern.h>

#include "check_input.h"
#include "dense_array.h"

int main() {
  FILE *matrix_file = open_or_exit("Data/pores_1.mtx");
  std::fclose(open_or_exit("Data/X30random"));

  MM_typecode matcode;
  read_banner_or_exit(matrix_file, matcode, false);
  Triplets t = read_entries_or_exit(matrix_file, false);
  require_no_empty_lines(t, false);
  const int M = t.M;

  SPARSEMAT_double_COO A = create_DCOO(M, t.N, t.nz, t.val, t.I, t.J, 0);
  SPARSEMAT_double_CSC CSCA = A ? DCOO_2_DCSC(A) : nullptr;
  if (CSCA == nullptr) {
    std::printf("out of memory\n");
    std::exit(1);
  }
  double *X = zeroed_block(M);
  ArraySetToValue(X, M, 1, M, 1.0);

  std::printf("\nCSCA:\n");
  DCSC_print_i(CSCA);
  std::printf("\nX:\n");
  ArrayPrint(X, M, 1, M, stdout);
  c_dussvLD_CSC(blas_no_trans, 1.0, CSCA, X, 1);
  std::printf("\nX:\n");
  ArrayPrint(X, M, 1, M, stdout);
  ArraySave(X, M, "Data/outX0");

  std::free(X);
  std::free(CSCA->val_);
  std::free(CSCA->indx_);
  std::free(CSCA->pntrb_);
  destroy_DCSC(CSCA);
  destroy_DCOO(A);
  release_triplets(t);
  return 0;
}
