// The whole-file writer: entries formatted in blocks, by several threads for
// large files, and written in array order.
#include <mmio/mmio.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include <fast_float/fast_float.h>

#include "banner.h"
#include "error.h"
#include "format.h"
#include "index_width.h"
#include "replace.h"
#include "scan.h"
#include "threads.h"

namespace {

// Entries per block one thread formats at a time, and the entry count from
// which more than one thread is used (measured by the writer benchmark).
constexpr size_t kBlock = 16384;
constexpr size_t kThreadedEntries = 32768;
constexpr int kMaxThreads = 64;
// The longest line of indices of type I: two indices of at most
// digits10 + 2 characters (the sign, and a leading digit digits10 does not
// count), two values of at most 24 characters, blanks and the line feed.
template <class I>
constexpr size_t kLineChars = 2 * (std::numeric_limits<I>::digits10 + 2) + 2 * 24 + 4;

bool same_bits(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// Appends a blank and v as "%20.16g" writes it where that text reads back
// to v, and otherwise as "%20.17g" (which always does). NaN keeps the short
// form: no text carries its payload.
char *put_value(char *p, double v) {
  char text[48];
  char *end = mmio_detail::exact_g(text, v);
  if (!end) {
    std::to_chars_result r = std::to_chars(text, text + sizeof text, v,
                                           std::chars_format::general, 16);
    double back;
    if (!std::isnan(v) &&
        (fast_float::from_chars(text, r.ptr, back).ptr != r.ptr || !same_bits(back, v)))
      r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 17);
    end = r.ptr;
  }
  size_t n = static_cast<size_t>(end - text);
  *p++ = ' ';
  if (n < 20) {
    std::memset(p, ' ', 20 - n);
    p += 20 - n;
  }
  std::memcpy(p, text, n);
  return p + n;
}

// Formats entries [first, last) into out; returns the end of the text.
template <class I>
char *format_entries(char *out, size_t first, size_t last, char field, const I rows[],
                     const I cols[], const double val[]) {
  constexpr int kIndexChars = std::numeric_limits<I>::digits10 + 2;
  for (size_t k = first; k < last; ++k) {
    out = std::to_chars(out, out + kIndexChars, rows[k]).ptr;
    *out++ = ' ';
    out = std::to_chars(out, out + kIndexChars, cols[k]).ptr;
    if (field == 'R') {
      out = put_value(out, val[k]);
    } else if (field == 'C') {
      out = put_value(out, val[2 * k]);
      out = put_value(out, val[2 * k + 1]);
    }
    *out++ = '\n';
  }
  return out;
}

// Writes the n entries of a real, complex or pattern field; false when a
// write failed. Blocks of entries are formatted by the threads side by side
// and written in order, so the bytes do not depend on the thread count.
template <class I>
bool write_entries(FILE *f, size_t n, char field, const I rows[], const I cols[],
                   const double val[]) {
  constexpr size_t kLine = kLineChars<I>;
  int threads = mmio_detail::thread_count(n, kThreadedEntries);
  if (threads > kMaxThreads) threads = kMaxThreads;
  size_t block = n < kBlock ? n : kBlock;
  char *buffer = static_cast<char *>(std::malloc(threads * block * kLine + 1));
  if (!buffer) {
    // Without a block buffer: one line at a time.
    char line[kLine];
    bool ok = true;
    for (size_t k = 0; k < n && ok; ++k) {
      size_t len =
          static_cast<size_t>(format_entries(line, k, k + 1, field, rows, cols, val) - line);
      ok = std::fwrite(line, 1, len, f) == len;
    }
    return ok;
  }
  bool ok = true;
  char *ends[kMaxThreads];
  // The team may be smaller than asked for (a limit of the runtime): a
  // round is a block per thread of the team.
  mmio_detail::SleepingBarrier barrier;
  mmio_detail::run_threads(threads, [&](int t, int parts) {
    const size_t round = static_cast<size_t>(parts) * block;
    char *mine = buffer + t * block * kLine;
    for (size_t first = 0; first < n; first += round) {
      size_t begin = first + t * block;
      size_t end = begin + block < n ? begin + block : n;
      ends[t] = begin < n ? format_entries(mine, begin, end, field, rows, cols, val) : mine;
      // The last formatter of the round writes the team's blocks in order.
      barrier.arrive_and_wait(parts, [&] {
        for (int u = 0; u < parts && ok; ++u) {
          char *from = buffer + u * block * kLine;
          size_t len = static_cast<size_t>(ends[u] - from);
          ok = std::fwrite(from, 1, len, f) == len;
        }
      });
    }
  });
  std::free(buffer);
  return ok;
}

// mm_write_mtx_crd and its twin.
template <class I>
int write_crd_file(const char *fname, I M, I N, I nz, const I rows[], const I cols[],
                   const double val[], const MM_typecode matcode) {
  using mmio_detail::set_error;
  char *words = mm_typecode_to_str(matcode);
  if (!words)
    return set_error(MMIO_BAD_TYPE, 0, MM_PART_TYPE, 0, fname, "the type code has no text form");
  bool is_stdout = std::strcmp(fname, "stdout") == 0;
  std::optional<mmio_detail::ReplacingFile> file;
  if (!is_stdout) file.emplace(fname);
  FILE *f = is_stdout ? stdout : file->stream();
  if (!f) {
    std::free(words);
    const int e = file->error();
    return set_error(MMIO_WRITE_FAILED, e, MM_PART_OPEN, 0, fname, "cannot be created: %s",
                     std::strerror(e));
  }

  bool ok = std::fprintf(f, "%s ", mmio_detail::kBannerKeyword) >= 0;
  ok &= std::fprintf(f, "%s\n", words) >= 0;
  std::free(words);
  ok &= mmio_detail::write_crd_size(f, M, N, nz) == 0;
  char field = matcode[2];
  bool known = field == 'P' || field == 'R' || field == 'C';
  if (known && nz > 0) ok &= write_entries(f, static_cast<size_t>(nz), field, rows, cols, val);
  int error = ok ? 0 : errno;  // the cause of the first failed write, as it stands
  // A file that was not written in full is not committed: its old
  // contents stay (or, written in place, what was written).
  if (is_stdout) {
    ok &= std::fflush(f) == 0;
    if (!ok && error == 0) error = errno;
  } else if (ok) {
    ok = file->commit();
    if (!ok) error = file->error();
  }
  if (!known)
    return set_error(MMIO_BAD_TYPE, 0, MM_PART_TYPE, 0, fname,
                     "entries of the field \"%c\" are not written", field);
  if (ok) return mmio_detail::clear_error();
  return set_error(MMIO_WRITE_FAILED, error, MM_PART_WRITE, 0, fname, "write failed: %s",
                   error != 0 ? std::strerror(error) : "cause unknown");
}

}  // namespace

int mm_write_mtx_crd(const char *fname, int M, int N, int nz, const int I[],
                     const int J[], const double val[],
                     const MM_typecode matcode) {
  return write_crd_file(fname, M, N, nz, I, J, val, matcode);
}

int mm_write_mtx_crd_64(const char *fname, int64_t M, int64_t N, int64_t nz, const int64_t I[],
                        const int64_t J[], const double val[], const MM_typecode matcode) {
  return write_crd_file(fname, M, N, nz, I, J, val, matcode);
}
