// The strict reading of a Matrix Market text held in memory: one entry or
// value per line, each number a whole token of the unit's number grammar
// (scan.h). The whole-matrix read (matrix.cpp) gets the text here and hands
// the entries to its own index checks and expansion.
#ifndef MMIO_LINES_H
#define MMIO_LINES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace mmio_detail {

// A line that breaks the rules: the result code, the part and entry of the
// record (mm_error), the 1-based line and the cause without the line.
struct LineFault {
  int code = 0;
  int part = 0;
  long long entry = 0;
  long long line = 0;
  std::string text;
};

// Where entries go: indices as written (coordinate files), values as
// doubles (two per complex value) or, with exact integers, as int64_t.
template <class I>
struct LineSink {
  I *rows, *cols;
  double *val;
  std::int64_t *ival;
};

// The lines of a text, read once from the start.
class StrictText {
 public:
  StrictText(const char *data, size_t size) : p_(data), end_(data + size) {}

  // The next line, [*b, *e) without its line feed; false at the end.
  bool next(const char **b, const char **e);
  long long line() const { return line_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  // Passes comment and blank lines and reads the size line of `want`
  // unsigned integers (3: coordinate, 2: array) into v; false with *fault.
  template <class I>
  bool size_line(int want, I v[3], LineFault *fault);

  // Reads the entries (format 'C': two indices and the values) or values
  // (format 'A') that follow, exactly `count` of them, on several threads
  // for a large text. Returns how many were stored; fewer than count, or
  // a line after them that is not a comment or blank, sets *fault.
  template <class I>
  I entries(char format, char field, bool exact, I count, const LineSink<I> &out,
            LineFault *fault);

  // The line of entry k (0-based) of the entries read.
  long long line_of_entry(long long k) const;

 private:
  const char *p_, *end_;
  long long line_ = 0;
  const char *body_ = nullptr;  // the first line after the size line
  long long body_line_ = 0;     // and its number less one
  long long size_line_ = 0;
};

// The whole text of a file for the strict read, read into memory: a
// regular file as long as it was when opened, a compressed file, a pipe or
// standard input to its end (see
// mm_read_matrix). load gives 0, or an mmio code with the system's errno
// in *sys_errno (MMIO_OPEN_FAILED, MMIO_SHORT_INPUT for a read error,
// MMIO_NO_MEMORY).
class FileText {
 public:
  FileText() = default;
  FileText(const FileText &) = delete;
  FileText &operator=(const FileText &) = delete;
  ~FileText();
  int load(const char *fname, bool banner_expected, int *sys_errno);
  const char *data() const { return data_; }
  size_t size() const { return size_; }

 private:
  int read_regular(int fd, size_t size, int *sys_errno);
  int read_stream(FILE *f, bool banner_expected, int *sys_errno);
  char *data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace mmio_detail

#endif
