// The distributed matrix: agreement on results, partitions, shipment of
// entries to their owners, assembly of each rank's two handles (interior and
// boundary rows) and of the exchange plan, and the creators from arrays.
#include <algorithm>
#include <climits>
#include <cmath>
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

// The bits set in w, without a library call (the build does not assume the
// processor's own instruction).
int bit_count(uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555u;
  w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
  w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return int((w * 0x0101010101010101u) >> 56);
}

// A set of numbers as bits: before[w] counts the bits set in the words
// ahead of word w, so that rank_of_bit gives a set number its place among
// them (increasing) from two lookups in arrays that stay in cache.
void ranks_of_bits(const std::vector<uint64_t> &bits, std::vector<int> &before) {
  before.resize(bits.size());
  int count = 0;
  for (size_t w = 0; w < bits.size(); ++w) {
    before[w] = count;
    count += bit_count(bits[w]);
  }
}
int rank_of_bit(const std::vector<uint64_t> &bits, const std::vector<int> &before, int64_t c) {
  const uint64_t below = bits[size_t(c >> 6)] & ((uint64_t(1) << (c & 63)) - 1);
  return before[size_t(c >> 6)] + bit_count(below);
}

}  // namespace

namespace skm {

CallRecord &last_call() {
  thread_local CallRecord record{};
  return record;
}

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
  // Halving without branches: entries of random rows would mispredict the
  // comparisons of a branching search. [base, base + n) holds the answer.
  const int64_t *base = starts.data();
  for (size_t n = starts.size(); n > 1;) {
    const size_t half = n / 2;
    base = base[half] <= i ? base + half : base;
    n -= half;
  }
  return int(base - starts.data());
}

std::vector<int64_t> even_split(int64_t n, int size) {
  std::vector<int64_t> s(size + 1);
  for (int q = 0; q <= size; ++q) s[q] = n / size * q + std::min<int64_t>(q, n % size);
  return s;
}

bool make_row_partition(MPI_Comm comm, int64_t M, const int64_t *given, RowCounts &counts,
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
    // Every rank's counts have the same length, M's buckets.
    const int64_t buckets = int64_t(counts.count.size());
    MPI_Allreduce(MPI_IN_PLACE, counts.count.data(), int(buckets), MPI_INT64_T, MPI_SUM, comm);
    int64_t total = 0;
    for (int64_t c : counts.count) total += c;
    if (total == 0) {
      rows = even_split(M, size);
    } else {
      // rows[k]: the first bucket's first row with at least k/size of the
      // entries before it.
      auto target = [&](int k) { return total / size * k + total % size * k / size; };
      rows.assign(size + 1, M);
      rows[0] = 0;
      int64_t before = 0;
      int k = 1;
      for (int64_t b = 0; b < buckets && k < size; ++b) {
        while (k < size && before >= target(k)) rows[k++] = b << counts.shift;
        before += counts.count[size_t(b)];
      }
    }
    std::vector<int64_t>().swap(counts.count);
  }
  if (st.ok() && !fits_int(rows[rank + 1] - rows[rank]))
    st.fail(SKM_ERR_TOO_LARGE, "this rank's " + std::to_string(rows[rank + 1] - rows[rank]) +
                                   " rows do not fit an int");
  return st.ok();
}

bool ship_to_owners(MPI_Comm comm, const std::vector<int64_t> &rows, Entries &mine,
                    Mirror mirror, Shipment &out, Status &st) {
  int rank = 0, size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  const size_t n = mine.size();
  const double sign = mirror == Mirror::kSkew ? -1.0 : 1.0;
  const bool mirrored = mirror != Mirror::kNone;
  // The entries travel grouped by blocks of 2^shift rows of their owner,
  // stably, so that the owner places them in its rows one block at a time
  // (a block's entries fill about 2^16 places): blocks of the average row
  // length, at most 2^20 of them.
  int64_t all = int64_t(n);
  if (mirrored)
    for (const Entry &e : mine) all += e.row != e.col;
  MPI_Allreduce(MPI_IN_PLACE, &all, 1, MPI_INT64_T, MPI_SUM, comm);
  const int64_t M = rows[size_t(size)];
  const double per_block = 65536.0 * double(M) / double(std::max<int64_t>(all, 1));
  int shift = per_block >= 2 ? int(std::log2(per_block)) : 0;
  while (shift < 62 && (M >> shift) > (int64_t(1) << 20)) ++shift;
  // Slots: for each owner q, its blocks' entries, then its blocks' mirror
  // images, starting at slot_at[q].
  std::vector<int64_t> slot_at(size_t(size) + 1, 0);
  for (int q = 0; q < size; ++q)
    slot_at[size_t(q) + 1] = slot_at[size_t(q)] + 2 * (((rows[size_t(q) + 1] - rows[size_t(q)]) >> shift) + 1);
  const int64_t slots = slot_at[size_t(size)];
  auto slot_of = [&](int64_t row, int image) {
    const int q = owner_of(rows, row);
    const int64_t blocks = slot_at[size_t(q) + 1] - slot_at[size_t(q)];
    return size_t(slot_at[size_t(q)] + image * (blocks / 2) + ((row - rows[size_t(q)]) >> shift));
  };
  // Per rank: the entries and the mirror images it receives from here;
  // nothing goes to this rank itself.
  std::vector<int> sendc(2 * size, 0), recvc(2 * size), sdisp(size + 1, 0), rdisp(size + 1, 0);
  std::vector<int> count(size), rcount(size);
  Entries &packed = out.kept;  // every rank's entries; this rank's stay
  try {
    std::vector<int64_t> fill(size_t(slots) + 1, 0);
    for (const Entry &e : mine) {
      ++fill[slot_of(e.row, 0) + 1];
      if (mirrored && e.row != e.col) ++fill[slot_of(e.col, 1) + 1];
    }
    for (int64_t z = 0; z < slots; ++z) fill[size_t(z) + 1] += fill[size_t(z)];
    if (!fits_int(fill[size_t(slots)]))
      st.fail(SKM_ERR_TOO_LARGE, "this rank holds more entries than an int counts");
    for (int q = 0; q < size && st.ok(); ++q) {
      const int64_t *f = fill.data() + slot_at[size_t(q)];
      const int64_t half = (slot_at[size_t(q) + 1] - slot_at[size_t(q)]) / 2;
      sendc[2 * q] = int(f[half] - f[0]);
      sendc[2 * q + 1] = int(f[2 * half] - f[half]);
      count[q] = q == rank ? 0 : sendc[2 * q] + sendc[2 * q + 1];
      sdisp[q] = int(f[0]);
    }
    if (st.ok()) {
      packed.resize(size_t(fill[size_t(slots)]));
      for (const Entry &e : mine) packed[size_t(fill[slot_of(e.row, 0)]++)] = e;
      if (mirrored)
        for (const Entry &e : mine)
          if (e.row != e.col)
            packed[size_t(fill[slot_of(e.col, 1)]++)] = Entry{e.col, e.row, sign * e.val};
    }
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries to send");
  }
  // The entries received go where `mine` was: its pages are already
  // mapped (fresh ones cost a fault each).
  mine.clear();
  out.got.swap(mine);
  MPI_Alltoall(sendc.data(), 2, MPI_INT, recvc.data(), 2, MPI_INT, comm);
  int64_t incoming = 0;
  for (int q = 0; q < size; ++q) incoming += int64_t(recvc[2 * q]) + recvc[2 * q + 1];
  if (!fits_int(incoming)) {
    st.fail(SKM_ERR_TOO_LARGE, "this rank's rows hold more entries than an int counts");
  } else {
    for (int q = 0; q < size; ++q) {
      rcount[q] = q == rank ? 0 : recvc[2 * q] + recvc[2 * q + 1];
      rdisp[q + 1] = rdisp[q] + rcount[q];
    }
  }
  try {
    if (st.ok()) out.got.resize(size_t(rdisp[size_t(size)]));
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries of this rank's rows");
  }
  if (agree(comm, st) != SKM_SUCCESS) return false;
  EntryType t;
  if (MPI_Alltoallv(packed.data(), count.data(), sdisp.data(), t.type, out.got.data(),
                    rcount.data(), rdisp.data(), t.type, comm) != MPI_SUCCESS) {
    st.fail(SKM_ERR_MPI, "MPI_Alltoallv of the entries failed");
    return true;
  }
  // What stays here: this rank's own segment of the packed entries. The
  // order a row keeps: block by block, every rank's entries by sending
  // rank, then every rank's mirror images by sending rank.
  try {
    std::vector<const Entry *> at(2 * size_t(size)), end(2 * size_t(size));
    for (int q = 0; q < size; ++q) {
      const Entry *from = q == rank ? packed.data() + sdisp[q] : out.got.data() + rdisp[q];
      at[size_t(q)] = from;
      end[size_t(q)] = at[size_t(size + q)] = from + recvc[2 * q];
      end[size_t(size + q)] = from + recvc[2 * q] + recvc[2 * q + 1];
    }
    const int64_t first = rows[size_t(rank)];
    const int64_t blocks = ((rows[size_t(rank) + 1] - first) >> shift) + 1;
    out.order.clear();
    CallRecord &record = last_call();
    record.blocks = blocks;
    record.largest_block = 0;
    record.kept_entries = record.received_entries = 0;
    for (int64_t b = 0; b < blocks; ++b) {
      int64_t in_block = 0;
      for (size_t s = 0; s < at.size(); ++s) {
        const Entry *from = at[s];
        at[s] = std::partition_point(from, end[s], [&](const Entry &e) {
          return ((e.row - first) >> shift) <= b;
        });
        if (at[s] > from) out.order.emplace_back(from, at[s]);
        in_block += at[s] - from;
      }
      record.largest_block = std::max(record.largest_block, in_block);
    }
    for (const Span &sp : out.order)
      (sp.first >= packed.data() && sp.first < packed.data() + packed.size()
           ? record.kept_entries
           : record.received_entries) += sp.second - sp.first;
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries of this rank's rows");
  }
  return true;
}

int assemble(skm_matrix *A, Shipment &in, Status &st) {
  const int64_t first = A->rows[A->rank];
  A->n_rows = int(A->rows[A->rank + 1] - first);
  A->cols = A->M == A->N ? A->rows : even_split(A->N, A->size);
  const int64_t c0 = A->cols[A->rank], c1 = A->cols[A->rank + 1];
  std::vector<int64_t> ghosts;
  try {
    if (!fits_int(c1 - c0))
      st.fail(SKM_ERR_TOO_LARGE, "this rank's " + std::to_string(c1 - c0) +
                                     " elements of x do not fit an int");
    int64_t total = 0;
    for (const Span &s : in.order) total += s.second - s.first;
    if (!fits_int(total))
      st.fail(SKM_ERR_TOO_LARGE, "this rank's rows hold more entries than an int counts");
    if (!st.ok()) return agree(A->comm, st);
    const int n = A->n_rows;
    A->n_own = int(c1 - c0);
    // Counting sort by row in two passes over the spans; a row is interior
    // when all its columns are owned. A row's count and its boundary flag
    // (the top bit) share one word, so that an entry of a random row costs
    // one miss, not two.
    constexpr uint32_t kBoundary = uint32_t(1) << 31;
    std::vector<uint32_t> len(size_t(n), 0);
    // Ghost numbers: through a bit per column and the count of ghosts before
    // each word of bits (small enough to stay in cache for random columns)
    // when there are no more columns than entries, else by sorting and
    // searching.
    std::vector<uint64_t> bits;
    std::vector<int> before;
    const bool table = A->N <= total;
    if (table) bits.assign(size_t((A->N + 63) / 64), 0);
    for (const Span &s : in.order)
      for (const Entry *e = s.first; e != s.second; ++e) {
        const bool ghost = e->col < c0 || e->col >= c1;
        uint32_t &l = len[size_t(e->row - first)];
        l = (l + 1) | (ghost ? kBoundary : 0);
        if (!ghost) continue;
        if (table)
          bits[size_t(e->col >> 6)] |= uint64_t(1) << (e->col & 63);
        else
          ghosts.push_back(e->col);
      }
    if (table) {
      ranks_of_bits(bits, before);
      for (size_t w = 0; w < bits.size(); ++w)
        for (uint64_t b = bits[w]; b != 0; b &= b - 1)
          ghosts.push_back(int64_t(w) * 64 + __builtin_ctzll(b));
    } else {
      std::sort(ghosts.begin(), ghosts.end());
      ghosts.erase(std::unique(ghosts.begin(), ghosts.end()), ghosts.end());
    }
    auto ghost_of = [&](int64_t c) {
      if (!table)
        return int(std::lower_bound(ghosts.begin(), ghosts.end(), c) - ghosts.begin());
      return rank_of_bit(bits, before, c);
    };
    if (!fits_int(int64_t(A->n_own) + int64_t(ghosts.size()))) {
      st.fail(SKM_ERR_TOO_LARGE, "this rank's owned and ghost columns do not fit an int");
      return agree(A->comm, st);
    }
    A->n_ghost = int(ghosts.size());
    A->ptr_in.assign(size_t(n) + 1, 0);
    A->ptr_bd.assign(size_t(n) + 1, 0);
    std::vector<char> boundary(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
      const uint32_t l = len[size_t(i)];
      boundary[size_t(i)] = (l & kBoundary) != 0;
      A->n_interior += !boundary[size_t(i)];
      const int in = boundary[size_t(i)] ? 0 : int(l);
      A->ptr_in[size_t(i) + 1] = A->ptr_in[size_t(i)] + in;
      A->ptr_bd[size_t(i) + 1] = A->ptr_bd[size_t(i)] + int(l & ~kBoundary) - in;
    }
    A->idx_in.resize(size_t(A->ptr_in[size_t(n)]));
    A->val_in.resize(A->idx_in.size());
    A->idx_bd.resize(size_t(A->ptr_bd[size_t(n)]));
    A->val_bd.resize(A->idx_bd.size());
    // len becomes each row's next free place in its handle's arrays, the
    // boundary flag kept on top. Owned columns of boundary rows are marked
    // in `used` as they are placed.
    for (int i = 0; i < n; ++i)
      len[size_t(i)] = boundary[size_t(i)] ? uint32_t(A->ptr_bd[size_t(i)]) | kBoundary
                                           : uint32_t(A->ptr_in[size_t(i)]);
    std::vector<uint64_t> used(size_t((A->n_own + 63) / 64), 0);
    int *const idx_in = A->idx_in.data(), *const idx_bd = A->idx_bd.data();
    double *const val_in = A->val_in.data(), *const val_bd = A->val_bd.data();
    const int n_own = A->n_own;
    for (const Span &s : in.order)
      for (const Entry *p = s.first; p != s.second; ++p) {
        const uint32_t l = len[size_t(p->row - first)]++;
        const size_t at = l & ~kBoundary;
        if (!(l & kBoundary)) {
          idx_in[at] = int(p->col - c0);
          val_in[at] = p->val;
        } else if (p->col >= c0 && p->col < c1) {
          const int64_t c = p->col - c0;
          used[size_t(c >> 6)] |= uint64_t(1) << (c & 63);
          idx_bd[at] = int(c);
          val_bd[at] = p->val;
        } else {
          idx_bd[at] = n_own + ghost_of(p->col);
          val_bd[at] = p->val;
        }
      }
    Shipment().kept.swap(in.kept);
    Shipment().got.swap(in.got);
    std::vector<Span>().swap(in.order);
    // The boundary rows' local vector: the owned elements they use, in
    // column order, then the ghosts; the interior rows use x itself.
    {
      std::vector<int> at;
      ranks_of_bits(used, at);
      for (size_t w = 0; w < used.size(); ++w)
        for (uint64_t b = used[w]; b != 0; b &= b - 1)
          A->touched.push_back(int(w) * 64 + __builtin_ctzll(b));
      const int t = int(A->touched.size());
      for (int &c : A->idx_bd) c = c < n_own ? rank_of_bit(used, at, c) : t + (c - n_own);
    }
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
    auto handle = [&](int rows, int cols, int *ptr, int *idx, double *val) {
      return DCSR_struct{rows, cols, ptr[rows], 0, val, idx, ptr, ptr + 1, 0};
    };
    const int bd_cols = int(A->touched.size()) + A->n_ghost;
    A->in = handle(n, A->n_own, A->ptr_in.data(), A->idx_in.data(), A->val_in.data());
    for (size_t r = 0; r < run_end.size(); ++r) {
      const int at = A->ptr_bd[size_t(A->run_first[r])];
      A->runs.push_back(handle(run_end[r] - A->run_first[r], bd_cols,
                               A->run_ptr.data() + run_at[r], A->idx_bd.data() + at,
                               A->val_bd.data() + at));
    }
    std::vector<int>().swap(A->ptr_bd);
    A->xwork.resize(size_t(bd_cols));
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
    A->recv_start.push_back(0);
    for (int q = 0; q < size; ++q) {
      if (askc[q] > 0) {
        A->recv_rank.push_back(q);
        A->recv_start.push_back(adisp[q + 1]);
      }
      if (givec[q] > 0) {
        A->send_rank.push_back(q);
        A->send_start.push_back(gdisp[q + 1]);
      }
    }
    A->send_idx.resize(wanted.size());
    for (size_t k = 0; k < wanted.size(); ++k) A->send_idx[k] = int(wanted[k] - c0);
    for (size_t m = 0; m + 1 < A->send_start.size(); ++m) {
      const int first = A->send_start[m], end = A->send_start[m + 1];
      A->send_direct.push_back(A->send_idx[size_t(end - 1)] - A->send_idx[size_t(first)] ==
                               end - 1 - first);
    }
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
  skm::Entries mine;
  skm::RowCounts counts;
  try {
    if (nz < 0 || (nz > 0 && (I == nullptr || J == nullptr || val == nullptr)) ||
        (base != 0 && base != 1))
      st.fail(SKM_ERR_ARGUMENT, "a negative entry count, a null array or a base other than 0 or 1");
    else if (!fits_int(nz))
      st.fail(SKM_ERR_TOO_LARGE, "this rank holds more entries than an int counts");
    if (st.ok()) {
      if (rows == nullptr) counts.init(M, a->size);
      mine.resize(size_t(nz));
    }
    for (int64_t k = 0; k < nz && st.ok(); ++k) {
      const int64_t i = I[k] - base, j = J[k] - base;
      if (i < 0 || i >= M || j < 0 || j >= N) {
        st.fail(SKM_ERR_ARGUMENT, "entry " + std::to_string(k + base) + " (" +
                                      std::to_string(I[k]) + ", " + std::to_string(J[k]) +
                                      ") lies outside the matrix");
        break;
      }
      mine[size_t(k)] = Entry{i, j, val[k]};
      counts.add(i);
    }
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries");
  }
  if ((code = skm::agree(a->comm, st)) != SKM_SUCCESS) return finish(a, code, A);
  skm::make_row_partition(a->comm, M, rows, counts, a->rows, st);
  if ((code = skm::agree(a->comm, st)) != SKM_SUCCESS) return finish(a, code, A);
  skm::Shipment got;
  if (!skm::ship_to_owners(a->comm, a->rows, mine, skm::Mirror::kNone, got, st))
    return finish(a, skm::agree(a->comm, st), A);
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
  skm::Shipment mine;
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
        mine.kept.push_back(Entry{first + i, c, val[k]});
      }
    }
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries");
  }
  if ((code = skm::agree(a->comm, st)) != SKM_SUCCESS) return finish(a, code, A);
  mine.order.emplace_back(mine.kept.data(), mine.kept.data() + mine.kept.size());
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
