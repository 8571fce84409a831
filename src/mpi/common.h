// The distributed matrix record and what its members share: the agreement
// of every rank on a result, the entries in transit, their shipment to the
// owning ranks, and the assembly of a rank's part from its rows.
#ifndef SPARSEKERN_MPI_COMMON_H
#define SPARSEKERN_MPI_COMMON_H

#include <sparsekern/handles.h>
#include <sparsekern_mpi/sparsekern_mpi.h>

#include <cstdint>
#include <string>
#include <vector>

struct skm_matrix {
  MPI_Comm comm = MPI_COMM_NULL;  // the library's own duplicate
  int rank = 0, size = 1;
  int64_t M = 0, N = 0;
  std::vector<int64_t> rows, cols;  // size+1 starts of the row and x blocks
  int n_rows = 0, n_own = 0, n_ghost = 0;
  // Rows whose every column is owned ("interior"): a handle over all
  // n_rows rows in which the other ("boundary") rows are empty. The
  // boundary rows: handles over runs of rows starting at run_first, in
  // which interior rows are empty. Columns are local: owned column c at
  // c - cols[rank], ghost g (ghosts sorted by global column) at n_own + g.
  std::vector<int> ptr_in, idx_in, ptr_bd, idx_bd, run_ptr, run_first;
  std::vector<double> val_in, val_bd;
  DCSR_struct in{};
  std::vector<DCSR_struct> runs;
  // Exchange plan: this rank sends x[send_idx[send_start[m] ..
  // send_start[m+1]-1]] to send_rank[m], and receives from recv_rank[m] the
  // ghosts recv_start[m] .. recv_start[m+1]-1, in global column order.
  std::vector<int> send_rank, send_start, send_idx;
  std::vector<int> recv_rank, recv_start;
  // Work space of skm_mv: owned then ghost elements of x, and the packed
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

// The rank owning global index i of a partition of starts[0..size].
int owner_of(const std::vector<int64_t> &starts, int64_t i);

// An even split of n over size ranks (size+1 starts).
std::vector<int64_t> even_split(int64_t n, int size);

// Collective. Checks a caller's partition (null: none given) or, when none
// is given, makes one balancing the entries this rank holds in `mine` and
// `more`. Leaves the starts in `rows`; returns false once the ranks agreed
// on a failure.
bool make_row_partition(MPI_Comm comm, int64_t M, const int64_t *given,
                        const std::vector<Entry> &mine, const std::vector<Entry> &more,
                        std::vector<int64_t> &rows, Status &st);

// Collective. Sends each entry to the rank owning its row; returns, on each
// rank, the entries received, by sending rank and then in sending order.
bool ship_to_owners(MPI_Comm comm, const std::vector<int64_t> &rows,
                    const std::vector<Entry> &mine, std::vector<Entry> &got,
                    Status &st);

// Collective. Makes A (record with comm, rank, size, M, N and rows set) from
// this rank's entries, stably ordered by row (each row keeps the order of
// `entries`), checking column numbers. Frees nothing on failure: the caller
// destroys A.
int assemble(skm_matrix *A, std::vector<Entry> &entries, Status &st);

// A new record with a duplicate of comm whose errors return codes.
int new_record(MPI_Comm comm, int64_t M, int64_t N, skm_matrix **A, Status &st);

}  // namespace skm

#endif
