// First-table rows of the products: c_dusmv_CSR, _CSC and _COO and
// c_dusmm_CSR and _CSC (k = 8, both block orders) next to the Eigen
// expression over the same arrays, one thread each.
#include <string>

#include "kernel_registry.h"

// Wraps each of our products and the matching Eigen expression in a closure over one matrix,
// compares the two results once during registration, then gives the same closures to add for
// timing later. Both closures of a pair write the same member, y or c, because check_agreement
// reads both results from one vector. They hold a pointer to k, so the Case must stay at its
// address until the benchmarks have run.
void register_products(Case &k) {
  const double n = k.n(), nnz = stored(k.a);
  const double vec_bytes = 8.0 * n + 16.0 * n;  // x read, y read and written
  // With n = 5000 and 50000 entries: 600000 + 20004 bytes of matrix and 120000 of vectors, 740004
  // in all.
  const double mv_bytes = row_bytes(k.a) + vec_bytes;
  Case *p = &k;

  auto csr_mv = [p] {
    DCSR_struct a = p->csr();
    c_dusmv_CSR(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  };
  auto csr_mv_eigen = [p] {
    Vec y(p->y.data(), p->n());
    y.noalias() = p->eigen_row() * Vec(p->x.data(), p->n());
  };
  auto csc_mv = [p] {
    DCSC_struct a = p->csc();
    c_dusmv_CSC(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  };
  auto csc_mv_eigen = [p] {
    Vec y(p->y.data(), p->n());
    y.noalias() = p->eigen_col() * Vec(p->x.data(), p->n());
  };
  auto coo_mv = [p] {
    DCOO_struct a = p->coo();
    c_dusmv_COO(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  };
  check_agreement("mv CSR", k, k.y, csr_mv, csr_mv_eigen);
  check_agreement("mv CSC", k, k.y, csc_mv, csc_mv_eigen);
  check_agreement("mv COO", k, k.y, coo_mv, csr_mv_eigen);

  // add turns underscores into spaces for the row label and print_table turns them back to find
  // the medians, so a name containing a space would drop out of the table.
  add("mv_CSR", k, false, nnz, mv_bytes, false, loop(csr_mv));
  add("mv_CSR", k, true, nnz, mv_bytes, false, loop(csr_mv_eigen));
  add("mv_CSC", k, false, nnz, mv_bytes, false, loop(csc_mv));
  add("mv_CSC", k, true, nnz, mv_bytes, false, loop(csc_mv_eigen));
  // COO stores two 4-byte indices beside each 8-byte value and no row pointers, hence 16 bytes per
  // entry.
  add("mv_COO", k, false, nnz, 16.0 * nnz + vec_bytes, false, loop(coo_mv));
  add("mv_COO", k, true, nnz, mv_bytes, false, loop(csr_mv_eigen));

  // C <- A*B, k = 8, in both dense orders; beta = 0 as Eigen's assignment.
  const double mm_bytes = row_bytes(k.a) + kRhs * vec_bytes;
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    const bool col = order == blas_colmajor;
    const std::string suffix = col ? "_col" : "_row";
    auto csr_mm = [p, order, col] {
      DCSR_struct a = p->csr();
      // The leading dimension steps between columns or rows: entry (i, j) is at i + j*n in column
      // order, at i*kRhs + j in row order.
      c_dusmm_CSR(order, blas_no_trans, kRhs, 1.0, &a, p->b.data(), col ? p->n() : kRhs, 0.0,
                  p->c.data(), col ? p->n() : kRhs);
    };
    auto csc_mm = [p, order, col] {
      DCSC_struct a = p->csc();
      c_dusmm_CSC(order, blas_no_trans, kRhs, 1.0, &a, p->b.data(), col ? p->n() : kRhs, 0.0,
                  p->c.data(), col ? p->n() : kRhs);
    };
    auto eigen_mm = [p, col](auto sparse) {
      if (col) {
        BlkCol c(p->c.data(), p->n(), kRhs);
        c.noalias() = sparse * BlkCol(p->b.data(), p->n(), kRhs);
      } else {
        BlkRow c(p->c.data(), p->n(), kRhs);
        c.noalias() = sparse * BlkRow(p->b.data(), p->n(), kRhs);
      }
    };
    auto csr_mm_eigen = [p, eigen_mm] { eigen_mm(p->eigen_row()); };
    auto csc_mm_eigen = [p, eigen_mm] { eigen_mm(p->eigen_col()); };
    check_agreement("mm CSR" + suffix, k, k.c, csr_mm, csr_mm_eigen);
    check_agreement("mm CSC" + suffix, k, k.c, csc_mm, csc_mm_eigen);
    add("mm_CSR" + suffix, k, false, nnz, mm_bytes, false, loop(csr_mm));
    add("mm_CSR" + suffix, k, true, nnz, mm_bytes, false, loop(csr_mm_eigen));
    add("mm_CSC" + suffix, k, false, nnz, mm_bytes, false, loop(csc_mm));
    add("mm_CSC" + suffix, k, true, nnz, mm_bytes, false, loop(csc_mm_eigen));
  }
}
