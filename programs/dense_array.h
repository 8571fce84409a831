/*
 * Dense-block helpers shared by the check programs, and the dense array file.
 *
 * A block is a start address, a leading dimension, a row and a column count
 * and an order: element (i, j) lies at A[i + j*ld] for blas_colmajor and at
 * A[i*ld + j] for blas_rowmajor. The order-free routines see a block as
 * `outer` runs of `inner` consecutive doubles whose starts lie ldA apart.
 * No routine allocates or releases a block.
 *
 * The dense array file is plain text: a header "rows cols\n", then the values
 * column by column, one line per column, each value written with the element
 * format of the program (fixed when the unit is compiled, through the
 * definition DENSE_ARRAY_ELEMENT_FORMAT; one build of this unit per format).
 *
 * Every failure ends the program with exit status 1, after one line naming
 * the file and the cause for a file that cannot be read or written
 * (program_files.h), silently for an order that is neither column-major nor
 * row-major. A saved file replaces its target only once it is complete.
 */
#ifndef CHECKS_DENSE_ARRAY_H
#define CHECKS_DENSE_ARRAY_H

#include <cstdio>
#include <string>

#include <sparsekern/constants.h>

#include "program_files.h"

// Sets the `inner` consecutive elements of each of the `outer` runs to value;
// elements between the runs are untouched.
void ArraySetToValue(double *A, int ldA, int outer, int inner, double value);

// Writes the header "outer inner\n", then each run on its own line.
void ArrayPrint(double *A, int ldA, int outer, int inner, FILE *output);

// Writes the numRows x numCols block held in `order` as a dense array file
// (column by column whatever the order, so that saving a column-major block
// as row-major lists its transpose).
void ArraySave(double *A, int ldA, int numRows, int numCols,
               const char *outFileName, blas_order_type order);

// Writes a vector of numRows values as a file of numRows rows and 1 column,
// all values on one line.
void ArraySave(double *A, int numRows, const char *outFileName);

// Reads a dense array file into A[0], A[1], ... in file order. The file's
// header decides how many values are read. The caller's block holds M*N
// elements: values beyond that are read and discarded, never stored, so A is
// never written past its end. A file that is missing, a folder, empty, or
// whose header cannot be read, holds a negative size, or announces more
// values than the file holds, is refused.
void ArrayRead(double *A, int M, int N, const char *fileName);

// The same on a stream the caller opened and keeps (fileName names it in
// messages): the stream is neither rewound nor closed, so a second call
// continues after the values (stored or discarded) of the first. Returns
// false, leaving A unchanged, when the stream ends before the next header;
// a damaged or short block is refused as above.
bool ArrayRead(double *A, int M, int N, FILE *input, const std::string &fileName);

// Copies the numRows x numCols matrix of A into B, each addressed with its
// own leading dimension, both in `order`.
void MatrixCopy(double *A, int lda, double *B, int ldb, int numRows,
                int numCols, blas_order_type order);

// Scaled Frobenius distance: sqrt(sum of (A(i,j) - B(i,j))^2) divided by
// numRows*numCols, summed column by column. It is not the root mean square.
double MatrixNorm(double *A, int lda, double *B, int ldb, int numRows,
                  int numCols, blas_order_type order);

#endif
