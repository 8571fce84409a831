// The two index widths of the library, for tests that run one case table
// through both: Width names a width, Api<I> gathers the entry points of the
// index type I (int or std::int64_t) under common names.
#ifndef SPARSEKERN_TESTS_SUPPORT_WIDTHS_H
#define SPARSEKERN_TESTS_SUPPORT_WIDTHS_H

#include <cstdint>
#include <string>

#include "sparsekern/sparsekern.h"

namespace sktest {

// Lets one test body run against both index widths. A test loops over the widths at run time,
// with_width turns the current one into a C++ type, and that type selects the Api specialization
// whose aliases and function pointers the body calls. Handles made that way go back through the
// destroy_handle overloads, which pick the matching release function from the handle's type.
// Nothing here holds mutable state.
enum class Width { k32, k64 };

// A further width would also need a branch in width_suffix and with_width, since both treat
// whatever is not k64 as int.
inline const Width kWidths[] = {Width::k32, Width::k64};

// Suffix of a case name: none for int, so that the names of the cases that
// existed before the 64-bit API stay as they were.
inline std::string width_suffix(Width w) {
  // The suffix brings no separator of its own: "Csr" becomes "CsrIndex64" for k64 and stays "Csr"
  // for k32.
  return w == Width::k64 ? "Index64" : "";
}

// Calls f(I{}) with I the index type of w.
template <class F>
decltype(auto) with_width(Width w, F f) {
  // This is a plain run-time if, so f is instantiated for both types whichever width is passed:
  // its body must compile for int and std::int64_t, and both calls must return the same type. The
  // argument is just a zero that carries its type.
  if (w == Width::k64) return f(std::int64_t{});
  return f(int{});
}

// Declared without a definition, so using an index type other than the two specialized below fails
// to compile.
template <class I>
struct Api;

template <>
struct Api<int> {
  using Coo = SPARSEMAT_double_COO;
  using Csr = SPARSEMAT_double_CSR;
  using Csc = SPARSEMAT_double_CSC;
  using Bsr = DBSR_struct;
  // auto deduces a plain function pointer, so each member keeps the exact signature of the library
  // function it names.
  static constexpr auto create_coo = create_DCOO;
  static constexpr auto create_coo_copy = create_DCOO_copy;
  static constexpr auto create_csr = create_DCSR;
  static constexpr auto create_csr_copy = create_DCSR_copy;
  static constexpr auto create_csc = create_DCSC;
  static constexpr auto create_csc_copy = create_DCSC_copy;
  static constexpr auto coo_print = DCOO_print;
  static constexpr auto csr_print = DCSR_print;
  static constexpr auto csc_print = DCSC_print;
  static constexpr auto csr_print_i = DCSR_print_i;
  static constexpr auto csc_print_i = DCSC_print_i;
  static constexpr auto to_csr = DCOO_2_DCSR;
  static constexpr auto to_csc = DCOO_2_DCSC;
  static constexpr auto blockexpand = dblockexpand;
  static constexpr auto mv_csr = c_dusmv_CSR;
  static constexpr auto mv_csc = c_dusmv_CSC;
  static constexpr auto mv_coo = c_dusmv_COO;
  static constexpr auto mv_coo_symm = c_dusmv_COOsymm;
  static constexpr auto mv_bsr = c_dusmv_BSR;
  static constexpr auto mm_csr = c_dusmm_CSR;
  static constexpr auto mm_csc = c_dusmm_CSC;
  static constexpr auto mm_coo = c_dusmm_COO;
  static constexpr auto mm_bsr = c_dusmm_BSR;
  // The :: is required: a member's name is already in scope in its own initializer, so an
  // unqualified blockmul would refer to the member itself.
  static constexpr auto blockmul = ::blockmul;
  static constexpr auto blockmul_row = ::blockmul_row;
  static constexpr auto blockmul_col = ::blockmul_col;
  static constexpr auto bspdotab_row = ublas_bspdotab_row;
  static constexpr auto bspdotab_col = ublas_bspdotab_col;
  static constexpr auto spdotab = ublas_spdotab;
  static constexpr auto spdaxpby = ublas_spdaxpby;
};

// Member names must match those of Api<int>, because generic test code compiles against both.
template <>
struct Api<std::int64_t> {
  using Coo = SPARSEMAT_double_COO_64;
  using Csr = SPARSEMAT_double_CSR_64;
  using Csc = SPARSEMAT_double_CSC_64;
  using Bsr = DBSR_struct_64;
  static constexpr auto create_coo = create_DCOO_64;
  static constexpr auto create_coo_copy = create_DCOO_copy_64;
  static constexpr auto create_csr = create_DCSR_64;
  static constexpr auto create_csr_copy = create_DCSR_copy_64;
  static constexpr auto create_csc = create_DCSC_64;
  static constexpr auto create_csc_copy = create_DCSC_copy_64;
  static constexpr auto coo_print = DCOO_print_64;
  static constexpr auto csr_print = DCSR_print_64;
  static constexpr auto csc_print = DCSC_print_64;
  static constexpr auto csr_print_i = DCSR_print_i_64;
  static constexpr auto csc_print_i = DCSC_print_i_64;
  static constexpr auto to_csr = DCOO_2_DCSR_64;
  static constexpr auto to_csc = DCOO_2_DCSC_64;
  static constexpr auto blockexpand = dblockexpand_64;
  static constexpr auto mv_csr = c_dusmv_CSR_64;
  static constexpr auto mv_csc = c_dusmv_CSC_64;
  static constexpr auto mv_coo = c_dusmv_COO_64;
  static constexpr auto mv_coo_symm = c_dusmv_COOsymm_64;
  static constexpr auto mv_bsr = c_dusmv_BSR_64;
  static constexpr auto mm_csr = c_dusmm_CSR_64;
  static constexpr auto mm_csc = c_dusmm_CSC_64;
  static constexpr auto mm_coo = c_dusmm_COO_64;
  static constexpr auto mm_bsr = c_dusmm_BSR_64;
  static constexpr auto blockmul = ::blockmul_64;
  static constexpr auto blockmul_row = ::blockmul_row_64;
  static constexpr auto blockmul_col = ::blockmul_col_64;
  static constexpr auto bspdotab_row = ublas_bspdotab_row_64;
  static constexpr auto bspdotab_col = ublas_bspdotab_col_64;
  static constexpr auto spdotab = ublas_spdotab_64;
  static constexpr auto spdaxpby = ublas_spdaxpby_64;
};

// The handle is passed by value, so the caller's variable is left unchanged and must not be used
// again. Bsr has no overload.
inline void destroy_handle(SPARSEMAT_double_COO h) { destroy_DCOO(h); }
inline void destroy_handle(SPARSEMAT_double_CSR h) { destroy_DCSR(h); }
inline void destroy_handle(SPARSEMAT_double_CSC h) { destroy_DCSC(h); }
inline void destroy_handle(SPARSEMAT_double_COO_64 h) { destroy_DCOO_64(h); }
inline void destroy_handle(SPARSEMAT_double_CSR_64 h) { destroy_DCSR_64(h); }
inline void destroy_handle(SPARSEMAT_double_CSC_64 h) { destroy_DCSC_64(h); }

}  // namespace sktest

#endif  // SPARSEKERN_TESTS_SUPPORT_WIDTHS_H
