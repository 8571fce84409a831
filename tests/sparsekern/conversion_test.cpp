#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"
#include "support/failing_malloc.h"

namespace {

using sktest::Triplet;

// 4 x 4, triplets unsorted, (0,2) given twice, row 1 and column 3 empty:
//   [ 2  .  1+3  . ]
//   [ .  .   .   . ]
//   [ 6  5   .   . ]
//   [ .  7   .   . ]
const std::vector<Triplet> kUnsorted = {{2, 1, 5}, {0, 2, 1}, {2, 0, 6},
                                        {0, 0, 2}, {3, 1, 7}, {0, 2, 3}};

struct Arrays {
  std::vector<double> val;
  std::vector<int> indx;
  std::vector<int> pntr;  // lines + 1 entries
};

struct ConversionCase {
  const char *name;
  bool to_csr;
  int prop;
  Arrays want;
};

class ConvertsCoordinates
    : public testing::TestWithParam<std::tuple<ConversionCase, sktest::Width>> {
 protected:
  template <class I>
  void check(const ConversionCase &c);
};

// A converted handle borrows three new arrays: they are freed with it.
template <class Handle>
void free_arrays(Handle A) {
  std::free(A->val_);
  std::free(A->indx_);
  std::free(A->pntrb_);
}
void release(SPARSEMAT_double_CSR A) {
  free_arrays(A);
  destroy_DCSR(A);
}
void release(SPARSEMAT_double_CSC A) {
  free_arrays(A);
  destroy_DCSC(A);
}
void release(SPARSEMAT_double_CSR_64 A) {
  free_arrays(A);
  destroy_DCSR_64(A);
}
void release(SPARSEMAT_double_CSC_64 A) {
  free_arrays(A);
  destroy_DCSC_64(A);
}

// Entries come out grouped by row (column) in input order within a group,
// numbers copied unchanged, pointers in the input's base with pntre_ one
// entry past pntrb_; the handle borrows the three new arrays. The 64-bit
// twins give the same arrays.
template <class I>
void ConvertsCoordinates::check(const ConversionCase &c) {
  auto coo = sktest::make_coo<I>(4, 4, kUnsorted, c.prop);
  const int nz = int(kUnsorted.size());
  const int lines = 4;

  Arrays got;
  int header[5] = {};
  auto read = [&](auto A) {
    ASSERT_NE(A, nullptr);
    ASSERT_EQ(A->pntre_, A->pntrb_ + 1);
    got = {{A->val_, A->val_ + nz},
           {A->indx_, A->indx_ + nz},
           {A->pntrb_, A->pntrb_ + lines + 1}};
    int h[] = {int(A->M_), int(A->N_), int(A->nz_), A->prop_,
               A->reclaim_space};
    std::copy(h, h + 5, header);
    release(A);
  };
  if (c.to_csr)
    read(sktest::Api<I>::to_csr(coo.h));
  else
    read(sktest::Api<I>::to_csc(coo.h));
  if (HasFatalFailure()) return;

  EXPECT_EQ(got.val, c.want.val);
  EXPECT_EQ(got.indx, c.want.indx);
  EXPECT_EQ(got.pntr, c.want.pntr);
  EXPECT_EQ(std::vector<int>(header, header + 5),
            (std::vector<int>{4, 4, nz, c.prop, 0}));
}

TEST_P(ConvertsCoordinates, GroupsStablyInTheInputsBase) {
  // Named copies, not a structured binding: lambdas below capture them.
  const auto &param = GetParam();
  const auto &c = std::get<0>(param);
  const auto width = std::get<1>(param);
  sktest::with_width(width, [&](auto i) { check<decltype(i)>(c); });
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertsCoordinates,
    testing::Combine(testing::Values(
        ConversionCase{"RowsZeroBased", true, 0,
                       {{1, 2, 3, 5, 6, 7}, {2, 0, 2, 1, 0, 1}, {0, 3, 3, 5, 6}}},
        ConversionCase{"RowsOneBased", true, 1,
                       {{1, 2, 3, 5, 6, 7}, {3, 1, 3, 2, 1, 2}, {1, 4, 4, 6, 7}}},
        ConversionCase{"ColumnsZeroBased", false, 0,
                       {{6, 2, 5, 7, 1, 3}, {2, 0, 2, 3, 0, 0}, {0, 2, 4, 6, 6}}},
        ConversionCase{"ColumnsOneBased", false, 1,
                       {{6, 2, 5, 7, 1, 3}, {3, 1, 3, 4, 1, 1}, {1, 3, 5, 7, 7}}}),
        testing::ValuesIn(sktest::kWidths)),
    [](const testing::TestParamInfo<std::tuple<ConversionCase, sktest::Width>>
           &info) {
      return std::string(std::get<0>(info.param).name) +
             sktest::width_suffix(std::get<1>(info.param));
    });

TEST(ConvertsCoordinates, EmptyMatrixGetsPointersEqualToTheBase) {
  sktest::CooMatrix coo = sktest::make_coo(3, 2, {}, 1);

  SPARSEMAT_double_CSR csr = DCOO_2_DCSR(coo.h);
  SPARSEMAT_double_CSC csc = DCOO_2_DCSC(coo.h);

  ASSERT_TRUE(csr && csc);
  EXPECT_EQ(std::vector<int>(csr->pntrb_, csr->pntrb_ + 4),
            (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(std::vector<int>(csc->pntrb_, csc->pntrb_ + 3),
            (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(csr->nz_ + csc->nz_, 0);
  release(csr);
  release(csc);
}

// A duplicate pair stays two entries, and a product adds both of them.
TEST(ConvertsCoordinates, DuplicatesAddUpInProducts) {
  sktest::CooMatrix coo = sktest::make_coo(4, 4, kUnsorted, 1);
  SPARSEMAT_double_CSR csr = DCOO_2_DCSR(coo.h);
  SPARSEMAT_double_CSC csc = DCOO_2_DCSC(coo.h);
  ASSERT_TRUE(csr && csc);
  std::vector<double> x = {1, 10, 100, 1000}, y1(4, 0.0), y2(4, 0.0);

  c_dusmv_CSR(blas_no_trans, 1.0, csr, x.data(), 1, 0.0, y1.data(), 1);
  c_dusmv_CSC(blas_no_trans, 1.0, csc, x.data(), 1, 0.0, y2.data(), 1);

  const std::vector<double> want = {402, 0, 56, 70};
  EXPECT_EQ(y1, want);
  EXPECT_EQ(y2, want);
  release(csr);
  release(csc);
}

// Whichever of the five requests fails (values, pointers, indices, tally,
// record), the result is null and nothing obtained is left allocated.
TEST(ConvertsCoordinates, ReturnsNullAndReleasesEverythingWhenAllocationFails) {
  sktest::CooMatrix coo = sktest::make_coo(4, 4, kUnsorted, 0);
  auto on_failure = [](int k, bool got, int outstanding) {
    EXPECT_FALSE(got) << "request " << k;
    EXPECT_EQ(outstanding, 0) << "request " << k;
  };

  const int csr_requests = sktest::for_each_failure(
      [&] {
        SPARSEMAT_double_CSR A = DCOO_2_DCSR(coo.h);
        if (!A) return false;
        release(A);
        return true;
      },
      on_failure);
  const int csc_requests = sktest::for_each_failure(
      [&] {
        SPARSEMAT_double_CSC A = DCOO_2_DCSC(coo.h);
        if (!A) return false;
        release(A);
        return true;
      },
      on_failure);

  EXPECT_EQ(csr_requests, 5);
  EXPECT_EQ(csc_requests, 5);
}

// INT_MAX rows need INT_MAX + 1 pointers: counted without overflow (the
// sanitizer build would stop at a signed overflow), and when that much
// cannot be had the result is null and nothing stays allocated. The pointer
// request, the second one, is made to fail, so the test never holds 8 GiB.
TEST(ConvertsCoordinates, ReturnsNullForMoreRowsThanStorageAllows) {
  double val = 1.5;
  int row = 0, col = 0;
  DCOO_struct A{INT_MAX, 1, 1, 0, &val, &row, &col, 0};
  DCOO_struct At{1, INT_MAX, 1, 0, &val, &row, &col, 0};
  {
    sktest::MallocFailure failure(2);
    EXPECT_EQ(DCOO_2_DCSR(&A), nullptr);
    EXPECT_EQ(failure.outstanding(), 0);
  }
  sktest::MallocFailure failure(2);
  EXPECT_EQ(DCOO_2_DCSC(&At), nullptr);
  EXPECT_EQ(failure.outstanding(), 0);
}

// INT64_MAX rows (columns) of the 64-bit twins would need a pointer array
// past the address space, and counting it would overflow: null, before
// anything is requested.
TEST(ConvertsCoordinates, ReturnsNullForMoreRowsThanAddressesAllow) {
  double val = 1.5;
  std::int64_t row = 0, col = 0;
  DCOO_struct_64 A{INT64_MAX, 1, 1, 0, &val, &row, &col, 0};
  DCOO_struct_64 At{1, INT64_MAX, 1, 0, &val, &row, &col, 0};
  sktest::MallocFailure failure(0);
  EXPECT_EQ(DCOO_2_DCSR_64(&A), nullptr);
  EXPECT_EQ(DCOO_2_DCSC_64(&At), nullptr);
  EXPECT_EQ(failure.requests(), 0);
}

// With one-based pointers, INT_MAX entries would end at INT_MAX + 1, which
// an int cannot hold: null, before anything is requested or read.
// The same holds for INT64_MAX entries of the 64-bit twins.
TEST(ConvertsCoordinates, ReturnsNullWhenTheLastPointerWouldOverflow) {
  DCOO_struct A{2, 2, INT_MAX, 1, nullptr, nullptr, nullptr, 0};
  DCOO_struct_64 A64{2, 2, INT64_MAX, 1, nullptr, nullptr, nullptr, 0};
  sktest::MallocFailure failure(0);
  EXPECT_EQ(DCOO_2_DCSR(&A), nullptr);
  EXPECT_EQ(DCOO_2_DCSC(&A), nullptr);
  EXPECT_EQ(DCOO_2_DCSR_64(&A64), nullptr);
  EXPECT_EQ(DCOO_2_DCSC_64(&A64), nullptr);
  EXPECT_EQ(failure.requests(), 0);
}

// A conversion large enough for several threads wants one tally per
// thread; when that request (the fourth) fails, one thread sorts with one
// tally, and the arrays are those of a one-thread run.
TEST(ConvertsCoordinates, OneThreadSortsWhenPerThreadTalliesFail) {
#ifndef _OPENMP
  GTEST_SKIP() << "a build without OpenMP has one tally only";
#endif
  const int M = 300, nz = 40000;
  std::vector<int> I(nz), J(nz);
  std::vector<double> V(nz);
  for (int e = 0; e < nz; ++e) {
    I[e] = (e * 7919) % M;
    J[e] = e % 5;
    V[e] = e;
  }
  DCOO_struct A{M, 5, nz, 0, V.data(), I.data(), J.data(), 0};
  auto arrays = [&](SPARSEMAT_double_CSR h) {
    std::vector<double> out(h->val_, h->val_ + nz);
    out.insert(out.end(), h->indx_, h->indx_ + nz);
    out.insert(out.end(), h->pntrb_, h->pntrb_ + M + 1);
    release(h);
    return out;
  };
  sparsekern_set_num_threads(1);
  SPARSEMAT_double_CSR one = DCOO_2_DCSR(&A);
  ASSERT_NE(one, nullptr);
  const std::vector<double> want = arrays(one);
  sparsekern_set_num_threads(4);
  SPARSEMAT_double_CSR h = nullptr;
  {
    sktest::MallocFailure failure(4);
    h = DCOO_2_DCSR(&A);
    EXPECT_EQ(failure.requests(), 6);  // values, pointers, indices, 2 tallies, record
  }
  sparsekern_set_num_threads(0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(sktest::exactly_equal(arrays(h), want));
}

// More rows than entries: per-thread tallies would outweigh the sort, so one
// thread sorts with one tally of M ints, whatever the thread count.
TEST(ConvertsCoordinates, OneTallyWhenRowsOutnumberEntries) {
  const int M = 200000, nz = 40000;
  std::vector<int> I(nz), J(nz, 0);
  std::vector<double> V(nz, 1.0);
  for (int e = 0; e < nz; ++e) I[e] = (e * 7919) % M;
  DCOO_struct A{M, 1, nz, 0, V.data(), I.data(), J.data(), 0};
  sparsekern_set_num_threads(4);
  SPARSEMAT_double_CSR h = nullptr;
  std::size_t largest = 0;
  {
    sktest::MallocFailure failure(0);
    h = DCOO_2_DCSR(&A);
    largest = failure.largest();
  }
  sparsekern_set_num_threads(0);
  ASSERT_NE(h, nullptr);
  release(h);
  EXPECT_EQ(largest, (std::size_t(M) + 1) * sizeof(int));  // the pointers
}

struct ExpandCase {
  const char *name;
  blas_order_type order;
  int nz, nb;
  std::vector<int> indi, indj, I, J;
};

class ExpandsBlocks : public testing::TestWithParam<ExpandCase> {};

// Positions beyond nz*nb*nb keep their sentinel.
TEST_P(ExpandsBlocks, WritesCoordinatesInTheBlocksValueOrder) {
  const ExpandCase &c = GetParam();
  std::vector<int> I(c.I.size() + 1, -1), J(c.J.size() + 1, -1);
  std::vector<int> indi = c.indi, indj = c.indj;

  dblockexpand(c.order, c.nz, c.nb, nullptr, indi.data(), indj.data(),
               I.data(), J.data());

  std::vector<int> wantI = c.I, wantJ = c.J;
  wantI.push_back(-1);
  wantJ.push_back(-1);
  EXPECT_EQ(I, wantI);
  EXPECT_EQ(J, wantJ);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ExpandsBlocks,
    testing::Values(
        ExpandCase{"RowMajor", blas_rowmajor, 1, 2, {5}, {7},
                   {5, 5, 6, 6}, {7, 8, 7, 8}},
        ExpandCase{"ColMajor", blas_colmajor, 1, 2, {5}, {7},
                   {5, 6, 5, 6}, {7, 7, 8, 8}},
        ExpandCase{"UnknownOrderIsColumnMajor", blas_order_type(0), 1, 2, {5},
                   {7}, {5, 6, 5, 6}, {7, 7, 8, 8}},
        ExpandCase{"SecondBlockFollowsTheFirst", blas_rowmajor, 2, 2, {1, 3},
                   {1, 1}, {1, 1, 2, 2, 3, 3, 4, 4}, {1, 2, 1, 2, 1, 2, 1, 2}},
        ExpandCase{"UnitBlocksCopyTheCoordinates", blas_colmajor, 3, 1,
                   {4, 0, 2}, {1, 3, 0}, {4, 0, 2}, {1, 3, 0}},
        ExpandCase{"NoBlocks", blas_rowmajor, 0, 2, {}, {}, {}, {}},
        ExpandCase{"EmptyBlocks", blas_rowmajor, 2, 0, {1, 2}, {3, 4}, {}, {}}),
    [](const testing::TestParamInfo<ExpandCase> &info) {
      return std::string(info.param.name);
    });

}  // namespace
