// Size lines of coordinate and array files, for both index widths.
#include <mmio/mmio.h>

#include <cstdint>

#include "cursors.h"
#include "index_width.h"
#include "scan.h"

namespace {

using mmio_detail::CountingCursor;
using mmio_detail::LineCursor;
using mmio_detail::StreamCursor;

using mmio_detail::IntRead;

// Reads "%d" into each of the n outputs in turn; stops at the first that
// cannot be stored, keeping those stored before it, and tells how that one
// ended.
template <class Cursor, class I>
IntRead scan_ints(Cursor &in, I *const *out, int n) {
  for (int k = 0; k < n; ++k)
    if (IntRead got = mmio_detail::scan_int(in, out[k]); got != IntRead::kStored) return got;
  return IntRead::kStored;
}

// Skips comment lines, then takes the n numbers from the first other line.
// A line that does not hold them is dropped and the numbers are read from
// the stream that follows, read after read, until one read yields them all.
// A read that ends the input, or that fails without consuming anything (so
// that repeating it would fail forever), ends the search; so does a number
// outside the range of I (MMIO_OUT_OF_RANGE), wherever it stands.
template <class I>
int read_size_line(FILE *f, I *const *out, int n) {
  for (int k = 0; k < n; ++k) *out[k] = 0;
  StreamCursor in(f);
  int c;
  while ((c = in.get()) == '%') mmio_detail::skip_line(in, 1, false);
  if (c == EOF) return MMIO_SHORT_INPUT;
  in.unget(c);

  LineCursor<StreamCursor> line(in);
  IntRead got = scan_ints(line, out, n);
  line.finish();
  while (got == IntRead::kNone) {
    CountingCursor<StreamCursor> rest(in);
    got = scan_ints(rest, out, n);
    if (got == IntRead::kNone && (rest.saw_eof() || rest.consumed() == 0))
      return MMIO_SHORT_INPUT;
  }
  return got == IntRead::kOutOfRange ? MMIO_OUT_OF_RANGE : 0;
}

// Sizes of either width are written as long long: for an int, the text of
// "%d".
int write_array_size(FILE *f, long long M, long long N) {
  return std::fprintf(f, "%lld %lld\n", M, N) < 0 ? MMIO_WRITE_FAILED : 0;
}

}  // namespace

int mmio_detail::write_crd_size(FILE *f, long long M, long long N, long long nz) {
  return std::fprintf(f, "%lld %lld %lld\n", M, N, nz) < 0 ? MMIO_WRITE_FAILED : 0;
}

int mm_read_mtx_crd_size(FILE *f, int *M, int *N, int *nz) {
  int *const out[] = {M, N, nz};
  return read_size_line(f, out, 3);
}

int mm_read_mtx_array_size(FILE *f, int *M, int *N) {
  int *const out[] = {M, N};
  return read_size_line(f, out, 2);
}

int mm_write_mtx_crd_size(FILE *f, int M, int N, int nz) {
  return mmio_detail::write_crd_size(f, M, N, nz);
}

int mm_write_mtx_array_size(FILE *f, int M, int N) { return write_array_size(f, M, N); }

int mm_read_mtx_crd_size_64(FILE *f, int64_t *M, int64_t *N, int64_t *nz) {
  int64_t *const out[] = {M, N, nz};
  return read_size_line(f, out, 3);
}

int mm_read_mtx_array_size_64(FILE *f, int64_t *M, int64_t *N) {
  int64_t *const out[] = {M, N};
  return read_size_line(f, out, 2);
}

int mm_write_mtx_crd_size_64(FILE *f, int64_t M, int64_t N, int64_t nz) {
  return mmio_detail::write_crd_size(f, M, N, nz);
}

int mm_write_mtx_array_size_64(FILE *f, int64_t M, int64_t N) {
  return write_array_size(f, M, N);
}
