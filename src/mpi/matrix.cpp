// The distributed matrix: agreement on results, partitions, shipment of
// entries to their owners, assembly of each rank's two handles (interior and
// boundary rows) and of the exchange plan, and the creators from arrays.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "common.h"

namespace {

thread_local char g_message[256] = "";

void set_message(const char *text) {
  std::strncpy(g_message, text, sizeof g_message - 1);
  g_message[sizeof g_message - 1] = '\0';
}

// A type of one Entry for MPI, so that counts are entries, not bytes.
struct EntryType {
  MPI_Datatype type;
  EntryType() {
    MPI_Type_contiguous(sizeof(skm::Entry), MPI_BYTE, &type);
    MPI_Type_commit(&type);
  }
  ~EntryType() { MPI_Type_free(&type); }
};

bool fits_int(int64_t n) { return n >= 0 && n <= INT_MAX; }

}  // namespace

namespace skm {

int agree(MPI_Comm comm, const Status &mine) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  struct {
    int code, rank;
  } in{mine.code, rank}, out{SKM_SUCCESS, 0};
  // MAXLOC takes the highest code and, among equal codes, the lowest rank.
  if (MPI_Allreduce(&in, &out, 1, MPI_2INT, MPI_MAXLOC, comm) != MPI_SUCCESS)
    return local_failure(SKM_ERR_MPI, "rank " + std::to_string(rank) +
                                          ": MPI_Allreduce failed");
  if (out.code == SKM_SUCCESS) return SKM_SUCCESS;
  char text[sizeof g_message] = "";
  if (rank == out.rank) {
    std::string line = "rank " + std::to_string(rank) + ": " + mine.cause;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::strncpy(text, line.c_str(), sizeof text - 1);
  }
  MPI_Bcast(text, sizeof text, MPI_CHAR, out.rank, comm);
  set_message(text);
  return out.code;
}

int local_failure(int code, const std::string &why) {
  set_message(why.c_str());
  return code;
}

int owner_of(const std::vector<int64_t> &starts, int64_t i) {
  return int(std::upper_bound(starts.begin(), starts.end(), i) - starts.begin()) - 1;
}

std::vector<int64_t> even_split(int64_t n, int size) {
  std::vector<int64_t> s(size + 1);
  for (int q = 0; q <= size; ++q) s[q] = n / size * q + std::min<int64_t>(q, n % size);
  return s;
}

bool make_row_partition(MPI_Comm comm, int64_t M, const int64_t *given,
                        const std::vector<Entry> &mine, const std::vector<Entry> &more,
                        std::vector<int64_t> &rows, Status &st) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  if (given != nullptr) {
    rows.assign(given, given + size + 1);
    bool ok = rows[0] == 0 && rows[size] == M;
    for (int q = 0; q < size; ++q) ok = ok && rows[q] <= rows[q + 1];
    if (!ok) st.fail(SKM_ERR_ARGUMENT, "the row partition does not run from 0 to M upwards");
    // Every rank must have been given the same partition.
    std::vector<int64_t> lo(rows), hi(rows);
    MPI_Allreduce(MPI_IN_PLACE, lo.data(), size + 1, MPI_INT64_T, MPI_MIN, comm);
    MPI_Allreduce(MPI_IN_PLACE, hi.data(), size + 1, MPI_INT64_T, MPI_MAX, comm);
    if (lo != hi) st.fail(SKM_ERR_ARGUMENT, "the ranks were given different row partitions");
  } else {
    // Count the entries of each row at a provisional owner (an even split of
    // the rows), then cut where the running count passes each rank's share.
    std::vector<int64_t> even = even_split(M, size), out, in, count;
    std::vector<int> sendc(size, 0), recvc(size), sdisp(size + 1, 0), rdisp(size + 1, 0);
    const int64_t first = even[rank], n = even[rank + 1] - first;
    try {
      if (!fits_int(int64_t(mine.size() + more.size())))
        st.fail(SKM_ERR_TOO_LARGE, "this rank holds more entries than an int counts");
      for (const auto *v : {&mine, &more})
        for (const Entry &e : *v) ++sendc[owner_of(even, e.row)];
      for (int q = 0; q < size; ++q) sdisp[q + 1] = sdisp[q] + sendc[q];
      out.resize(mine.size() + more.size());
      std::vector<int> fill(sdisp.begin(), sdisp.end() - 1);
      for (const auto *v : {&mine, &more})
        for (const Entry &e : *v) out[size_t(fill[owner_of(even, e.row)]++)] = e.row;
    } catch (const std::bad_alloc &) {
      st.fail(SKM_ERR_NO_MEMORY, "no memory to count the entries of the rows");
    }
    MPI_Alltoall(sendc.data(), 1, MPI_INT, recvc.data(), 1, MPI_INT, comm);
    for (int q = 0; q < size; ++q) rdisp[q + 1] = rdisp[q] + recvc[q];
    try {
      in.resize(size_t(rdisp[size]));
      count.assign(size_t(n), 0);
    } catch (const std::bad_alloc &) {
      st.fail(SKM_ERR_NO_MEMORY, "no memory to count the entries of the rows");
    }
    if (agree(comm, st) != SKM_SUCCESS) return false;
    MPI_Alltoallv(out.data(), sendc.data(), sdisp.data(), MPI_INT64_T, in.data(),
                  recvc.data(), rdisp.data(), MPI_INT64_T, comm);
    for (int64_t r : in) ++count[size_t(r - first)];
    int64_t local = int64_t(in.size()), before = 0, total = 0;
    std::vector<int64_t>().swap(in);
    MPI_Exscan(&local, &before, 1, MPI_INT64_T, MPI_SUM, comm);
    if (rank == 0) before = 0;
    MPI_Allreduce(&local, &total, 1, MPI_INT64_T, MPI_SUM, comm);
    rows.assign(size + 1, M);
    rows[0] = 0;
    if (total == 0) {
      rows = even;
    } else {
      // rows[k]: the first row with at least k/size of the entries before it.
      int k = 1;
      auto target = [&](int k) { return total / size * k + total % size * k / size; };
      for (int64_t i = 0; i < n && k < size; ++i) {
        while (k < size && before >= target(k)) rows[k++] = first + i;
        before += count[size_t(i)];
      }
      MPI_Allreduce(MPI_IN_PLACE, rows.data(), size + 1, MPI_INT64_T, MPI_MIN, comm);
    }
  }
  if (st.ok() && !fits_int(rows[rank + 1] - rows[rank]))
    st.fail(SKM_ERR_TOO_LARGE, "this rank's " + std::to_string(rows[rank + 1] - rows[rank]) +
                                   " rows do not fit an int");
  return st.ok();
}

bool ship_to_owners(MPI_Comm comm, const std::vector<int64_t> &rows,
                    const std::vector<Entry> &mine, std::vector<Entry> &got, Status &st) {
  int size = 1;
  MPI_Comm_size(comm, &size);
  std::vector<int> sendc(size, 0), recvc(size), sdisp(size + 1, 0), rdisp(size + 1, 0);
  std::vector<Entry> out;
  try {
    if (!fits_int(int64_t(mine.size())))
      return st.fail(SKM_ERR_TOO_LARGE, "this rank holds more entries than an int counts");
    for (const Entry &e : mine) ++sendc[owner_of(rows, e.row)];
    for (int q = 0; q < size; ++q) sdisp[q + 1] = sdisp[q] + sendc[q];
    out.resize(mine.size());
    std::vector<int> fill(sdisp.begin(), sdisp.end() - 1);
    for (const Entry &e : mine) out[size_t(fill[owner_of(rows, e.row)]++)] = e;
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries to send");
  }
  MPI_Alltoall(sendc.data(), 1, MPI_INT, recvc.data(), 1, MPI_INT, comm);
  int64_t incoming = 0;
  for (int q = 0; q < size; ++q) incoming += recvc[q];
  if (!fits_int(incoming))
    st.fail(SKM_ERR_TOO_LARGE, "this rank's rows hold more entries than an int counts");
  else
    for (int q = 0; q < size; ++q) rdisp[q + 1] = rdisp[q] + recvc[q];
  try {
    if (st.ok()) got.resize(size_t(incoming));
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries of this rank's rows");
  }
  if (agree(comm, st) != SKM_SUCCESS) return false;
  EntryType t;
  if (MPI_Alltoallv(out.data(), sendc.data(), sdisp.data(), t.type, got.data(), recvc.data(),
                    rdisp.data(), t.type, comm) != MPI_SUCCESS)
    st.fail(SKM_ERR_MPI, "MPI_Alltoallv of the entries failed");
  return true;
}

int assemble(skm_matrix *A, std::vector<Entry> &entries, Status &st) {
  const int64_t first = A->rows[A->rank];
  A->n_rows = int(A->rows[A->rank + 1] - first);
  A->cols = A->M == A->N ? A->rows : even_split(A->N, A->size);
  const int64_t c0 = A->cols[A->rank], c1 = A->cols[A->rank + 1];
  std::vector<int64_t> ghosts;
  try {
    if (!fits_int(c1 - c0))
      st.fail(SKM_ERR_TOO_LARGE, "this rank's " + std::to_string(c1 - c0) +
                                     " elements of x do not fit an int");
    if (!fits_int(int64_t(entries.size())))
      st.fail(SKM_ERR_TOO_LARGE, "this rank's rows hold more entries than an int counts");
    if (!st.ok()) return agree(A->comm, st);
    const int n = A->n_rows;
    A->n_own = int(c1 - c0);
    // Stable counting sort by row; a row is interior when all its columns
    // are owned.
    std::vector<int> start(size_t(n) + 1, 0);
    std::vector<char> boundary(size_t(n), 0);
    for (const Entry &e : entries) {
      ++start[size_t(e.row - first) + 1];
      if (e.col < c0 || e.col >= c1) {
        boundary[size_t(e.row - first)] = 1;
        ghosts.push_back(e.col);
      }
    }
    // Ghost numbers: through a table over all columns when it is no larger
    // than the entries' columns, else by sorting and searching.
    std::vector<int> ghost_of;
    if (A->N <= int64_t(entries.size())) {
      ghost_of.assign(size_t(A->N), -1);
      for (int64_t c : ghosts) ghost_of[size_t(c)] = 0;
      ghosts.clear();
      for (int64_t c = 0; c < A->N; ++c)
        if (ghost_of[size_t(c)] == 0) {
          ghost_of[size_t(c)] = int(ghosts.size());
          ghosts.push_back(c);
        }
    } else {
      std::sort(ghosts.begin(), ghosts.end());
      ghosts.erase(std::unique(ghosts.begin(), ghosts.end()), ghosts.end());
    }
    if (!fits_int(int64_t(A->n_own) + int64_t(ghosts.size())))
    {
      st.fail(SKM_ERR_TOO_LARGE, "this rank's owned and ghost columns do not fit an int");
      return agree(A->comm, st);
    }
    A->n_ghost = int(ghosts.size());
    for (int i = 0; i < n; ++i) start[size_t(i) + 1] += start[size_t(i)];
    std::vector<int> order(entries.size());
    {
      std::vector<int> fill(start.begin(), start.end() - 1);
      for (size_t k = 0; k < entries.size(); ++k)
        order[size_t(fill[size_t(entries[k].row - first)]++)] = int(k);
    }
    A->ptr_in.assign(size_t(n) + 1, 0);
    A->ptr_bd.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
      const int len = start[size_t(i) + 1] - start[size_t(i)];
      A->ptr_in[size_t(i) + 1] = A->ptr_in[size_t(i)] + (boundary[size_t(i)] ? 0 : len);
      A->ptr_bd[size_t(i) + 1] = A->ptr_bd[size_t(i)] + (boundary[size_t(i)] ? len : 0);
    }
    A->idx_in.resize(size_t(A->ptr_in[size_t(n)]));
    A->val_in.resize(A->idx_in.size());
    A->idx_bd.resize(size_t(A->ptr_bd[size_t(n)]));
    A->val_bd.resize(A->idx_bd.size());
    for (int i = 0, pin = 0, pbd = 0; i < n; ++i)
      for (int k = start[size_t(i)]; k < start[size_t(i) + 1]; ++k) {
        const Entry &e = entries[size_t(order[size_t(k)])];
        int local;
        if (e.col >= c0 && e.col < c1)
          local = int(e.col - c0);
        else
          local = A->n_own + (ghost_of.empty() ? int(std::lower_bound(ghosts.begin(), ghosts.end(),
                                                                      e.col) - ghosts.begin())
                                               : ghost_of[size_t(e.col)]);
        if (boundary[size_t(i)]) {
          A->idx_bd[size_t(pbd)] = local;
          A->val_bd[size_t(pbd++)] = e.val;
        } else {
          A->idx_in[size_t(pin)] = local;
          A->val_in[size_t(pin++)] = e.val;
        }
      }
    std::vector<Entry>().swap(entries);
    // Runs of rows holding the boundary rows: a run ends where more than
    // kGap interior rows follow its last boundary row, so the boundary pass
    // walks little more than the boundary rows (two short runs per rank for
    // a banded matrix).
    constexpr int kGap = 64;
    std::vector<int> run_end;
    for (int i = 0; i < n;) {
      if (!boundary[size_t(i)]) {
        ++i;
        continue;
      }
      int last = i;
      for (int j = i + 1; j < n && j - last <= kGap; ++j)
        if (boundary[size_t(j)]) last = j;
      A->run_first.push_back(i);
      run_end.push_back(last + 1);
      i = last + 1;
    }
    std::vector<size_t> run_at;
    for (size_t r = 0; r < run_end.size(); ++r) {
      run_at.push_back(A->run_ptr.size());
      for (int i = A->run_first[r]; i <= run_end[r]; ++i)
        A->run_ptr.push_back(A->ptr_bd[size_t(i)] - A->ptr_bd[size_t(A->run_first[r])]);
    }
    auto handle = [&](int rows, int *ptr, int *idx, double *val) {
      return DCSR_struct{rows, A->n_own + A->n_ghost, ptr[rows], 0, val, idx, ptr, ptr + 1, 0};
    };
    A->in = handle(n, A->ptr_in.data(), A->idx_in.data(), A->val_in.data());
    for (size_t r = 0; r < run_end.size(); ++r) {
      const int at = A->ptr_bd[size_t(A->run_first[r])];
      A->runs.push_back(handle(run_end[r] - A->run_first[r], A->run_ptr.data() + run_at[r],
                               A->idx_bd.data() + at, A->val_bd.data() + at));
    }
    std::vector<int>().swap(A->ptr_bd);
    A->xwork.resize(size_t(A->n_own) + size_t(A->n_ghost));
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory to assemble this rank's rows");
  }
  int code = agree(A->comm, st);
  if (code != SKM_SUCCESS) return code;

  // The plan: ask every owner for the ghosts it holds.
  const int size = A->size;
  std::vector<int> askc(size, 0), givec(size), adisp(size + 1, 0), gdisp(size + 1, 0);
  for (int64_t g : ghosts) ++askc[owner_of(A->cols, g)];
  MPI_Alltoall(askc.data(), 1, MPI_INT, givec.data(), 1, MPI_INT, A->comm);
  int64_t asked = 0;
  for (int q = 0; q < size; ++q) {
    adisp[q + 1] = adisp[q] + askc[q];
    asked += givec[q];
  }
  std::vector<int64_t> wanted;
  try {
    if (!fits_int(asked))
      st.fail(SKM_ERR_TOO_LARGE, "other ranks need more elements of x than an int counts");
    else
      wanted.resize(size_t(asked));
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the exchange plan");
  }
  if ((code = agree(A->comm, st)) != SKM_SUCCESS) return code;
  for (int q = 0; q < size; ++q) gdisp[q + 1] = gdisp[q] + givec[q];
  MPI_Alltoallv(ghosts.data(), askc.data(), adisp.data(), MPI_INT64_T, wanted.data(),
                givec.data(), gdisp.data(), MPI_INT64_T, A->comm);
  try {
    A->send_start.push_back(0);
    A->recv_start.push_back(A->n_own);
    for (int q = 0; q < size; ++q) {
      if (askc[q] > 0) {
        A->recv_rank.push_back(q);
        A->recv_start.push_back(A->n_own + adisp[q + 1]);
      }
      if (givec[q] > 0) {
        A->send_rank.push_back(q);
        A->send_start.push_back(gdisp[q + 1]);
      }
    }
    A->send_idx.resize(wanted.size());
    for (size_t k = 0; k < wanted.size(); ++k) A->send_idx[k] = int(wanted[k] - c0);
    A->sendbuf.resize(wanted.size());
    A->requests.resize(A->send_rank.size() + A->recv_rank.size());
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the exchange plan");
  }
  return agree(A->comm, st);
}

int new_record(MPI_Comm comm, int64_t M, int64_t N, skm_matrix **A, Status &st) {
  *A = nullptr;
  skm_matrix *a = new (std::nothrow) skm_matrix;
  if (a == nullptr) st.fail(SKM_ERR_NO_MEMORY, "no memory for the matrix record");
  MPI_Comm dup = MPI_COMM_NULL;
  if (MPI_Comm_dup(comm, &dup) != MPI_SUCCESS) {
    delete a;
    return local_failure(SKM_ERR_MPI, "MPI_Comm_dup failed");
  }
  MPI_Comm_set_errhandler(dup, MPI_ERRORS_RETURN);
  int rank = 0, size = 1;
  MPI_Comm_rank(dup, &rank);
  MPI_Comm_size(dup, &size);
  if (M < 0 || N < 0) st.fail(SKM_ERR_ARGUMENT, "negative matrix size");
  // Every rank must state the same sizes.
  int64_t mine[2] = {M, N}, lo[2], hi[2];
  MPI_Allreduce(mine, lo, 2, MPI_INT64_T, MPI_MIN, dup);
  MPI_Allreduce(mine, hi, 2, MPI_INT64_T, MPI_MAX, dup);
  if (lo[0] != hi[0] || lo[1] != hi[1])
    st.fail(SKM_ERR_ARGUMENT, "the ranks state different matrix sizes (" + std::to_string(M) +
                                  " x " + std::to_string(N) + " here)");
  const int code = agree(dup, st);
  if (code != SKM_SUCCESS) {
    delete a;
    MPI_Comm_free(&dup);
    return code;
  }
  a->comm = dup;
  a->rank = rank;
  a->size = size;
  a->M = M;
  a->N = N;
  *A = a;
  return SKM_SUCCESS;
}

}  // namespace skm

using skm::Entry;
using skm::Status;

namespace {

// Finishes a creator: on failure releases the record, else hands it out.
int finish(skm_matrix *a, int code, skm_matrix **A) {
  if (code != SKM_SUCCESS) {
    skm_matrix_destroy(a);
    return code;
  }
  *A = a;
  return SKM_SUCCESS;
}

}  // namespace

extern "C" int skm_matrix_from_coo(MPI_Comm comm, int64_t M, int64_t N, const int64_t *rows,
                                   int64_t nz, const int64_t *I, const int64_t *J,
                                   const double *val, int base, skm_matrix **A) {
  Status st;
  skm_matrix *a = nullptr;
  int code = skm::new_record(comm, M, N, &a, st);
  if (code != SKM_SUCCESS) return code;
  std::vector<Entry> mine, got;
  try {
    if (nz < 0 || (nz > 0 && (I == nullptr || J == nullptr || val == nullptr)) ||
        (base != 0 && base != 1))
      st.fail(SKM_ERR_ARGUMENT, "a negative entry count, a null array or a base other than 0 or 1");
    else if (!fits_int(nz))
      st.fail(SKM_ERR_TOO_LARGE, "this rank holds more entries than an int counts");
    else
      mine.resize(size_t(nz));
    for (int64_t k = 0; k < nz && st.ok(); ++k) {
      mine[size_t(k)] = Entry{I[k] - base, J[k] - base, val[k]};
      if (mine[size_t(k)].row < 0 || mine[size_t(k)].row >= M || mine[size_t(k)].col < 0 ||
          mine[size_t(k)].col >= N)
        st.fail(SKM_ERR_ARGUMENT, "entry " + std::to_string(k + base) + " (" +
                                      std::to_string(I[k]) + ", " + std::to_string(J[k]) +
                                      ") lies outside the matrix");
    }
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries");
  }
  if ((code = skm::agree(a->comm, st)) != SKM_SUCCESS) return finish(a, code, A);
  skm::make_row_partition(a->comm, M, rows, mine, {}, a->rows, st);
  if ((code = skm::agree(a->comm, st)) != SKM_SUCCESS) return finish(a, code, A);
  if (!skm::ship_to_owners(a->comm, a->rows, mine, got, st))
    return finish(a, skm::agree(a->comm, st), A);
  std::vector<Entry>().swap(mine);
  if ((code = skm::agree(a->comm, st)) != SKM_SUCCESS) return finish(a, code, A);
  return finish(a, skm::assemble(a, got, st), A);
}

extern "C" int skm_matrix_from_csr(MPI_Comm comm, int64_t M, int64_t N, int64_t local_rows,
                                   const int64_t *ptr, const int64_t *col, const double *val,
                                   int base, skm_matrix **A) {
  Status st;
  skm_matrix *a = nullptr;
  int code = skm::new_record(comm, M, N, &a, st);
  if (code != SKM_SUCCESS) return code;
  try {
    a->rows.assign(size_t(a->size) + 1, 0);
    MPI_Allgather(&local_rows, 1, MPI_INT64_T, a->rows.data() + 1, 1, MPI_INT64_T, a->comm);
    bool ok = true;
    for (int q = 0; q < a->size; ++q) {
      ok = ok && a->rows[size_t(q) + 1] >= 0;
      a->rows[size_t(q) + 1] += a->rows[size_t(q)];
    }
    if (local_rows < 0 || ptr == nullptr || (base != 0 && base != 1))
      st.fail(SKM_ERR_ARGUMENT, "a negative row count, a null row pointer or a base other than 0 or 1");
    else if (!ok || a->rows[size_t(a->size)] != M)
      st.fail(SKM_ERR_ARGUMENT, "the ranks' row counts do not add up to M = " + std::to_string(M));
    else if (!fits_int(local_rows))
      st.fail(SKM_ERR_TOO_LARGE, "this rank's " + std::to_string(local_rows) + " rows do not fit an int");
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the partition");
  }
  if ((code = skm::agree(a->comm, st)) != SKM_SUCCESS) return finish(a, code, A);
  std::vector<Entry> mine;
  try {
    const int64_t first = a->rows[size_t(a->rank)];
    for (int64_t i = 0; i < local_rows && st.ok(); ++i) {
      if (ptr[i + 1] < ptr[i] || (ptr[i + 1] > ptr[i] && (col == nullptr || val == nullptr))) {
        st.fail(SKM_ERR_ARGUMENT, "row pointer " + std::to_string(i + 1) + " decreases");
        break;
      }
      for (int64_t k = ptr[i] - ptr[0]; k < ptr[i + 1] - ptr[0]; ++k) {
        const int64_t c = col[k] - base;
        if (c < 0 || c >= N) {
          st.fail(SKM_ERR_ARGUMENT, "column " + std::to_string(col[k]) + " of local row " +
                                        std::to_string(i) + " lies outside the matrix");
          break;
        }
        mine.push_back(Entry{first + i, c, val[k]});
      }
    }
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries");
  }
  if ((code = skm::agree(a->comm, st)) != SKM_SUCCESS) return finish(a, code, A);
  return finish(a, skm::assemble(a, mine, st), A);
}

extern "C" void skm_matrix_destroy(skm_matrix *A) {
  if (A == nullptr) return;
  if (A->comm != MPI_COMM_NULL) MPI_Comm_free(&A->comm);
  delete A;
}

extern "C" int64_t skm_rows(const skm_matrix *A) { return A->M; }
extern "C" int64_t skm_cols(const skm_matrix *A) { return A->N; }
extern "C" void skm_row_range(const skm_matrix *A, int64_t *first, int64_t *end) {
  *first = A->rows[size_t(A->rank)];
  *end = A->rows[size_t(A->rank) + 1];
}
extern "C" void skm_col_range(const skm_matrix *A, int64_t *first, int64_t *end) {
  *first = A->cols[size_t(A->rank)];
  *end = A->cols[size_t(A->rank) + 1];
}
extern "C" int skm_ghost_count(const skm_matrix *A) { return A->n_ghost; }
extern "C" int skm_message_count(const skm_matrix *A) { return int(A->send_rank.size()); }
extern "C" const char *skm_error_message(void) { return g_message; }
