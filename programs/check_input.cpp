#include "check_input.h"

#include <cerrno>
#include <climits>

namespace {

std::string words_of(const MM_typecode matcode) {
  char *words = mm_typecode_to_str(matcode);
  std::string text = words ? words : "";
  std::free(words);
  return text;
}

}  // namespace

void out_of_memory() {
  std::fputs("out of memory\n", stdout);
  end_program(1);
}

void read_banner_or_exit(FILE *f, const std::string &path, MM_typecode matcode) {
  errno = 0;
  if (mm_read_banner(f, matcode) != 0) {
    if (std::ferror(f)) refuse(path, cause_of(errno));
    refuse(path, "Could not process Matrix Market banner.");
  }
  if (matcode[0] == 'M' && matcode[1] == 'C' && matcode[2] == 'C')
    refuse(path, "Sorry, this application does not support Market Market type: [" +
                     words_of(matcode) + "]");
  if (matcode[1] == 'A')
    refuse(path, "a dense array file; a coordinate matrix is needed");
  if (matcode[2] == 'P')
    refuse(path, "a pattern matrix holds no values; a real matrix is needed");
  if (matcode[3] == 'H') refuse(path, "hermitian matrices are not supported");
}

Triplets read_entries_or_exit(FILE *f, const std::string &path, bool one_based,
                              bool square) {
  Triplets t;
  errno = 0;
  const int size_code = mm_read_mtx_crd_size(f, &t.M, &t.N, &t.nz);
  if (size_code == MMIO_OUT_OF_RANGE)
    refuse(path, "the size line holds a number beyond the range of int.");
  if (size_code != 0)
    refuse(path, std::ferror(f) ? cause_of(errno) : "the size line cannot be read");
  if (t.M < 0 || t.N < 0 || t.nz < 0) refuse(path, "Matrix size cannot be used.");
  if (square && (t.M != t.N || t.M < 1))
    refuse(path, "Matrix must be square with at least one row.");
  // An entry takes at least six characters ("1 1 1" and a separator).
  require_room(path, t.nz, 6, "the " + std::to_string(t.nz) + " entries its size line announces.");

  t.I = allocate<int>(t.nz);
  t.J = allocate<int>(t.nz);
  t.val = allocate<double>(t.nz);
  if (one_based) {
    t.I1 = allocate<int>(t.nz);
    t.J1 = allocate<int>(t.nz);
  }
  // Every field is read as real values; the banner check let through only
  // real and integer files.
  const MM_typecode real = {'M', 'C', 'R', 'G'};
  for (int i = 0; i < t.nz; ++i) {
    const int code = mm_read_mtx_crd_entry(f, &t.I[i], &t.J[i], &t.val[i], nullptr, real);
    if (code == MMIO_OUT_OF_RANGE)
      refuse(path, "Matrix entry " + std::to_string(i + 1) + " holds an index beyond the range of int.");
    if (code != 0) refuse(path, "Matrix entry " + std::to_string(i + 1) + " cannot be read.");
    if (t.I[i] < 1 || t.I[i] > t.M || t.J[i] < 1 || t.J[i] > t.N)
      refuse(path, "Matrix entry " + std::to_string(i + 1) + " lies outside the matrix.");
    if (one_based) {
      t.I1[i] = t.I[i];
      t.J1[i] = t.J[i];
    }
    --t.I[i];
    --t.J[i];
  }
  close_input(f, path);
  return t;
}

namespace {

template <typename T>
T *grow(T *p, long long n) {
  void *q = std::realloc(p, static_cast<size_t>(n) * sizeof(T));
  if (q == nullptr) out_of_memory();
  return static_cast<T *>(q);
}

}  // namespace

void expand_symmetry(Triplets &t, const std::string &path, const MM_typecode matcode) {
  const char symmetry = matcode[3];
  if (symmetry != 'S' && symmetry != 'K') return;
  long long total = t.nz;
  for (int k = 0; k < t.nz; ++k) {
    if (t.I[k] != t.J[k]) {
      ++total;
    } else if (symmetry == 'K' && t.val[k] != 0.0) {
      refuse(path, "Matrix entry " + std::to_string(k + 1) +
                       " lies on the diagonal of a skew-symmetric matrix.");
    }
  }
  if (total > INT_MAX) refuse(path, "the whole matrix holds more entries than an int counts");
  t.I = grow(t.I, total);
  t.J = grow(t.J, total);
  t.val = grow(t.val, total);
  if (t.I1) {
    t.I1 = grow(t.I1, total);
    t.J1 = grow(t.J1, total);
  }
  int next = t.nz;
  for (int k = 0; k < t.nz; ++k) {
    if (t.I[k] == t.J[k]) continue;
    t.I[next] = t.J[k];
    t.J[next] = t.I[k];
    t.val[next] = symmetry == 'K' ? -t.val[k] : t.val[k];
    if (t.I1) {
      t.I1[next] = t.J1[k];
      t.J1[next] = t.I1[k];
    }
    ++next;
  }
  t.nz = next;
}

void require_no_empty_lines(const Triplets &t, const std::string &path, bool by_rows) {
  // Of more lines than entries some line is empty, the first of them among
  // the first nz + 1: only those are counted.
  const int n = by_rows ? t.M : t.N;
  const int counted = n <= t.nz ? n : t.nz + 1;
  const int *index = by_rows ? t.I : t.J;
  int *count = allocate<int>(counted);
  for (int k = 0; k < t.nz; ++k)
    if (index[k] < counted) ++count[index[k]];
  int empty = -1;
  for (int r = 0; r < counted && empty < 0; ++r)
    if (count[r] == 0) empty = r;
  std::free(count);
  if (empty >= 0)
    refuse(path, std::string("Matrix ") + (by_rows ? "row " : "column ") +
                     std::to_string(empty + 1) + " holds no entry.");
}

void release_triplets(Triplets &t) {
  std::free(t.I);
  std::free(t.J);
  std::free(t.I1);
  std::free(t.J1);
  std::free(t.val);
  t = Triplets();
}
