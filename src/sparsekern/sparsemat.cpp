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
#include <cstdio>
#include <cstdlib>

#include "detail/alloc.h"
#include "detail/index_base.h"
#include "sparsekern/handles.h"

namespace {

using sparsekern::detail::allocate;
using sparsekern::detail::pointer_base;

template <class T>
void copy_into(T *to, const T *from, int n) {
  for (int k = 0; k < n; ++k) to[k] = from[k];
}

// Shared by CSR and CSC, whose records have the same fields.
template <class Record>
Record *create_compressed(int M, int N, int nz, double *val, int *indx,
                          int *pntrb, int *pntre, int prop) {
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
template <class Record>
Record *copy_compressed(int M, int N, int nz, const double *val,
                        const int *indx, const int *pntrb, const int *pntre,
                        int prop, int lines) {
  Record *A = create_compressed<Record>(M, N, nz, nullptr, nullptr, nullptr,
                                        nullptr, prop);
  if (!A) return nullptr;
  A->reclaim_space = 1;  // from here on destroy releases whatever was obtained
  if (!(A->val_ = allocate<double>(nz)) || !(A->indx_ = allocate<int>(nz)) ||
      !(A->pntrb_ = allocate<int>(lines)) ||
      !(A->pntre_ = allocate<int>(lines))) {
    destroy_compressed(A);
    return nullptr;
  }
  for (int k = 0; k < nz; ++k) {
    A->val_[k] = val[k];
    A->indx_[k] = indx[k];
  }
  copy_into(A->pntrb_, pntrb, lines);
  copy_into(A->pntre_, pntre, lines);
  return A;
}

// One line per stored entry: value, then the line's own number (row for CSR,
// column for CSC) and the stored number, in the order `line_first` says.
template <class Record>
void print_compressed(const Record *A, int lines, bool line_first) {
  const int b = pointer_base(A->prop_);
  for (int l = 0; l < lines; ++l) {
    for (int p = A->pntrb_[l] - b; p < A->pntre_[l] - b; ++p) {
      const int row = line_first ? l + b : A->indx_[p];
      const int col = line_first ? A->indx_[p] : l + b;
      std::printf(" %10.4g  %10d  %10d\n", A->val_[p], row, col);
    }
  }
}

template <class Record>
void print_compressed_arrays(const Record *A, int lines,
                             const char *index_header) {
  std::printf(" pntrb[]   pntre[]: \n");
  for (int l = 0; l < lines; ++l)
    std::printf("%10d  %10d\n", A->pntrb_[l], A->pntre_[l]);
  std::printf(" nonzeros: \n");
  for (int k = 0; k < A->nz_; ++k) std::printf("%10.4g\n", A->val_[k]);
  std::printf("%s", index_header);
  for (int k = 0; k < A->nz_; ++k) std::printf("%10d\n", A->indx_[k]);
}

}  // namespace

extern "C" {

SPARSEMAT_double_COO create_DCOO(int M, int N, int nz, double *val, int *indx,
                                 int *jndx, int properties) {
  SPARSEMAT_double_COO A = allocate<DCOO_struct>(1);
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

SPARSEMAT_double_COO create_DCOO_copy(int M, int N, int nz, double *val,
                                      int *indx, int *jndx, int properties) {
  SPARSEMAT_double_COO A =
      create_DCOO(M, N, nz, nullptr, nullptr, nullptr, properties);
  if (!A) return nullptr;
  A->reclaim_space = 1;
  if (!(A->val_ = allocate<double>(nz)) || !(A->i_ = allocate<int>(nz)) ||
      !(A->j_ = allocate<int>(nz))) {
    destroy_DCOO(A);
    return nullptr;
  }
  for (int k = 0; k < nz; ++k) {
    A->val_[k] = val[k];
    A->i_[k] = indx[k];
    A->j_[k] = jndx[k];
  }
  return A;
}

void destroy_DCOO(SPARSEMAT_double_COO A) {
  if (!A) return;
  if (A->reclaim_space == 1) {
    std::free(A->val_);
    std::free(A->i_);
    std::free(A->j_);
  }
  std::free(A);
}

void DCOO_print(SPARSEMAT_double_COO A) {
  for (int k = 0; k < A->nz_; ++k)
    std::printf("%10.4g   %10d %10d \n", A->val_[k], A->i_[k], A->j_[k]);
}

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

}  // extern "C"
