// Matrix Market files through the mmio unit: the strict whole-matrix read
// of a path or of bytes (the package gets them from file objects and
// compressed data) and the writer.
//
// Failures carry the mmio result code, where one applies, in the
// exception's `mmio_code` attribute: OSError for a file that cannot be
// written (with the system's errno where there is one), ValueError for
// content that is refused. The file work runs without the GIL.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "binding.h"
#include "mmio/mmio.h"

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
    rc = mm_write_mtx_crd(name.c_str(), rows, cols, static_cast<int>(I.size()), I.data(),
                          J.data(), val, matcode);
    err = mm_last_error()->sys_errno;
  }
  if (rc != 0) raise_mmio(rc, "mmwrite", name, err);
}


// --- reading through the unit's whole-matrix read -------------------------
//
// Every source is read strictly, line by line (mm_read_options.strict_lines):
// a path by the file call, bytes by the memory call. Indices come 0-based,
// int32 when both sizes fit it, else int64, as scipy chooses the index type
// by the shape; an integer file's values exactly, as int64.

// Hands an array of malloc to numpy, which frees it.
template <class T>
py::array adopt(T*& data, std::size_t n) {
  T* p = data;
  data = nullptr;
  py::capsule owner(p, [](void* q) { std::free(q); });
  return py::array_t<T>(static_cast<py::ssize_t>(n), p, owner);
}

[[noreturn]] void raise_read(const mm_error& err, const std::string& func, const std::string& name) {
  const std::string msg = func + ": " + err.text;
  py::object exc;
  if (err.code == MMIO_OPEN_FAILED && err.sys_errno != 0)
    exc = py::reinterpret_borrow<py::object>(PyExc_OSError)(
        err.sys_errno, std::string(std::strerror(err.sys_errno)) + "; " + msg, name);
  else
    exc = py::reinterpret_borrow<py::object>(err.code == MMIO_OPEN_FAILED ? PyExc_OSError
                                                                          : PyExc_ValueError)(msg);
  exc.attr("mmio_code") = err.code;
  exc.attr("line") = err.line ? py::object(py::int_(err.line)) : py::object(py::none());
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

template <class Matrix>
py::tuple header_tuple(const Matrix& m) {
  static const char* const formats[] = {"coordinate", "array"};
  static const char* const fields[] = {"real", "complex", "pattern", "integer"};
  static const char* const symmetries[] = {"general", "symmetric", "hermitian", "skew-symmetric"};
  // An array's entries: rows * cols, exactly (a Python int).
  py::object entries = m.type[1] == 'A' ? py::int_(m.M).attr("__mul__")(py::int_(m.N))
                                        : py::int_(m.stored);
  return py::make_tuple(m.M, m.N, entries, word(formats, "CA", m.type[1]),
                        word(fields, "RCPI", m.type[2]), word(symmetries, "GSHK", m.type[3]));
}

// The calls of each index width.
int read_file(const char* f, const mm_read_options* o, mm_matrix* m) { return mm_read_matrix(f, o, m); }
int read_file(const char* f, const mm_read_options* o, mm_matrix_64* m) {
  return mm_read_matrix_64(f, o, m);
}
int read_memory(const void* d, std::size_t n, const char* f, const mm_read_options* o, mm_matrix* m) {
  return mm_read_matrix_memory(d, n, f, o, m);
}
int read_memory(const void* d, std::size_t n, const char* f, const mm_read_options* o,
                mm_matrix_64* m) {
  return mm_read_matrix_memory_64(d, n, f, o, m);
}
void free_matrix(mm_matrix* m) { mm_free_matrix(m); }
void free_matrix(mm_matrix_64* m) { mm_free_matrix_64(m); }

// One strict read at the index width of Matrix: the info tuple (sizes_only)
// or (info, rows, cols, values); None where the 32-bit read met a number
// beyond int and retry allows the 64-bit one to take over.
template <class Matrix>
py::object read_with(const std::string& fname, const void* data, std::size_t size,
                     bool sizes_only, bool retry) {
  const char* func = sizes_only ? "mminfo" : "mmread";
  mm_read_options opt{};
  opt.strict_lines = 1;
  opt.integer_values = 1;
  opt.zero_based = 1;
  opt.pattern_ones = 1;
  opt.sizes_only = sizes_only;
  struct Held {
    Matrix m{};
    ~Held() { free_matrix(&m); }
  } held;
  Matrix& m = held.m;
  mm_error err;
  int rc;
  {
    py::gil_scoped_release nogil;
    rc = data ? read_memory(data, size, fname.c_str(), &opt, &m)
              : read_file(fname.c_str(), &opt, &m);
    err = *mm_last_error();
  }
  if (rc == MMIO_OUT_OF_RANGE && retry) return py::none();
  if (!sizes_only && m.type[1] == 'A' && (m.M > INT_MAX || m.N > INT_MAX)) {
    err.code = MMIO_OUT_OF_RANGE;
    err.line = 0;
    std::snprintf(err.text, sizeof err.text,
                  "%s: the size line announces %lld x %lld; this reader takes at most 2**31-1 "
                  "rows and columns of an array file",
                  fname.c_str(), static_cast<long long>(m.M), static_cast<long long>(m.N));
    raise_read(err, func, fname);
  }
  if (rc != 0) raise_read(err, func, fname);
  if (sizes_only) return header_tuple(m);
  const std::size_t n = static_cast<std::size_t>(m.nz);
  py::object values = py::none();
  if (m.ival)
    values = adopt(m.ival, n);
  else if (m.type[2] == 'C')
    values = adopt(m.val, 2 * n).attr("view")("complex128");
  else if (m.val)
    values = adopt(m.val, n);
  if (m.type[1] == 'A') return py::make_tuple(header_tuple(m), py::none(), py::none(), values);
  return py::make_tuple(header_tuple(m), adopt(m.I, n), adopt(m.J, n), values);
}

// Reads a file (path not None) or the bytes of data: with sizes_only the
// info tuple (rows, cols, entries, format, field, symmetry); else (info,
// rows, cols, values): 0-based indices of the whole matrix (None for an
// array file), values float64 (pattern files as ones), int64 or complex128;
// an array file's values column by column. Indices are int32 when the
// 32-bit read holds the file (as scipy chooses by the shape), else int64:
// a text that can be read again (in memory, a regular file) is read at 32
// bits first, a pipe or device at 64 bits only.
py::object read_matrix(const py::object& path, const py::object& data, const std::string& name,
                       bool sizes_only) {
  const std::string fname = path.is_none() ? name : file_name(path);
  py::buffer_info buf;
  if (path.is_none()) buf = py::reinterpret_borrow<py::buffer>(data).request();
  const void* text = path.is_none() ? (buf.ptr ? buf.ptr : "") : nullptr;
  const std::size_t size = static_cast<std::size_t>(buf.size * buf.itemsize);
  struct stat st;
  const bool again = text || (stat(fname.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  if (again) {
    py::object narrow = read_with<mm_matrix>(fname, text, size, sizes_only, true);
    if (!narrow.is_none()) return narrow;
  }
  return read_with<mm_matrix_64>(fname, text, size, sizes_only, false);
}
}  // namespace

void bind_matrix_market(py::module_& m) {
  using py::arg;
  m.def("read_matrix", &read_matrix, arg("path"), arg("data"), arg("name"), arg("sizes_only"));
  m.def("write_coordinate", &write_coordinate, arg("path"), arg("rows"), arg("cols"), arg("I"),
        arg("J"), arg("values"), arg("code"));
}

}  // namespace skpy
