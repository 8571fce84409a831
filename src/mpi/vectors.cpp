// Vectors distributed like the rows or the columns: scatter from one rank,
// gather to one rank, and the Matrix Market array file of the rows' vector.
// Messages carry at most one rank's share, which fits an int.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>
#include <type_traits>

#include "common.h"

namespace {

const std::vector<int64_t> &parts(const skm_matrix *A, int by_columns) {
  return by_columns ? A->cols : A->rows;
}

bool valid_root(const skm_matrix *A, int root, skm::Status &st) {
  if (root < 0 || root >= A->size) return st.fail(SKM_ERR_ARGUMENT, "the root is not a rank");
  return true;
}

// Moves every rank's share between `whole` on root and `part` on each rank:
// to the parts (scatter) or from them (gather), the two being mirror
// images. Point-to-point messages of one share each rather than
// MPI_Scatterv/MPI_Gatherv: those place shares at int displacements, and
// a global vector may be longer than an int counts (MPI offers no
// collective with 64-bit displacements before the large-count calls of
// MPI 4, which this library does not require).
template <bool kScatter>
int move_shares(const skm_matrix *A, int by_columns, int root,
                std::conditional_t<kScatter, const double, double> *whole,
                std::conditional_t<kScatter, double, const double> *part) {
  skm::Status st;
  valid_root(A, root, st);
  int code = skm::agree(A->comm, st);
  if (code != SKM_SUCCESS) return code;
  const std::vector<int64_t> &s = parts(A, by_columns);
  const int tag = kScatter ? 1 : 2;
  bool ok = true;
  for (int q = 0; q < A->size; ++q) {
    if (A->rank != root && q != A->rank) continue;
    const int n = int(s[size_t(q) + 1] - s[size_t(q)]);
    auto *at = whole + (A->rank == root ? s[size_t(q)] : 0);
    if (A->rank == root && q == root) {
      if constexpr (kScatter)
        std::copy(at, at + n, part);
      else
        std::copy(part, part + n, at);
    } else if constexpr (kScatter) {
      ok &= (A->rank == root ? MPI_Send(at, n, MPI_DOUBLE, q, tag, A->comm)
                             : MPI_Recv(part, n, MPI_DOUBLE, root, tag, A->comm,
                                        MPI_STATUS_IGNORE)) == MPI_SUCCESS;
    } else {
      ok &= (A->rank == root ? MPI_Recv(at, n, MPI_DOUBLE, q, tag, A->comm, MPI_STATUS_IGNORE)
                             : MPI_Send(part, n, MPI_DOUBLE, root, tag, A->comm)) == MPI_SUCCESS;
    }
  }
  if (!ok) st.fail(SKM_ERR_MPI, kScatter ? "a message of the scatter failed"
                                         : "a message of the gather failed");
  return skm::agree(A->comm, st);
}

}  // namespace

extern "C" int skm_scatter(const skm_matrix *A, int by_columns, int root, const double *whole,
                           double *part) {
  return move_shares<true>(A, by_columns, root, whole, part);
}

extern "C" int skm_gather(const skm_matrix *A, int by_columns, int root, const double *part,
                          double *whole) {
  return move_shares<false>(A, by_columns, root, whole, part);
}

// The root writes its own share, then each other rank's in turn, received
// into one buffer of the largest share; every rank sends its share even
// after the root failed, so no message is left pending.
extern "C" int skm_write_array(const skm_matrix *A, int root, const char *fname,
                               const double *part) {
  skm::Status st;
  valid_root(A, root, st);
  int code = skm::agree(A->comm, st);
  if (code != SKM_SUCCESS) return code;
  const std::vector<int64_t> &s = A->rows;
  if (A->rank != root) {
    const int n = int(s[size_t(A->rank) + 1] - s[size_t(A->rank)]);
    if (MPI_Send(part, n, MPI_DOUBLE, root, 3, A->comm) != MPI_SUCCESS)
      st.fail(SKM_ERR_MPI, "a message of the array file failed");
    return skm::agree(A->comm, st);
  }
  std::vector<double> buffer;
  int64_t largest = 0;
  for (int q = 0; q < A->size; ++q) largest = std::max(largest, s[size_t(q) + 1] - s[size_t(q)]);
  try {
    buffer.resize(size_t(largest));
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory to receive the shares of the array file");
  }
  FILE *f = st.ok() ? std::fopen(fname, "w") : nullptr;
  if (st.ok() && f == nullptr)
    st.fail(SKM_ERR_WRITE, std::string(fname) + ": " + std::strerror(errno));
  bool written = f != nullptr &&
                 std::fprintf(f, "%%%%MatrixMarket matrix array real general\n%lld 1\n",
                              static_cast<long long>(A->M)) > 0;
  for (int q = 0; q < A->size; ++q) {
    const int n = int(s[size_t(q) + 1] - s[size_t(q)]);
    const double *v = part;
    if (q != root) {
      // Receive into the buffer; without one, match the message and drop
      // it (the truncation is expected then).
      double discard;
      if (buffer.size() >= size_t(n)) {
        if (MPI_Recv(buffer.data(), n, MPI_DOUBLE, q, 3, A->comm, MPI_STATUS_IGNORE) !=
            MPI_SUCCESS)
          st.fail(SKM_ERR_MPI, "a message of the array file failed");
        v = buffer.data();
      } else {
        MPI_Recv(&discard, 1, MPI_DOUBLE, q, 3, A->comm, MPI_STATUS_IGNORE);
        continue;
      }
    }
    for (int i = 0; i < n && written; ++i) written = std::fprintf(f, "%.17g\n", v[i]) > 0;
  }
  if (f != nullptr) {
    written = std::fclose(f) == 0 && written;
    if (!written && st.ok())
      st.fail(SKM_ERR_WRITE, std::string(fname) + ": the array file could not be written");
  }
  return skm::agree(A->comm, st);
}
