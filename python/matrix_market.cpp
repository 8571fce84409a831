// Matrix Market files through the mmio unit.
//
// Failures carry the mmio result code in the exception's `mmio_code`
// attribute: OSError for a file that cannot be opened or written (with the
// system's errno where there is one), ValueError for a file whose content
// the unit refuses. The file work runs without the GIL.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <complex>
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

// mmio opens a folder for reading and then finds it empty; name the fault.
void refuse_folder(const char* func, const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    raise_mmio(MMIO_OPEN_FAILED, func, name, EISDIR);
}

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

// A malloc'ed array handed to numpy, which frees it with the array.
template <class T>
py::array adopt(Malloced<T>& data, py::ssize_t n) {
  T* raw = data.release();
  py::capsule owner(raw, [](void* p) { std::free(p); });
  return py::array_t<T>(n, raw, owner);
}

py::object mmread(const py::object& path) {
  const std::string name = file_name(path);
  refuse_folder("mmread", name);
  int M = 0, N = 0, nz = 0, rc, err;
  int *I = nullptr, *J = nullptr;
  double* val = nullptr;
  MM_typecode code;
  {
    py::gil_scoped_release nogil;
    errno = 0;
    rc = mm_read_mtx_crd(name.c_str(), &M, &N, &nz, &I, &J, &val, code);
    err = errno;
  }
  Malloced<int> rows(I), cols(J);
  Malloced<double> values(val);
  if (rc != 0) raise_mmio(rc, "mmread", name, err, rc == MMIO_BAD_TYPE ? ": " + type_words(code) : "");

  // 1-based as written; an index outside the shape is the file's fault.
  std::string fault;
  {
    py::gil_scoped_release nogil;
    for (int k = 0; k < nz && fault.empty(); ++k) {
      if (I[k] < 1 || I[k] > M || J[k] < 1 || J[k] > N)
        fault = "entry " + std::to_string(k + 1) + " is (" + std::to_string(I[k]) + ", " +
                std::to_string(J[k]) + "), outside the " + std::to_string(M) + " x " +
                std::to_string(N) + " matrix of the size line";
      --I[k], --J[k];
    }
  }
  if (!fault.empty()) throw py::value_error("mmread: '" + name + "': " + fault);

  const char field = code[2], symmetry = code[3];
  py::object row = adopt(rows, nz), col = adopt(cols, nz), data;
  if (field == 'C') {
    auto* c = reinterpret_cast<std::complex<double>*>(values.release());
    data = py::array_t<std::complex<double>>(nz, c, py::capsule(c, [](void* p) { std::free(p); }));
  } else if (field == 'P') {
    py::array_t<double> ones(nz);
    std::fill(ones.mutable_data(), ones.mutable_data() + nz, 1.0);
    data = ones;
  } else {
    data = adopt(values, nz);
  }

  // A symmetric, skew-symmetric or hermitian file stores one triangle: the
  // mirror of every off-diagonal entry follows the stored entries.
  if (symmetry != 'G') {
    py::module_ np = py::module_::import("numpy");
    py::object off = row.attr("__ne__")(col);
    py::object mirrored = data[off];
    if (symmetry == 'K') mirrored = mirrored.attr("__neg__")();
    if (symmetry == 'H') mirrored = mirrored.attr("conjugate")();
    py::object stored_row = row;
    row = np.attr("concatenate")(py::make_tuple(row, col[off]));
    col = np.attr("concatenate")(py::make_tuple(col, stored_row[off]));
    data = np.attr("concatenate")(py::make_tuple(data, mirrored));
  }
  py::object coo = py::module_::import("scipy.sparse").attr("coo_matrix");
  return coo(py::make_tuple(data, py::make_tuple(row, col)), py::arg("shape") = py::make_tuple(M, N));
}

const char* word(const char* const words[], const char* letters, char c) {
  for (int i = 0; letters[i]; ++i)
    if (letters[i] == c) return words[i];
  return "";
}

py::tuple mminfo(const py::object& path) {
  const std::string name = file_name(path);
  refuse_folder("mminfo", name);
  MM_typecode code;
  int M = 0, N = 0, nz = 0, rc = 0, err = 0;
  long long entries = 0;
  {
    py::gil_scoped_release nogil;
    errno = 0;
    FILE* f = mm_fopen_read(name.c_str());
    err = errno;
    if (!f) {
      rc = MMIO_OPEN_FAILED;
    } else {
      rc = mm_read_banner(f, code);
      if (rc == 0 && code[1] == 'C') rc = mm_read_mtx_crd_size(f, &M, &N, &nz);
      if (rc == 0 && code[1] == 'A') rc = mm_read_mtx_array_size(f, &M, &N);
      entries = code[1] == 'A' ? static_cast<long long>(M) * N : nz;
      std::fclose(f);
    }
  }
  if (rc != 0) raise_mmio(rc, "mminfo", name, err, rc == MMIO_BAD_TYPE ? ": " + type_words(code) : "");
  static const char* const formats[] = {"coordinate", "array"};
  static const char* const fields[] = {"real", "complex", "pattern", "integer"};
  static const char* const symmetries[] = {"general", "symmetric", "hermitian", "skew-symmetric"};
  return py::make_tuple(M, N, entries, word(formats, "CA", code[1]), word(fields, "RCPI", code[2]),
                        word(symmetries, "GSHK", code[3]));
}

void mmwrite(const py::object& path, const py::handle& A) {
  if (!py::hasattr(A, "tocoo") || !py::hasattr(A, "format"))
    throw py::type_error("mmwrite: A must be a scipy.sparse matrix, got " +
                         py::str(py::type::handle_of(A).attr("__name__")).cast<std::string>());
  const std::string name = file_name(path);
  py::object coo = A.attr("tocoo")();
  auto shape = coo.attr("shape").cast<std::pair<py::ssize_t, py::ssize_t>>();
  auto row = py::array_t<long long, py::array::forcecast | py::array::c_style>::ensure(coo.attr("row"));
  auto col = py::array_t<long long, py::array::forcecast | py::array::c_style>::ensure(coo.attr("col"));
  const py::ssize_t nz = row.size();
  if (shape.first > INT_MAX || shape.second > INT_MAX || nz > INT_MAX)
    throw py::value_error("mmwrite: the matrix is too large for 32-bit Matrix Market indices");

  const bool complex = py::dtype(coo.attr("dtype")).kind() == 'c';
  py::array values;
  if (complex) values = py::array_t<std::complex<double>, py::array::forcecast | py::array::c_style>::ensure(coo.attr("data"));
  else values = py::array_t<double, py::array::forcecast | py::array::c_style>::ensure(coo.attr("data"));
  if (!values) throw py::error_already_set();

  std::unique_ptr<int[]> I(new int[nz ? nz : 1]), J(new int[nz ? nz : 1]);
  for (py::ssize_t k = 0; k < nz; ++k) {
    I[k] = static_cast<int>(row.at(k) + 1);
    J[k] = static_cast<int>(col.at(k) + 1);
  }
  MM_typecode code = {'M', 'C', complex ? 'C' : 'R', 'G'};
  int rc, err;
  {
    py::gil_scoped_release nogil;
    errno = 0;
    rc = mm_write_mtx_crd(name.c_str(), static_cast<int>(shape.first), static_cast<int>(shape.second),
                          static_cast<int>(nz), I.get(), J.get(),
                          static_cast<const double*>(values.data()), code);
    err = errno;
  }
  if (rc != 0) raise_mmio(rc, "mmwrite", name, err);
}

}  // namespace

void bind_matrix_market(py::module_& m) {
  using py::arg;
  m.def("mmread", &mmread, arg("path"),
        R"(Reads a Matrix Market coordinate file into a scipy.sparse.coo_matrix.

Real files give float64 values, complex files complex128, pattern files
float64 ones; a symmetric, skew-symmetric or hermitian file gives the whole
matrix, each stored off-diagonal entry followed by its mirror as
scipy.io.mmread orders them. Raises OSError when the file cannot be opened
and ValueError when its content is refused; either carries the mmio result
code in `mmio_code`.)");
  m.def("mminfo", &mminfo, arg("path"),
        R"((rows, cols, entries, format, field, symmetry) from a Matrix Market
file's banner and size line, as scipy.io.mminfo gives them.)");
  m.def("mmwrite", &mmwrite, arg("path"), arg("A"),
        R"(Writes a scipy.sparse matrix as a general coordinate file: complex
values as the complex field, every other dtype as real. Raises OSError
(`mmio_code` 17) when the file cannot be created or written.)");
}

}  // namespace skpy
