// Size lines of coordinate and array files.
#include <mmio/mmio.h>

#include "scan.h"

namespace {

using mmio_detail::CountingCursor;
using mmio_detail::LineCursor;
using mmio_detail::StreamCursor;

using mmio_detail::IntRead;

// Reads "%d" into each of the n outputs in turn; stops at the first that
// cannot be stored, keeping those stored before it, and tells how that one
// ended.
template <class Cursor>
IntRead scan_ints(Cursor &in, int *const *out, int n) {
  for (int k = 0; k < n; ++k)
    if (IntRead got = mmio_detail::scan_int(in, out[k]); got != IntRead::kStored) return got;
  return IntRead::kStored;
}

// Skips comment lines, then takes the n numbers from the first other line.
// A line that does not hold them is dropped and the numbers are read from
// the stream that follows, read after read, until one read yields them all.
// A read that ends the input, or that fails without consuming anything (so
// that repeating it would fail forever), ends the search; so does a number
// outside the range of int (MMIO_OUT_OF_RANGE), wherever it stands.
int read_size_line(FILE *f, int *const *out, int n) {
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

}  // namespace

int mm_read_mtx_crd_size(FILE *f, int *M, int *N, int *nz) {
  int *const out[] = {M, N, nz};
  return read_size_line(f, out, 3);
}

int mm_read_mtx_array_size(FILE *f, int *M, int *N) {
  int *const out[] = {M, N};
  return read_size_line(f, out, 2);
}

int mm_write_mtx_crd_size(FILE *f, int M, int N, int nz) {
  return std::fprintf(f, "%d %d %d\n", M, N, nz) < 0 ? MMIO_WRITE_FAILED : 0;
}

int mm_write_mtx_array_size(FILE *f, int M, int N) {
  return std::fprintf(f, "%d %d\n", M, N) < 0 ? MMIO_WRITE_FAILED : 0;
}
