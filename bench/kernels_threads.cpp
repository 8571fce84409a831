// Rows at one and at all threads, wall clock: the threaded kernels (and
// Eigen's OpenMP products at all threads), where a second thread starts to
// pay for c_dusmv_CSR, and c_dusmv_CSR against one row at a time on either
// side of the size up to which it sums four rows side by side.
#include <string>
#include <vector>

#include "kernel_registry.h"

#ifdef _OPENMP
#include <omp.h>
#endif

void register_threads(Case &k) {
  Case *p = &k;
  k.rhs_many = sktest::seeded_values(std::size_t(k.n()) * kManyRhs, 5);
  k.work_many.assign(k.rhs_many.size(), 0.0);
  const double vec_bytes = 8.0 * k.n() + 16.0 * k.n();
  auto csr_mv = loop([p] {
    DCSR_struct a = p->csr();
    c_dusmv_CSR(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  });
  auto csr_mv_eigen = loop([p] {
    Vec y(p->y.data(), p->n());
    y.noalias() = p->eigen_row() * Vec(p->x.data(), p->n());
  });
  add_thread_row("mv CSR", k, row_bytes(k.a) + vec_bytes, false, csr_mv, &csr_mv_eigen);
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    const bool col = order == blas_colmajor;
    auto mm = loop([p, order, col] {
      DCSR_struct a = p->csr();
      c_dusmm_CSR(order, blas_no_trans, kRhs, 1.0, &a, p->b.data(), col ? p->n() : kRhs, 0.0,
                  p->c.data(), col ? p->n() : kRhs);
    });
    auto mm_eigen = loop([p, col] {
      if (col) {
        BlkCol c(p->c.data(), p->n(), kRhs);
        c.noalias() = p->eigen_row() * BlkCol(p->b.data(), p->n(), kRhs);
      } else {
        BlkRow c(p->c.data(), p->n(), kRhs);
        c.noalias() = p->eigen_row() * BlkRow(p->b.data(), p->n(), kRhs);
      }
    });
    add_thread_row(col ? "mm CSR col" : "mm CSR row", k, row_bytes(k.a) + kRhs * vec_bytes,
                   false, mm, &mm_eigen);
    for (int rhs : {kRhs, kManyRhs}) {
      std::vector<double> &from = rhs == kRhs ? k.rhs_block : k.rhs_many;
      std::vector<double> &work = rhs == kRhs ? k.work : k.work_many;
      auto sm = [p, order, col, rhs, &from, &work](benchmark::State &s) {
        timed_solves(
            s, from, work,
            [p, order, col, rhs, &work] {
              DCSC_struct l = p->low_csc();
              c_dussmLD_CSC(order, blas_no_trans, 1.0, &l, rhs, work.data(),
                            col ? p->low.n : rhs);
            },
            wall_seconds);
      };
      add_thread_row(std::string(col ? "sm LD CSC col" : "sm LD CSC row") +
                         (rhs == kRhs ? "" : " k32"),
                     k, row_bytes(k.low) + rhs * 16.0 * k.low.n, true, sm,
                     static_cast<decltype(sm) *>(nullptr));
    }
  }
  auto convert = loop([p] {
    DCOO_struct a = p->coo();
    SPARSEMAT_double_CSR h = DCOO_2_DCSR(&a);
    benchmark::DoNotOptimize(h);
    if (h) {
      std::free(h->val_);
      std::free(h->indx_);
      std::free(h->pntrb_);
      destroy_DCSR(h);
    }
  });
  add_thread_row("COO to CSR", k, 0.0, false, convert,
                 static_cast<decltype(convert) *>(nullptr));
}

namespace {

// y = A*x one row at a time, each row summed from 0 in storage order, on
// `threads` threads in equal runs of rows.
void plain_rows(Case &k, int threads) {
  const Compressed &a = k.a;
  const double *x = k.x.data();
  double *y = k.y.data();
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
  for (int i = 0; i < a.n; ++i) {
    double t = 0.0;
    for (int j = a.ptr[i]; j < a.ptr[i + 1]; ++j) t = t + x[a.idx[j]] * a.val[j];
    y[i] = t;
  }
  (void)threads;
}

auto library_mv(Case *p) {
  return loop([p] {
    DCSR_struct a = p->csr();
    c_dusmv_CSR(blas_no_trans, 1.0, &a, p->x.data(), 1, 0.0, p->y.data(), 1);
  });
}

}  // namespace

// c_dusmv_CSR at one and at all threads (the kernel chooses) next to the
// plain row loop made to use all threads at every size.
void register_threshold(Case &k) {
  Case *p = &k;
  for (int t : {1, g_all}) {
    add_timed(thread_key("threshold", k.name, "ours", t), t, false, library_mv(p));
    add_timed(thread_key("threshold", k.name, "plain", t), t, false,
              [p, t](benchmark::State &s) {
                for (auto _ : s) plain_rows(*p, t);
              });
  }
}

// c_dusmv_CSR and the plain row loop, both on one thread.
void register_row_sums(Case &k) {
  Case *p = &k;
  add_timed(thread_key("rows", k.name, "ours", 1), 1, false, library_mv(p));
  add_timed(thread_key("rows", k.name, "one_row", 1), 1, false, [p](benchmark::State &s) {
    for (auto _ : s) plain_rows(*p, 1);
  });
}

// c_dusmm_CSR on a row-major block of kManyRhs columns, one thread
// (register_threads makes the block).
void register_wide_product(Case &k) {
  Case *p = &k;
  add_timed(thread_key("mm CSR row k32", k.name, "ours", 1), 1, false, loop([p] {
              DCSR_struct a = p->csr();
              c_dusmm_CSR(blas_rowmajor, blas_no_trans, kManyRhs, 1.0, &a, p->rhs_many.data(),
                          kManyRhs, 0.0, p->work_many.data(), kManyRhs);
            }));
}
