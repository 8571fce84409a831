// Sparse matrix handles of the three point formats: creation over borrowed
// arrays, creation of owning copies, release and printing.
//
// Plain creators store the caller's pointers unchanged (reclaim_space 0) and
// validate nothing. Copy creators request, in order, the record, val_, the
// index array(s) (COO: i_ then j_) and, for CSR/CSC, pntrb_ and pntre_ of
// M_ (CSR) or N_ (CSC) entries; at the first failed request they release
// what they had obtained and return a null handle. Destroy ignores a null
// handle and frees the arrays in field order only when reclaim_space is 1.
//
// Printing writes to standard output. The index base b is 1 when prop_ is
// nonzero: DCSR_print/DCSC_print show the row (column) of the pointer array
// as r + b and every stored number as stored; DCOO_print and the _print_i
// listings show the arrays exactly as stored.
//
// Every operation is one template over the record, shared by the int
// handles and their int64_t twins (index64.h); both print each integer in
// the same field (%10d and %10lld give the same characters for an int).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "detail/alloc.h"
#include "detail/index_base.h"
#include "detail/index_types.h"
#include "sparsekern/handles.h"
#include "sparsekern/index64.h"

namespace {

using sparsekern::detail::allocate;
using sparsekern::detail::index_of;
using sparsekern::detail::pointer_base;

template <class T, class I>
void copy_into(T *to, const T *from, I n) {
  for (I k = 0; k < n; ++k) to[k] = from[k];
}

// Shared by CSR and CSC, whose records have the same fields.
template <class Record, class I = index_of<Record>>
Record *create_compressed(I M, I N, I nz, double *val, I *indx, I *pntrb,
                          I *pntre, int prop) {
  Record *A = allocate<Record>(1);
  if (!A) return nullptr;
  A->M_ = M;
  A->N_ = N;
  A->nz_ = nz;
  A->prop_ = prop;
  A->val_ = val;
  A->indx_ = indx;
  A->pntrb_ = pntrb;
  A->pntre_ = pntre;
  A->reclaim_space = 0;
  return A;
}

template <class Record>
void destroy_compressed(Record *A) {
  if (!A) return;
  if (A->reclaim_space == 1) {
    std::free(A->val_);
    std::free(A->indx_);
    std::free(A->pntrb_);
    std::free(A->pntre_);
  }
  std::free(A);
}

// `lines` is the pointer count: M for CSR, N for CSC.
template <class Record, class I = index_of<Record>>
Record *copy_compressed(I M, I N, I nz, const double *val, const I *indx,
                        const I *pntrb, const I *pntre, int prop, I lines) {
  Record *A = create_compressed<Record, I>(M, N, nz, nullptr, nullptr, nullptr,
                                        nullptr, prop);
  if (!A) return nullptr;
  A->reclaim_space = 1;  // from here on destroy releases whatever was obtained
  if (!(A->val_ = allocate<double>(nz)) || !(A->indx_ = allocate<I>(nz)) ||
      !(A->pntrb_ = allocate<I>(lines)) || !(A->pntre_ = allocate<I>(lines))) {
    destroy_compressed(A);
    return nullptr;
  }
  for (I k = 0; k < nz; ++k) {
    A->val_[k] = val[k];
    A->indx_[k] = indx[k];
  }
  copy_into(A->pntrb_, pntrb, lines);
  copy_into(A->pntre_, pntre, lines);
  return A;
}

// One line per stored entry: value, then the line's own number (row for CSR,
// column for CSC) and the stored number, in the order `line_first` says.
template <class Record, class I = index_of<Record>>
void print_compressed(const Record *A, I lines, bool line_first) {
  const int b = pointer_base(A->prop_);
  for (I l = 0; l < lines; ++l) {
    for (I p = A->pntrb_[l] - b; p < A->pntre_[l] - b; ++p) {
      const long long row = line_first ? l + b : A->indx_[p];
      const long long col = line_first ? A->indx_[p] : l + b;
      std::printf(" %10.4g  %10lld  %10lld\n", A->val_[p], row, col);
    }
  }
}

template <class Record, class I = index_of<Record>>
void print_compressed_arrays(const Record *A, I lines,
                             const char *index_header) {
  std::printf(" pntrb[]   pntre[]: \n");
  for (I l = 0; l < lines; ++l)
    std::printf("%10lld  %10lld\n", static_cast<long long>(A->pntrb_[l]),
                static_cast<long long>(A->pntre_[l]));
  std::printf(" nonzeros: \n");
  for (I k = 0; k < A->nz_; ++k) std::printf("%10.4g\n", A->val_[k]);
  std::printf("%s", index_header);
  for (I k = 0; k < A->nz_; ++k)
    std::printf("%10lld\n", static_cast<long long>(A->indx_[k]));
}

template <class Record, class I = index_of<Record>>
Record *create_coo(I M, I N, I nz, double *val, I *indx, I *jndx,
                   int properties) {
  Record *A = allocate<Record>(1);
  if (!A) return nullptr;
  A->M_ = M;
  A->N_ = N;
  A->nz_ = nz;
  A->prop_ = properties;
  A->val_ = val;
  A->i_ = indx;
  A->j_ = jndx;
  A->reclaim_space = 0;
  return A;
}

template <class Record>
void destroy_coo(Record *A) {
  if (!A) return;
  if (A->reclaim_space == 1) {
    std::free(A->val_);
    std::free(A->i_);
    std::free(A->j_);
  }
  std::free(A);
}

template <class Record, class I = index_of<Record>>
Record *copy_coo(I M, I N, I nz, const double *val, const I *indx,
                 const I *jndx, int properties) {
  Record *A =
      create_coo<Record, I>(M, N, nz, nullptr, nullptr, nullptr, properties);
  if (!A) return nullptr;
  A->reclaim_space = 1;
  if (!(A->val_ = allocate<double>(nz)) || !(A->i_ = allocate<I>(nz)) ||
      !(A->j_ = allocate<I>(nz))) {
    destroy_coo(A);
    return nullptr;
  }
  for (I k = 0; k < nz; ++k) {
    A->val_[k] = val[k];
    A->i_[k] = indx[k];
    A->j_[k] = jndx[k];
  }
  return A;
}

template <class Record, class I = index_of<Record>>
void print_coo(const Record *A) {
  for (I k = 0; k < A->nz_; ++k)
    std::printf("%10.4g   %10lld %10lld \n", A->val_[k],
                static_cast<long long>(A->i_[k]),
                static_cast<long long>(A->j_[k]));
}

}  // namespace

extern "C" {

SPARSEMAT_double_COO create_DCOO(int M, int N, int nz, double *val, int *indx,
                                 int *jndx, int properties) {
  return create_coo<DCOO_struct>(M, N, nz, val, indx, jndx, properties);
}

SPARSEMAT_double_COO create_DCOO_copy(int M, int N, int nz, double *val,
                                      int *indx, int *jndx, int properties) {
  return copy_coo<DCOO_struct>(M, N, nz, val, indx, jndx, properties);
}

void destroy_DCOO(SPARSEMAT_double_COO A) { destroy_coo(A); }

void DCOO_print(SPARSEMAT_double_COO A) { print_coo(A); }

SPARSEMAT_double_CSR create_DCSR(int M, int N, int nz, double *val, int *indx,
                                 int *pntrb, int *pntre, int properties) {
  return create_compressed<DCSR_struct>(M, N, nz, val, indx, pntrb, pntre,
                                        properties);
}

SPARSEMAT_double_CSR create_DCSR_copy(int M, int N, int nz, double *val,
                                      int *indx, int *pntrb, int *pntre,
                                      int properties) {
  return copy_compressed<DCSR_struct>(M, N, nz, val, indx, pntrb, pntre,
                                      properties, M);
}

void destroy_DCSR(SPARSEMAT_double_CSR A) { destroy_compressed(A); }

void DCSR_print(SPARSEMAT_double_CSR A) { print_compressed(A, A->M_, true); }

void DCSR_print_i(SPARSEMAT_double_CSR A) {
  print_compressed_arrays(A, A->M_, " column indices: \n");
}

SPARSEMAT_double_CSC create_DCSC(int M, int N, int nz, double *val, int *indx,
                                 int *pntrb, int *pntre, int properties) {
  return create_compressed<DCSC_struct>(M, N, nz, val, indx, pntrb, pntre,
                                        properties);
}

SPARSEMAT_double_CSC create_DCSC_copy(int M, int N, int nz, double *val,
                                      int *indx, int *pntrb, int *pntre,
                                      int properties) {
  return copy_compressed<DCSC_struct>(M, N, nz, val, indx, pntrb, pntre,
                                      properties, N);
}

void destroy_DCSC(SPARSEMAT_double_CSC A) { destroy_compressed(A); }

void DCSC_print(SPARSEMAT_double_CSC A) { print_compressed(A, A->N_, false); }

void DCSC_print_i(SPARSEMAT_double_CSC A) {
  print_compressed_arrays(A, A->N_, " row indices: \n");
}

SPARSEMAT_double_COO_64 create_DCOO_64(int64_t M, int64_t N, int64_t nz,
                                       double *val, int64_t *indx,
                                       int64_t *jndx, int properties) {
  return create_coo<DCOO_struct_64>(M, N, nz, val, indx, jndx, properties);
}

SPARSEMAT_double_COO_64 create_DCOO_copy_64(int64_t M, int64_t N, int64_t nz,
                                            double *val, int64_t *indx,
                                            int64_t *jndx, int properties) {
  return copy_coo<DCOO_struct_64>(M, N, nz, val, indx, jndx, properties);
}

void destroy_DCOO_64(SPARSEMAT_double_COO_64 A) { destroy_coo(A); }

void DCOO_print_64(SPARSEMAT_double_COO_64 A) { print_coo(A); }

SPARSEMAT_double_CSR_64 create_DCSR_64(int64_t M, int64_t N, int64_t nz,
                                       double *val, int64_t *indx,
                                       int64_t *pntrb, int64_t *pntre,
                                       int properties) {
  return create_compressed<DCSR_struct_64>(M, N, nz, val, indx, pntrb, pntre,
                                           properties);
}

SPARSEMAT_double_CSR_64 create_DCSR_copy_64(int64_t M, int64_t N, int64_t nz,
                                            double *val, int64_t *indx,
                                            int64_t *pntrb, int64_t *pntre,
                                            int properties) {
  return copy_compressed<DCSR_struct_64>(M, N, nz, val, indx, pntrb, pntre,
                                         properties, M);
}

void destroy_DCSR_64(SPARSEMAT_double_CSR_64 A) { destroy_compressed(A); }

void DCSR_print_64(SPARSEMAT_double_CSR_64 A) {
  print_compressed(A, A->M_, true);
}

void DCSR_print_i_64(SPARSEMAT_double_CSR_64 A) {
  print_compressed_arrays(A, A->M_, " column indices: \n");
}

SPARSEMAT_double_CSC_64 create_DCSC_64(int64_t M, int64_t N, int64_t nz,
                                       double *val, int64_t *indx,
                                       int64_t *pntrb, int64_t *pntre,
                                       int properties) {
  return create_compressed<DCSC_struct_64>(M, N, nz, val, indx, pntrb, pntre,
                                           properties);
}

SPARSEMAT_double_CSC_64 create_DCSC_copy_64(int64_t M, int64_t N, int64_t nz,
                                            double *val, int64_t *indx,
                                            int64_t *pntrb, int64_t *pntre,
                                            int properties) {
  return copy_compressed<DCSC_struct_64>(M, N, nz, val, indx, pntrb, pntre,
                                         properties, N);
}

void destroy_DCSC_64(SPARSEMAT_double_CSC_64 A) { destroy_compressed(A); }

void DCSC_print_64(SPARSEMAT_double_CSC_64 A) {
  print_compressed(A, A->N_, false);
}

void DCSC_print_i_64(SPARSEMAT_double_CSC_64 A) {
  print_compressed_arrays(A, A->N_, " row indices: \n");
}

}  // extern "C"
