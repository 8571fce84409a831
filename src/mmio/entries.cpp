// Coordinate entries: the stream readers and the whole-file readers.
#include <mmio/mmio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <cstring>
#include <memory>
#include <string>

#include <sys/mman.h>

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>
#endif

#include "cursors.h"
#include "entries.h"
#include "error.h"
#include "index_width.h"
#include "scan.h"
#include "sink.h"
#include "source.h"
#include "threaded.h"

namespace {

using mmio_detail::ChunkCursor;
using mmio_detail::EntrySink;
using mmio_detail::StreamCursor;
using mmio_detail::clear_error;
using mmio_detail::read_errno;
using mmio_detail::set_error;

bool is_entry_field(char field) {
  return field == 'R' || field == 'C' || field == 'P';
}

// Reads up to nz entries into the sink, indices of type I; returns how
// many were read in full, and sets *out_of_range when the reading stopped at
// an index outside the range of I. The numbers of the entry that failed, if
// any, stay stored. A number too long for the memory left counts as an
// entry that cannot be read.
template <class Cursor, class I>
I scan_entries(Cursor &in, I nz, EntrySink<I> sink, bool *out_of_range) noexcept {
  std::string text;
  const char field = sink.field();
  I i = 0;
  try {
    while (i < nz) {
      // As many entries as the window holds in full, in place; then one
      // through the cursor, which may refill the window.
      size_t k = static_cast<size_t>(i);
      const char *p = in.begin(), *end = in.end();
      for (; k < static_cast<size_t>(nz); ++k) {
        const char *q = mmio_detail::parse_entry(p, end, field, sink.row(k), sink.col(k),
                                                 sink.re(k), sink.im(k));
        if (!q) break;
        p = q;
      }
      in.skip_to(p);
      i = static_cast<I>(k);
      if (i == nz) break;
      const mmio_detail::IntRead got = mmio_detail::scan_entry(
          in, field, sink.row(k), sink.col(k), sink.re(k), sink.im(k), text);
      if (got != mmio_detail::IntRead::kStored) {
        *out_of_range = got == mmio_detail::IntRead::kOutOfRange;
        return i;
      }
      ++i;
    }
  } catch (const std::bad_alloc &) {
  }
  return i;
}


// A seekable stream is read in large blocks of our own and repositioned
// afterwards, a pipe in blocks it gives up only as far as they are parsed,
// and any other stream (or when the block cannot be allocated) through its
// own buffer. Into zero-filled arrays, a regular file's entries
// are read by several threads as far as they can take them. Returns how
// many entries were read; *out_of_range as scan_entries sets it.
template <class I>
I read_entries(FILE *f, I nz, char field, I *rows, I *cols, double *val, bool *out_of_range,
               bool zero_filled = false) {
  *out_of_range = false;
  const EntrySink<I> sink(field, rows, cols, val);
  off_t start = ftello(f);
  I done = 0;  // entries read by threads; the rest follows them
  const auto read_rest = [&](auto &in) {
    return done + scan_entries(in, nz - done, sink.from(static_cast<size_t>(done)), out_of_range);
  };
  if (start >= 0) {
    if (zero_filled) {
      off_t resume;
      done = mmio_detail::read_threaded_run(f, start, nz, sink, &resume);
      if (done > 0) {
        if (fseeko(f, resume, SEEK_SET) != 0) return done;
        start = resume;
      }
    }
    ChunkCursor in(f, start);
    if (in.ok()) {
      const I read = read_rest(in);
      in.finish();
      return read;
    }
  }
#if defined(__linux__) && defined(__GLIBC__)
  else {
    mmio_detail::PipeCursor in(f);
    if (in.ok()) {
      const I read = scan_entries(in, nz, sink, out_of_range);
      in.finish();
      return read;
    }
  }
#endif
  StreamCursor in(f);
  return read_rest(in);
}

// The result code of a read of nz entries that read `read` of them.
int entries_code(std::int64_t read, std::int64_t nz, bool out_of_range) {
  if (read == nz) return 0;
  return out_of_range ? MMIO_OUT_OF_RANGE : MMIO_SHORT_INPUT;
}

// The error record of the whole-file calls, left by each failure: these
// set it and return code.
int banner_failed(int code, FILE *f, const char *fname) {
  const int e = read_errno(f);
  if (e != 0)
    return set_error(code, e, MM_PART_BANNER, 0, fname, "read error in the banner: %s",
                     std::strerror(e));
  return set_error(code, 0, MM_PART_BANNER, 0, fname, "the banner cannot be decoded");
}

int size_failed(int code, FILE *f, const char *fname) {
  const int e = read_errno(f);
  if (code == MMIO_OUT_OF_RANGE)
    return set_error(code, 0, MM_PART_SIZE, 0, fname, "the size line holds a number out of range");
  if (e != 0)
    return set_error(code, e, MM_PART_SIZE, 0, fname, "read error in the size line: %s",
                     std::strerror(e));
  return set_error(code, 0, MM_PART_SIZE, 0, fname, "the size line cannot be read");
}

// Where entry read + 1 of nz failed (code nonzero), else a clear record.
int entries_failed(int code, FILE *f, const char *fname, std::int64_t read, std::int64_t nz) {
  if (code == 0) return clear_error();
  const long long entry = static_cast<long long>(read) + 1;
  const int e = read_errno(f);
  if (code == MMIO_OUT_OF_RANGE)
    return set_error(code, 0, MM_PART_ENTRY, entry, fname, "entry %lld: an index is out of range",
                     entry);
  if (e != 0)
    return set_error(code, e, MM_PART_ENTRY, entry, fname, "entry %lld: read error: %s", entry,
                     std::strerror(e));
  return set_error(code, 0, MM_PART_ENTRY, entry, fname, "entry %lld of %lld cannot be read",
                   entry, static_cast<long long>(nz));
}

int rest_failed(FILE *f, const char *fname) {
  const int e = read_errno(f);
  return set_error(MMIO_SHORT_INPUT, e, MM_PART_REST, 0, fname, "read error after the entries: %s",
                   std::strerror(e));
}

// Reads the rest of a file the unit opened itself; false when that ends in
// a read error. Damage to a compressed file shows only when all of it is
// read (its check sum comes last).
bool rest_reads_cleanly(FILE *f) {
  char buf[4096];
  while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
  }
  return !std::ferror(f);
}

// Zero-filled memory for n elements, or null. A large array is filled at
// one element per few dozen bytes of input, so first touches of its fresh
// pages are a large share of a read (mmio_read_bench's rows FirstTouch and
// WholeFileReader, bench/decisions/reading.md); where the system offers it,
// the whole 2 MB pages inside the array are asked for as huge pages, which
// take one fault per 512 small ones.
template <class T>
T *zeroed(size_t n) {
  T *p = static_cast<T *>(std::calloc(n > 0 ? n : 1, sizeof(T)));
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to = (at + n * sizeof(T)) & ~(kHuge - 1);
  if (p && from < to) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
  return p;
}

// The elements of a zeroed array from `from` to n - 1, which a short read
// left unwritten, cost no memory until the caller writes them: their whole
// pages lose the huge-page advice (a huge page there would take 2 MB at the
// first write of one element, and at the first read too where the system
// maps no shared huge zero page) and are given back to the system, which
// drops any page the threaded reader touched ahead; they read as zeros.
template <class T>
void release_unwritten(T *p, size_t from, size_t n) {
#if defined(MADV_NOHUGEPAGE) && defined(__linux__) && defined(__GLIBC__)
  if (!p || from >= n) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(page_size);
  const std::uintptr_t lo = (reinterpret_cast<std::uintptr_t>(p + from) + page - 1) & ~(page - 1);
  const std::uintptr_t hi = reinterpret_cast<std::uintptr_t>(p + n) & ~(page - 1);
  if (lo >= hi) return;
  (void)madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_NOHUGEPAGE);
  (void)madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_DONTNEED);
#else
  (void)p;
  (void)from;
  (void)n;
#endif
}

// The size reader of each width.
int read_crd_size(FILE *f, int *M, int *N, int *nz) { return mm_read_mtx_crd_size(f, M, N, nz); }
int read_crd_size(FILE *f, std::int64_t *M, std::int64_t *N, std::int64_t *nz) {
  return mm_read_mtx_crd_size_64(f, M, N, nz);
}

// mm_read_mtx_crd_data and its twin.
template <class I>
int read_crd_data(FILE *f, I nz, I *rows, I *cols, double *val, const MM_typecode matcode) {
  char field = matcode[2];
  if (!is_entry_field(field)) return MMIO_BAD_TYPE;
  if (nz <= 0) return 0;
  bool out_of_range;
  const I read = read_entries(f, nz, field, rows, cols, val, &out_of_range);
  return entries_code(read, nz, out_of_range);
}

// mm_read_mtx_crd_entry and its twin.
template <class I>
int read_crd_entry(FILE *f, I *row, I *col, double *real, double *imag,
                   const MM_typecode matcode) {
  char field = matcode[2];
  if (!is_entry_field(field)) return MMIO_BAD_TYPE;
  StreamCursor in(f);
  std::string text;
  try {
    const mmio_detail::IntRead got = mmio_detail::scan_entry(in, field, row, col, real, imag, text);
    return entries_code(got == mmio_detail::IntRead::kStored, 1,
                        got == mmio_detail::IntRead::kOutOfRange);
  } catch (const std::bad_alloc &) {
    return MMIO_SHORT_INPUT;
  }
}

int read_unsymmetric(FILE *f, const char *fname, int *M_, int *N_, int *nz_,
                     double **val_, int **I_, int **J_) {
  MM_typecode code;
  if (const int banner_code = mm_read_banner(f, code); banner_code != 0) {
    std::printf("mm_read_unsymetric: Could not process Matrix Market banner ");
    std::printf(" in file [%s]\n", fname);
    banner_failed(banner_code, f, fname);
    return -1;
  }
  if (code[2] != 'R' || code[0] != 'M' || code[1] != 'C') {
    // A decoded banner always has a text form.
    char *words = mm_typecode_to_str(code);
    std::fprintf(stderr, "Sorry, this application does not support ");
    std::fprintf(stderr, "Market Market type: [%s]\n", words);
    set_error(MMIO_BAD_TYPE, 0, MM_PART_TYPE, 0, fname, "the type \"%s\" is not read by this call",
              words);
    std::free(words);
    return -1;
  }
  int M, N, nz;
  const int size_code = mm_read_mtx_crd_size(f, &M, &N, &nz);
  if (size_code == MMIO_OUT_OF_RANGE) {
    std::fprintf(stderr, "read_unsymmetric_sparse(): a matrix size is out of range.\n");
    size_failed(size_code, f, fname);
    return -1;
  }
  if (size_code != 0 || nz < 0) {
    std::fprintf(stderr, "read_unsymmetric_sparse(): could not parse matrix size.\n");
    size_failed(size_code != 0 ? size_code : MMIO_SHORT_INPUT, f, fname);
    return -1;
  }
  *M_ = M;
  *N_ = N;
  *nz_ = nz;

  size_t n = static_cast<size_t>(nz);
  int *rows = zeroed<int>(n);
  int *cols = zeroed<int>(n);
  double *values = zeroed<double>(n);
  bool out_of_range = false;
  int read = rows && cols && values
                 ? read_entries(f, nz, 'R', rows, cols, values, &out_of_range, true)
                 : -1;
  if (read != nz) {
    if (out_of_range)
      std::fprintf(stderr, "read_unsymmetric_sparse(): index out of range in entry %d.\n",
                   read + 1);
    else if (read >= 0)
      std::fprintf(stderr, "read_unsymmetric_sparse(): could not read entry %d of %d.\n",
                   read + 1, nz);
    if (read < 0)
      set_error(MMIO_NO_MEMORY, ENOMEM, MM_PART_MATRIX, 0, fname, "no memory for %d entries", nz);
    else
      entries_failed(entries_code(read, nz, out_of_range), f, fname, read, nz);
    std::free(rows);
    std::free(cols);
    std::free(values);
    return -1;
  }
  for (size_t k = 0; k < n; ++k) {
    if (rows[k] == INT_MIN || cols[k] == INT_MIN) {
      std::fprintf(stderr, "read_unsymmetric_sparse(): index out of range in entry %zu.\n",
                   k + 1);
      set_error(MMIO_OUT_OF_RANGE, 0, MM_PART_ENTRY, static_cast<long long>(k) + 1, fname,
                "entry %zu: an index lies beyond the range of int", k + 1);
      read = -1;
      break;
    }
    --rows[k];
    --cols[k];
  }
  if (read == nz && !rest_reads_cleanly(f)) {
    std::fprintf(stderr, "read_unsymmetric_sparse(): read error after the entries.\n");
    rest_failed(f, fname);
    read = -1;
  }
  if (read != nz) {
    std::free(rows);
    std::free(cols);
    std::free(values);
    return -1;
  }
  *I_ = rows;
  *J_ = cols;
  *val_ = values;
  return clear_error();
}

}  // namespace

namespace mmio_detail {

template <class I>
int read_crd_stream(FILE *f, const char *fname, I *M, I *N, I *nz, I **rows_out, I **cols_out,
                    double **val, MM_typecode matcode) {
  int code = mm_read_banner(f, matcode);
  if (code != 0) return banner_failed(code, f, fname);
  char field = matcode[2];
  if (!mm_is_valid(matcode) || matcode[1] != 'C' || !is_entry_field(field)) {
    char *words = mm_typecode_to_str(matcode);
    set_error(MMIO_BAD_TYPE, 0, MM_PART_TYPE, 0, fname, "the type \"%s\" is not read by this call",
              words ? words : "?");
    std::free(words);
    return MMIO_BAD_TYPE;
  }
  code = read_crd_size(f, M, N, nz);
  if (code != 0) return size_failed(code, f, fname);
  if (*nz < 0) return size_failed(MMIO_SHORT_INPUT, f, fname);

  size_t n = static_cast<size_t>(*nz);
  I *rows = zeroed<I>(n);
  I *cols = zeroed<I>(n);
  double *values = field == 'P' ? nullptr : zeroed<double>(field == 'C' ? 2 * n : n);
  if (!rows || !cols || (field != 'P' && !values)) {
    std::free(rows);
    std::free(cols);
    std::free(values);
    return set_error(MMIO_SHORT_INPUT, ENOMEM, MM_PART_MATRIX, 0, fname,
                     "no memory for %lld entries", static_cast<long long>(*nz));
  }
  *rows_out = rows;
  *cols_out = cols;
  *val = values;
  bool out_of_range;
  const I read = read_entries(f, *nz, field, rows, cols, values, &out_of_range, true);
  if (read < *nz) {
    // The entry that failed may hold numbers it stored.
    const size_t kept = static_cast<size_t>(read) + 1;
    EntrySink<I>(field, rows, cols, values).for_each_array([&](auto *a, size_t per) {
      release_unwritten(a, per * kept, per * n);
    });
  }
  return entries_failed(entries_code(read, *nz, out_of_range), f, fname, read, *nz);
}

template <class I>
int read_crd_file(const char *fname, I *M, I *N, I *nz, I **rows, I **cols, double **val,
                  MM_typecode matcode) {
  *rows = *cols = nullptr;
  *val = nullptr;
  bool is_stdin = std::strcmp(fname, "stdin") == 0;
  std::unique_ptr<char[]> buffer;  // outlives f
  if (is_stdin) mmio_detail::widen_stdin_buffer();
  FILE *f = is_stdin ? stdin : mmio_detail::open_input(fname, true, &buffer);
  if (!f) {
    const int e = errno;
    return set_error(MMIO_OPEN_FAILED, e, MM_PART_OPEN, 0, fname, "cannot be opened: %s",
                     std::strerror(e));
  }
  int code = read_crd_stream(f, fname, M, N, nz, rows, cols, val, matcode);
  if (code == 0 && !is_stdin && !rest_reads_cleanly(f)) code = rest_failed(f, fname);
  if (!is_stdin) std::fclose(f);
  return code;
}

template int read_crd_stream(FILE *, const char *, int *, int *, int *, int **, int **, double **,
                             char *);
template int read_crd_stream(FILE *, const char *, std::int64_t *, std::int64_t *, std::int64_t *,
                             std::int64_t **, std::int64_t **, double **, char *);
template int read_crd_file(const char *, int *, int *, int *, int **, int **, double **, char *);
template int read_crd_file(const char *, std::int64_t *, std::int64_t *, std::int64_t *,
                           std::int64_t **, std::int64_t **, double **, char *);

}  // namespace mmio_detail

int mm_read_mtx_crd_data(FILE *f, int, int, int nz, int I[], int J[],
                         double val[], const MM_typecode matcode) {
  return read_crd_data(f, nz, I, J, val, matcode);
}

int mm_read_mtx_crd_entry(FILE *f, int *I, int *J, double *real, double *imag,
                          const MM_typecode matcode) {
  return read_crd_entry(f, I, J, real, imag, matcode);
}

int mm_read_mtx_crd(const char *fname, int *M, int *N, int *nz, int **I,
                    int **J, double **val, MM_typecode matcode) {
  return mmio_detail::read_crd_file(fname, M, N, nz, I, J, val, matcode);
}

int mm_read_unsymmetric_sparse(const char *fname, int *M_, int *N_, int *nz_,
                               double **val_, int **I_, int **J_) {
  *I_ = *J_ = nullptr;
  *val_ = nullptr;
  std::unique_ptr<char[]> buffer;  // outlives f
  FILE *f = mmio_detail::open_input(fname, true, &buffer);
  if (!f) {
    const int e = errno;
    set_error(MMIO_OPEN_FAILED, e, MM_PART_OPEN, 0, fname, "cannot be opened: %s", std::strerror(e));
    return -1;
  }
  int code = read_unsymmetric(f, fname, M_, N_, nz_, val_, I_, J_);
  std::fclose(f);
  return code;
}

int mm_read_mtx_crd_data_64(FILE *f, int64_t, int64_t, int64_t nz, int64_t I[], int64_t J[],
                            double val[], const MM_typecode matcode) {
  return read_crd_data(f, nz, I, J, val, matcode);
}

int mm_read_mtx_crd_entry_64(FILE *f, int64_t *I, int64_t *J, double *real, double *imag,
                             const MM_typecode matcode) {
  return read_crd_entry(f, I, J, real, imag, matcode);
}

int mm_read_mtx_crd_64(const char *fname, int64_t *M, int64_t *N, int64_t *nz, int64_t **I,
                       int64_t **J, double **val, MM_typecode matcode) {
  return mmio_detail::read_crd_file(fname, M, N, nz, I, J, val, matcode);
}

template <class T>
T *mmio_detail::zeroed_array(size_t n) {
  return zeroed<T>(n);
}
template int *mmio_detail::zeroed_array(size_t);
template std::int64_t *mmio_detail::zeroed_array(size_t);
template double *mmio_detail::zeroed_array(size_t);

template <class I>
I mmio_detail::read_whole_entries(FILE *f, I nz, char field, I *rows, I *cols, double *val,
                                  bool *out_of_range) {
  return read_entries(f, nz, field, rows, cols, val, out_of_range, true);
}
template int mmio_detail::read_whole_entries(FILE *, int, char, int *, int *, double *, bool *);
template std::int64_t mmio_detail::read_whole_entries(FILE *, std::int64_t, char, std::int64_t *,
                                                      std::int64_t *, double *, bool *);
