// The product sweeps: every loop of the matrix-vector and matrix-matrix
// products lives here once. Entry points choose the views (unit or strided
// vectors, column- or row-major blocks) and the alpha = 1 variant; the
// templates fix, for every variant, where alpha and beta are applied and the
// order in which terms are accumulated.
//
// Index base: positions from pntrb_/pntre_ are reduced by b = (prop_ != 0);
// dense data is addressed from 1 (its origin moved back) only when prop_ is 1.
#ifndef SPARSEKERN_DETAIL_PRODUCTS_H
#define SPARSEKERN_DETAIL_PRODUCTS_H

#include "sparsekern/handles.h"

namespace sparsekern::detail {

inline int pointer_base(int prop) { return prop != 0 ? 1 : 0; }

// y[i] <- y[i]*beta for i = 0 .. n-1, for every beta.
template <class Vec>
void scale_vector(Vec y, int n, double beta) {
  for (int i = 0; i < n; ++i) y[i] = y[i] * beta;
}

// y <- alpha*A*x + beta*y, A in CSR. y is scaled first; each row sums
// t + (alpha*x[c])*v from 0 in storage order and adds t to y[i] once.
// Values are taken by a cursor running through val_ from position 0, so
// rows must lie back to back.
template <class Vec>
void csr_mv(const DCSR_struct &A, double alpha, Vec x, double beta, Vec y) {
  const int b = pointer_base(A.prop_);
  if (A.prop_ == 1) x.shift_origin();
  scale_vector(y, A.M_, beta);
  const double *v = A.val_;
  for (int i = 0; i < A.M_; ++i) {
    double t = 0.0;
    for (int j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j)
      t = t + (alpha * x[A.indx_[j]]) * *v++;
    y[i] = y[i] + t;
  }
}

// y <- alpha*A*x + beta*y, A in CSC. y is scaled first (from the caller's
// origin); then column after column every term (alpha*x[i])*val_[j] is added
// to y directly.
template <class Vec>
void csc_mv(const DCSC_struct &A, double alpha, Vec x, double beta, Vec y) {
  const int b = pointer_base(A.prop_);
  scale_vector(y, A.M_, beta);
  if (A.prop_ == 1) y.shift_origin();
  for (int i = 0; i < A.N_; ++i) {
    const double ax = alpha * x[i];
    for (int j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j)
      y[A.indx_[j]] = y[A.indx_[j]] + ax * A.val_[j];
  }
}

// y <- alpha*A*x + beta*y over triplets (R[k], S[k], val_[k]) in storage
// order; y is scaled over `rows` elements first. With Mirror, an entry off
// the diagonal also adds (alpha*x[R])*v to y[S], right after its own term.
template <bool Mirror, class Vec>
void coo_mv(const DCOO_struct &A, const int *R, const int *S, int rows,
            double alpha, Vec x, double beta, Vec y) {
  scale_vector(y, rows, beta);
  if (A.prop_ == 1) {
    x.shift_origin();
    y.shift_origin();
  }
  for (int k = 0; k < A.nz_; ++k) {
    const int r = R[k];
    const int c = S[k];
    const double v = A.val_[k];
    y[r] = y[r] + (alpha * x[c]) * v;
    if (Mirror && r != c) y[c] = y[c] + (alpha * x[r]) * v;
  }
}

// alpha*B(c, p), with the multiplication left out for the alpha = 1 variant.
template <bool UnitAlpha>
double alpha_times(double alpha, double b) {
  return UnitAlpha ? b : alpha * b;
}

// C <- alpha*A*B + beta*C, A in CSR. Column p of C: each row starts from 0
// (beta = 0, C not read), C(i,p) (beta = 1) or beta*C(i,p), adds
// (alpha*B(c,p))*v in storage order and is stored once. A value cursor
// restarts at val_[0] for every column, so rows must lie back to back.
template <bool UnitAlpha, class Blk>
void csr_mm(const DCSR_struct &A, int k, double alpha, Blk B, double beta,
            Blk C) {
  const int b = pointer_base(A.prop_);
  if (A.prop_ == 1) B.shift_origin();
  for (int p = 0; p < k; ++p) {
    const double *v = A.val_;
    for (int i = 0; i < A.M_; ++i) {
      double t = beta == 0.0 ? 0.0 : beta == 1.0 ? C(i, p) : beta * C(i, p);
      for (int j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j)
        t = t + alpha_times<UnitAlpha>(alpha, B(A.indx_[j], p)) * *v++;
      C(i, p) = t;
    }
  }
}

// C <- alpha*A*B + C, A in CSC, C already scaled by the caller: for each
// column p of C and column i of A, every term (alpha*B(i,p))*val_[j] is
// added to C directly.
template <bool UnitAlpha, class Blk>
void csc_mm(const DCSC_struct &A, int k, double alpha, Blk B, Blk C) {
  const int b = pointer_base(A.prop_);
  if (A.prop_ == 1) C.shift_origin();
  for (int p = 0; p < k; ++p) {
    for (int i = 0; i < A.N_; ++i) {
      const double ab = alpha_times<UnitAlpha>(alpha, B(i, p));
      for (int j = A.pntrb_[i] - b, end = A.pntre_[i] - b; j < end; ++j)
        C(A.indx_[j], p) = C(A.indx_[j], p) + ab * A.val_[j];
    }
  }
}

// C <- alpha*A*B + C over triplets (R[t], S[t], val_[t]), C already scaled
// by the caller. Each loop nest runs its inner loop along contiguous memory:
//  column-major: for each column p, each triplet adds (alpha*v)*B(S,p);
//  row-major: for each triplet, each column p adds (v*B(S,p))*alpha.
// The alpha = 1 variant leaves out the multiplication by alpha.
template <bool UnitAlpha, class Blk>
void coo_mm(const DCOO_struct &A, const int *R, const int *S, int k,
            double alpha, Blk B, Blk C) {
  if (A.prop_ == 1) {
    B.shift_origin();
    C.shift_origin();
  }
  if constexpr (Blk::kColMajor) {
    for (int p = 0; p < k; ++p) {
      for (int t = 0; t < A.nz_; ++t) {
        const double v = alpha_times<UnitAlpha>(alpha, A.val_[t]);
        C(R[t], p) = C(R[t], p) + v * B(S[t], p);
      }
    }
  } else {
    for (int t = 0; t < A.nz_; ++t) {
      const double v = A.val_[t];
      for (int p = 0; p < k; ++p) {
        const double vb = v * B(S[t], p);
        C(R[t], p) = C(R[t], p) + (UnitAlpha ? vb : vb * alpha);
      }
    }
  }
}

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_PRODUCTS_H
