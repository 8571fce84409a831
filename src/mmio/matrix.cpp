// Whole matrices with options: mm_read_matrix, mm_read_matrix_memory, their
// _64 twins and the mm_free_matrix calls, one template over the index type.
// The entries of coordinate files are read by the whole-file reader of
// entries.cpp, or line by line from memory by the strict reader of
// lines.cpp; this file adds the rules a matrix obeys (indices inside the
// size line, nothing after the entries, the symmetry) and the expansion.
#include <mmio/mmio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "cursors.h"
#include "entries.h"
#include "error.h"
#include "lines.h"
#include "scan.h"
#include "source.h"

namespace {

using mmio_detail::read_errno;
using mmio_detail::set_error;

// The file of one read, opened as mm_read_mtx_crd opens it, or standard
// input, which stays open.
class Input {
 public:
  explicit Input(const char *fname) : is_stdin_(std::strcmp(fname, "stdin") == 0) {
    if (is_stdin_) mmio_detail::widen_stdin_buffer();
    f_ = is_stdin_ ? stdin : mmio_detail::open_input(fname, true, &buffer_);
  }
  ~Input() {
    if (f_ && !is_stdin_) std::fclose(f_);
  }
  Input(const Input &) = delete;
  Input &operator=(const Input &) = delete;
  FILE *get() const { return f_; }
  bool is_stdin() const { return is_stdin_; }

 private:
  bool is_stdin_;
  std::unique_ptr<char[]> buffer_;  // outlives f_
  FILE *f_ = nullptr;
};

// The four words of a type code, for messages.
std::string words_of(const MM_typecode type) {
  char *words = mm_typecode_to_str(type);
  std::string text = words ? words : "?";
  std::free(words);
  return text;
}

enum class Rest { kClean, kText, kReadError };

// Reads what follows the entries: with only_errors, to its end, looking
// for a read error only; otherwise up to the first character that is not
// white space (kText).
Rest read_rest(FILE *f, bool only_errors, int *sys_errno) {
  char buf[4096];
  for (;;) {
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    if (!only_errors)
      for (size_t k = 0; k < n; ++k)
        if (!mmio_detail::is_space(static_cast<unsigned char>(buf[k]))) return Rest::kText;
    if (n < sizeof buf) break;
  }
  *sys_errno = read_errno(f);
  return *sys_errno != 0 ? Rest::kReadError : Rest::kClean;
}

// The size line through the reader of the index width.
int read_crd_size(FILE *f, int *M, int *N, int *nz) { return mm_read_mtx_crd_size(f, M, N, nz); }
int read_crd_size(FILE *f, std::int64_t *M, std::int64_t *N, std::int64_t *nz) {
  return mm_read_mtx_crd_size_64(f, M, N, nz);
}
int read_array_size(FILE *f, int *M, int *N) { return mm_read_mtx_array_size(f, M, N); }
int read_array_size(FILE *f, std::int64_t *M, std::int64_t *N) {
  return mm_read_mtx_array_size_64(f, M, N);
}

// a * b, or -1 where it exceeds long long (a, b >= 0).
long long product(long long a, long long b) {
  long long p;
  return __builtin_mul_overflow(a, b, &p) ? -1 : p;
}

// n (n + 1) / 2, or -1 where it exceeds long long (n >= -1).
long long triangle(long long n) {
  return n % 2 == 0 ? product(n / 2, n + 1) : product(n, (n + 1) / 2);
}

template <class T>
bool grow(T **p, size_t n) {
  if (!*p) return true;
  T *q = static_cast<T *>(std::realloc(*p, (n > 0 ? n : 1) * sizeof(T)));
  if (!q) return false;
  *p = q;
  return true;
}

// One read of one file (or text in memory) into a matrix record whose
// index type is Index (int for mm_matrix, std::int64_t for mm_matrix_64).
template <class Matrix>
class MatrixReader {
  using Index = std::remove_reference_t<decltype(*Matrix::I)>;
  using Unsigned = std::make_unsigned_t<Index>;
  static constexpr const char *kIndexName = sizeof(Index) == sizeof(int) ? "int" : "int64_t";

 public:
  MatrixReader(const char *fname, const mm_read_options &opt, Matrix *out)
      : name_(fname), opt_(opt), out_(out) {}

  // The text to read instead of the named file.
  void set_memory(const void *data, size_t size) {
    memory_ = static_cast<const char *>(data);
    memory_size_ = size;
  }

  int read() {
    if (opt_.strict_lines) {
      mmio_detail::FileText file;
      if (!memory_) {
        int e = 0;
        const int code = file.load(name_, opt_.given_type[0] == 0, &e);
        if (code == MMIO_OPEN_FAILED)
          return fail(code, e, MM_PART_OPEN, 0, "cannot be opened: %s", std::strerror(e));
        if (code == MMIO_NO_MEMORY) return no_memory(0);
        if (code != 0)
          return fail(code, e, MM_PART_ENTRY, 0, "read error: %s", std::strerror(e));
      }
      return memory_ ? read_text(memory_, memory_size_) : read_text(file.data(), file.size());
    }
    if (memory_) {
      // fmemopen takes no empty buffer; an empty text reads as one blank.
      static const char kBlank[] = " ";
      const bool empty = memory_size_ == 0;
      FILE *f = fmemopen(const_cast<char *>(empty ? kBlank : memory_), empty ? 1 : memory_size_,
                         "r");
      if (!f) return no_memory(0);
      const int code = read_stream(f, false);
      std::fclose(f);
      return code;
    }
    Input in(name_);
    if (!in.get()) {
      const int e = errno;
      return fail(MMIO_OPEN_FAILED, e, MM_PART_OPEN, 0, "cannot be opened: %s", std::strerror(e));
    }
    return read_stream(in.get(), in.is_stdin());
  }

 private:
  // The loose read of a stream: numbers across lines, as the entry readers take them.
  int read_stream(FILE *f, bool is_stdin) {
    f_ = f;
    int code = 0;
    if (opt_.given_type[0] != 0)
      std::memcpy(out_->type, opt_.given_type, sizeof(MM_typecode));
    else
      code = mm_read_banner(f_, out_->type);
    if (code != 0) {
      const int e = read_errno(f_);
      if (e != 0) return fail(code, e, MM_PART_BANNER, 0, "read error in the banner: %s",
                              std::strerror(e));
      return fail(code, 0, MM_PART_BANNER, 0, "%s",
                  code == MMIO_NO_BANNER    ? "the first line is not a Matrix Market banner"
                  : code == MMIO_BAD_TYPE ? "the banner names an unknown kind of matrix"
                                          : "the banner line holds fewer than five words");
    }
    if ((code = take_type()) != 0) return code;
    if (field_ == 'I' && opt_.integer_values)
      return fail(MMIO_BAD_TYPE, 0, MM_PART_TYPE, 0, "exact integer values need strict lines");
    if ((code = read_sizes()) != 0 || opt_.sizes_only) return code != 0 ? code : succeed();
    code = format_ == 'C' ? read_coordinate() : read_array();
    if (code != 0) return code;
    if (!opt_.ignore_rest || !is_stdin) {
      int e = 0;
      const Rest rest = read_rest(f_, opt_.ignore_rest, &e);
      if (rest == Rest::kText)
        return fail(MMIO_SHORT_INPUT, 0, MM_PART_REST, 0,
                    "text after the %lld entries the size line announces",
                    static_cast<long long>(out_->stored));
      if (rest == Rest::kReadError)
        return fail(MMIO_SHORT_INPUT, e, MM_PART_REST, 0, "read error after the entries: %s",
                    std::strerror(e));
    }
    return finish();
  }

  // The strict read of a text in memory, line by line.
  int read_text(const char *data, size_t size) {
    mmio_detail::StrictText text(data, size);
    lines_ = &text;
    if (opt_.given_type[0] != 0) {
      std::memcpy(out_->type, opt_.given_type, sizeof(MM_typecode));
    } else {
      const char *b = data, *e = data;
      text.next(&b, &e);
      std::string banner(b, e);
      banner += '\n';
      FILE *f = fmemopen(banner.data(), banner.size(), "r");
      if (!f) return no_memory(0);
      const int code = mm_read_banner(f, out_->type);
      std::fclose(f);
      if (code != 0)
        return fail_at(1, code, MM_PART_BANNER, 0, "%s",
                       code == MMIO_NO_BANNER
                           ? "the file does not begin with a %%MatrixMarket banner"
                       : code == MMIO_BAD_TYPE ? "the banner names an unknown kind of matrix"
                                               : "the banner line holds fewer than five words");
    }
    int code = take_type();
    if (code != 0) {
      mmio_detail::set_error_line(opt_.given_type[0] != 0 ? 0 : 1);
      return code;
    }
    Index v[3] = {0, 0, 0};
    mmio_detail::LineFault fault;
    if (!text.size_line(format_ == 'C' ? 3 : 2, v, &fault)) return fail_line(fault);
    size_line_ = text.line();
    if ((code = take_sizes(v[0], v[1], v[2])) != 0 || opt_.sizes_only)
      return code != 0 ? code : succeed();
    // Every entry line takes two characters or more (a number, a line
    // feed): a count the text cannot hold is not allocated in full.
    const Index most = static_cast<Index>(
        std::min<unsigned long long>(static_cast<unsigned long long>(out_->stored),
                                     text.remaining() / 2 + 1));
    const bool exact = field_ == 'I' && opt_.integer_values;
    if (format_ == 'C') {
      if ((code = allocate_coordinate(most, exact)) != 0) return code;
    } else {
      const size_t n = per_ * static_cast<size_t>(most);
      if (exact)
        out_->ival = static_cast<std::int64_t *>(std::malloc((n > 0 ? n : 1) * sizeof(std::int64_t)));
      else
        out_->val = static_cast<double *>(std::malloc((n > 0 ? n : 1) * sizeof(double)));
      if (!out_->val && !out_->ival) return no_memory(out_->stored);
    }
    const mmio_detail::LineSink<Index> sink{out_->I, out_->J, out_->val, out_->ival};
    const Index read = text.entries(format_, field_, exact, out_->stored, sink, &fault);
    if (format_ == 'C' && (code = judge_indices(read)) != 0) return code;
    if (fault.code != 0) return fail_line(fault);
    return finish();
  }

  // The type decoded: admissible and wanted.
  int take_type() {
    format_ = out_->type[1];
    field_ = out_->type[2];
    symmetry_ = out_->type[3];
    if (!mm_is_valid(out_->type))
      return fail(MMIO_BAD_TYPE, 0, MM_PART_TYPE, 0, "the type \"%s\" is not admissible",
                  words_of(out_->type).c_str());
    if (field_ == 'C' && opt_.refuse_complex)
      return fail(MMIO_BAD_TYPE, 0, MM_PART_TYPE, 0, "complex values were refused");
    expand_ = !opt_.stored_only && symmetry_ != 'G';
    per_ = field_ == 'C' ? 2 : 1;
    return 0;
  }

  int finish() {
    const int code = format_ == 'C' ? finish_coordinate() : finish_array();
    return code != 0 ? code : succeed();
  }

  int succeed() { return mmio_detail::clear_error(); }

  template <class... Args>
  int fail(int code, int sys_errno, int part, long long entry, const char *format,
           Args... args) {
    std::free(out_->I);
    std::free(out_->J);
    std::free(out_->val);
    std::free(out_->ival);
    out_->I = out_->J = nullptr;
    out_->val = nullptr;
    out_->ival = nullptr;
    out_->nz = 0;
    if constexpr (sizeof...(Args) == 0)
      return set_error(code, sys_errno, part, entry, name_, "%s", format);
    else
      return set_error(code, sys_errno, part, entry, name_, format, args...);
  }

  // A failure of the strict read at a line: "line L: " and the cause.
  template <class... Args>
  int fail_at(long long line, int code, int part, long long entry, const char *format,
              Args... args) {
    const std::string at = std::string("line %lld: ") + format;
    fail(code, 0, part, entry, at.c_str(), line, args...);
    mmio_detail::set_error_line(line);
    return code;
  }

  int fail_line(const mmio_detail::LineFault &f) {
    return fail_at(f.line, f.code, f.part, f.entry, "%s", f.text.c_str());
  }

  // A fault of the size line's numbers, at that line in a strict read.
  template <class... Args>
  int fail_size(int code, const char *format, Args... args) {
    if (lines_) return fail_at(size_line_, code, MM_PART_SIZE, 0, format, args...);
    return fail(code, 0, MM_PART_SIZE, 0, format, args...);
  }

  int no_memory(long long count) {
    return fail(MMIO_NO_MEMORY, ENOMEM, MM_PART_MATRIX, 0, "no memory for %lld entries", count);
  }

  int read_sizes() {
    Index M = 0, N = 0, nz = 0;
    const int code = format_ == 'C' ? read_crd_size(f_, &M, &N, &nz) : read_array_size(f_, &M, &N);
    if (code != 0) {
      const int e = read_errno(f_);
      if (code == MMIO_OUT_OF_RANGE)
        return fail(code, 0, MM_PART_SIZE, 0,
                    "the size line holds a number beyond the range of %s", kIndexName);
      if (e != 0)
        return fail(code, e, MM_PART_SIZE, 0, "read error in the size line: %s", std::strerror(e));
      return fail(code, 0, MM_PART_SIZE, 0, "the size line cannot be read");
    }
    return take_sizes(M, N, nz);
  }

  // The size line's numbers judged: signs, the square a symmetry needs,
  // an array's value count (unless only the sizes are asked for).
  int take_sizes(Index M, Index N, Index nz) {
    out_->M = M;
    out_->N = N;
    if (M < 0 || N < 0 || nz < 0) {
      out_->stored = nz;
      return fail(MMIO_SHORT_INPUT, 0, MM_PART_SIZE, 0, "negative size in the size line");
    }
    long long stored = nz;
    if (format_ == 'A') {
      if (symmetry_ != 'G' && M != N)
        return fail_size(MMIO_BAD_SYMMETRY,
                         lines_ ? "a %s array of %lld x %lld must be square"
                                : "a %s array of %lld x %lld: a square matrix is needed",
                         words_of(out_->type).c_str(), static_cast<long long>(M),
                         static_cast<long long>(N));
      // The values must be counted by Index and their doubles addressed by
      // size_t (-1: not even long long counts them).
      const long long n = N;
      stored = symmetry_ == 'G' ? product(n, M) : symmetry_ == 'K' ? triangle(n - 1) : triangle(n);
      const long long whole = expand_ ? product(n, M) : stored;
      const long long most = std::min<unsigned long long>(
          std::numeric_limits<Index>::max(), SIZE_MAX / (per_ * sizeof(double)));
      if (opt_.sizes_only && (stored < 0 || stored > most)) stored = 0;
      else if (opt_.sizes_only) {
      } else if (whole < 0)
        return fail_size(MMIO_OUT_OF_RANGE,
                         "a %lld x %lld array holds more values than a long long counts",
                         static_cast<long long>(M), static_cast<long long>(N));
      else if (whole > most)
        return fail_size(MMIO_OUT_OF_RANGE, "%lld values, more than %s", whole,
                         sizeof(Index) == sizeof(int) ? "an int counts" : "memory can address");
    } else if (expand_ && M != N) {
      return fail_size(MMIO_BAD_SYMMETRY,
                       lines_ ? "a %s matrix of %lld x %lld must be square"
                              : "a %s matrix of %lld x %lld: a square matrix is needed",
                       words_of(out_->type).c_str(), static_cast<long long>(M),
                       static_cast<long long>(N));
    }
    out_->stored = static_cast<Index>(stored);
    return 0;
  }

  // Index and value arrays for n entries.
  int allocate_coordinate(Index nz, bool exact) {
    const size_t n = static_cast<size_t>(nz);
    out_->I = mmio_detail::zeroed_array<Index>(n);
    out_->J = mmio_detail::zeroed_array<Index>(n);
    if (exact)
      out_->ival = mmio_detail::zeroed_array<std::int64_t>(n);
    else if (field_ != 'P')
      out_->val = mmio_detail::zeroed_array<double>(per_ * n);
    if (!out_->I || !out_->J || (field_ != 'P' && !out_->val && !out_->ival))
      return no_memory(out_->stored);
    return 0;
  }

  // The entries as stored, their indices checked and based; the first
  // entry that fails, by a bad index or an unreadable text, is reported.
  int read_coordinate() {
    const Index nz = out_->stored;
    int code = allocate_coordinate(nz, false);
    if (code != 0) return code;
    bool out_of_range = false;
    // Integer values are read as real ones.
    const Index read = mmio_detail::read_whole_entries(f_, nz, field_ == 'I' ? 'R' : field_,
                                                       out_->I, out_->J, out_->val,
                                                       &out_of_range);
    const int e = read < nz ? read_errno(f_) : 0;
    if ((code = judge_indices(read)) != 0) return code;
    if (read < nz) {
      const long long entry = static_cast<long long>(read) + 1;
      if (out_of_range)
        return fail(MMIO_OUT_OF_RANGE, 0, MM_PART_ENTRY, entry,
                    "entry %lld: an index lies beyond the range of %s", entry, kIndexName);
      if (e != 0)
        return fail(MMIO_SHORT_INPUT, e, MM_PART_ENTRY, entry, "entry %lld: read error: %s", entry,
                    std::strerror(e));
      return fail(MMIO_SHORT_INPUT, 0, MM_PART_ENTRY, entry, "entry %lld of %lld cannot be read",
                  entry, static_cast<long long>(nz));
    }
    return 0;
  }

  // The indices of the first `read` entries inside the size line's matrix
  // (else the first that is not is reported), then made 0-based if asked.
  int judge_indices(Index read) {
    const Unsigned rows = static_cast<Unsigned>(out_->M), cols = static_cast<Unsigned>(out_->N);
    Index *I = out_->I, *J = out_->J;
    // An index below 1 wraps to a large unsigned number. The whole run is
    // judged first, branch-free (vector instructions), and searched only
    // when it holds a bad index.
    const auto outside = [&](Index k) -> Unsigned {
      return (static_cast<Unsigned>(I[k]) - 1 >= rows) | (static_cast<Unsigned>(J[k]) - 1 >= cols);
    };
    Unsigned bad = 0;
    for (Index k = 0; k < read; ++k) bad |= outside(k);
    for (Index k = 0; bad; ++k)
      if (outside(k)) {
        const long long entry = static_cast<long long>(k) + 1, i = I[k], j = J[k];
        const long long M = out_->M, N = out_->N;
        if (lines_)
          return fail_at(lines_->line_of_entry(k), MMIO_BAD_INDEX, MM_PART_ENTRY, entry,
                         "the entry (%lld, %lld) lies outside the %lld x %lld matrix of the size "
                         "line",
                         i, j, M, N);
        return fail(MMIO_BAD_INDEX, 0, MM_PART_ENTRY, entry,
                    "entry %lld: index (%lld, %lld) lies outside the %lld x %lld matrix", entry, i,
                    j, M, N);
      }
    if (opt_.zero_based)
      for (Index k = 0; k < read; ++k) {
        --I[k];
        --J[k];
      }
    return 0;
  }

  // The symmetry judged and expanded: the stored entries in file order,
  // then the mirror of each one off the diagonal, in file order. Pattern
  // files get their ones.
  int finish_coordinate() {
    const Index nz = out_->stored;
    Index *I = out_->I, *J = out_->J;
    double *val = out_->val;
    std::int64_t *ival = out_->ival;
    long long total = nz;
    if (expand_) {
      for (Index k = 0; k < nz; ++k) {
        if (I[k] != J[k]) {
          // An exact integer without a 64-bit negation has no skew mirror.
          if (symmetry_ == 'K' && ival && ival[k] == std::numeric_limits<std::int64_t>::min())
            return fail(MMIO_OUT_OF_RANGE, 0, MM_PART_ENTRY, static_cast<long long>(k) + 1,
                        "entry %lld: the value's negation lies beyond the range of int64_t",
                        static_cast<long long>(k) + 1);
          ++total;
          continue;
        }
        const bool skew_fault =
            symmetry_ == 'K' && (ival ? ival[k] != 0
                                      : val[per_ * k] != 0.0 || (per_ == 2 && val[2 * k + 1] != 0.0));
        const bool hermitian_fault = symmetry_ == 'H' && per_ == 2 && val[2 * k + 1] != 0.0;
        if (skew_fault || hermitian_fault)
          return fail(MMIO_BAD_SYMMETRY, 0, MM_PART_ENTRY, static_cast<long long>(k) + 1,
                      skew_fault ? "entry %lld: a nonzero value on the diagonal of a "
                                   "skew-symmetric matrix"
                                 : "entry %lld: a diagonal value of a hermitian matrix with a "
                                   "nonzero imaginary part",
                      static_cast<long long>(k) + 1);
      }
      if (total > std::numeric_limits<Index>::max())
        return fail(MMIO_OUT_OF_RANGE, 0, MM_PART_MATRIX, 0,
                    "the whole matrix holds %lld entries, more than an %s counts", total,
                    kIndexName);
      const size_t t = static_cast<size_t>(total);
      if (!grow(&out_->I, t) || !grow(&out_->J, t) || !grow(&out_->val, per_ * t) ||
          !grow(&out_->ival, t))
        return no_memory(total);
      I = out_->I;
      J = out_->J;
      val = out_->val;
      ival = out_->ival;
      size_t next = static_cast<size_t>(nz);
      for (size_t k = 0; k < static_cast<size_t>(nz); ++k) {
        if (I[k] == J[k]) continue;
        I[next] = J[k];
        J[next] = I[k];
        if (val) {
          const double sign = symmetry_ == 'K' ? -1.0 : 1.0;
          val[per_ * next] = symmetry_ == 'K' ? -val[per_ * k] : val[per_ * k];
          if (per_ == 2) val[2 * next + 1] = symmetry_ == 'H' ? -val[2 * k + 1] : sign * val[2 * k + 1];
        }
        if (ival) ival[next] = symmetry_ == 'K' ? -ival[k] : ival[k];
        ++next;
      }
    }
    out_->nz = static_cast<Index>(total);
    if (field_ == 'P' && opt_.pattern_ones) {
      const size_t t = static_cast<size_t>(total);
      out_->val = static_cast<double *>(std::malloc((t > 0 ? t : 1) * sizeof(double)));
      if (!out_->val) return no_memory(total);
      for (size_t k = 0; k < t; ++k) out_->val[k] = 1.0;
    }
    return 0;
  }
  // The stored values of an array file, in file order, on one thread.
  int read_array() {
    const size_t n = per_ * static_cast<size_t>(out_->stored);
    out_->val = static_cast<double *>(std::malloc((n > 0 ? n : 1) * sizeof(double)));
    if (!out_->val) return no_memory(out_->stored);
    try {
      mmio_detail::StreamCursor in(f_);
      std::string text;
      for (size_t v = 0; v < n; ++v)
        if (!mmio_detail::scan_double(in, &out_->val[v], text)) {
          const long long entry = static_cast<long long>(v / per_) + 1;
          const int e = read_errno(f_);
          if (e != 0)
            return fail(MMIO_SHORT_INPUT, e, MM_PART_ENTRY, entry, "value %lld: read error: %s",
                        entry, std::strerror(e));
          return fail(MMIO_SHORT_INPUT, 0, MM_PART_ENTRY, entry, "value %lld of %lld cannot be read",
                      entry, static_cast<long long>(out_->stored));
        }
    } catch (const std::bad_alloc &) {
      return no_memory(out_->stored);
    }
    return 0;
  }

  // The whole matrix from a triangle, column by column: (i, j) and its
  // mirror (j, i) for each stored value of the lower triangle.
  int finish_array() {
    out_->nz = out_->stored;
    if (!expand_) return 0;
    return out_->ival ? expand_array(&out_->ival) : expand_array(&out_->val);
  }

  template <class T>
  int expand_array(T **values) {
    const size_t n = static_cast<size_t>(out_->N);
    T *whole = static_cast<T *>(std::calloc(n * n * per_ + 1, sizeof(T)));
    if (!whole) return no_memory(static_cast<long long>(n * n));
    const T *v = *values;
    for (size_t j = 0; j < n; ++j)
      for (size_t i = symmetry_ == 'K' ? j + 1 : j; i < n; ++i, v += per_) {
        if (symmetry_ == 'H' && per_ == 2 && i == j && v[1] != 0) {
          std::free(whole);
          const long long entry = (v - *values) / per_ + 1;
          return fail(MMIO_BAD_SYMMETRY, 0, MM_PART_ENTRY, entry,
                      "value %lld: a diagonal value of a hermitian matrix with a nonzero "
                      "imaginary part",
                      entry);
        }
        if (std::is_integral_v<T> && symmetry_ == 'K' &&
            v[0] == static_cast<T>(std::numeric_limits<std::int64_t>::min())) {
          std::free(whole);
          const long long entry = (v - *values) + 1;
          return fail(MMIO_OUT_OF_RANGE, 0, MM_PART_ENTRY, entry,
                      "value %lld: its negation lies beyond the range of int64_t", entry);
        }
        T *lower = whole + per_ * (i + j * n), *upper = whole + per_ * (j + i * n);
        lower[0] = v[0];
        if (per_ == 2) lower[1] = v[1];
        if (i == j) continue;
        upper[0] = symmetry_ == 'K' ? -v[0] : v[0];
        if (per_ == 2) upper[1] = symmetry_ == 'S' ? v[1] : -v[1];
      }
    std::free(*values);
    *values = whole;
    out_->nz = static_cast<Index>(n * n);
    return 0;
  }

  const char *name_;
  mm_read_options opt_;
  Matrix *out_;
  FILE *f_ = nullptr;
  const char *memory_ = nullptr;  // the text, for the memory calls
  size_t memory_size_ = 0;
  mmio_detail::StrictText *lines_ = nullptr;  // the strict read's text
  long long size_line_ = 0;                    // and its size line
  char format_ = 0, field_ = 0, symmetry_ = 0;
  bool expand_ = false;
  size_t per_ = 1;  // doubles per value
};

// A read of the named file, or of size bytes at data where data is not null.
template <class Matrix>
int read_matrix(const char *fname, const void *data, size_t size, const mm_read_options *options,
                Matrix *out) {
  *out = Matrix{};
  out->type[0] = out->type[1] = out->type[2] = ' ';
  out->type[3] = 'G';
  const mm_read_options opt = options ? *options : mm_read_options{};
  MatrixReader<Matrix> reader(fname, opt, out);
  if (data) reader.set_memory(data, size);
  return reader.read();
}

template <class Matrix>
void free_matrix(Matrix *m) {
  if (!m) return;
  std::free(m->I);
  std::free(m->J);
  std::free(m->val);
  std::free(m->ival);
  m->I = m->J = nullptr;
  m->val = nullptr;
  m->ival = nullptr;
  m->nz = m->stored = m->M = m->N = 0;
}

}  // namespace

int mm_read_matrix(const char *fname, const mm_read_options *options, mm_matrix *out) {
  return read_matrix(fname, nullptr, 0, options, out);
}

int mm_read_matrix_64(const char *fname, const mm_read_options *options, mm_matrix_64 *out) {
  return read_matrix(fname, nullptr, 0, options, out);
}

// An empty text is still a text: data must not be null for it.
int mm_read_matrix_memory(const void *data, size_t size, const char *name,
                          const mm_read_options *options, mm_matrix *out) {
  return read_matrix(name, data ? data : "", size, options, out);
}

int mm_read_matrix_memory_64(const void *data, size_t size, const char *name,
                             const mm_read_options *options, mm_matrix_64 *out) {
  return read_matrix(name, data ? data : "", size, options, out);
}

void mm_free_matrix(mm_matrix *m) { free_matrix(m); }

void mm_free_matrix_64(mm_matrix_64 *m) { free_matrix(m); }
