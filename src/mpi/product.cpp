// The distributed products. Each posts its receives of ghost elements and
// its sends, computes the interior rows (no ghost column) while the messages
// travel, waits, then computes the boundary rows. Both passes go through
// the one-process kernels, the interior pass over x itself, the boundary
// pass over a local vector of the owned elements those rows use and the
// ghosts, so every row is summed exactly as the kernel sums the global
// row: the interior pass scales every y element by beta and adds the sums
// of the interior rows (a boundary row, empty there, gets y*beta + 0); the
// boundary pass, with beta = 1, adds the boundary rows' sums over runs of
// rows that hold them (an interior row inside a run, empty there, gets
// y*1 + 0). Neither extra step changes a bit: a row
// sum starts at +0 and so is never -0, a scaled element plus such a sum is
// never -0 either, and y*1 + 0 of any other value is that value.
#include <sparsekern/kernels.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "common.h"

namespace {

// Posts the receives into `ghosts` (k values per ghost, ghost-major) and
// the sends, message m from send_from(m); returns false if MPI fails.
template <class From>
bool post(skm_matrix *A, double *ghosts, int k, From send_from) {
  size_t r = 0;
  bool ok = true;
  for (size_t m = 0; m < A->recv_rank.size(); ++m, ++r) {
    const int first = A->recv_start[m], count = A->recv_start[m + 1] - first;
    ok &= MPI_Irecv(ghosts + size_t(first) * size_t(k), count * k, MPI_DOUBLE, A->recv_rank[m],
                    0, A->comm, &A->requests[r]) == MPI_SUCCESS;
  }
  for (size_t m = 0; m < A->send_rank.size(); ++m, ++r) {
    const int count = A->send_start[m + 1] - A->send_start[m];
    ok &= MPI_Isend(send_from(m), count * k, MPI_DOUBLE, A->send_rank[m], 0, A->comm,
                    &A->requests[r]) == MPI_SUCCESS;
  }
  return ok;
}

bool wait_all(skm_matrix *A) {
  return MPI_Waitall(int(A->requests.size()), A->requests.data(), MPI_STATUSES_IGNORE) ==
         MPI_SUCCESS;
}

}  // namespace

extern "C" int skm_mv(double alpha, skm_matrix *A, const double *x, double beta, double *y) {
  // A message of consecutive elements of x leaves from x itself.
  for (size_t m = 0; m < A->send_rank.size(); ++m)
    if (!A->send_direct[m])
      for (int j = A->send_start[m]; j < A->send_start[m + 1]; ++j)
        A->sendbuf[size_t(j)] = x[A->send_idx[size_t(j)]];
  const size_t t = A->touched.size();
  bool ok = post(A, A->xwork.data() + t, 1, [&](size_t m) {
    const int first = A->send_start[m];
    return A->send_direct[m] ? x + A->send_idx[size_t(first)] : A->sendbuf.data() + first;
  });
  double *xk = const_cast<double *>(x);  // the kernels do not write x
  c_dusmv_CSR(blas_no_trans, alpha, &A->in, xk, 1, beta, y, 1);
  skm::CallRecord &record = skm::last_call();
  record.rows_before_wait = A->n_interior;
  record.rows_after_wait = 0;
  for (size_t i = 0; i < t; ++i) A->xwork[i] = x[A->touched[i]];
  ok &= wait_all(A);
  for (size_t r = 0; r < A->runs.size(); ++r) {
    c_dusmv_CSR(blas_no_trans, alpha, &A->runs[r], A->xwork.data(), 1, 1.0,
                y + A->run_first[r], 1);
    record.rows_after_wait += A->runs[r].M_;
  }
  return ok ? SKM_SUCCESS : skm::local_failure(SKM_ERR_MPI, "an MPI message of the product failed");
}

extern "C" int skm_mm(enum blas_order_type order, int k, double alpha, skm_matrix *A,
                      const double *X, int ldx, double beta, double *Y, int ldy) {
  skm::Status st;
  const bool col_major = order == blas_colmajor;
  const int n = A->n_rows, own = A->n_own, all = A->n_own + A->n_ghost;
  if (k < 0 || (order != blas_colmajor && order != blas_rowmajor) ||
      ldx < (col_major ? std::max(own, 1) : std::max(k, 1)) ||
      ldy < (col_major ? std::max(n, 1) : std::max(k, 1)))
    st.fail(SKM_ERR_ARGUMENT, "k, the order or a leading dimension is not valid");
  else if (int64_t(all) * k > INT_MAX)
    st.fail(SKM_ERR_TOO_LARGE, "this rank's k columns of x do not fit an int");
  std::vector<double> xw, packed, ghosts;
  try {
    if (st.ok()) {
      xw.resize((A->touched.size() + size_t(A->n_ghost)) * size_t(k));
      packed.resize(A->send_idx.size() * size_t(k));
      ghosts.resize(size_t(A->n_ghost) * size_t(k));
    }
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the k columns of x");
  }
  const int code = skm::agree(A->comm, st);
  if (code != SKM_SUCCESS || k == 0) return code;
  // The interior rows read X itself; the boundary rows' block holds the
  // owned rows of X they use, then the ghosts: column-major with leading
  // dimension `bd`, or row-major with k, like X.
  const size_t t = A->touched.size(), bd = t + size_t(A->n_ghost);
  const size_t ldw = col_major ? bd : size_t(k);
  auto at = [&](size_t i, size_t p, size_t ld) { return col_major ? i + p * ld : i * ld + p; };
  for (size_t j = 0; j < A->send_idx.size(); ++j)
    for (size_t p = 0; p < size_t(k); ++p)
      packed[j * size_t(k) + p] = X[at(size_t(A->send_idx[j]), p, size_t(ldx))];
  bool ok = post(A, ghosts.data(), k, [&](size_t m) {
    return packed.data() + size_t(A->send_start[m]) * size_t(k);
  });
  c_dusmm_CSR(order, blas_no_trans, k, alpha, &A->in, const_cast<double *>(X), ldx, beta, Y,
              ldy);
  skm::CallRecord &record = skm::last_call();
  record.rows_before_wait = A->n_interior;
  record.rows_after_wait = 0;
  for (size_t i = 0; i < t; ++i)
    for (size_t p = 0; p < size_t(k); ++p)
      xw[at(i, p, ldw)] = X[at(size_t(A->touched[i]), p, size_t(ldx))];
  ok &= wait_all(A);
  for (size_t g = 0; g < size_t(A->n_ghost); ++g)
    for (size_t p = 0; p < size_t(k); ++p) xw[at(t + g, p, ldw)] = ghosts[g * size_t(k) + p];
  for (size_t r = 0; r < A->runs.size(); ++r) {
    c_dusmm_CSR(order, blas_no_trans, k, alpha, &A->runs[r], xw.data(), int(ldw), 1.0,
                Y + (col_major ? size_t(A->run_first[r]) : size_t(A->run_first[r]) * size_t(ldy)),
                ldy);
    record.rows_after_wait += A->runs[r].M_;
  }
  return ok ? SKM_SUCCESS : skm::local_failure(SKM_ERR_MPI, "an MPI message of the product failed");
}
