/*
 * Input steps shared by the programs that read Matrix Market files, and the
 * small helpers every sparse program needs: allocation, the null check of a
 * made handle and the release of a converted one.
 *
 * Every function here either succeeds or ends the program with exit status 1
 * after one line on standard output that names the file and the cause
 * (program_files.h).
 *
 * Beyond the banner and size line, the entries are checked before any kernel
 * sees them: an entry that cannot be read, or whose indices fall outside the
 * matrix, would otherwise send the conversions and solves outside their
 * arrays.
 */
#ifndef CHECKS_CHECK_INPUT_H
#define CHECKS_CHECK_INPUT_H

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <mmio/mmio.h>
#include <sparsekern/sparsekern.h>

#include "program_files.h"

// A coordinate matrix as the programs hold it: I, J 0-based, I1, J1 as read
// from the file (1-based, only when asked for), values once. All arrays come
// from malloc; release_triplets frees them.
struct Triplets {
  int M = 0;
  int N = 0;
  int nz = 0;
  int stored = 0;  // entries the file stores (nz counts the mirrors too)
  int *I = nullptr;
  int *J = nullptr;
  int *I1 = nullptr;
  int *J1 = nullptr;
  double *val = nullptr;
};

// Prints "out of memory\n" and ends with status 1.
[[noreturn]] void out_of_memory();

// n elements set to zero (at least one, so that an empty block is a valid
// pointer), or the end of the program. Blocks start at zero so that no
// element is ever used unset.
template <typename T>
T *allocate(long long n) {
  void *p = n < 0 ? nullptr : std::calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(T));
  if (p == nullptr) out_of_memory();
  return static_cast<T *>(p);
}

// The handle a creator or conversion made; null (a failed allocation) ends
// the program.
template <typename Handle>
Handle require(Handle handle) {
  if (handle == nullptr) out_of_memory();
  return handle;
}

// Releases a compressed handle made by a conversion and the three arrays the
// conversion allocated for it (the handle only borrows them).
inline void destroy_handle(SPARSEMAT_double_CSC h) { destroy_DCSC(h); }
inline void destroy_handle(SPARSEMAT_double_CSR h) { destroy_DCSR(h); }
template <typename Handle>
void release_converted(Handle h) {
  if (h == nullptr) return;
  std::free(h->val_);
  std::free(h->indx_);
  std::free(h->pntrb_);
  destroy_handle(h);
}

// What a program asks of the matrix file it reads.
struct MatrixRules {
  bool one_based = false;  // keep I1, J1 (the indices as written) too
  bool square = true;      // square with at least one row; else sizes only not negative
  bool expand = false;     // symmetric and skew-symmetric files give the whole matrix
  bool banner = true;      // false: read as real general, the first line skipped as a comment
  // Run once the entries are read, before the symmetry is judged (with
  // expand), with the matrix's column count: a program's own check of
  // another file that comes between the two.
  std::function<void(int N)> after_entries;
};

// Reads the whole matrix at path through the mmio unit (values as real
// values, integer files too; indices checked against the size line) into
// matcode and the triplets, refusing in this order what the programs cannot
// use: an undecodable banner ("Could not process Matrix Market banner."), a
// complex matrix (named in words), a dense array file, a pattern matrix (no
// values) and a hermitian one; a size line that cannot be read or holds
// negative sizes, a matrix that is not square (rules.square), a size line
// the file is too small for; an entry that cannot be read or lies outside
// the matrix (the first in the file), a read error after the entries. Text
// after the announced entries is not looked at. With rules.expand, the
// mirror image of every entry off the diagonal of a symmetric (same value)
// or skew-symmetric (negated value) file follows the stored entries, so
// that the triplets hold the whole matrix (t.stored counts the stored
// ones); a skew-symmetric file with a nonzero diagonal entry is refused.
Triplets read_matrix_or_exit(const std::string &path, MM_typecode matcode,
                             const MatrixRules &rules);

// Refuses a matrix in which some row (by_rows) or column holds no entry: a
// solver that takes the first or last entry of a row or column as its
// diagonal would otherwise read outside the value array.
void require_no_empty_lines(const Triplets &t, const std::string &path, bool by_rows);

void release_triplets(Triplets &t);

#endif
