/*
 * Checks the handles of the library from two sides: the text the print routines write for COO, CSR
 * and CSC matrices, and who owns the arrays behind a handle. The print tests build handles over
 * small matrices with the make_* helpers, pass a print routine and a handle to printed(), and
 * compare the captured text character by character, one expected text serving both index widths.
 * The ownership tests call the creators themselves, then look at the record's fields, at the
 * arrays around a destroy, and at what is left when an allocation fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"
#include "support/failing_malloc.h"

namespace {

using sktest::Triplet;

// The 3 x 3 fixture of the print tests, with an empty middle row:
//   [ 1.5     .       -2 ]
//   [ .       .        . ]
//   [ 0.25    1234567  . ]
const std::vector<Triplet> kFixture = {
    {0, 0, 1.5}, {0, 2, -2.0}, {2, 0, 0.25}, {2, 1, 1234567.0}};

// Returns what print(h) writes to standard output. The routine and the handle are template
// parameters, so one helper serves the three storages in both widths. GoogleTest allows one stdout
// capture at a time, so calls must not nest, and print must return normally for the capture to
// end.
template <class Print, class Handle>
std::string printed(Print print, Handle h) {
  testing::internal::CaptureStdout();
  print(h);
  return testing::internal::GetCapturedStdout();
}

// One prop_ value with the text expected from each compressed storage. Both texts hold the same
// four entries: csr goes row by row, csc column by column, which moves the entry -2 of row 0,
// column 2 from second place to last.
struct PrintCase {
  const char *name;
  int prop;
  const char *csr;
  const char *csc;
};

class PrintsCompressedEntries
    : public testing::TestWithParam<std::tuple<PrintCase, sktest::Width>> {};

// Row and column numbers appear in the handle's own base: the line's own
// number as r + b (b = 1 for any nonzero prop_), the stored number as stored.
// prop_ 2 has one-based pointers over zero-based numbers. The 64-bit twins
// print the same characters.
TEST_P(PrintsCompressedEntries, ShowsValueRowAndColumnInTheHandlesBase) {
  // Named copies, not a structured binding: lambdas below capture them.
  const auto &param = GetParam();
  const auto &c = std::get<0>(param);
  const auto width = std::get<1>(param);
  // Only the type of i matters here: it selects the index type of the handles and the matching set
  // of library functions.
  sktest::with_width(width, [&](auto i) {
    using Api = sktest::Api<decltype(i)>;
    auto csr = sktest::make_csr<decltype(i)>(3, 3, kFixture, c.prop);
    auto csc = sktest::make_csc<decltype(i)>(3, 3, kFixture, c.prop);

    // Spacing counts too: the value fills 11 characters and the two numbers 12 each, with four
    // significant digits, so 1234567 shows as 1.235e+06. Take that entry, at row 2, column 1 from
    // zero, with prop_ 2: the CSR line ends in 3 and 1 (row raised, column as stored), the CSC
    // line in 2 and 2 (row as stored, column raised).
    EXPECT_EQ(printed(Api::csr_print, csr.h), c.csr);
    EXPECT_EQ(printed(Api::csc_print, csc.h), c.csc);
  });
}

// Crosses the three base cases with the index widths, so a new case is run for both without
// further code.
INSTANTIATE_TEST_SUITE_P(
    Bases, PrintsCompressedEntries,
    testing::Combine(
        testing::Values(PrintCase{"ZeroBased", 0,
                                  "        1.5           0           0\n"
                                  "         -2           0           2\n"
                                  "       0.25           2           0\n"
                                  "  1.235e+06           2           1\n",
                                  "        1.5           0           0\n"
                                  "       0.25           2           0\n"
                                  "  1.235e+06           2           1\n"
                                  "         -2           0           2\n"},
                        PrintCase{"OneBased", 1,
                                  "        1.5           1           1\n"
                                  "         -2           1           3\n"
                                  "       0.25           3           1\n"
                                  "  1.235e+06           3           2\n",
                                  "        1.5           1           1\n"
                                  "       0.25           3           1\n"
                                  "  1.235e+06           3           2\n"
                                  "         -2           1           3\n"},
                        PrintCase{"PropTwoCountsAsOneBased", 2,
                                  "        1.5           1           0\n"
                                  "         -2           1           2\n"
                                  "       0.25           3           0\n"
                                  "  1.235e+06           3           1\n",
                                  "        1.5           0           1\n"
                                  "       0.25           2           1\n"
                                  "  1.235e+06           2           2\n"
                                  "         -2           0           3\n"}),
        testing::ValuesIn(sktest::kWidths)),
    [](const testing::TestParamInfo<std::tuple<PrintCase, sktest::Width>>
           &info) {
      // GoogleTest needs names that are unique within the suite and made of letters, digits and
      // underscores. The case name alone would occur once per width, so the suffix tells the two
      // apart.
      return std::string(std::get<0>(info.param).name) +
             sktest::width_suffix(std::get<1>(info.param));
    });

// Runs check(Api<I>, I{}) for both index widths, naming the width in the
// failure messages.
template <class F>
void for_both_widths(F check) {
  for (sktest::Width w : sktest::kWidths) {
    SCOPED_TRACE(w == sktest::Width::k64 ? "64-bit" : "32-bit");
    // The Api object is passed as a value so that a generic lambda can reach the functions through
    // its parameter. An ASSERT inside check would leave only check, and the loop would still go on
    // to the next width.
    sktest::with_width(w,
                       [&](auto i) { check(sktest::Api<decltype(i)>{}, i); });
  }
}

// The handle is one-based and its numbers come out as they are: the entry at row 2, column 1 from
// zero shows as 3 and 2. The layout differs from that of the compressed prints, with a value 10
// characters wide and a blank before each line end.
TEST(PrintsArraysAsStored, CoordinateTriplets) {
  for_both_widths([](auto api, auto i) {
    auto coo = sktest::make_coo<decltype(i)>(3, 3, kFixture, 1);

    EXPECT_EQ(printed(api.coo_print, coo.h),
              "       1.5            1          1 \n"
              "        -2            1          3 \n"
              "      0.25            3          1 \n"
              " 1.235e+06            3          2 \n");
  });
}

// The pointers come in pairs, one line per row. The empty middle row shows as 2 and 2, its begin
// equal to its end, and the next row starts at that same position.
TEST(PrintsArraysAsStored, CompressedRowListing) {
  for_both_widths([](auto api, auto i) {
    auto csr = sktest::make_csr<decltype(i)>(3, 3, kFixture, 0);

    EXPECT_EQ(printed(api.csr_print_i, csr.h),
              " pntrb[]   pntre[]: \n"
              "         0           2\n"
              "         2           2\n"
              "         2           4\n"
              " nonzeros: \n"
              "       1.5\n"
              "        -2\n"
              "      0.25\n"
              " 1.235e+06\n"
              " column indices: \n"
              "         0\n"
              "         2\n"
              "         0\n"
              "         1\n");
  });
}

// With prop_ 1 the stored pointers already start at 1: the columns hold 2, 1 and 1 entries, giving
// 1 to 3, 3 to 4 and 4 to 5. A print that added the base again would show 2 and 4 on the first
// line.
TEST(PrintsArraysAsStored, CompressedColumnListingIgnoresTheBase) {
  for_both_widths([](auto api, auto i) {
    auto csc = sktest::make_csc<decltype(i)>(3, 3, kFixture, 1);

    EXPECT_EQ(printed(api.csc_print_i, csc.h),
              " pntrb[]   pntre[]: \n"
              "         1           3\n"
              "         3           4\n"
              "         4           5\n"
              " nonzeros: \n"
              "       1.5\n"
              "      0.25\n"
              " 1.235e+06\n"
              "        -2\n"
              " row indices: \n"
              "         1\n"
              "         3\n"
              "         3\n"
              "         1\n");
  });
}

// A 2 x 3 matrix without entries still has one pointer pair per line of its storage, two for CSR
// and three for CSC, each 1 and 1 because the handles are one-based. The entry prints have no
// header, so their output is the empty string.
TEST(PrintsArraysAsStored, EmptyMatrixShowsOnlyHeadersAndPointers) {
  for_both_widths([](auto api, auto i) {
    auto coo = sktest::make_coo<decltype(i)>(2, 3, {}, 1);
    auto csr = sktest::make_csr<decltype(i)>(2, 3, {}, 1);
    auto csc = sktest::make_csc<decltype(i)>(2, 3, {}, 1);

    EXPECT_EQ(printed(api.coo_print, coo.h), "");
    EXPECT_EQ(printed(api.csr_print, csr.h), "");
    EXPECT_EQ(printed(api.csc_print, csc.h), "");
    EXPECT_EQ(printed(api.csr_print_i, csr.h),
              " pntrb[]   pntre[]: \n"
              "         1           1\n"
              "         1           1\n"
              " nonzeros: \n"
              " column indices: \n");
    EXPECT_EQ(printed(api.csc_print_i, csc.h),
              " pntrb[]   pntre[]: \n"
              "         1           1\n"
              "         1           1\n"
              "         1           1\n"
              " nonzeros: \n"
              " row indices: \n");
  });
}

// The borrowed arrays live on the heap, so that a destroy which released them
// would show as a use after free or double free below.
TEST(Handles, PlainCreatorsBorrowAndDestroyLeavesTheArrays) {
  double *val = static_cast<double *>(std::malloc(2 * sizeof(double)));
  int *idx = static_cast<int *>(std::malloc(4 * sizeof(int)));
  val[0] = 1.0;
  val[1] = 2.0;
  idx[0] = 0;
  idx[1] = 1;
  idx[2] = 2;
  idx[3] = 2;

  // All three handles share the same two arrays, with idx holding 0, 1, 2, 2. The row and column
  // arguments of the COO handle differ by one element, so swapping them would show in the pointer
  // comparisons, and the prop_ values 1, 0 and 2 must each arrive unchanged.
  SPARSEMAT_double_COO coo = create_DCOO(2, 3, 2, val, idx, idx + 1, 1);
  SPARSEMAT_double_CSR csr = create_DCSR(2, 3, 2, val, idx, idx, idx + 1, 0);
  SPARSEMAT_double_CSC csc = create_DCSC(3, 2, 2, val, idx + 1, idx, idx + 1, 2);
  // A fatal check, since the lines below read through the handles.
  ASSERT_TRUE(coo && csr && csc);
  EXPECT_EQ(coo->val_, val);
  EXPECT_EQ(coo->i_, idx);
  EXPECT_EQ(coo->j_, idx + 1);
  EXPECT_EQ(csr->indx_, idx);
  EXPECT_EQ(csr->pntrb_, idx);
  EXPECT_EQ(csr->pntre_, idx + 1);
  EXPECT_EQ(csc->val_, val);
  EXPECT_EQ(csc->indx_, idx + 1);
  // The final 0 is reclaim_space, the mark of borrowed arrays. The outer parentheses keep the
  // macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ((std::vector<int>{coo->M_, coo->N_, coo->nz_, coo->prop_,
                              coo->reclaim_space}),
            (std::vector<int>{2, 3, 2, 1, 0}));
  EXPECT_EQ((std::vector<int>{csr->M_, csr->N_, csr->nz_, csr->prop_,
                              csr->reclaim_space}),
            (std::vector<int>{2, 3, 2, 0, 0}));
  EXPECT_EQ((std::vector<int>{csc->M_, csc->N_, csc->nz_, csc->prop_,
                              csc->reclaim_space}),
            (std::vector<int>{3, 2, 2, 2, 0}));

  destroy_DCOO(coo);
  destroy_DCSR(csr);
  destroy_DCSC(csc);
  // Destroying a null handle has to be accepted as a call with nothing to do.
  destroy_DCOO(nullptr);
  destroy_DCSR(nullptr);
  destroy_DCSC(nullptr);

  // Writing and reading after the destroys shows the arrays still belong to the test: 1 + 5 gives
  // 6 and 2 + 7 gives 9. The test then releases them itself, once each.
  val[1] = 5.0;
  idx[3] = 7;
  EXPECT_EQ(val[0] + val[1], 6.0);
  EXPECT_EQ(idx[2] + idx[3], 9);
  std::free(val);
  std::free(idx);
}

TEST(Handles, CopiesOwnTheirArraysAndIgnoreLaterChanges) {
  double val[] = {1.0, 2.0, 3.0};
  int i[] = {0, 1, 2}, j[] = {2, 1, 0}, pb[] = {0, 1, 2}, pe[] = {1, 2, 3};

  SPARSEMAT_double_COO coo = create_DCOO_copy(3, 3, 3, val, i, j, 0);
  SPARSEMAT_double_CSR csr = create_DCSR_copy(3, 3, 3, val, j, pb, pe, 0);
  SPARSEMAT_double_CSC csc = create_DCSC_copy(3, 3, 3, val, i, pb, pe, 0);
  // Changes one element in each of the five source arrays. The comparisons below cover all of
  // these positions, so a copy that kept a caller's pointer would show a 99: for example pe[2]
  // must still read 3 through the CSC handle.
  val[0] = i[0] = j[0] = pb[0] = pe[2] = 99;

  ASSERT_TRUE(coo && csr && csc);
  // The copying creators set reclaim_space to 1, where the plain ones leave 0, because these
  // arrays belong to the handle.
  EXPECT_EQ(coo->reclaim_space, 1);
  EXPECT_EQ(csr->reclaim_space, 1);
  EXPECT_EQ(csc->reclaim_space, 1);
  EXPECT_EQ(std::vector<double>(coo->val_, coo->val_ + 3),
            (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(std::vector<int>(coo->i_, coo->i_ + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(std::vector<int>(coo->j_, coo->j_ + 3), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(std::vector<int>(csr->indx_, csr->indx_ + 3),
            (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(std::vector<int>(csr->pntrb_, csr->pntrb_ + 3),
            (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(std::vector<int>(csc->pntre_, csc->pntre_ + 3),
            (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(csc->val_[0], 1.0);
  EXPECT_EQ(csc->indx_[0], 0);

  destroy_DCOO(coo);
  destroy_DCSR(csr);
  destroy_DCSC(csc);
}

// Every failed request (record, values, indices, pointers) gives a null
// handle with nothing left allocated; a CSC copy sizes its pointers by N.
TEST(Handles, CopyReturnsNullWhenAnyAllocationFails) {
  for_both_widths([](auto api, auto index) {
    using I = decltype(index);
    double val[] = {1.0, 2.0};
    // The matrix is 2 x 4, so the CSR copy needs two pointer pairs and the CSC copy four. The last
    // two columns are empty, with begin and end both 2.
    I i[] = {0, 1}, j[] = {1, 0}, pb[] = {0, 1, 2, 2}, pe[] = {1, 2, 2, 2};
    // Receives the number of the failed request, whether a usable handle came back all the same,
    // and how many blocks remain allocated.
    auto on_failure = [](int k, bool got, int outstanding) {
      EXPECT_FALSE(got) << "request " << k;
      EXPECT_EQ(outstanding, 0) << "request " << k;
    };

    const int coo_requests = sktest::for_each_failure(
        [&] {
          auto h = api.create_coo_copy(2, 4, 2, val, i, j, 0);
          sktest::destroy_handle(h);
          return h != nullptr;
        },
        on_failure);
    const int csr_requests = sktest::for_each_failure(
        [&] {
          auto h = api.create_csr_copy(2, 4, 2, val, j, pb, pe, 0);
          sktest::destroy_handle(h);
          return h != nullptr;
        },
        on_failure);
    const int csc_requests = sktest::for_each_failure(
        [&] {
          auto h = api.create_csc_copy(2, 4, 2, val, i, pb, pe, 0);
          // Evaluated before the destroy, because it reads the record. Element 3 belongs to the
          // last of the four columns, so pointers copied for only M = 2 lines would not carry it;
          // the test of h comes first because a failed request gives null.
          const bool got = h && h->pntrb_[3] == 2 && h->pntre_[3] == 2;
          sktest::destroy_handle(h);
          return got;
        },
        on_failure);

    // COO makes four requests: the record, the values, the rows and the columns. CSR and CSC make
    // five, since begin and end pointers are allocated separately. An allocation added to or
    // merged in a creator changes these numbers.
    EXPECT_EQ(coo_requests, 4);
    EXPECT_EQ(csr_requests, 5);
    EXPECT_EQ(csc_requests, 5);
  });
}

TEST(Handles, PlainCreatorReturnsNullWhenTheRecordCannotBeObtained) {
  // Makes the first request fail. The record is the one thing a plain creator has to allocate, so
  // this covers its failure path; the null arrays suit a matrix with nz 0.
  sktest::MallocFailure failure(1);

  SPARSEMAT_double_CSR h = create_DCSR(1, 1, 0, nullptr, nullptr, nullptr,
                                       nullptr, 0);

  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(failure.outstanding(), 0);
}

}  // namespace
