// Matrix Market files: the strict reading of a file's whole text (the
// package gets the text from paths, file objects and compressed data) and
// the writer of the mmio unit.
//
// Failures carry the mmio result code, where one applies, in the
// exception's `mmio_code` attribute: OSError for a file that cannot be
// written (with the system's errno where there is one), ValueError for
// content that is refused. The file work runs without the GIL.
#include <algorithm>
#include <charconv>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>
#include <cerrno>
#include <climits>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "binding.h"
#include "mmio/mmio.h"
#include "sparsekern/threads.h"

namespace skpy {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

// The path as mmio should see it: the unit reads standard input for the
// name "stdin" and writes standard output for "stdout", which a Python
// caller naming a file in the working folder does not mean.
std::string file_name(const py::object& path) {
  std::string name = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  if (name == "stdin" || name == "stdout") name = "./" + name;
  return name;
}

[[noreturn]] void raise_mmio(int code, const char* func, const std::string& path, int err,
                             const std::string& detail = {});

std::string type_words(const MM_typecode code) {
  Malloced<char> text(mm_typecode_to_str(code));
  return text ? "'" + std::string(text.get()) + "'" : "a type without a text form";
}

void raise_mmio(int code, const char* func, const std::string& path, int err,
                const std::string& detail) {
  std::string what;
  bool os = false;
  switch (code) {
    case MMIO_OPEN_FAILED: what = "cannot be opened for reading (MMIO_OPEN_FAILED)"; os = true; break;
    case MMIO_WRITE_FAILED: what = "cannot be written (MMIO_WRITE_FAILED)"; os = true; break;
    case MMIO_SHORT_INPUT:
      what = "ends early, or a line or entry holds too few numbers (MMIO_SHORT_INPUT)";
      break;
    case MMIO_NO_BANNER: what = "does not begin with a %%MatrixMarket banner (MMIO_NO_BANNER)"; break;
    case MMIO_BAD_TYPE: what = "is of a type " + std::string(func) + " does not take"; break;
    default: what = "was refused with mmio code " + std::to_string(code); break;
  }
  if (code == MMIO_BAD_TYPE) what += detail + " (MMIO_BAD_TYPE)";
  const std::string msg = std::string(func) + ": '" + path + "' " + what;
  py::object exc;
  if (os && err != 0) {
    exc = py::reinterpret_borrow<py::object>(PyExc_OSError)(err, std::string(std::strerror(err)) + "; " + msg, path);
  } else {
    exc = py::reinterpret_borrow<py::object>(os ? PyExc_OSError : PyExc_ValueError)(msg);
  }
  exc.attr("mmio_code") = code;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

const char* word(const char* const words[], const char* letters, char c) {
  for (int i = 0; letters[i]; ++i)
    if (letters[i] == c) return words[i];
  return "";
}

// Writes a coordinate file through mmio: 1-based int32 indices I and J,
// values float64 (real), complex128 (complex) or None (pattern), all
// contiguous and checked by the caller; `code` is the four type letters.
void write_coordinate(const py::object& path, int rows, int cols,
                      const py::array_t<int, py::array::c_style>& I,
                      const py::array_t<int, py::array::c_style>& J, const py::object& values,
                      const std::string& code) {
  const std::string name = file_name(path);
  const double* val = nullptr;
  py::array held;
  if (!values.is_none()) {
    held = py::reinterpret_borrow<py::array>(values);
    val = static_cast<const double*>(held.data());
  }
  MM_typecode matcode = {code[0], code[1], code[2], code[3]};
  int rc, err;
  {
    py::gil_scoped_release nogil;
    errno = 0;
    rc = mm_write_mtx_crd(name.c_str(), rows, cols, static_cast<int>(I.size()), I.data(),
                          J.data(), val, matcode);
    err = errno;
  }
  if (rc != 0) raise_mmio(rc, "mmwrite", name, err);
}


// --- strict reading of a whole file's text ---------------------------------
//
// The text is judged line by line: the banner (decoded by mmio), comment
// lines ('%' first) and blank lines, a size line of exactly three (coordinate)
// or two (array) unsigned integers, then one entry or value per line with
// exactly the numbers its field needs and nothing after them. Every fault is
// a ValueError naming the line.

struct LineFault {
  long long line;  // 1-based; 0 when the fault is not of one line
  std::string what;
  int code;        // the mmio code that fits, or 0
};

class Text {
 public:
  Text(const char* p, std::size_t n) : p_(p), end_(p + n) {}
  // The next line without its line feed (and carriage return); false at the end.
  bool next(const char** b, const char** e) {
    if (p_ >= end_) return false;
    const char* nl = static_cast<const char*>(std::memchr(p_, '\n', end_ - p_));
    const char* stop = nl ? nl : end_;
    *b = p_;
    *e = stop > p_ && stop[-1] == '\r' ? stop - 1 : stop;
    p_ = nl ? nl + 1 : end_;
    ++line_;
    return true;
  }
  long long line() const { return line_; }
  std::size_t left() const { return end_ - p_; }
  const char* at() const { return p_; }

 private:
  const char* p_;
  const char* end_;
  long long line_ = 0;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits [b, e) at blanks into at most `cap` tokens; returns how many the
// line holds (more than cap when it holds more).
int tokens(const char* b, const char* e, std::pair<const char*, const char*>* out, int cap) {
  int count = 0;
  while (true) {
    while (b < e && blank(*b)) ++b;
    if (b == e) return count;
    const char* t = b;
    while (b < e && !blank(*b)) ++b;
    if (count < cap) out[count] = {t, b};
    if (++count > cap) return count;
  }
}

bool skipped(const char* b, const char* e) {
  while (b < e && blank(*b)) ++b;
  return b == e || *b == '%';
}

std::string token_text(std::pair<const char*, const char*> t) {
  std::string s(t.first, t.second);
  return s.size() > 40 ? s.substr(0, 40) + "..." : s;
}

// A whole token as an unsigned decimal integer ('+' allowed); false when it
// is not one or exceeds 2**63-1.
bool whole_integer(std::pair<const char*, const char*> t, long long* v, bool sign_ok) {
  const char* b = t.first;
  if (b < t.second && *b == '+') ++b;
  if (b == t.second || (*b == '-' && (!sign_ok || b != t.first))) return false;
  auto r = std::from_chars(b, t.second, *v);
  return r.ec == std::errc() && r.ptr == t.second && (sign_ok || *v >= 0);
}

bool whole_real(std::pair<const char*, const char*> t, double* v) {
  const char* b = t.first;
  if (b < t.second && *b == '+' && t.second - b > 1 && b[1] != '-' && b[1] != '+') ++b;
  auto r = std::from_chars(b, t.second, *v);
  // Out of range: from_chars leaves v; the text still names a number.
  if (r.ec == std::errc::result_out_of_range && r.ptr == t.second) {
    *v = std::strtod(std::string(t.first, t.second).c_str(), nullptr);
    return true;
  }
  return r.ec == std::errc() && r.ptr == t.second;
}

// Texts of at least this many bytes per thread are read on several threads.
constexpr std::size_t kBytesPerThread = std::size_t(1) << 22;

struct Parsed {
  MM_typecode code;
  long long rows = 0, cols = 0, entries = 0, size_line = 0;
  // 0-based row and column numbers: int32 when both sizes fit it, else
  // int64 (in I64 and J64), as scipy chooses the index type by the shape.
  std::vector<int> I, J;
  std::vector<std::int64_t> I64, J64;
  bool wide() const { return rows > INT_MAX || cols > INT_MAX; }
  std::vector<double> real;      // real: one per entry; complex: two
  std::vector<long long> whole;  // integer field
};

// The banner and the size line. Sizes are read exactly (64 bits).
Parsed parse_header(Text& text) {
  Parsed r;
  const char *b, *e;
  if (!text.next(&b, &e)) throw LineFault{1, "the file is empty", MMIO_SHORT_INPUT};
  std::string banner(b, e);
  banner += '\n';
  FILE* f = fmemopen(banner.data(), banner.size(), "r");
  if (!f) throw std::bad_alloc();
  const int rc = mm_read_banner(f, r.code);
  std::fclose(f);
  if (rc == MMIO_SHORT_INPUT) throw LineFault{1, "the banner line holds fewer than five words", rc};
  if (rc == MMIO_NO_BANNER) throw LineFault{1, "the file does not begin with a %%MatrixMarket banner", rc};
  if (rc != 0 || !mm_is_valid(r.code))
    throw LineFault{1, "the banner names a type that is not admitted: " + type_words(r.code),
                    MMIO_BAD_TYPE};
  while (true) {
    if (!text.next(&b, &e)) throw LineFault{text.line(), "the file ends before its size line", MMIO_SHORT_INPUT};
    if (!skipped(b, e)) break;
  }
  r.size_line = text.line();
  const bool coordinate = r.code[1] == 'C';
  const int want = coordinate ? 3 : 2;
  std::pair<const char*, const char*> t[3];
  const int n = tokens(b, e, t, 3);
  if (n != want)
    throw LineFault{text.line(), "the size line holds " + std::to_string(n) + " numbers, " +
                    (coordinate ? "a coordinate file needs 3 (rows, columns, entries)"
                                : "an array file needs 2 (rows, columns)"), n < want ? MMIO_SHORT_INPUT : 0};
  long long v[3] = {0, 0, 0};
  for (int k = 0; k < n; ++k)
    if (!whole_integer(t[k], &v[k], false))
      throw LineFault{text.line(), "the size line's '" + token_text(t[k]) +
                      "' is not a count (an unsigned integer below 2**63)", 0};
  r.rows = v[0], r.cols = v[1];
  r.entries = coordinate ? v[2] : 0;
  // An array's count of stored values; sizes past 2**31-1, which fit no
  // product of 64 bits and which no read takes, count none.
  if (!coordinate && r.rows <= INT_MAX && r.cols <= INT_MAX) {
    const long long n_ = r.cols;
    if (r.code[3] != 'G' && r.rows != r.cols)
      throw LineFault{text.line(), "a symmetric, skew-symmetric or hermitian array must be square", 0};
    r.entries = r.code[3] == 'G' ? r.rows * r.cols
                : r.code[3] == 'K' ? n_ * (n_ - (n_ > 0)) / 2 : n_ * (n_ + 1) / 2;
  }
  return r;
}

// Reads the entry (or value) lines of text to its end into out's arrays;
// an entry beyond `limit` is a fault. Returns how many were read.
long long parse_entries(Text& text, const Parsed& r, Parsed& out, long long limit) {
  const bool coordinate = r.code[1] == 'C';
  const char field = r.code[2];
  const int want = (coordinate ? 2 : 0) + (field == 'C' ? 2 : field == 'P' ? 0 : 1);
  static const char* const kWanted[] = {"", "", "2 (row, column)", "3 (row, column, value)",
                                        "4 (row, column, real and imaginary part)"};
  long long count = 0;
  const char *b, *e;
  std::pair<const char*, const char*> t[4];
  while (text.next(&b, &e)) {
    if (skipped(b, e)) continue;
    const long long line = text.line();
    if (count == limit)
      throw LineFault{line, "an entry beyond the " + std::to_string(r.entries) +
                      " announced on the size line (line " + std::to_string(r.size_line) + ")", 0};
    const int n = tokens(b, e, t, 4);
    if (n != want)
      throw LineFault{line, "holds " + std::to_string(n) + " numbers, " +
                      (coordinate ? std::string("an entry of this file needs ") + kWanted[want]
                                  : std::string("a value of this file needs ") + (want == 2 ? "2 (real and imaginary part)" : "1")),
                      n < want ? MMIO_SHORT_INPUT : 0};
    int k = 0;
    if (coordinate) {
      long long i, j;
      if (!whole_integer(t[0], &i, false) || !whole_integer(t[1], &j, false))
        throw LineFault{line, "the index '" + token_text(t[whole_integer(t[0], &i, false) ? 1 : 0]) +
                        "' is not an unsigned integer", 0};
      if (i < 1 || i > r.rows || j < 1 || j > r.cols)
        throw LineFault{line, "the entry (" + std::to_string(i) + ", " + std::to_string(j) +
                        ") lies outside the " + std::to_string(r.rows) + " x " +
                        std::to_string(r.cols) + " matrix of the size line", 0};
      if (r.wide()) {
        out.I64.push_back(i - 1);
        out.J64.push_back(j - 1);
      } else {
        out.I.push_back(static_cast<int>(i - 1));
        out.J.push_back(static_cast<int>(j - 1));
      }
      k = 2;
    }
    if (field == 'I') {
      long long v;
      if (!whole_integer(t[k], &v, true))
        throw LineFault{line, "'" + token_text(t[k]) + "' is not an integer of 64 bits", 0};
      out.whole.push_back(v);
    } else {
      for (; k < want; ++k) {
        double v;
        if (!whole_real(t[k], &v))
          throw LineFault{line, "'" + token_text(t[k]) + "' is not a real number", 0};
        out.real.push_back(v);
      }
    }
    ++count;
  }
  return count;
}

// The entries of a large text on several threads: the text is cut at line
// feeds into one piece per thread, each piece read by parse_entries, and
// the arrays joined in order, so the result is the serial reading's. Gives
// false, with r unchanged, when a piece holds a fault or the count differs
// from the announced one: the serial reading then names the fault.
bool parse_entries_threaded(const Text& text, Parsed& r) {
#ifdef _OPENMP
  const int threads = static_cast<int>(std::min<long long>(
      sparsekern_get_num_threads(), static_cast<long long>(text.left() / kBytesPerThread)));
  if (threads < 2) return false;
  std::vector<const char*> cut(threads + 1);
  cut[0] = text.at(), cut[threads] = text.at() + text.left();
  for (int t = 1; t < threads; ++t) {
    const char* p = cut[0] + text.left() / threads * t;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', cut[threads] - p));
    cut[t] = std::max(cut[t - 1], nl ? nl + 1 : cut[threads]);
  }
  std::vector<Parsed> parts(threads);
  std::vector<long long> counts(threads, 0);
  bool failed = false;
#pragma omp parallel for num_threads(threads) schedule(static, 1) reduction(|| : failed)
  for (int t = 0; t < threads; ++t) {
    try {
      Text piece(cut[t], static_cast<std::size_t>(cut[t + 1] - cut[t]));
      counts[t] = parse_entries(piece, r, parts[t], LLONG_MAX);
    } catch (...) {
      failed = true;
    }
  }
  long long total = 0;
  for (long long c : counts) total += c;
  if (failed || total != r.entries) return false;
  auto join = [&](auto member) {
    auto& whole = r.*member;
    std::size_t size = 0;
    for (auto& p : parts) size += (p.*member).size();
    whole.reserve(size);
    for (auto& p : parts) {
      whole.insert(whole.end(), (p.*member).begin(), (p.*member).end());
      std::remove_reference_t<decltype(whole)>().swap(p.*member);
    }
  };
  join(&Parsed::I);
  join(&Parsed::J);
  join(&Parsed::I64);
  join(&Parsed::J64);
  join(&Parsed::real);
  join(&Parsed::whole);
  return true;
#else
  (void)text;
  (void)r;
  return false;
#endif
}

// The entries (coordinate) or values (array) after the size line.
void parse_body(Text& text, Parsed& r) {
  const bool coordinate = r.code[1] == 'C';
  const char field = r.code[2];
  const int per_value = field == 'C' ? 2 : field == 'P' ? 0 : 1;
  if (!coordinate && r.wide())
    throw LineFault{r.size_line, "the size line announces " + std::to_string(r.rows) + " x " +
                    std::to_string(r.cols) + "; this reader takes at most 2**31-1 rows and "
                    "columns of an array file", 0};
  if (parse_entries_threaded(text, r)) return;
  // Every entry takes at least two characters; more are not reserved up front.
  const long long cap = std::min<long long>(r.entries, static_cast<long long>(text.left() / 2 + 1));
  if (coordinate && r.wide()) r.I64.reserve(cap), r.J64.reserve(cap);
  else if (coordinate) r.I.reserve(cap), r.J.reserve(cap);
  if (field == 'I') r.whole.reserve(cap);
  else if (per_value) r.real.reserve(cap * per_value);
  const long long count = parse_entries(text, r, r, r.entries);
  if (count < r.entries)
    throw LineFault{text.line(), "the file ends after " + std::to_string(count) + " of the " +
                    std::to_string(r.entries) + " " + (coordinate ? "entries" : "values") +
                    " announced on the size line (line " + std::to_string(r.size_line) + ")",
                    MMIO_SHORT_INPUT};
}

// Moves a vector into a numpy array that owns it.
template <class T>
py::array owned(std::vector<T>&& v) {
  auto* held = new std::vector<T>(std::move(v));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(static_cast<py::ssize_t>(held->size()), held->data(), owner);
}

[[noreturn]] void raise_fault(const LineFault& fault, const std::string& func, const std::string& name) {
  std::string where = fault.line ? "line " + std::to_string(fault.line) + ": " : "";
  py::object exc = py::reinterpret_borrow<py::object>(PyExc_ValueError)(
      func + ": '" + name + "' " + where + fault.what);
  exc.attr("mmio_code") = fault.code ? py::object(py::int_(fault.code)) : py::object(py::none());
  exc.attr("line") = fault.line ? py::object(py::int_(fault.line)) : py::object(py::none());
  PyErr_SetObject(PyExc_ValueError, exc.ptr());
  throw py::error_already_set();
}

py::tuple header_tuple(const Parsed& r) {
  static const char* const formats[] = {"coordinate", "array"};
  static const char* const fields[] = {"real", "complex", "pattern", "integer"};
  static const char* const symmetries[] = {"general", "symmetric", "hermitian", "skew-symmetric"};
  // An array's entries: rows * cols, exactly (a Python int).
  py::object entries = r.code[1] == 'A' ? py::int_(r.rows).attr("__mul__")(py::int_(r.cols))
                                        : py::int_(r.entries);
  return py::make_tuple(r.rows, r.cols, entries, word(formats, "CA", r.code[1]),
                        word(fields, "RCPI", r.code[2]), word(symmetries, "GSHK", r.code[3]));
}

// (rows, cols, entries, format, field, symmetry) from the start of a file's
// text: the banner and the size line, judged as mmread judges them.
py::tuple parse_info(const py::buffer& data, const std::string& name) {
  py::buffer_info buf = data.request();
  Text text(static_cast<const char*>(buf.ptr), static_cast<std::size_t>(buf.size * buf.itemsize));
  try {
    return header_tuple(parse_header(text));
  } catch (const LineFault& fault) {
    raise_fault(fault, "mminfo", name);
  }
}

// The whole text of a file: (info tuple, rows, cols, values) with rows and
// cols 0-based, int32 when both sizes fit it, else int64 (None for an
// array file), values float64, int64 or
// complex128 (None for a pattern file), all as stored: an array file's
// values in file order (column by column, of the stored triangle).
py::tuple parse_text(const py::buffer& data, const std::string& name) {
  py::buffer_info buf = data.request();
  const char* p = static_cast<const char*>(buf.ptr);
  const std::size_t n = static_cast<std::size_t>(buf.size * buf.itemsize);
  Parsed r;
  LineFault fault{0, {}, 0};
  bool failed = false;
  {
    py::gil_scoped_release nogil;
    try {
      Text text(p, n);
      r = parse_header(text);
      parse_body(text, r);
    } catch (const LineFault& f) {
      fault = f;
      failed = true;
    }
  }
  if (failed) raise_fault(fault, "mmread", name);
  const char field = r.code[2];
  py::object values = py::none();
  if (field == 'I') {
    values = owned(std::move(r.whole));
  } else if (field == 'C') {
    py::array pairs = owned(std::move(r.real));
    values = pairs.attr("view")("complex128");
  } else if (field != 'P') {
    values = owned(std::move(r.real));
  }
  if (r.code[1] == 'A') return py::make_tuple(header_tuple(r), py::none(), py::none(), values);
  if (r.wide())
    return py::make_tuple(header_tuple(r), owned(std::move(r.I64)), owned(std::move(r.J64)), values);
  return py::make_tuple(header_tuple(r), owned(std::move(r.I)), owned(std::move(r.J)), values);
}
}  // namespace

void bind_matrix_market(py::module_& m) {
  using py::arg;
  m.def("parse_text", &parse_text, arg("data"), arg("name"));
  m.def("parse_info", &parse_info, arg("data"), arg("name"));
  m.def("write_coordinate", &write_coordinate, arg("path"), arg("rows"), arg("cols"), arg("I"),
        arg("J"), arg("values"), arg("code"));
}

}  // namespace skpy
