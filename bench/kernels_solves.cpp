// First-table rows of the triangular solves: c_dussvLD_CSC and _CSR with one
// right-hand side and c_dussmLD_CSC with k = 8 in both block orders, next to
// Eigen's solveInPlace over the same lower triangle, one thread each. Only
// the solve is timed (the right-hand side is restored between calls).
#include <string>

#include "kernel_registry.h"

// Times and compares solves that work in place: each closure expects the right-hand side in work
// and leaves the solution there, so work must be refilled before every call. with_rhs and
// with_block refill it for the comparison at registration; timed_solves does so for the
// benchmarks, outside the timed span. Entry counts and traffic come from the lower triangle k.low,
// not from the full matrix. The closures keep k's address, so it must outlive the run.
void register_solves(Case &k) {
  const double n = k.low.n, nnz = stored(k.low);
  // Each unknown is read and written in place, 8 bytes each way.
  const double sv_bytes = row_bytes(k.low) + 16.0 * n;
  Case *p = &k;

  auto sv_csc = [p] {
    DCSC_struct l = p->low_csc();
    c_dussvLD_CSC(blas_no_trans, 1.0, &l, p->work.data(), 1);
  };
  auto sv_csc_eigen = [p] {
    Vec x(p->work.data(), p->low.n);
    p->eigen_low_col().triangularView<Eigen::Lower>().solveInPlace(x);
  };
  auto sv_csr = [p] {
    DCSR_struct l = p->low_csr();
    c_dussvLD_CSR(blas_no_trans, 1.0, &l, p->work.data(), 1);
  };
  auto sv_csr_eigen = [p] {
    Vec x(p->work.data(), p->low.n);
    p->eigen_low_row().triangularView<Eigen::Lower>().solveInPlace(x);
  };
  auto solves = [p](auto f) {
    return [p, f](benchmark::State &s) { timed_solves(s, p->rhs, p->work, f); };
  };
  // check_agreement calls ours and then Eigen's with nothing in between; without this copy Eigen
  // would start from our solution.
  auto with_rhs = [p](auto f) {
    return [p, f] {
      std::copy(p->rhs.begin(), p->rhs.end(), p->work.begin());
      f();
    };
  };
  check_agreement("sv LD CSC", k, k.work, with_rhs(sv_csc), with_rhs(sv_csc_eigen));
  check_agreement("sv LD CSR", k, k.work, with_rhs(sv_csr), with_rhs(sv_csr_eigen));
  // manual is true because timed_solves reports its own times; otherwise the copying would be
  // counted too.
  add("sv_LD_CSC", k, false, nnz, sv_bytes, true, solves(sv_csc));
  add("sv_LD_CSC", k, true, nnz, sv_bytes, true, solves(sv_csc_eigen));
  add("sv_LD_CSR", k, false, nnz, sv_bytes, true, solves(sv_csr));
  add("sv_LD_CSR", k, true, nnz, sv_bytes, true, solves(sv_csr_eigen));

  // The matrix counts once whatever the block width: n = 5000 with 30000 entries gives 380004 + 8
  // * 80000 = 1020004 bytes.
  const double sm_bytes = row_bytes(k.low) + kRhs * 16.0 * n;
  for (blas_order_type order : {blas_colmajor, blas_rowmajor}) {
    const bool col = order == blas_colmajor;
    const std::string suffix = col ? "_col" : "_row";
    auto sm = [p, order, col] {
      DCSC_struct l = p->low_csc();
      c_dussmLD_CSC(order, blas_no_trans, 1.0, &l, kRhs, p->work.data(), col ? p->low.n : kRhs);
    };
    auto sm_eigen = [p, col] {
      const auto tri = p->eigen_low_col().triangularView<Eigen::Lower>();
      if (col) {
        BlkCol x(p->work.data(), p->low.n, kRhs);
        tri.solveInPlace(x);
      } else {
        BlkRow x(p->work.data(), p->low.n, kRhs);
        tri.solveInPlace(x);
      }
    };
    auto block_solves = [p](auto f) {
      return [p, f](benchmark::State &s) { timed_solves(s, p->rhs_block, p->work, f); };
    };
    auto with_block = [p](auto f) {
      return [p, f] {
        std::copy(p->rhs_block.begin(), p->rhs_block.end(), p->work.begin());
        f();
      };
    };
    check_agreement("sm LD CSC" + suffix, k, k.work, with_block(sm), with_block(sm_eigen));
    add("sm_LD_CSC" + suffix, k, false, nnz, sm_bytes, true, block_solves(sm));
    add("sm_LD_CSC" + suffix, k, true, nnz, sm_bytes, true, block_solves(sm_eigen));
  }
}
