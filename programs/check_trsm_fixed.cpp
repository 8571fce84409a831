/*
 * check_trsm_fixed: solves a 5 x 5 block of ones with the lower and then the
 * upper triangle of the matrix a(r, c) = r + c/10 (r, c counted from 1), both
 * held zero-based in compressed-column storage with rows increasing in each
 * column, and multiplies each solution back; every printed product is a block
 * of ones up to rounding.
 */
#include <cstdio>

#include <sparsekern/sparsekern.h>

#include "check_input.h"
#include "dense_array.h"

namespace {

constexpr int kN = 5;

// Solves a block of ones with `solve`, printing it before and after, then
// prints the product with the same matrix.
template <typename Solver>
void solve_and_multiply(const char *heading, Solver solve,
                        SPARSEMAT_double_CSC A) {
  double B[kN * kN];
  double C[kN * kN];
  ArraySetToValue(B, kN, kN, kN, 1.0);
  ArraySetToValue(C, kN, kN, kN, 0.0);
  std::fputs(heading, stdout);
  ArrayPrint(B, kN, kN, kN, stdout);
  solve(blas_colmajor, blas_no_trans, 1.0, A, kN, B, kN);
  std::printf("\nB:\n");
  ArrayPrint(B, kN, kN, kN, stdout);
  c_dusmm_CSC(blas_colmajor, blas_no_trans, kN, 1.0, A, B, kN, 0.0, C, kN);
  std::printf("\nC:\n");
  ArrayPrint(C, kN, kN, kN, stdout);
}

}  // namespace

int main() {
  //  1.1
  //  2.1 2.2
  //  3.1 3.2 3.3
  //  4.1 4.2 4.3 4.4
  //  5.1 5.2 5.3 5.4 5.5
  double val[] = {1.1, 2.1, 3.1, 4.1, 5.1, 2.2, 3.2, 4.2,
                  5.2, 3.3, 4.3, 5.3, 4.4, 5.4, 5.5};
  int indx[] = {0, 1, 2, 3, 4, 1, 2, 3, 4, 2, 3, 4, 3, 4, 4};
  int pntrb[] = {0, 5, 9, 12, 14};
  int pntre[] = {5, 9, 12, 14, 15};
  //  1.1 1.2 1.3 1.4 1.5
  //      2.2 2.3 2.4 2.5
  //          3.3 3.4 3.5
  //              4.4 4.5
  //                  5.5
  double UDval[] = {1.1, 1.2, 2.2, 1.3, 2.3, 3.3, 1.4, 2.4,
                    3.4, 4.4, 1.5, 2.5, 3.5, 4.5, 5.5};
  int UDindx[] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 3, 0, 1, 2, 3, 4};
  int UDpntrb[] = {0, 1, 3, 6, 10};
  int UDpntre[] = {1, 3, 6, 10, 15};

  SPARSEMAT_double_CSC A = require(create_DCSC(kN, kN, 15, val, indx, pntrb, pntre, 0));
  DCSC_print(A);
  std::printf("\n\n");
  solve_and_multiply("\nB_LD:\n", c_dussmLD_CSC, A);
  destroy_DCSC(A);

  A = require(create_DCSC(kN, kN, 15, UDval, UDindx, UDpntrb, UDpntre, 0));
  solve_and_multiply("\nUD\nB:\n", c_dussmUD_CSC, A);
  destroy_DCSC(A);
  return finish_output();
}
