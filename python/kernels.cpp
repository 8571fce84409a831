// Products and triangular solves over scipy.sparse matrices.
//
// A matrix's own arrays (data, indices, indptr or row, col) go to the kernels
// as they are: no copy, no conversion. Every refusal is a ValueError that
// names the argument and what is wrong with it (TypeError when the argument
// is not an array or sparse matrix at all). Before any kernel runs, the
// structure is checked in full (pointers non-decreasing and within the
// arrays, every index inside the shape, for solves the triangle and where
// the diagonal sits), so that no input reaches a kernel that would read or
// write outside its arrays. The checks and the kernel run without the GIL.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "binding.h"
#include "sparsekern/sparsekern.h"

namespace skpy {
namespace {

[[noreturn]] void refuse(const std::string& msg) { throw py::value_error(msg); }

std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    s += std::to_string(a.shape(d));
    s += a.ndim() == 1 ? "," : (d + 1 < a.ndim() ? ", " : "");
  }
  return s + ")";
}

std::string dtype_text(const py::array& a) { return py::str(a.dtype()).cast<std::string>(); }

std::string type_text(py::handle obj) {
  return py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>();
}

// The bytes an array's elements occupy, for overlap tests ([lo, hi), empty
// for an empty array). Strides are non-negative wherever this is used.
struct Extent {
  std::uintptr_t lo = 0, hi = 0;
};

Extent extent_of(const py::array& a) {
  Extent e;
  if (a.size() == 0) return e;
  std::uintptr_t last = 0;
  for (py::ssize_t d = 0; d < a.ndim(); ++d) last += (a.shape(d) - 1) * a.strides(d);
  e.lo = reinterpret_cast<std::uintptr_t>(a.data());
  e.hi = e.lo + last + a.itemsize();
  return e;
}

bool overlap(Extent a, Extent b) { return a.lo < b.hi && b.lo < a.hi; }

// obj as a numpy array of element type T (native byte order), or a refusal.
template <class T>
py::array typed_array(py::handle obj, const std::string& name, const char* wanted) {
  if (!py::isinstance<py::array>(obj))
    throw py::type_error(name + " must be a numpy array, got " + type_text(obj));
  auto a = py::reinterpret_borrow<py::array>(obj);
  if (!py::isinstance<py::array_t<T>>(a))
    refuse(name + " has dtype " + dtype_text(a) + "; sparsekern takes " + wanted);
  return a;
}

template <class T>
T* data_of(const py::array& a) {
  return static_cast<T*>(const_cast<void*>(a.data()));
}

// One of a sparse matrix's own arrays: 1-D, contiguous, of type T.
template <class T>
T* own_array(py::handle matrix, const char* field, const char* wanted, py::array& keep) {
  std::string name = std::string("A.") + field;
  keep = typed_array<T>(matrix.attr(field), name, wanted);
  if (keep.ndim() != 1) refuse(name + " must be 1-D, got shape " + shape_text(keep));
  if (keep.shape(0) > 1 && keep.strides(0) != static_cast<py::ssize_t>(sizeof(T)))
    refuse(name + " is not contiguous; sparsekern uses the matrix's arrays in place "
                  "(A.copy() makes them contiguous)");
  if (keep.shape(0) > INT_MAX) refuse(name + " holds more than 2**31-1 elements");
  return data_of<T>(keep);
}

constexpr const char* kValues = "float64 values (A.astype(numpy.float64))";
constexpr const char* kIndices =
    "int32 indices; scipy chooses int64 when a matrix is too large for int32 "
    "or when asked to, and sparsekern cannot index such a matrix";

enum class Format { csr, csc, coo };

// A scipy.sparse matrix seen through its own arrays. For csr and csc the
// compressed dimension has `slices` entries (rows of csr, columns of csc)
// and `ptr` has slices + 1; for coo `ptr` holds the row numbers and `idx`
// the column numbers.
struct Matrix {
  Format format;
  int rows = 0, cols = 0, nnz = 0;
  double* val = nullptr;
  int* idx = nullptr;
  int* ptr = nullptr;
  py::array keep[3];

  int slices() const { return format == Format::csr ? rows : cols; }
  int others() const { return format == Format::csr ? cols : rows; }
  const char* slice_word() const { return format == Format::csr ? "row" : "column"; }

  DCSR_struct csr() { return {rows, cols, nnz, 0, val, idx, ptr, ptr + 1, 0}; }
  DCSC_struct csc() { return {rows, cols, nnz, 0, val, idx, ptr, ptr + 1, 0}; }
  DCOO_struct coo() { return {rows, cols, nnz, 0, val, ptr, idx, 0}; }

  bool overlaps(Extent e) const {
    for (const auto& a : keep)
      if (overlap(extent_of(a), e)) return true;
    return false;
  }

  // Empty when the arrays describe a matrix of the shape that no kernel
  // would read outside of; otherwise what is wrong. Runs without the GIL.
  std::string structure_fault() const;
};

constexpr int kCheckPerThread = 1 << 18;

// One branch-free pass finds whether anything is wrong; only then a second
// pass finds what, so a sound matrix costs one read of its pointers and
// indices.
std::string Matrix::structure_fault() const {
  if (format == Format::coo) {
    unsigned bad = 0;
    for (int k = 0; k < nnz; ++k)
      bad |= (static_cast<unsigned>(ptr[k]) >= static_cast<unsigned>(rows)) |
             (static_cast<unsigned>(idx[k]) >= static_cast<unsigned>(cols));
    for (int k = 0; bad && k < nnz; ++k) {
      if (static_cast<unsigned>(ptr[k]) >= static_cast<unsigned>(rows))
        return "A.row[" + std::to_string(k) + "] = " + std::to_string(ptr[k]) +
               " lies outside rows 0.." + std::to_string(rows - 1);
      if (static_cast<unsigned>(idx[k]) >= static_cast<unsigned>(cols))
        return "A.col[" + std::to_string(k) + "] = " + std::to_string(idx[k]) +
               " lies outside columns 0.." + std::to_string(cols - 1);
    }
    return {};
  }
  const int n = slices(), other = others();
  unsigned bad = ptr[0] != 0;
  // The pass is as long as a product's own sweep of the indices: on as many
  // threads as the kernel that follows may use.
#ifdef _OPENMP
  const int threads = static_cast<int>(std::max<long long>(
      1, std::min<long long>(sparsekern_get_num_threads(),
                             (static_cast<long long>(n) + nnz) / kCheckPerThread)));
#pragma omp parallel for num_threads(threads) if (threads > 1) reduction(| : bad) schedule(static)
#endif
  for (int i = 0; i < n; ++i) bad |= ptr[i + 1] < ptr[i];
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) if (threads > 1) reduction(| : bad) schedule(static)
#endif
  for (int p = 0; p < nnz; ++p) bad |= static_cast<unsigned>(idx[p]) >= static_cast<unsigned>(other);
  if (!bad) return {};
  if (ptr[0] != 0) return "A.indptr[0] is " + std::to_string(ptr[0]) + ", not 0";
  for (int i = 0; i < n; ++i)
    if (ptr[i + 1] < ptr[i])
      return "A.indptr decreases at " + std::to_string(i + 1) + " (" +
             std::to_string(ptr[i]) + " then " + std::to_string(ptr[i + 1]) + ")";
  for (int p = 0;; ++p)
    if (static_cast<unsigned>(idx[p]) >= static_cast<unsigned>(other))
      return "A.indices[" + std::to_string(p) + "] = " + std::to_string(idx[p]) +
             " lies outside " + (format == Format::csr ? "columns" : "rows") + " 0.." +
             std::to_string(other - 1);
}

Matrix sparse_matrix(py::handle A) {
  py::object format = py::getattr(A, "format", py::none());
  if (!py::isinstance<py::str>(format) || !py::hasattr(A, "shape"))
    throw py::type_error("A must be a scipy.sparse matrix, got " + type_text(A));
  std::string f = format.cast<std::string>();
  Matrix m;
  if (f == "csr") m.format = Format::csr;
  else if (f == "csc") m.format = Format::csc;
  else if (f == "coo") m.format = Format::coo;
  else refuse("A is a " + f + " matrix; sparsekern takes csr, csc or coo (A.tocsr())");

  auto shape = A.attr("shape").cast<std::pair<py::ssize_t, py::ssize_t>>();
  if (shape.first > INT_MAX || shape.second > INT_MAX)
    refuse("A has shape (" + std::to_string(shape.first) + ", " + std::to_string(shape.second) +
           "); sparsekern takes at most 2**31-1 rows and columns");
  m.rows = static_cast<int>(shape.first);
  m.cols = static_cast<int>(shape.second);

  m.val = own_array<double>(A, "data", kValues, m.keep[0]);
  const py::ssize_t nval = m.keep[0].shape(0);
  if (m.format == Format::coo) {
    m.ptr = own_array<int>(A, "row", kIndices, m.keep[1]);
    m.idx = own_array<int>(A, "col", kIndices, m.keep[2]);
    if (m.keep[1].shape(0) != nval || m.keep[2].shape(0) != nval)
      refuse("A.row, A.col and A.data differ in length (" + std::to_string(m.keep[1].shape(0)) +
             ", " + std::to_string(m.keep[2].shape(0)) + ", " + std::to_string(nval) + ")");
    m.nnz = static_cast<int>(nval);
    return m;
  }
  m.idx = own_array<int>(A, "indices", kIndices, m.keep[1]);
  m.ptr = own_array<int>(A, "indptr", kIndices, m.keep[2]);
  const py::ssize_t want = static_cast<py::ssize_t>(m.slices()) + 1;
  if (m.keep[2].shape(0) != want)
    refuse("A.indptr has " + std::to_string(m.keep[2].shape(0)) + " entries; a " + f +
           " matrix of shape (" + std::to_string(m.rows) + ", " + std::to_string(m.cols) +
           ") needs " + std::to_string(want));
  const int nnz = m.ptr[m.slices()];
  if (nnz < 0 || nnz > m.keep[1].shape(0) || nnz > nval)
    refuse("A.indptr ends at " + std::to_string(nnz) + ", beyond A.indices (" +
           std::to_string(m.keep[1].shape(0)) + ") or A.data (" + std::to_string(nval) + ")");
  m.nnz = nnz;
  return m;
}

// A dense vector given to a kernel with its stride.
struct Vector {
  double* data;
  int inc;
  Extent extent;
};

Vector vector_arg(const py::array& a, const std::string& name, py::ssize_t n, bool written) {
  if (a.ndim() != 1) refuse(name + " must be 1-D, got shape " + shape_text(a));
  if (a.shape(0) != n)
    refuse(name + " has " + std::to_string(a.shape(0)) + " elements, the product needs " +
           std::to_string(n));
  py::ssize_t inc = 1;
  if (n > 1) {
    const py::ssize_t s = a.strides(0);
    if (s <= 0 || s % static_cast<py::ssize_t>(sizeof(double)) != 0)
      refuse(name + " is not contiguous (stride of " + std::to_string(s) +
             " bytes); sparsekern takes positive strides of whole elements "
             "(numpy.ascontiguousarray(" + name + "))");
    inc = s / static_cast<py::ssize_t>(sizeof(double));
    if ((n - 1) * inc > INT_MAX) refuse(name + " spans more than 2**31-1 elements");
  }
  if (written && !a.writeable()) refuse(name + " is read-only");
  return {data_of<double>(a), static_cast<int>(inc), extent_of(a)};
}

// A dense block: element (r, c) at data[r*ld + c] (row-major, C order) or
// data[c*ld + r] (column-major, F order); row_ld / col_ld are 0 when the
// array cannot be read in that order.
struct Block {
  double* data;
  int rows, cols, row_ld = 0, col_ld = 0;
  Extent extent;
};

int leading_dim(const py::array& a, int unit_axis) {
  const int other = 1 - unit_axis;
  const py::ssize_t el = sizeof(double);
  const py::ssize_t inner = a.shape(unit_axis), outer = a.shape(other);
  if (a.size() == 0) return static_cast<int>(std::max<py::ssize_t>(inner, 1));
  if (inner > 1 && a.strides(unit_axis) != el) return 0;
  py::ssize_t ld = std::max<py::ssize_t>(inner, 1);
  if (outer > 1) {
    const py::ssize_t s = a.strides(other);
    if (s <= 0 || s % el != 0 || s / el < inner) return 0;
    ld = s / el;
  }
  if ((outer > 0 ? outer - 1 : 0) * ld + inner > INT_MAX) return 0;
  return static_cast<int>(ld);
}

Block block_arg(const py::array& a, const std::string& name, py::ssize_t rows, py::ssize_t cols,
                bool written) {
  if (a.ndim() != 2) refuse(name + " must be 2-D, got shape " + shape_text(a));
  if (a.shape(0) != rows || (cols >= 0 && a.shape(1) != cols))
    refuse(name + " has shape " + shape_text(a) + ", the operation needs (" +
           std::to_string(rows) + ", " + (cols >= 0 ? std::to_string(cols) : "k") + ")");
  if (a.shape(1) > INT_MAX) refuse(name + " has more than 2**31-1 columns");
  Block b{data_of<double>(a), static_cast<int>(a.shape(0)), static_cast<int>(a.shape(1)), 0, 0, {}};
  b.row_ld = leading_dim(a, 1);
  b.col_ld = leading_dim(a, 0);
  if (!b.row_ld && !b.col_ld)
    refuse(name + " is not contiguous along either axis (strides " +
           std::to_string(a.strides(0)) + ", " + std::to_string(a.strides(1)) +
           " bytes); sparsekern takes C- or F-ordered blocks (numpy.ascontiguousarray(" +
           name + "))");
  if (written && !a.writeable()) refuse(name + " is read-only");
  b.extent = extent_of(a);
  return b;
}

py::array zeros(py::ssize_t rows, py::ssize_t cols, bool fortran) {
  py::array_t<double> a;
  if (cols < 0) a = py::array_t<double>(rows);
  else if (fortran) a = py::array_t<double, py::array::f_style>({rows, cols});
  else a = py::array_t<double>({rows, cols});
  if (a.size()) std::memset(a.mutable_data(), 0, a.size() * sizeof(double));
  return std::move(a);
}

void refuse_overlap(const Matrix& m, Extent out, const char* out_name,
                    const Extent* in = nullptr, const char* in_name = nullptr) {
  if (in && overlap(*in, out))
    refuse(std::string(out_name) + " overlaps " + in_name +
           "; the kernel reads one while it writes the other");
  if (m.overlaps(out))
    refuse(std::string(out_name) + " overlaps the arrays of A");
}

// Runs the structure check, then `fault` (further checks: empty when the
// matrix passes), then the work, all without the GIL.
template <class Fault, class Work>
void without_gil(const Matrix& m, Fault fault_of, Work work) {
  std::string fault;
  {
    py::gil_scoped_release nogil;
    fault = m.structure_fault();
    if (fault.empty()) fault = fault_of();
    if (fault.empty()) work();
  }
  if (!fault.empty()) refuse(fault);
}

std::string no_fault() { return {}; }

blas_trans_type trans_code(bool trans) { return trans ? blas_trans : blas_no_trans; }

py::object spmv(py::handle A, py::handle x, double alpha, double beta, py::object y, bool trans) {
  Matrix m = sparse_matrix(A);
  const py::ssize_t nx = trans ? m.rows : m.cols, ny = trans ? m.cols : m.rows;
  py::array xa = typed_array<double>(x, "x", "float64 vectors");
  Vector xv = vector_arg(xa, "x", nx, false);
  py::array ya = y.is_none() ? zeros(ny, -1, false) : typed_array<double>(y, "y", "float64 vectors");
  Vector yv = vector_arg(ya, "y", ny, true);
  refuse_overlap(m, yv.extent, "y", &xv.extent, "x");

  const blas_trans_type T = trans_code(trans);
  without_gil(m, no_fault, [&] {
    // beta = 0: y is not read (the kernel would keep a NaN or inf of y).
    if (beta == 0.0)
      for (py::ssize_t i = 0; i < ny; ++i) yv.data[i * yv.inc] = 0.0;
    DCSR_struct r = m.csr();
    DCSC_struct c = m.csc();
    DCOO_struct o = m.coo();
    switch (m.format) {
      case Format::csr: c_dusmv_CSR(T, alpha, &r, xv.data, xv.inc, beta, yv.data, yv.inc); break;
      case Format::csc: c_dusmv_CSC(T, alpha, &c, xv.data, xv.inc, beta, yv.data, yv.inc); break;
      case Format::coo: c_dusmv_COO(T, alpha, &o, xv.data, xv.inc, beta, yv.data, yv.inc); break;
    }
  });
  return std::move(ya);
}

py::object spmm(py::handle A, py::handle B, double alpha, double beta, py::object C, bool trans) {
  Matrix m = sparse_matrix(A);
  const py::ssize_t nb = trans ? m.rows : m.cols, nc = trans ? m.cols : m.rows;
  py::array ba = typed_array<double>(B, "B", "float64 blocks");
  Block bb = block_arg(ba, "B", nb, -1, false);
  const bool fortran = !bb.row_ld;
  py::array ca = C.is_none() ? zeros(nc, bb.cols, fortran)
                             : typed_array<double>(C, "C", "float64 blocks");
  Block cb = block_arg(ca, "C", nc, bb.cols, true);
  refuse_overlap(m, cb.extent, "C", &bb.extent, "B");

  blas_order_type order;
  int ldb, ldc;
  if (bb.row_ld && cb.row_ld) order = blas_rowmajor, ldb = bb.row_ld, ldc = cb.row_ld;
  else if (bb.col_ld && cb.col_ld) order = blas_colmajor, ldb = bb.col_ld, ldc = cb.col_ld;
  else refuse("B and C are stored in different orders (one C-, the other F-ordered); "
              "the kernel takes both in one order");

  const blas_trans_type T = trans_code(trans);
  const int k = bb.cols;
  without_gil(m, no_fault, [&] {
    // beta = 0: C is not read (with alpha = 0 the kernel would scale it).
    if (beta == 0.0) {
      const bool rowmajor = order == blas_rowmajor;
      const int outer = rowmajor ? cb.rows : cb.cols, inner = rowmajor ? cb.cols : cb.rows;
      for (int o = 0; o < outer; ++o)
        std::fill(cb.data + static_cast<py::ssize_t>(o) * ldc,
                  cb.data + static_cast<py::ssize_t>(o) * ldc + inner, 0.0);
    }
    DCSR_struct r = m.csr();
    DCSC_struct c = m.csc();
    DCOO_struct o = m.coo();
    switch (m.format) {
      case Format::csr: c_dusmm_CSR(order, T, k, alpha, &r, bb.data, ldb, beta, cb.data, ldc); break;
      case Format::csc: c_dusmm_CSC(order, T, k, alpha, &c, bb.data, ldb, beta, cb.data, ldc); break;
      case Format::coo: c_dusmm_COO(order, T, k, alpha, &o, bb.data, ldb, beta, cb.data, ldc); break;
    }
  });
  return std::move(ca);
}

// --- triangular solves -------------------------------------------------------

// Where a solve kernel takes the diagonal of slice i (row i of CSR arrays,
// column i of CSC arrays) from: nowhere (unit diagonal), the entry whose
// number is i at any position, the first or the last entry of the slice.
enum class DiagAt { none, anywhere, first, last };

struct Solve {
  bool lower, unit, trans;
};

// Empty when every slice fits the kernel that the solve runs; otherwise
// which entry does not. A transposed solve runs the partner kernel on the
// same arrays read as the other format, whose rules then apply.
std::string triangle_fault(const Matrix& m, Solve s) {
  const bool view_csr = (m.format == Format::csr) != s.trans;
  const bool view_lower = s.lower != s.trans;
  const bool off_below = view_csr == view_lower;  // off-diagonal numbers are < i
  const DiagAt at = s.unit ? DiagAt::none
                    : view_csr && view_lower ? DiagAt::anywhere
                    : view_csr != view_lower ? DiagAt::first
                                             : DiagAt::last;
  const char* word = m.slice_word();
  auto entry = [&](int i, int o) {
    const int r = m.format == Format::csr ? i : o, c = m.format == Format::csr ? o : i;
    return "A[" + std::to_string(r) + ", " + std::to_string(c) + "]";
  };
  for (int i = 0; i < m.slices(); ++i) {
    const int b = m.ptr[i], e = m.ptr[i + 1];
    int diag_count = 0, diag_pos = -1;
    for (int p = b; p < e; ++p) {
      const int o = m.idx[p];
      if (o == i) {
        if (at == DiagAt::none)
          return entry(i, o) + " is stored, but with unit_diagonal=True the diagonal "
                 "must not be stored (the kernel would take it as an off-diagonal entry)";
        ++diag_count, diag_pos = p;
      } else if ((o < i) != off_below) {
        return entry(i, o) + " lies " + (s.lower ? "above" : "below") +
               " the diagonal of a " + (s.lower ? "lower" : "upper") + " triangular matrix";
      }
    }
    if (at == DiagAt::none) continue;
    if (diag_count == 0)
      return entry(i, i) + " (diagonal) is not stored; with unit_diagonal=False every "
             "diagonal entry must be";
    if (diag_count > 1)
      return entry(i, i) + " (diagonal) is stored " + std::to_string(diag_count) +
             " times (A.sum_duplicates())";
    if ((at == DiagAt::first && diag_pos != b) || (at == DiagAt::last && diag_pos != e - 1))
      return "the kernel for this solve takes the diagonal as the " +
             std::string(at == DiagAt::first ? "first" : "last") + " stored entry of each " +
             word + ", but " + word + " " + std::to_string(i) + " stores it elsewhere "
             "(A.sort_indices() puts it there)";
  }
  return {};
}

std::string solve_text(const Matrix& m, Solve s) {
  return std::string("A is ") + (m.format == Format::csr ? "csr" : "csc") +
         ", lower=" + (s.lower ? "True" : "False") +
         ", unit_diagonal=" + (s.unit ? "True" : "False") +
         ", trans=" + (s.trans ? "True" : "False") + ": ";
}

Matrix triangular_matrix(py::handle A, const char* func) {
  Matrix m = sparse_matrix(A);
  if (m.format == Format::coo)
    refuse(std::string(func) + " takes csr or csc matrices, A is coo (A.tocsr())");
  if (m.rows != m.cols)
    refuse("A has shape (" + std::to_string(m.rows) + ", " + std::to_string(m.cols) +
           "); a triangular solve needs a square matrix");
  return m;
}

// b itself when it is to be overwritten, else a copy in b's own order.
py::array solve_target(py::handle b, const char* name, bool overwrite) {
  py::array a = typed_array<double>(b, name, "float64 right-hand sides");
  if (overwrite) return a;
  return py::module_::import("numpy").attr("array")(a, py::arg("order") = "K");
}

template <class Work>
void solve_without_gil(const Matrix& m, Solve s, Work work) {
  without_gil(
      m,
      [&] {
        std::string fault = triangle_fault(m, s);
        return fault.empty() ? fault : solve_text(m, s) + fault;
      },
      work);
}

using SvCsr = void (*)(blas_trans_type, double, SPARSEMAT_double_CSR, double*, int);
using SvCsc = void (*)(blas_trans_type, double, SPARSEMAT_double_CSC, double*, int);
using SmCsr = void (*)(blas_order_type, blas_trans_type, double, SPARSEMAT_double_CSR, int,
                       double*, int);
using SmCsc = void (*)(blas_order_type, blas_trans_type, double, SPARSEMAT_double_CSC, int,
                       double*, int);
// Indexed [lower][unit].
constexpr SvCsr kSvCsr[2][2] = {{c_dussvUD_CSR, c_dussvUU_CSR}, {c_dussvLD_CSR, c_dussvLU_CSR}};
constexpr SvCsc kSvCsc[2][2] = {{c_dussvUD_CSC, c_dussvUU_CSC}, {c_dussvLD_CSC, c_dussvLU_CSC}};
constexpr SmCsr kSmCsr[2][2] = {{c_dussmUD_CSR, c_dussmUU_CSR}, {c_dussmLD_CSR, c_dussmLU_CSR}};
constexpr SmCsc kSmCsc[2][2] = {{c_dussmUD_CSC, c_dussmUU_CSC}, {c_dussmLD_CSC, c_dussmLU_CSC}};

py::object trsv(py::handle A, py::handle b, bool lower, bool unit_diagonal, bool trans,
                double alpha, bool overwrite_b) {
  Matrix m = triangular_matrix(A, "trsv");
  const Solve s{lower, unit_diagonal, trans};
  py::array xa = solve_target(b, "b", overwrite_b);
  Vector xv = vector_arg(xa, "b", m.rows, true);
  refuse_overlap(m, xv.extent, "b");

  const blas_trans_type T = trans_code(trans);
  solve_without_gil(m, s, [&] {
    DCSR_struct r = m.csr();
    DCSC_struct c = m.csc();
    if (m.format == Format::csr) kSvCsr[lower][unit_diagonal](T, alpha, &r, xv.data, xv.inc);
    else kSvCsc[lower][unit_diagonal](T, alpha, &c, xv.data, xv.inc);
  });
  return std::move(xa);
}

py::object trsm(py::handle A, py::handle B, bool lower, bool unit_diagonal, bool trans,
                double alpha, bool overwrite_b) {
  Matrix m = triangular_matrix(A, "trsm");
  const Solve s{lower, unit_diagonal, trans};
  py::array xa = solve_target(B, "B", overwrite_b);
  Block xb = block_arg(xa, "B", m.rows, -1, true);
  refuse_overlap(m, xb.extent, "B");
  const blas_order_type order = xb.row_ld ? blas_rowmajor : blas_colmajor;
  const int ld = xb.row_ld ? xb.row_ld : xb.col_ld;

  const blas_trans_type T = trans_code(trans);
  solve_without_gil(m, s, [&] {
    DCSR_struct r = m.csr();
    DCSC_struct c = m.csc();
    if (m.format == Format::csr) kSmCsr[lower][unit_diagonal](order, T, alpha, &r, xb.cols, xb.data, ld);
    else kSmCsc[lower][unit_diagonal](order, T, alpha, &c, xb.cols, xb.data, ld);
  });
  return std::move(xa);
}

void set_num_threads(py::object n) {
  if (n.is_none()) return sparsekern_set_num_threads(0);
  const long long count = n.cast<long long>();
  if (count < 1 || count > INT_MAX)
    refuse("set_num_threads: n must be a count of at least 1 (None: follow the OpenMP "
           "runtime again), got " + std::to_string(count));
  sparsekern_set_num_threads(static_cast<int>(count));
}

}  // namespace

void bind_kernels(py::module_& m) {
  using py::arg;
  m.def("set_num_threads", &set_num_threads, arg("n"),
        R"(At most n threads for every later kernel call and every later mmread
and mmwrite, from any thread. None gives the choice back to the OpenMP
runtime (OMP_NUM_THREADS). Results are the same bits for every count.)");
  m.def("get_num_threads", &sparsekern_get_num_threads,
        "The most threads a kernel, mmread or mmwrite called now would use (1 without OpenMP).");
  m.def("spmv", &spmv, arg("A"), arg("x"), arg("alpha") = 1.0, arg("beta") = 0.0,
        arg("y") = py::none(), arg("trans") = false,
        R"(y <- alpha*op(A) @ x + beta*y, op(A) = A.T when trans.

A is a scipy.sparse csr, csc or coo matrix with int32 indices and float64
values; x and y are float64 vectors (positive strides allowed). Without y a
zero vector is made. y is written in place and returned; it must not overlap
x or A. The GIL is released while the kernel runs.)");
  m.def("spmm", &spmm, arg("A"), arg("B"), arg("alpha") = 1.0, arg("beta") = 0.0,
        arg("C") = py::none(), arg("trans") = false,
        R"(C <- alpha*op(A) @ B + beta*C for dense float64 blocks B and C.

B and C are C-ordered (row-major) or F-ordered (column-major), both in one
order; a block sliced out of a larger one is used through its leading
dimension. Without C a zero block in B's order is made. C is written in place
and returned.)");
  m.def("trsv", &trsv, arg("A"), arg("b"), arg("lower") = true, arg("unit_diagonal") = false,
        arg("trans") = false, arg("alpha") = 1.0, arg("overwrite_b") = false,
        R"(Solves op(A) x = b for one right-hand side and returns alpha*x.

A is a square csr or csc triangular matrix. With unit_diagonal the diagonal
is taken as ones and must not be stored; otherwise every diagonal entry is
stored once, where the kernel for the format, triangle and trans reads it
(sorted indices always fit). Entries in the other triangle are refused. A
zero diagonal gives infinities or NaNs, as IEEE division does. b is solved
in place when overwrite_b, else in a copy.)");
  m.def("trsm", &trsm, arg("A"), arg("B"), arg("lower") = true, arg("unit_diagonal") = false,
        arg("trans") = false, arg("alpha") = 1.0, arg("overwrite_b") = false,
        R"(Solves op(A) X = B for the columns of a C- or F-ordered block B and
returns alpha*X; the rules of trsv apply to A.)");
}

}  // namespace skpy
