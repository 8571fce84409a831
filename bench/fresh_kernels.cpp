// The kernels' child of fresh_process_bench.py: one kernel family timed in a
// fresh process, at the thread count the process was started with.
//
//   fresh_kernels FAMILY   prints "<ms per call> <threads of the last call>
//                          <pieces of the last call>"
//   fresh_kernels list     prints the families, one a line
//
// The matrix is generated from fixed seeds (the tests' generators): 400000
// rows of 12 entries within 2000 of the diagonal (4.8 million entries), for
// the solves the dominant lower triangle of such a matrix of 100000 rows
// (64 right-hand sides in a row-major block: row-major blocks are shared
// out in runs of 32 columns), and for the block product 100000 block rows
// of three 4 x 4 blocks. After one call to warm up, calls
// are repeated for half a second of wall clock (at least three); the time
// printed is their mean, so a call held up by another process counts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "detail/threads.h"
#include "sparsekern/sparsekern.h"
#include "support/generated_matrices.h"

namespace {

using sktest::Compressed;

constexpr int kRows = 400000, kPerRow = 12, kHalfBand = 2000;
constexpr int kBlockRows = 100000, kBlock = 4, kBlockOrder = kBlockRows * kBlock;

struct Family {
  const char *name;
  std::function<std::function<void()>()> make;  // builds the data, returns one call
};

std::function<void()> csr_product(bool through_csc) {
  auto a = std::make_shared<Compressed>(sktest::random_rows(kRows, kPerRow, kHalfBand, 1));
  auto x = std::make_shared<std::vector<double>>(sktest::seeded_values(kRows, 2));
  auto y = std::make_shared<std::vector<double>>(kRows, 0.0);
  return [a, x, y, through_csc] {
    if (through_csc) {  // the CSC arrays of A^T: the transposed product is A*x
      DCSC_struct t = sktest::csc(*a);
      c_dusmv_CSC(blas_trans, 1.0, &t, x->data(), 1, 0.0, y->data(), 1);
    } else {
      DCSR_struct r = sktest::csr(*a);
      c_dusmv_CSR(blas_no_trans, 1.0, &r, x->data(), 1, 0.0, y->data(), 1);
    }
  };
}

std::function<void()> block_product(blas_order_type order, int k) {
  auto a = std::make_shared<Compressed>(sktest::random_rows(kRows, kPerRow, kHalfBand, 1));
  auto b = std::make_shared<std::vector<double>>(sktest::seeded_values(std::size_t(kRows) * k, 3));
  auto c = std::make_shared<std::vector<double>>(std::size_t(kRows) * k, 0.0);
  const int ld = order == blas_colmajor ? kRows : k;
  return [a, b, c, order, k, ld] {
    DCSR_struct r = sktest::csr(*a);
    c_dusmm_CSR(order, blas_no_trans, k, 1.0, &r, b->data(), ld, 0.0, c->data(), ld);
  };
}

std::function<void()> solve(blas_order_type order, int k, int rows) {
  const Compressed a = sktest::random_rows(rows, kPerRow, kHalfBand, 1);
  auto low = std::make_shared<Compressed>(sktest::transpose(sktest::dominant_lower(a)));
  auto rhs = std::make_shared<std::vector<double>>(
      sktest::seeded_values(std::size_t(rows) * k, 4));
  auto work = std::make_shared<std::vector<double>>(*rhs);
  auto calls = std::make_shared<int>(0);
  const int ld = order == blas_colmajor ? rows : k;
  return [low, rhs, work, calls, order, k, ld] {
    // Solved in place, so the values shrink with each solve: the right-hand
    // sides are put back every 16 calls, long before they become subnormal.
    if (++*calls % 16 == 0) *work = *rhs;
    DCSC_struct l = sktest::csc(*low);
    c_dussmLD_CSC(order, blas_no_trans, 1.0, &l, k, work->data(), ld);
  };
}

std::function<void()> conversion() {
  auto a = std::make_shared<Compressed>(sktest::random_rows(kRows, kPerRow, kHalfBand, 1));
  auto rows = std::make_shared<std::vector<int>>(a->idx.size());
  for (int i = 0; i < kRows; ++i)
    for (int p = a->ptr[i]; p < a->ptr[i + 1]; ++p) (*rows)[p] = i;
  return [a, rows] {
    // A's entries row by row as the triplets of A^T: grouping them by A's
    // columns scatters every entry.
    DCOO_struct coo{kRows, kRows, int(a->idx.size()), 0, a->val.data(), a->idx.data(),
                    rows->data(), 0};
    SPARSEMAT_double_CSR h = DCOO_2_DCSR(&coo);
    if (!h) std::exit(2);
    std::free(h->val_);
    std::free(h->indx_);
    std::free(h->pntrb_);
    destroy_DCSR(h);
  };
}

std::function<void()> bsr_product(int k) {
  struct Data {
    std::vector<int> ptr, idx;
    std::vector<double> val, b, c;
  };
  auto d = std::make_shared<Data>();
  for (int i = 0; i < kBlockRows; ++i) {
    d->ptr.push_back(int(d->idx.size()));
    for (int j = i - 1; j <= i + 1; ++j)
      if (j >= 0 && j < kBlockRows) d->idx.push_back(j);
  }
  d->ptr.push_back(int(d->idx.size()));
  d->val = sktest::seeded_values(d->idx.size() * kBlock * kBlock, 5);
  const int n = kBlockOrder;
  d->b = sktest::seeded_values(std::size_t(n) * k, 6);
  d->c.assign(std::size_t(n) * k, 0.0);
  return [d, k] {
    const int n = kBlockOrder;
    DBSR_struct a{kBlock, kBlockRows, kBlockRows, int(d->idx.size()), 0, n, n,
                  int(d->val.size()), 0, d->val.data(), d->idx.data(), d->ptr.data(),
                  d->ptr.data() + 1, 0};
    c_dusmm_BSR(blas_colmajor, blas_no_trans, k, 1.0, &a, d->b.data(), n, 0.0, d->c.data(), n);
  };
}

const Family kFamilies[] = {
    {"mv_CSR", [] { return csr_product(false); }},
    {"mv_CSC_trans", [] { return csr_product(true); }},
    {"mm_CSR_col8", [] { return block_product(blas_colmajor, 8); }},
    {"mm_CSR_row8", [] { return block_product(blas_rowmajor, 8); }},
    {"sm_LD_CSC_col8", [] { return solve(blas_colmajor, 8, kRows); }},
    {"sm_LD_CSC_row64", [] { return solve(blas_rowmajor, 64, kRows / 4); }},
    {"COO_to_CSR", conversion},
    {"mm_BSR_col8", [] { return bsr_product(8); }},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const Family &f : kFamilies) std::printf("%s\n", f.name);
    return 0;
  }
  for (const Family &f : kFamilies) {
    if (argc != 2 || std::strcmp(argv[1], f.name) != 0) continue;
    const std::function<void()> call = f.make();
    call();
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    int calls = 0;
    double seconds = 0.0;
    do {
      call();
      ++calls;
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (calls < 3 || seconds < 0.5);
    const sparsekern::detail::CallRecord &r = sparsekern::detail::last_call();
    std::printf("%.3f %d %d\n", 1e3 * seconds / calls, r.team, r.pieces);
    return 0;
  }
  std::fprintf(stderr, "usage: fresh_kernels FAMILY | list\n");
  return 1;
}
