#include "check_input.h"

#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *message) {
  std::fputs(message, stdout);
  std::exit(1);
}

template <typename T>
T *allocate(long long n) {
  void *p = std::calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(T));
  if (p == nullptr) fail("out of memory\n");
  return static_cast<T *>(p);
}

}  // namespace

FILE *open_or_exit(const char *path) {
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) fail("file not found\n");
  return f;
}

void read_banner_or_exit(FILE *f, MM_typecode matcode, bool refuse_complex) {
  if (mm_read_banner(f, matcode) != 0)
    fail("Could not process Matrix Market banner.\n");
  if (refuse_complex && matcode[0] == 'M' && matcode[1] == 'C' &&
      matcode[2] == 'C') {
    char *words = mm_typecode_to_str(matcode);
    std::printf("Sorry, this application does not support ");
    std::printf("Market Market type: [%s]\n", words ? words : "");
    std::free(words);
    std::exit(1);
  }
}

Triplets read_entries_or_exit(FILE *f, bool one_based) {
  Triplets t;
  if (mm_read_mtx_crd_size(f, &t.M, &t.N, &t.nz) != 0 || t.nz < 0) std::exit(1);
  if (t.M != t.N || t.M < 1)
    fail("Matrix must be square with at least one row.\n");

  t.I = allocate<int>(t.nz);
  t.J = allocate<int>(t.nz);
  t.val = allocate<double>(t.nz);
  if (one_based) {
    t.I1 = allocate<int>(t.nz);
    t.J1 = allocate<int>(t.nz);
  }
  for (int i = 0; i < t.nz; ++i) {
    if (std::fscanf(f, "%d %d %lg\n", &t.I[i], &t.J[i], &t.val[i]) != 3 ||
        t.I[i] < 1 || t.I[i] > t.M || t.J[i] < 1 || t.J[i] > t.N) {
      std::printf("Matrix entry %d cannot be read or lies outside the matrix.\n",
                  i + 1);
      std::exit(1);
    }
    if (one_based) {
      t.I1[i] = t.I[i];
      t.J1[i] = t.J[i];
    }
    --t.I[i];
    --t.J[i];
  }
  if (f != stdin) std::fclose(f);
  return t;
}

void require_no_empty_lines(const Triplets &t, bool by_rows) {
  const int n = by_rows ? t.M : t.N;
  const int *index = by_rows ? t.I : t.J;
  int *count = allocate<int>(n);
  for (int k = 0; k < t.nz; ++k) ++count[index[k]];
  int empty = -1;
  for (int r = 0; r < n && empty < 0; ++r)
    if (count[r] == 0) empty = r;
  std::free(count);
  if (empty >= 0) {
    std::printf("Matrix %s %d holds no entry.\n", by_rows ? "row" : "column",
                empty + 1);
    std::exit(1);
  }
}

void release_triplets(Triplets &t) {
  std::free(t.I);
  std::free(t.J);
  std::free(t.I1);
  std::free(t.J1);
  std::free(t.val);
  t = Triplets();
}

double *zeroed_block(long long n) { return allocate<double>(n); }
