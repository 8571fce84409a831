// The strict line reader of the whole-matrix read, and the text of a file
// it reads from memory.
#include "lines.h"

#include <mmio/mmio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "source.h"
#include "banner.h"
#include "cursors.h"
#include "scan.h"
#include "threads.h"

namespace mmio_detail {
namespace {

// Texts from this size on are parsed on several threads.
constexpr size_t kThreadedBytes = size_t{1} << 20;
// Of a stream that does not begin with a banner, this much is read.
constexpr size_t kHeadBytes = size_t{1} << 20;
// The pieces a regular file is read in, by whichever thread is free.
constexpr size_t kReadPieceBytes = size_t{8} << 20;

using Token = std::pair<const char *, const char *>;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A comment or blank line.
bool skipped(const char *b, const char *e) {
  while (b < e && blank(*b)) ++b;
  return b == e || *b == '%';
}

// Splits [b, e) at blanks into at most cap tokens; returns how many the
// line holds, cap + 1 when it holds more.
int tokens(const char *b, const char *e, Token *out, int cap) {
  int count = 0;
  for (;;) {
    while (b < e && blank(*b)) ++b;
    if (b == e) return count;
    const char *t = b;
    while (b < e && !blank(*b)) ++b;
    if (count == cap) return cap + 1;
    out[count++] = {t, b};
  }
}

// A token for a message: at most 40 characters, control characters (a NUL
// would end the record's text) as '?'.
std::string quoted(Token t) {
  std::string s(t.first, std::min<size_t>(t.second - t.first, 40));
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return "'" + s + (t.second - t.first > 40 ? "...'" : "'");
}

enum class Number { kOk, kBad, kOutOfRange };

// The whole token as an integer of type I ("%d"; unsigned: no '-'). The
// in-place form needs a character after the number inside the text; at
// the text's end, and for what it leaves, the character-wise form decides.
template <class I>
Number whole_integer(Token t, const char *end, bool is_unsigned, I *v) {
  if (is_unsigned && *t.first == '-') return Number::kBad;
  if (parse_int(t.first, end, v) == t.second) return Number::kOk;
  TokenCursor in(t.first, t.second);
  const IntRead r = scan_int_chars(in, v);
  if (!in.done() || r == IntRead::kNone) return Number::kBad;
  return r == IntRead::kStored ? Number::kOk : Number::kOutOfRange;
}

// The whole token as a real number ("%lg" without hexadecimal text).
bool whole_real(Token t, const char *end, double *v, std::string &scratch) {
  if (parse_double(t.first, end, v) == t.second) return true;
  if (std::find_if(t.first, t.second, [](char c) { return c == 'x' || c == 'X'; }) != t.second)
    return false;
  TokenCursor in(t.first, t.second);
  return scan_double_chars(in, v, scratch) && in.done();
}

const char *index_name(size_t bytes) { return bytes == sizeof(int) ? "int" : "int64_t"; }

// One entry line [b, e) as entry k into out by the in-place forms alone:
// false, with nothing decided, where a number is not for them or the line
// holds more than the numbers (parse_line then judges it token by token).
template <class I>
bool parse_line_fast(const char *b, const char *e, const char *end, char format, char field,
                     bool exact, I k, const LineSink<I> &out) {
  const auto skip = [e](const char *p) {
    while (p != e && blank(*p)) ++p;
    return p;
  };
  // Where a number ends: at the line's end or a blank.
  const auto ends = [e](const char *q) { return q && (q == e || blank(*q)); };
  const char *p = b;
  if (format == 'C') {
    p = parse_int(skip(p), end, &out.rows[k]);
    if (!ends(p) || *skip(b) == '-') return false;
    const char *c = skip(p);
    p = parse_int(c, end, &out.cols[k]);
    if (!ends(p) || *c == '-') return false;
  }
  if (field == 'I') {
    std::int64_t v;
    p = parse_int(skip(p), end, &v);
    if (!ends(p)) return false;
    if (exact)
      out.ival[k] = v;
    else
      out.val[k] = static_cast<double>(v);
  } else if (field != 'P') {
    const size_t per = field == 'C' ? 2 : 1;
    double *to = &out.val[per * static_cast<size_t>(k)];
    p = parse_double(skip(p), end, to);
    if (!ends(p)) return false;
    if (per == 2 && !ends(p = parse_double(skip(p), end, to + 1))) return false;
  }
  return skip(p) == e;
}

// One entry line [b, e) as entry k into out; false with *fault (line and
// entry left to the caller).
template <class I>
bool parse_line(const char *b, const char *e, const char *end, char format, char field,
                bool exact, I k, const LineSink<I> &out, std::string &scratch,
                LineFault *fault) {
  if (parse_line_fast(b, e, end, format, field, exact, k, out)) return true;
  const int indices = format == 'C' ? 2 : 0;
  const int want = indices + (field == 'C' ? 2 : field == 'P' ? 0 : 1);
  Token t[4];
  const int n = tokens(b, e, t, 4);
  if (n != want) {
    static const char *const kEntry[] = {"", "", "2 (row, column)", "3 (row, column, value)",
                                         "4 (row, column, real and imaginary part)"};
    fault->code = n < want ? MMIO_SHORT_INPUT : MMIO_BAD_LINE;
    fault->text = "holds " + std::to_string(n) + " numbers, " +
                  (format == 'C' ? std::string("an entry of this file needs ") + kEntry[want]
                                 : std::string("a value of this file needs ") +
                                       (want == 2 ? "2 (real and imaginary part)" : "1"));
    return false;
  }
  for (int x = 0; x < indices; ++x) {
    I *to = x == 0 ? &out.rows[k] : &out.cols[k];
    const Number got = whole_integer(t[x], end, true, to);
    if (got != Number::kOk) {
      fault->code = got == Number::kBad ? MMIO_BAD_LINE : MMIO_OUT_OF_RANGE;
      fault->text = "the index " + quoted(t[x]) +
                    (got == Number::kBad ? " is not an unsigned integer"
                                         : std::string(" lies beyond the range of ") +
                                               index_name(sizeof(I)));
      return false;
    }
  }
  const size_t per = field == 'C' ? 2 : 1;
  for (int x = indices; x < want; ++x) {
    bool ok;
    if (field == 'I') {
      std::int64_t v = 0;
      ok = whole_integer(t[x], end, false, &v) == Number::kOk;
      if (exact)
        out.ival[k] = v;
      else
        out.val[k] = static_cast<double>(v);
    } else {
      ok = whole_real(t[x], end, &out.val[per * static_cast<size_t>(k) + (x - indices)], scratch);
    }
    if (!ok) {
      fault->code = MMIO_BAD_LINE;
      fault->text = quoted(t[x]) + (field == 'I' ? " is not an integer of 64 bits"
                                                 : " is not a real number");
      return false;
    }
  }
  return true;
}

// Entry lines of [b, e) (whole lines) into entries from `first` on, at most
// limit of them; returns how many, or -1 at a fault or past the limit.
template <class I>
long long parse_piece(const char *b, const char *e, const char *end, char format, char field,
                      bool exact, I first, I limit, const LineSink<I> &out) {
  StrictText text(b, static_cast<size_t>(e - b));
  std::string scratch;
  LineFault fault;
  I n = 0;
  const char *lb, *le;
  while (text.next(&lb, &le)) {
    if (skipped(lb, le)) continue;
    if (n == limit || !parse_line(lb, le, end, format, field, exact, first + n, out, scratch,
                                  &fault))
      return -1;
    ++n;
  }
  return n;
}

// Entry lines in [b, e).
long long count_entries(const char *b, const char *e) {
  StrictText text(b, static_cast<size_t>(e - b));
  long long n = 0;
  const char *lb, *le;
  while (text.next(&lb, &le)) n += !skipped(lb, le);
  return n;
}

}  // namespace

bool StrictText::next(const char **b, const char **e) {
  if (p_ >= end_) return false;
  const char *nl = static_cast<const char *>(std::memchr(p_, '\n', end_ - p_));
  *b = p_;
  *e = nl ? nl : end_;
  p_ = nl ? nl + 1 : end_;
  ++line_;
  return true;
}

template <class I>
bool StrictText::size_line(int want, I v[3], LineFault *fault) {
  const char *b, *e;
  do {
    if (!next(&b, &e)) {
      *fault = {MMIO_SHORT_INPUT, MM_PART_SIZE, 0, std::max(line_, 1LL),
                "the file ends before its size line"};
      return false;
    }
  } while (skipped(b, e));
  size_line_ = line_;
  fault->line = line_;
  fault->part = MM_PART_SIZE;
  Token t[3];
  const int n = tokens(b, e, t, 3);
  if (n != want) {
    fault->code = n < want ? MMIO_SHORT_INPUT : MMIO_BAD_LINE;
    fault->text = "the size line holds " + std::to_string(n) + " numbers, " +
                  (want == 3 ? "a coordinate file needs 3 (rows, columns, entries)"
                             : "an array file needs 2 (rows, columns)");
    return false;
  }
  for (int k = 0; k < n; ++k) {
    const Number got = whole_integer(t[k], end_, true, &v[k]);
    if (got != Number::kOk) {
      fault->code = got == Number::kBad ? MMIO_BAD_LINE : MMIO_OUT_OF_RANGE;
      fault->text = "the size line's " + quoted(t[k]) +
                    (got == Number::kBad ? " is not a count (an unsigned integer)"
                                         : std::string(" lies beyond the range of ") +
                                               index_name(sizeof(I)));
      return false;
    }
  }
  body_ = p_;
  body_line_ = line_;
  return true;
}

template <class I>
I StrictText::entries(char format, char field, bool exact, I count, const LineSink<I> &out,
                      LineFault *fault) {
  const std::string what = format == 'C' ? "entries" : "values";
  const std::string announced = " announced on the size line (line " +
                                std::to_string(size_line_) + ")";
  // Several threads: the text cut at line feeds into pieces, the entry
  // lines of each counted, then each piece parsed into its place. Any
  // fault, or another count than announced, leaves the serial reading below
  // to find and name it.
  const int threads = thread_count(remaining(), kThreadedBytes);
  sparsekern::detail::last_call().threaded_entries = 0;
  if (threads > 1 && count > 0) {
    const int pieces = sparsekern::detail::pieces_for(threads, threads * 4);
    std::vector<const char *> cut(pieces + 1);
    cut[0] = p_;
    cut[pieces] = end_;
    for (int c = 1; c < pieces; ++c) {
      const char *at = p_ + remaining() / pieces * c;
      const char *nl = static_cast<const char *>(std::memchr(at, '\n', end_ - at));
      cut[c] = std::max(cut[c - 1], nl ? nl + 1 : end_);
    }
    std::vector<long long> first(pieces + 1, 0);
    sparsekern::detail::share_pieces(threads, pieces, [&](int c) {
      first[c + 1] = count_entries(cut[c], cut[c + 1]);
    });
    for (int c = 0; c < pieces; ++c) first[c + 1] += first[c];
    if (first[pieces] == static_cast<long long>(count)) {
      std::vector<char> failed(pieces, 0);
      sparsekern::detail::share_pieces(threads, pieces, [&](int c) {
        const I limit = static_cast<I>(first[c + 1] - first[c]);
        failed[c] = parse_piece(cut[c], cut[c + 1], end_, format, field, exact,
                                static_cast<I>(first[c]), limit, out) != limit;
      });
      if (std::find(failed.begin(), failed.end(), 1) == failed.end()) {
        sparsekern::detail::last_call().threaded_entries = static_cast<long>(count);
        p_ = end_;
        return count;
      }
    }
  }
  std::string scratch;
  I n = 0;
  const char *b, *e;
  while (next(&b, &e)) {
    if (skipped(b, e)) continue;
    fault->line = line_;
    if (n == count) {
      fault->code = MMIO_BAD_LINE;
      fault->part = MM_PART_REST;
      fault->entry = 0;
      fault->text = "an entry beyond the " + std::to_string(count) + announced;
      return n;
    }
    fault->part = MM_PART_ENTRY;
    fault->entry = static_cast<long long>(n) + 1;
    if (!parse_line(b, e, end_, format, field, exact, n, out, scratch, fault)) return n;
    ++n;
  }
  if (n < count)
    *fault = {MMIO_SHORT_INPUT, MM_PART_ENTRY, static_cast<long long>(n) + 1,
              std::max(line_, 1LL),
              "the file ends after " + std::to_string(n) + " of the " + std::to_string(count) +
                  " " + what + announced};
  return n;
}

long long StrictText::line_of_entry(long long k) const {
  StrictText text(body_, static_cast<size_t>(end_ - body_));
  const char *b, *e;
  while (text.next(&b, &e))
    if (!skipped(b, e) && k-- == 0) break;
  return body_line_ + text.line();
}

template bool StrictText::size_line(int, int[3], LineFault *);
template bool StrictText::size_line(int, std::int64_t[3], LineFault *);
template int StrictText::entries(char, char, bool, int, const LineSink<int> &, LineFault *);
template std::int64_t StrictText::entries(char, char, bool, std::int64_t,
                                          const LineSink<std::int64_t> &, LineFault *);

FileText::~FileText() { std::free(data_); }

// The text is read, not mapped: a mapped file that another process
// shortens during the read would end this process (SIGBUS). Its pieces are
// read by the unit's threads (each faults in the pages it fills); the
// buffer asks for huge pages, as the readers' arrays do.
int FileText::read_regular(int fd, size_t size, int *sys_errno) {
  data_ = static_cast<char *>(std::malloc(size));
  if (!data_) {
    *sys_errno = ENOMEM;
    return MMIO_NO_MEMORY;
  }
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data_);
  const std::uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1), to = (at + size) & ~(kHuge - 1);
  if (from < to) (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#endif
  const size_t piece = kReadPieceBytes;
  const int pieces = static_cast<int>((size + piece - 1) / piece);
  // Bytes each piece got; a piece that got fewer than it asked for ends the
  // text there (the file was shortened during the read).
  std::vector<size_t> got(static_cast<size_t>(pieces), 0);
  std::vector<int> failed(static_cast<size_t>(pieces), 0);
  sparsekern::detail::share_pieces(thread_count(size, kThreadedBytes), pieces, [&](int c) {
    const size_t lo = static_cast<size_t>(c) * piece, n = std::min(piece, size - lo);
    size_t &done = got[static_cast<size_t>(c)];
    while (done < n) {
      const ssize_t r = pread(fd, data_ + lo + done, n - done, static_cast<off_t>(lo + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r < 0) failed[static_cast<size_t>(c)] = errno != 0 ? errno : EIO;
        return;
      }
      done += static_cast<size_t>(r);
    }
  });
  for (int c = 0; c < pieces; ++c) {
    size_ += got[static_cast<size_t>(c)];
    if (failed[static_cast<size_t>(c)] != 0) {
      *sys_errno = failed[static_cast<size_t>(c)];
      return MMIO_SHORT_INPUT;
    }
    if (got[static_cast<size_t>(c)] < std::min(piece, size - static_cast<size_t>(c) * piece)) break;
  }
  return 0;
}

int FileText::load(const char *fname, bool banner_expected, int *sys_errno) {
  *sys_errno = 0;
  if (std::strcmp(fname, "stdin") == 0) {
    widen_stdin_buffer();
    return read_stream(stdin, banner_expected, sys_errno);
  }
  struct stat st;
  if (stat(fname, &st) != 0) {
    *sys_errno = errno;
    return MMIO_OPEN_FAILED;
  }
  if (S_ISDIR(st.st_mode)) {
    *sys_errno = EISDIR;
    return MMIO_OPEN_FAILED;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    const int fd = open(fname, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      *sys_errno = errno;
      return MMIO_OPEN_FAILED;
    }
    unsigned char magic[2] = {0, 0};
    struct stat opened;
    const bool plain = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                       pread(fd, magic, 2, 0) >= 0 && !(magic[0] == 0x1f && magic[1] == 0x8b);
    const int code = plain ? read_regular(fd, static_cast<size_t>(opened.st_size), sys_errno) : -1;
    close(fd);
    if (code >= 0) return code;
  }
  // Compressed files, pipes and devices (opened once: a pipe's writer may
  // be gone after the first open) through the unit's own opening, which
  // recognises gzip data.
  std::unique_ptr<char[]> buffer;
  FILE *f = open_input(fname, true, &buffer);
  if (!f) {
    *sys_errno = errno;
    return MMIO_OPEN_FAILED;
  }
  const int code = read_stream(f, banner_expected, sys_errno);
  std::fclose(f);
  return code;
}

int FileText::read_stream(FILE *f, bool banner_expected, int *sys_errno) {
  size_t capacity = kHeadBytes;
  data_ = static_cast<char *>(std::malloc(capacity));
  if (!data_) return MMIO_NO_MEMORY;
  for (;;) {
    size_ += std::fread(data_ + size_, 1, capacity - size_, f);
    if (size_ < capacity) break;
    const size_t keyword = sizeof kBannerKeyword - 1;
    if (banner_expected && size_ == kHeadBytes &&
        std::memcmp(data_, kBannerKeyword, keyword) != 0)
      return 0;  // not a Matrix Market text: its head is enough to say so
    char *grown = capacity <= SIZE_MAX / 2
                      ? static_cast<char *>(std::realloc(data_, capacity * 2))
                      : nullptr;
    if (!grown) {
      *sys_errno = ENOMEM;
      return MMIO_NO_MEMORY;
    }
    data_ = grown;
    capacity *= 2;
  }
  if (std::ferror(f)) {
    *sys_errno = errno != 0 ? errno : EIO;
    return MMIO_SHORT_INPUT;
  }
  return 0;
}

}  // namespace mmio_detail
