/*
 * Fills, prints, saves, loads, copies and compares dense blocks of doubles held in memory the
 * caller owns. Routines that take an order reach elements through one offset function, while the
 * fill and print routines step over runs and the loader stores values consecutively from the start
 * of the block. Both savers write through an output object whose commit comes last, so a program
 * that ends earlier leaves no partial new file. Loading by name opens the file, delegates to the
 * stream reader and then closes it.
 */
#include "dense_array.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "program_files.h"

#ifndef DENSE_ARRAY_ELEMENT_FORMAT
#error "DENSE_ARRAY_ELEMENT_FORMAT must name the element format of the program"
#endif

namespace {

// Offset of element (i, j) of a block in `order`; any other order ends the
// program, as every helper that takes an order must.
long long offset(blas_order_type order, int ld, int i, int j) {
  // Widening before the multiplication keeps large blocks addressable: j = 50000 with ld = 50000
  // gives 2500000000, which a 32-bit int cannot hold.
  if (order == blas_colmajor) return i + static_cast<long long>(j) * ld;
  if (order == blas_rowmajor) return static_cast<long long>(i) * ld + j;
  std::exit(1);
}

}  // namespace

void ArraySetToValue(double *A, int ldA, int outer, int inner, double value) {
  for (int o = 0; o < outer; ++o) {
    double *run = A + static_cast<long long>(o) * ldA;
    for (int i = 0; i < inner; ++i) run[i] = value;
  }
}

void ArrayPrint(double *A, int ldA, int outer, int inner, FILE *output) {
  // The run count comes first, so a column-major vector of 5 values printed as one run is headed
  // "1 5", whereas ArraySave heads it "5 1".
  std::fprintf(output, "%d %d\n", outer, inner);
  for (int o = 0; o < outer; ++o) {
    const double *run = A + static_cast<long long>(o) * ldA;
    for (int i = 0; i < inner; ++i)
      std::fprintf(output, DENSE_ARRAY_ELEMENT_FORMAT, run[i]);
    std::fprintf(output, "\n");
  }
}

void ArraySave(double *A, int ldA, int numRows, int numCols,
               const char *outFileName, blas_order_type order) {
  // An unknown order ends the program before anything is written.
  offset(order, ldA, 0, 0);
  OutputFile out(outFileName);
  FILE *f = out.stream();
  std::fprintf(f, "%d %d\n", numRows, numCols);
  for (int j = 0; j < numCols; ++j) {
    for (int i = 0; i < numRows; ++i)
      std::fprintf(f, DENSE_ARRAY_ELEMENT_FORMAT, A[offset(order, ldA, i, j)]);
    std::fprintf(f, "\n");
  }
  out.commit();
}

void ArraySave(double *A, int numRows, const char *outFileName) {
  OutputFile out(outFileName);
  FILE *f = out.stream();
  std::fprintf(f, "%d %d\n", numRows, 1);
  for (int i = 0; i < numRows; ++i)
    std::fprintf(f, DENSE_ARRAY_ELEMENT_FORMAT, A[i]);
  std::fprintf(f, "\n");
  out.commit();
}

bool ArrayRead(double *A, int M, int N, FILE *input, const std::string &fileName) {
  const long long capacity = static_cast<long long>(M) * N;
  int rows = 0;
  int cols = 0;
  errno = 0;
  const int header = std::fscanf(input, "%d %d\n", &rows, &cols);
  // A read error can also make fscanf return EOF, so it is tested first; otherwise a failed read
  // would pass for a normal end of input.
  if (std::ferror(input)) refuse(fileName, cause_of(errno));
  if (header == EOF) return false;
  if (header != 2) refuse(fileName, "the header \"rows columns\" of a block cannot be read");
  if (rows < 0 || cols < 0)
    refuse(fileName, "the header announces a negative size (" + std::to_string(rows) +
                         " x " + std::to_string(cols) + ")");
  const long long count = static_cast<long long>(rows) * cols;
  for (long long k = 0; k < count; ++k) {
    double value;
    if (std::fscanf(input, "%lg", &value) != 1)
      refuse(fileName, "holds " + std::to_string(k) + " of the " + std::to_string(count) +
                           " numbers its header announces (" + std::to_string(rows) +
                           " x " + std::to_string(cols) + ")");
    // Surplus values are still consumed so the stream reaches the next header: with M = N = 2 and
    // a 3 x 2 block, six are read and four stored.
    if (k < capacity) A[k] = value;
  }
  return true;
}

void ArrayRead(double *A, int M, int N, const char *fileName) {
  FILE *f = open_input(fileName);
  if (!ArrayRead(A, M, N, f, fileName)) refuse(fileName, "empty file; a dense array is needed");
  close_input(f, fileName);
}

void MatrixCopy(double *A, int lda, double *B, int ldb, int numRows,
                int numCols, blas_order_type order) {
  // Checked here because the loops never call offset when the block is empty.
  offset(order, lda, 0, 0);
  for (int j = 0; j < numCols; ++j)
    for (int i = 0; i < numRows; ++i)
      B[offset(order, ldb, i, j)] = A[offset(order, lda, i, j)];
}

double MatrixNorm(double *A, int lda, double *B, int ldb, int numRows,
                  int numCols, blas_order_type order) {
  offset(order, lda, 0, 0);
  double sum = 0.0;
  for (int j = 0; j < numCols; ++j)
    for (int i = 0; i < numRows; ++i)
      sum += std::pow(A[offset(order, lda, i, j)] - B[offset(order, ldb, i, j)],
                      2.0);
  // Four differences of 1 in a 2 x 2 block give sqrt(4) / 4 = 0.5.
  return std::sqrt(sum) / static_cast<double>(numRows * numCols);
}
