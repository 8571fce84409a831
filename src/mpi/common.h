// The distributed matrix record and what its members share: the agreement
// of every rank on a result, the entries in transit, their shipment to the
// owning ranks, and the assembly of a rank's part from its rows.
#ifndef SPARSEKERN_MPI_COMMON_H
#define SPARSEKERN_MPI_COMMON_H

#include <sparsekern/handles.h>
#include <sparsekern_mpi/sparsekern_mpi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "record.h"

namespace skm {

// An allocator that leaves the elements a vector adds without a value.
template <class T>
struct Uninit : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninit<U>;
  };
  Uninit() = default;
  template <class U>
  Uninit(const Uninit<U> &) {}
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void *>(p)) U;
    else
      ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
// A vector whose elements start without a value (written right after it is
// sized, so that its pages are first touched by their writer).
template <class T>
using Fresh = std::vector<T, Uninit<T>>;

}  // namespace skm

struct skm_matrix {
  MPI_Comm comm = MPI_COMM_NULL;  // the library's own duplicate
  int rank = 0, size = 1;
  int64_t M = 0, N = 0;
  std::vector<int64_t> rows, cols;  // size+1 starts of the row and x blocks
  int n_rows = 0, n_own = 0, n_ghost = 0;
  int n_interior = 0;  // rows without a ghost column
  // Rows whose every column is owned ("interior"): a handle over all
  // n_rows rows in which the other ("boundary") rows are empty, with owned
  // column c at c - cols[rank] (it reads x itself). The boundary rows:
  // handles over runs of rows starting at run_first, in which interior rows
  // are empty, over the local vector xwork: the owned columns `touched` that
  // they use (local numbers, increasing), then the ghosts (sorted by global
  // column).
  std::vector<int> ptr_in, ptr_bd, run_ptr, run_first, touched;
  skm::Fresh<int> idx_in, idx_bd;
  skm::Fresh<double> val_in, val_bd;
  DCSR_struct in{};
  std::vector<DCSR_struct> runs;
  // Exchange plan: this rank sends x[send_idx[send_start[m] ..
  // send_start[m+1]-1]] to send_rank[m] (straight from x when send_direct[m]:
  // the elements are consecutive), and receives from recv_rank[m] the ghosts
  // recv_start[m] .. recv_start[m+1]-1, in global column order.
  std::vector<int> send_rank, send_start, send_idx;
  std::vector<char> send_direct;
  std::vector<int> recv_rank, recv_start;
  // Work space of skm_mv: the boundary rows' local vector, and the packed
  // elements sent.
  std::vector<double> xwork, sendbuf;
  std::vector<MPI_Request> requests;
};

namespace skm {

// One entry in transit, numbers 0-based and global.
struct Entry {
  int64_t row, col;
  double val;
};

using Entries = Fresh<Entry>;

// Entries per bucket of 2^shift consecutive rows: what the balanced
// partition is cut from. At most max(2^12, 64 size) buckets (one row per
// bucket for fewer rows), so that the counts stay in a core's first-level
// cache while entries of random rows are counted (larger counts made the
// parse of such a file wait on memory), and a rank's block is cut at a
// 64th of its share or finer. Empty (add() does nothing) until init().
struct RowCounts {
  int shift = 0;
  std::vector<int64_t> count;
  void init(int64_t M, int size) {  // throws std::bad_alloc
    const int64_t buckets = std::max<int64_t>(int64_t(1) << 12, int64_t(64) * size);
    while ((M - 1) >> shift >= buckets) ++shift;
    count.assign(M == 0 ? 0 : size_t(((M - 1) >> shift) + 1), 0);
  }
  void add(int64_t row) {
    if (!count.empty()) ++count[size_t(row >> shift)];
  }
};

// A failure seen by this rank: its code and one line naming the cause.
struct Status {
  int code = SKM_SUCCESS;
  std::string cause;
  bool fail(int c, std::string why) {
    if (code == SKM_SUCCESS) {
      code = c;
      cause = std::move(why);
    }
    return false;
  }
  bool ok() const { return code == SKM_SUCCESS; }
};

// Collective: every rank learns the highest code of all ranks; the message
// "rank R: cause" of the lowest rank with that code becomes every rank's
// skm_error_message(). Returns the agreed code.
int agree(MPI_Comm comm, const Status &mine);

// Sets this thread's message (a failure not agreed with other ranks).
int local_failure(int code, const std::string &why);

// The rank owning global index i of a partition of starts[0..size]: the
// last q with starts[q] <= i.
int owner_of(const std::vector<int64_t> &starts, int64_t i);

// An even split of n over size ranks (size+1 starts).
std::vector<int64_t> even_split(int64_t n, int size);

// Collective. Checks a caller's partition (null: none given) or, when none
// is given, makes one from every rank's `counts` of its entries' rows (the
// mirror images included): rank k's block starts at the first bucket with at
// least k/size of all entries before it. Leaves the starts in `rows`;
// returns false once the ranks agreed on a failure.
bool make_row_partition(MPI_Comm comm, int64_t M, const int64_t *given, RowCounts &counts,
                        std::vector<int64_t> &rows, Status &st);

// How a rank's entries have mirror images: none, equal or negated values.
enum class Mirror { kNone, kSymmetric, kSkew };

// A run [first, second) of entries that a rank's rows take in turn.
using Span = std::pair<const Entry *, const Entry *>;

// The entries of a rank's rows after their shipment: the buffers that hold
// them (those that stayed on this rank and those received) and the spans of
// those buffers in the order the rows keep them.
struct Shipment {
  Entries kept, got;
  std::vector<Span> order;
};

// Collective. Sends each entry of `mine` to the rank owning its row, and
// for a symmetric or skew-symmetric matrix the mirror image (col, row) of
// each entry off the diagonal to the owner of its column, in one exchange;
// the entries this rank owns stay here, outside the exchange. Leaves `mine`
// empty (its storage receives the entries of other ranks).
// `out.order` lists the spans a row takes: block of rows by block, every
// rank's entries by sending rank, then every rank's mirror images by sending
// rank, each in sending order.
bool ship_to_owners(MPI_Comm comm, const std::vector<int64_t> &rows, Entries &mine,
                    Mirror mirror, Shipment &out, Status &st);

// Collective. Makes A (record with comm, rank, size, M, N and rows set) from
// this rank's entries, taken from the spans `in.order` in turn (each row
// keeps that order). Frees the entries once placed; frees nothing else on
// failure: the caller destroys A.
int assemble(skm_matrix *A, Shipment &in, Status &st);

// A new record with a duplicate of comm whose errors return codes.
int new_record(MPI_Comm comm, int64_t M, int64_t N, skm_matrix **A, Status &st);

}  // namespace skm

#endif
