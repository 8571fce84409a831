// Products and triangular solves over scipy.sparse matrices.
//
// A matrix's own arrays (data, indices, indptr or row, col) go to the kernels
// as they are: no copy, no conversion. int32 index arrays go to the 32-bit
// kernels, int64 ones to their 64-bit twins (the same arithmetic and bits). Every refusal is a ValueError that
// names the argument and what is wrong with it (TypeError when the argument
// is not an array or sparse matrix at all). Before any kernel runs, the
// structure is checked in full (pointers non-decreasing and within the
// arrays, every index inside the shape, for solves the triangle and where
// the diagonal sits), so that no input reaches a kernel that would read or
// write outside its arrays; spmv of a csr matrix checks in the product's own
// sweep instead (checked_csr_mv). The checks and the kernel run without the
// GIL (but for small matrices, see GilFree).
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "binding.h"
#include "detail/products.h"
#include "detail/views.h"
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

// The largest count an index type holds, as the refusals name it.
template <class I>
const char* most_text() {
  return sizeof(I) == 4 ? "2**31-1" : "2**63-1";
}

// One of a sparse matrix's own arrays (A.<field>, given as obj): 1-D,
// contiguous, of type T, with at most as many elements as index type I
// counts.
template <class T, class I>
T* own_array(py::handle obj, const char* field, const char* wanted, py::array& keep) {
  const std::string name = std::string("A.") + field;
  keep = typed_array<T>(obj, name, wanted);
  if (keep.ndim() != 1) refuse(name + " must be 1-D, got shape " + shape_text(keep));
  if (keep.shape(0) > 1 && keep.strides(0) != static_cast<py::ssize_t>(sizeof(T)))
    refuse(name + " is not contiguous; sparsekern uses the matrix's arrays in place "
                  "(A.copy() makes them contiguous)");
  if (keep.shape(0) > std::numeric_limits<I>::max())
    refuse(name + " holds more than " + most_text<I>() + " elements");
  return data_of<T>(keep);
}

constexpr const char* kValues = "float64 values (A.astype(numpy.float64))";
constexpr const char* kIndices = "int32 or int64 indices";

enum class Format { csr, csc, coo };

// The kernels for index type I: the 32-bit ones for int, the 64-bit twins
// for int64_t. Solve tables are indexed [lower][unit].
template <class I>
struct Kernels;

template <>
struct Kernels<int> {
  using Csr = DCSR_struct;
  using Csc = DCSC_struct;
  using Coo = DCOO_struct;
  static constexpr auto mv_csr = c_dusmv_CSR;
  static constexpr auto mv_csc = c_dusmv_CSC;
  static constexpr auto mv_coo = c_dusmv_COO;
  static constexpr auto mm_csr = c_dusmm_CSR;
  static constexpr auto mm_csc = c_dusmm_CSC;
  static constexpr auto mm_coo = c_dusmm_COO;
  static constexpr decltype(&c_dussvLD_CSR) sv_csr[2][2] = {{c_dussvUD_CSR, c_dussvUU_CSR},
                                                            {c_dussvLD_CSR, c_dussvLU_CSR}};
  static constexpr decltype(&c_dussvLD_CSC) sv_csc[2][2] = {{c_dussvUD_CSC, c_dussvUU_CSC},
                                                            {c_dussvLD_CSC, c_dussvLU_CSC}};
  static constexpr decltype(&c_dussmLD_CSR) sm_csr[2][2] = {{c_dussmUD_CSR, c_dussmUU_CSR},
                                                            {c_dussmLD_CSR, c_dussmLU_CSR}};
  static constexpr decltype(&c_dussmLD_CSC) sm_csc[2][2] = {{c_dussmUD_CSC, c_dussmUU_CSC},
                                                            {c_dussmLD_CSC, c_dussmLU_CSC}};
};

template <>
struct Kernels<std::int64_t> {
  using Csr = DCSR_struct_64;
  using Csc = DCSC_struct_64;
  using Coo = DCOO_struct_64;
  static constexpr auto mv_csr = c_dusmv_CSR_64;
  static constexpr auto mv_csc = c_dusmv_CSC_64;
  static constexpr auto mv_coo = c_dusmv_COO_64;
  static constexpr auto mm_csr = c_dusmm_CSR_64;
  static constexpr auto mm_csc = c_dusmm_CSC_64;
  static constexpr auto mm_coo = c_dusmm_COO_64;
  static constexpr decltype(&c_dussvLD_CSR_64) sv_csr[2][2] = {
      {c_dussvUD_CSR_64, c_dussvUU_CSR_64}, {c_dussvLD_CSR_64, c_dussvLU_CSR_64}};
  static constexpr decltype(&c_dussvLD_CSC_64) sv_csc[2][2] = {
      {c_dussvUD_CSC_64, c_dussvUU_CSC_64}, {c_dussvLD_CSC_64, c_dussvLU_CSC_64}};
  static constexpr decltype(&c_dussmLD_CSR_64) sm_csr[2][2] = {
      {c_dussmUD_CSR_64, c_dussmUU_CSR_64}, {c_dussmLD_CSR_64, c_dussmLU_CSR_64}};
  static constexpr decltype(&c_dussmLD_CSC_64) sm_csc[2][2] = {
      {c_dussmUD_CSC_64, c_dussmUU_CSC_64}, {c_dussmLD_CSC_64, c_dussmLU_CSC_64}};
};

// A scipy.sparse matrix seen through its own arrays. For csr and csc the
// compressed dimension has `slices` entries (rows of csr, columns of csc)
// and `ptr` has slices + 1; for coo `ptr` holds the row numbers and `idx`
// the column numbers. I is the type of the index arrays (int or int64_t).
template <class I>
struct Matrix {
  using U = std::make_unsigned_t<I>;
  Format format;
  I rows = 0, cols = 0, nnz = 0;
  double* val = nullptr;
  I* idx = nullptr;
  I* ptr = nullptr;
  py::array keep[3];

  I slices() const { return format == Format::csr ? rows : cols; }
  I others() const { return format == Format::csr ? cols : rows; }
  const char* slice_word() const { return format == Format::csr ? "row" : "column"; }

  typename Kernels<I>::Csr csr() const { return {rows, cols, nnz, 0, val, idx, ptr, ptr + 1, 0}; }
  typename Kernels<I>::Csc csc() { return {rows, cols, nnz, 0, val, idx, ptr, ptr + 1, 0}; }
  typename Kernels<I>::Coo coo() { return {rows, cols, nnz, 0, val, ptr, idx, 0}; }

  bool overlaps(Extent e) const {
    for (const auto& a : keep)
      if (overlap(extent_of(a), e)) return true;
    return false;
  }

  // Empty when the arrays describe a matrix of the shape that no kernel
  // would read outside of; otherwise what is wrong. Runs without the GIL.
  std::string structure_fault() const;
  // The same for the pointers of a csr or csc matrix alone.
  std::string pointer_fault() const;
  // The same for the first pointer alone (0), the last being checked when
  // the matrix is taken.
  std::string first_pointer_fault() const;
  // The first index of a csr or csc matrix outside the shape, or empty.
  std::string index_fault() const;
};

// Whether bad(i) holds for any i in [0, count): one branch-free pass, on as
// many of the library's threads as the kernel that follows may use when it
// is long (a short one starts no threads: that alone would cost more than a
// small product), in pieces that a thread slowed by another process leaves
// to the others. Not the OpenMP runtime's threads: they would spin after
// the pass, taking a core from the kernel's threads that follow it.
template <class I, class Bad>
unsigned any_bad(I count, Bad bad) {
  namespace d = sparsekern::detail;
  constexpr double kCheckPerThread = 1 << 18;
  const int threads = d::threads_for(double(count), count, kCheckPerThread);
  const int pieces = threads > 1 ? d::pieces_for(threads, count) : 1;
  std::atomic<unsigned> found{0};
  d::share_pieces(threads, pieces, [&](int c) {
    unsigned piece = 0;
    for (I i = d::even_split(count, c, pieces), end = d::even_split(count, c + 1, pieces);
         i < end; ++i)
      piece |= bad(i);
    if (piece) found.store(1, std::memory_order_relaxed);
  });
  return found.load(std::memory_order_relaxed);
}

// One branch-free pass finds whether anything is wrong; only then a second
// pass finds what, so a sound matrix costs one read of its pointers and
// indices.
template <class I>
std::string Matrix<I>::structure_fault() const {
  if (format == Format::coo) {
    unsigned bad = 0;
    for (I k = 0; k < nnz; ++k)
      bad |= (static_cast<U>(ptr[k]) >= static_cast<U>(rows)) |
             (static_cast<U>(idx[k]) >= static_cast<U>(cols));
    for (I k = 0; bad && k < nnz; ++k) {
      if (static_cast<U>(ptr[k]) >= static_cast<U>(rows))
        return "A.row[" + std::to_string(k) + "] = " + std::to_string(ptr[k]) +
               " lies outside rows 0.." + std::to_string(rows - 1);
      if (static_cast<U>(idx[k]) >= static_cast<U>(cols))
        return "A.col[" + std::to_string(k) + "] = " + std::to_string(idx[k]) +
               " lies outside columns 0.." + std::to_string(cols - 1);
    }
    return {};
  }
  std::string fault = pointer_fault();
  if (!fault.empty()) return fault;
  const U other = static_cast<U>(others());
  const I* const index = idx;
  const bool bad = any_bad(nnz, [=](I p) { return static_cast<U>(index[p]) >= other; });
  return bad ? index_fault() : std::string();
}

template <class I>
std::string Matrix<I>::first_pointer_fault() const {
  return ptr[0] != 0 ? "A.indptr[0] is " + std::to_string(ptr[0]) + ", not 0" : std::string();
}

template <class I>
std::string Matrix<I>::pointer_fault() const {
  const I n = slices();
  if (ptr[0] != 0) return first_pointer_fault();
  const I* const pointer = ptr;
  const bool bad = any_bad(n, [=](I i) { return pointer[i + 1] < pointer[i]; });
  for (I i = 0; bad && i < n; ++i)
    if (ptr[i + 1] < ptr[i])
      return "A.indptr decreases at " + std::to_string(i + 1) + " (" +
             std::to_string(ptr[i]) + " then " + std::to_string(ptr[i + 1]) + ")";
  return {};
}

template <class I>
std::string Matrix<I>::index_fault() const {
  const I other = others();
  for (I p = 0; p < nnz; ++p)
    if (static_cast<U>(idx[p]) >= static_cast<U>(other))
      return "A.indices[" + std::to_string(p) + "] = " + std::to_string(idx[p]) +
             " lies outside " + (format == Format::csr ? "columns" : "rows") + " 0.." +
             std::to_string(other - 1);
  return {};
}

// An attribute name as an interned str, made once: a lookup by a C string
// would make and hash a new str on every call.
py::handle name(const char* text) { return PyUnicode_InternFromString(text); }

// The attributes of A that a kernel call uses, each looked up once.
struct Source {
  Format format;
  const char* format_text;
  py::object shape, data, first, second;  // first, second: row and col of
                                          // coo, indices and indptr otherwise
  const char* first_name() const { return format == Format::coo ? "row" : "indices"; }
  const char* second_name() const { return format == Format::coo ? "col" : "indptr"; }
};

Source source_of(py::handle A) {
  static const py::handle format_name = name("format"), shape_name = name("shape"),
                          data_name = name("data"), row_name = name("row"),
                          col_name = name("col"), indices_name = name("indices"),
                          indptr_name = name("indptr");
  py::object format = py::getattr(A, format_name, py::none());
  if (!py::isinstance<py::str>(format) || !py::hasattr(A, shape_name))
    throw py::type_error("A must be a scipy.sparse matrix, got " + type_text(A));
  const std::string f = format.cast<std::string>();
  Source s;
  if (f == "csr") s.format = Format::csr, s.format_text = "csr";
  else if (f == "csc") s.format = Format::csc, s.format_text = "csc";
  else if (f == "coo") s.format = Format::coo, s.format_text = "coo";
  else refuse("A is a " + f + " matrix; sparsekern takes csr, csc or coo (A.tocsr())");
  const bool coo = s.format == Format::coo;
  s.shape = A.attr(shape_name);
  s.data = A.attr(data_name);
  s.first = A.attr(coo ? row_name : indices_name);
  s.second = A.attr(coo ? col_name : indptr_name);
  return s;
}

// Whether A's index arrays go the 64-bit way: one of them is int64 and the
// other is not int32 (int32 with int64 is refused here; any other dtype is
// refused by the checks of the way taken).
bool wide_indices(const Source& s) {
  const py::object &a = s.first, &b = s.second;
  if (!py::isinstance<py::array>(a) || !py::isinstance<py::array>(b)) return false;
  const auto wa = py::isinstance<py::array_t<std::int64_t>>(a),
             wb = py::isinstance<py::array_t<std::int64_t>>(b);
  if (!wa && !wb) return false;
  const auto na = py::isinstance<py::array_t<int>>(a), nb = py::isinstance<py::array_t<int>>(b);
  if ((wa && nb) || (na && wb))
    refuse(std::string("A.") + s.first_name() + " has dtype " + dtype_text(a) + " but A." +
           s.second_name() + " has dtype " + dtype_text(b) +
           "; sparsekern takes both int32 or both int64");
  return true;
}

template <class I>
Matrix<I> sparse_matrix(const Source& s) {
  Matrix<I> m;
  m.format = s.format;
  const std::string f = s.format_text;

  auto shape = s.shape.cast<std::pair<py::ssize_t, py::ssize_t>>();
  if (shape.first > std::numeric_limits<I>::max() || shape.second > std::numeric_limits<I>::max())
    refuse("A has shape (" + std::to_string(shape.first) + ", " + std::to_string(shape.second) +
           "); sparsekern takes at most " + most_text<I>() + " rows and columns with " +
           (sizeof(I) == 4 ? "int32 indices (int64 index arrays take more)" : "int64 indices"));
  m.rows = static_cast<I>(shape.first);
  m.cols = static_cast<I>(shape.second);

  m.val = own_array<double, I>(s.data, "data", kValues, m.keep[0]);
  const py::ssize_t nval = m.keep[0].shape(0);
  if (m.format == Format::coo) {
    m.ptr = own_array<I, I>(s.first, "row", kIndices, m.keep[1]);
    m.idx = own_array<I, I>(s.second, "col", kIndices, m.keep[2]);
    if (m.keep[1].shape(0) != nval || m.keep[2].shape(0) != nval)
      refuse("A.row, A.col and A.data differ in length (" + std::to_string(m.keep[1].shape(0)) +
             ", " + std::to_string(m.keep[2].shape(0)) + ", " + std::to_string(nval) + ")");
    m.nnz = static_cast<I>(nval);
    return m;
  }
  m.idx = own_array<I, I>(s.first, "indices", kIndices, m.keep[1]);
  m.ptr = own_array<I, I>(s.second, "indptr", kIndices, m.keep[2]);
  const py::ssize_t want = static_cast<py::ssize_t>(m.slices()) + 1;
  if (m.keep[2].shape(0) != want)
    refuse("A.indptr has " + std::to_string(m.keep[2].shape(0)) + " entries; a " + f +
           " matrix of shape (" + std::to_string(m.rows) + ", " + std::to_string(m.cols) +
           ") needs " + std::to_string(want));
  const I nnz = m.ptr[m.slices()];
  if (nnz < 0 || nnz > m.keep[1].shape(0) || nnz > nval)
    refuse("A.indptr ends at " + std::to_string(nnz) + ", beyond A.indices (" +
           std::to_string(m.keep[1].shape(0)) + ") or A.data (" + std::to_string(nval) + ")");
  m.nnz = nnz;
  return m;
}

// A dense vector given to a kernel with its stride.
struct Vector {
  double* data;
  py::ssize_t inc;
  Extent extent;
};

// x, y or b of n elements; its span must fit the kernel's index type I.
template <class I>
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
    if ((n - 1) * inc > std::numeric_limits<I>::max())
      refuse(name + " spans more than " + most_text<I>() + " elements");
  }
  if (written && !a.writeable()) refuse(name + " is read-only");
  return {data_of<double>(a), inc, extent_of(a)};
}

// A dense block: element (r, c) at data[r*ld + c] (row-major, C order) or
// data[c*ld + r] (column-major, F order); row_ld / col_ld are 0 when the
// array cannot be read in that order.
struct Block {
  double* data;
  py::ssize_t rows, cols, row_ld = 0, col_ld = 0;
  Extent extent;
};

// 0 also when the block spans more elements than index type I holds.
template <class I>
py::ssize_t leading_dim(const py::array& a, int unit_axis) {
  const int other = 1 - unit_axis;
  const py::ssize_t el = sizeof(double);
  const py::ssize_t inner = a.shape(unit_axis), outer = a.shape(other);
  if (a.size() == 0) return std::max<py::ssize_t>(inner, 1);
  if (inner > 1 && a.strides(unit_axis) != el) return 0;
  py::ssize_t ld = std::max<py::ssize_t>(inner, 1);
  if (outer > 1) {
    const py::ssize_t s = a.strides(other);
    if (s <= 0 || s % el != 0 || s / el < inner) return 0;
    ld = s / el;
  }
  if ((outer > 0 ? outer - 1 : 0) * ld + inner > std::numeric_limits<I>::max()) return 0;
  return ld;
}

template <class I>
Block block_arg(const py::array& a, const std::string& name, py::ssize_t rows, py::ssize_t cols,
                bool written) {
  if (a.ndim() != 2) refuse(name + " must be 2-D, got shape " + shape_text(a));
  if (a.shape(0) != rows || (cols >= 0 && a.shape(1) != cols))
    refuse(name + " has shape " + shape_text(a) + ", the operation needs (" +
           std::to_string(rows) + ", " + (cols >= 0 ? std::to_string(cols) : "k") + ")");
  if (a.shape(1) > std::numeric_limits<I>::max())
    refuse(name + " has more than " + most_text<I>() + " columns");
  Block b{data_of<double>(a), a.shape(0), a.shape(1), 0, 0, {}};
  b.row_ld = leading_dim<I>(a, 1);
  b.col_ld = leading_dim<I>(a, 0);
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

template <class I>
void refuse_overlap(const Matrix<I>& m, Extent out, const char* out_name,
                    const Extent* in = nullptr, const char* in_name = nullptr) {
  if (in && overlap(*in, out))
    refuse(std::string(out_name) + " overlaps " + in_name +
           "; the kernel reads one while it writes the other");
  if (m.overlaps(out))
    refuse(std::string(out_name) + " overlaps the arrays of A");
}

// Releases the GIL for the life of the object when the call concerns a
// matrix of kGilFreeEntries rows and entries or more. A smaller call is over
// in a few microseconds, before another Python thread could make use of the
// GIL, and releasing and taking it back would cost more than its product.
constexpr long long kGilFreeEntries = 1 << 12;

class GilFree {
 public:
  template <class I>
  explicit GilFree(const Matrix<I>& m) {
    if (static_cast<long long>(m.slices()) + m.nnz >= kGilFreeEntries) released_.emplace();
  }

 private:
  std::optional<py::gil_scoped_release> released_;
};

// Runs the structure check, then `fault` (further checks: empty when the
// matrix passes), then the work, all without the GIL (GilFree).
template <class I, class Fault, class Work>
void without_gil(const Matrix<I>& m, Fault fault_of, Work work) {
  std::string fault;
  {
    const GilFree unlocked(m);
    fault = m.structure_fault();
    if (fault.empty()) fault = fault_of();
    if (fault.empty()) work();
  }
  if (!fault.empty()) refuse(fault);
}

std::string no_fault() { return {}; }

blas_trans_type trans_code(bool trans) { return trans ? blas_trans : blas_no_trans; }

// y <- alpha*A*x + beta*y for a csr matrix whose row pointers and column
// numbers are checked by the sweep itself (the checked variant of the
// library's own sweep: the same bits): they are read once, by the product,
// instead of once more by passes of their own before it. The first and the
// last pointer are checked before (the sweep starts from them). A pointer or
// number that does not fit is never used to read; the call is refused once
// the sweep is done, naming the first fault (pointers before numbers, as
// the passes would), and y may then have been written.
template <class I>
void checked_csr_mv(const Matrix<I>& m, double alpha, const Vector& xv, double beta,
                    const Vector& yv) {
  std::string fault;
  {
    const GilFree unlocked(m);
    fault = m.first_pointer_fault();
    if (fault.empty() && m.cols == 0) fault = m.structure_fault();  // x has no element to read
    if (fault.empty()) {
      std::atomic<unsigned> any{0};
      const sparsekern::detail::ColumnCheck<I> check{static_cast<std::make_unsigned_t<I>>(m.cols),
                                                     m.nnz, 0, &any};
      auto r = m.csr();
      sparsekern::detail::with_vectors(xv.data, xv.inc, yv.data, yv.inc, [&](auto x, auto y) {
        sparsekern::detail::csr_mv(r, alpha, x, beta, y, check);
      });
      if (any.load(std::memory_order_relaxed)) fault = m.structure_fault();
    }
  }
  if (!fault.empty()) refuse(fault);
}

template <class I>
py::object spmv_with(const Source& A, py::handle x, double alpha, double beta, py::object y,
                     bool trans) {
  using K = Kernels<I>;
  Matrix<I> m = sparse_matrix<I>(A);
  const py::ssize_t nx = trans ? m.rows : m.cols, ny = trans ? m.cols : m.rows;
  py::array xa = typed_array<double>(x, "x", "float64 vectors");
  Vector xv = vector_arg<I>(xa, "x", nx, false);
  // The checked sweep writes every element of y without reading it when
  // beta is 0, so a y made here needs no zeros then.
  const bool checked_sweep = m.format == Format::csr && !trans;
  py::array ya = !y.is_none() ? typed_array<double>(y, "y", "float64 vectors")
                 : checked_sweep && beta == 0.0 ? py::array_t<double>(ny)
                                                : zeros(ny, -1, false);
  Vector yv = vector_arg<I>(ya, "y", ny, true);
  refuse_overlap(m, yv.extent, "y", &xv.extent, "x");
  if (checked_sweep) {
    checked_csr_mv(m, alpha, xv, beta, yv);
    return std::move(ya);
  }

  const blas_trans_type T = trans_code(trans);
  without_gil(m, no_fault, [&] {
    // beta = 0: y is not read (the kernel would keep a NaN or inf of y).
    if (beta == 0.0)
      for (py::ssize_t i = 0; i < ny; ++i) yv.data[i * yv.inc] = 0.0;
    auto r = m.csr();
    auto c = m.csc();
    auto o = m.coo();
    const I incx = static_cast<I>(xv.inc), incy = static_cast<I>(yv.inc);
    switch (m.format) {
      case Format::csr: K::mv_csr(T, alpha, &r, xv.data, incx, beta, yv.data, incy); break;
      case Format::csc: K::mv_csc(T, alpha, &c, xv.data, incx, beta, yv.data, incy); break;
      case Format::coo: K::mv_coo(T, alpha, &o, xv.data, incx, beta, yv.data, incy); break;
    }
  });
  return std::move(ya);
}

py::object spmv(py::handle A, py::handle x, double alpha, double beta, py::object y, bool trans) {
  const Source s = source_of(A);
  return wide_indices(s) ? spmv_with<std::int64_t>(s, x, alpha, beta, y, trans)
                         : spmv_with<int>(s, x, alpha, beta, y, trans);
}

template <class I>
py::object spmm_with(const Source& A, py::handle B, double alpha, double beta, py::object C,
                     bool trans) {
  using K = Kernels<I>;
  Matrix<I> m = sparse_matrix<I>(A);
  const py::ssize_t nb = trans ? m.rows : m.cols, nc = trans ? m.cols : m.rows;
  py::array ba = typed_array<double>(B, "B", "float64 blocks");
  Block bb = block_arg<I>(ba, "B", nb, -1, false);
  const bool fortran = !bb.row_ld;
  py::array ca = C.is_none() ? zeros(nc, bb.cols, fortran)
                             : typed_array<double>(C, "C", "float64 blocks");
  Block cb = block_arg<I>(ca, "C", nc, bb.cols, true);
  refuse_overlap(m, cb.extent, "C", &bb.extent, "B");

  blas_order_type order;
  I ldb, ldc;
  if (bb.row_ld && cb.row_ld)
    order = blas_rowmajor, ldb = static_cast<I>(bb.row_ld), ldc = static_cast<I>(cb.row_ld);
  else if (bb.col_ld && cb.col_ld)
    order = blas_colmajor, ldb = static_cast<I>(bb.col_ld), ldc = static_cast<I>(cb.col_ld);
  else refuse("B and C are stored in different orders (one C-, the other F-ordered); "
              "the kernel takes both in one order");

  const blas_trans_type T = trans_code(trans);
  const I k = static_cast<I>(bb.cols);
  without_gil(m, no_fault, [&] {
    // beta = 0: C is not read (with alpha = 0 the kernel would scale it).
    if (beta == 0.0) {
      const bool rowmajor = order == blas_rowmajor;
      const py::ssize_t outer = rowmajor ? cb.rows : cb.cols, inner = rowmajor ? cb.cols : cb.rows;
      for (py::ssize_t o = 0; o < outer; ++o)
        std::fill(cb.data + static_cast<py::ssize_t>(o) * ldc,
                  cb.data + static_cast<py::ssize_t>(o) * ldc + inner, 0.0);
    }
    auto r = m.csr();
    auto c = m.csc();
    auto o = m.coo();
    switch (m.format) {
      case Format::csr: K::mm_csr(order, T, k, alpha, &r, bb.data, ldb, beta, cb.data, ldc); break;
      case Format::csc: K::mm_csc(order, T, k, alpha, &c, bb.data, ldb, beta, cb.data, ldc); break;
      case Format::coo: K::mm_coo(order, T, k, alpha, &o, bb.data, ldb, beta, cb.data, ldc); break;
    }
  });
  return std::move(ca);
}

py::object spmm(py::handle A, py::handle B, double alpha, double beta, py::object C, bool trans) {
  const Source s = source_of(A);
  return wide_indices(s) ? spmm_with<std::int64_t>(s, B, alpha, beta, C, trans)
                         : spmm_with<int>(s, B, alpha, beta, C, trans);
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
template <class I>
std::string triangle_fault(const Matrix<I>& m, Solve s) {
  const bool view_csr = (m.format == Format::csr) != s.trans;
  const bool view_lower = s.lower != s.trans;
  const bool off_below = view_csr == view_lower;  // off-diagonal numbers are < i
  const DiagAt at = s.unit ? DiagAt::none
                    : view_csr && view_lower ? DiagAt::anywhere
                    : view_csr != view_lower ? DiagAt::first
                                             : DiagAt::last;
  const char* word = m.slice_word();
  auto entry = [&](I i, I o) {
    const I r = m.format == Format::csr ? i : o, c = m.format == Format::csr ? o : i;
    return "A[" + std::to_string(r) + ", " + std::to_string(c) + "]";
  };
  for (I i = 0; i < m.slices(); ++i) {
    const I b = m.ptr[i], e = m.ptr[i + 1];
    I diag_count = 0, diag_pos = -1;
    for (I p = b; p < e; ++p) {
      const I o = m.idx[p];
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

template <class I>
std::string solve_text(const Matrix<I>& m, Solve s) {
  return std::string("A is ") + (m.format == Format::csr ? "csr" : "csc") +
         ", lower=" + (s.lower ? "True" : "False") +
         ", unit_diagonal=" + (s.unit ? "True" : "False") +
         ", trans=" + (s.trans ? "True" : "False") + ": ";
}

template <class I>
Matrix<I> triangular_matrix(const Source& A, const char* func) {
  Matrix<I> m = sparse_matrix<I>(A);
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

template <class I, class Work>
void solve_without_gil(const Matrix<I>& m, Solve s, Work work) {
  without_gil(
      m,
      [&] {
        std::string fault = triangle_fault(m, s);
        return fault.empty() ? fault : solve_text(m, s) + fault;
      },
      work);
}

template <class I>
py::object trsv_with(const Source& A, py::handle b, bool lower, bool unit_diagonal, bool trans,
                     double alpha, bool overwrite_b) {
  using K = Kernels<I>;
  Matrix<I> m = triangular_matrix<I>(A, "trsv");
  const Solve s{lower, unit_diagonal, trans};
  py::array xa = solve_target(b, "b", overwrite_b);
  Vector xv = vector_arg<I>(xa, "b", m.rows, true);
  refuse_overlap(m, xv.extent, "b");

  const blas_trans_type T = trans_code(trans);
  solve_without_gil(m, s, [&] {
    auto r = m.csr();
    auto c = m.csc();
    const I inc = static_cast<I>(xv.inc);
    if (m.format == Format::csr) K::sv_csr[lower][unit_diagonal](T, alpha, &r, xv.data, inc);
    else K::sv_csc[lower][unit_diagonal](T, alpha, &c, xv.data, inc);
  });
  return std::move(xa);
}

py::object trsv(py::handle A, py::handle b, bool lower, bool unit_diagonal, bool trans,
                double alpha, bool overwrite_b) {
  const Source s = source_of(A);
  return wide_indices(s)
             ? trsv_with<std::int64_t>(s, b, lower, unit_diagonal, trans, alpha, overwrite_b)
             : trsv_with<int>(s, b, lower, unit_diagonal, trans, alpha, overwrite_b);
}

template <class I>
py::object trsm_with(const Source& A, py::handle B, bool lower, bool unit_diagonal, bool trans,
                     double alpha, bool overwrite_b) {
  using K = Kernels<I>;
  Matrix<I> m = triangular_matrix<I>(A, "trsm");
  const Solve s{lower, unit_diagonal, trans};
  py::array xa = solve_target(B, "B", overwrite_b);
  Block xb = block_arg<I>(xa, "B", m.rows, -1, true);
  refuse_overlap(m, xb.extent, "B");
  const blas_order_type order = xb.row_ld ? blas_rowmajor : blas_colmajor;
  const I ld = static_cast<I>(xb.row_ld ? xb.row_ld : xb.col_ld), k = static_cast<I>(xb.cols);

  const blas_trans_type T = trans_code(trans);
  solve_without_gil(m, s, [&] {
    auto r = m.csr();
    auto c = m.csc();
    if (m.format == Format::csr) K::sm_csr[lower][unit_diagonal](order, T, alpha, &r, k, xb.data, ld);
    else K::sm_csc[lower][unit_diagonal](order, T, alpha, &c, k, xb.data, ld);
  });
  return std::move(xa);
}

py::object trsm(py::handle A, py::handle B, bool lower, bool unit_diagonal, bool trans,
                double alpha, bool overwrite_b) {
  const Source s = source_of(A);
  return wide_indices(s)
             ? trsm_with<std::int64_t>(s, B, lower, unit_diagonal, trans, alpha, overwrite_b)
             : trsm_with<int>(s, B, lower, unit_diagonal, trans, alpha, overwrite_b);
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

A is a scipy.sparse csr, csc or coo matrix with float64 values and int32
indices (the 32-bit kernels) or int64 ones (the 64-bit kernels), used in
place; x and y are float64 vectors (positive strides allowed). Without y a
zero vector is made. y is written in place and returned; it must not overlap
x or A. The GIL is released while the kernel runs (for matrices of 4096
rows and entries or more).)");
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
