/*
 * Input steps shared by the check programs that read Matrix Market files.
 *
 * Every function here either succeeds or ends the program with exit status 1
 * after the program's one-line message on standard output.
 *
 * Beyond the banner and size line, the entries are checked before any kernel
 * sees them: an entry that cannot be read, or whose indices fall outside the
 * matrix, would otherwise send the conversions and solves outside their
 * arrays. The programs solve with square matrices only, so a matrix that is
 * not square (or is empty) is refused as well.
 */
#ifndef CHECKS_CHECK_INPUT_H
#define CHECKS_CHECK_INPUT_H

#include <cstdio>

#include <mmio/mmio.h>

// A coordinate matrix as the programs hold it: I, J 0-based, I1, J1 as read
// from the file (1-based, only when asked for), values once. All arrays come
// from malloc; release_triplets frees them.
struct Triplets {
  int M = 0;
  int N = 0;
  int nz = 0;
  int *I = nullptr;
  int *J = nullptr;
  int *I1 = nullptr;
  int *J1 = nullptr;
  double *val = nullptr;
};

// Opens path for reading or prints "file not found\n" and exits.
FILE *open_or_exit(const char *path);

// Reads the banner into matcode ("Could not process Matrix Market banner.\n"
// on failure); with refuse_complex, a complex coordinate matrix is refused
// with the type in words.
void read_banner_or_exit(FILE *f, MM_typecode matcode, bool refuse_complex);

// Reads the size line (no message on failure) and the entries "%d %d %lg",
// closing f. The matrix must be square with at least one row, and every entry
// must be readable and inside it; otherwise a one-line message names what is
// wrong. With one_based, I1 and J1 keep the indices as read.
Triplets read_entries_or_exit(FILE *f, bool one_based);

// Refuses a matrix in which some row (by_rows) or column holds no entry: a
// solver that takes the first or last entry of a row or column as its
// diagonal would otherwise read outside the value array.
void require_no_empty_lines(const Triplets &t, bool by_rows);

void release_triplets(Triplets &t);

// Allocates n doubles set to 0.0, or exits after "out of memory\n". Blocks
// start at zero so that a data file holding fewer values than the block never
// leaves an element unset.
double *zeroed_block(long long n);

#endif
