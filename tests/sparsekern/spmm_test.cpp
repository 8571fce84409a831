#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"
#include "support/product_cases.h"

namespace {

using sktest::Dense;
using sktest::Term;
using sktest::Triplet;
using sktest::Format;
using sktest::kShapes;
using sktest::Shape;
using sktest::format_name;
using sktest::trans_name;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kGap = 12345.0;  // C outside its block: never written

// alpha, beta and whether C starts with a NaN: beta = 0 with alpha != 0
// overwrites it, alpha = 0 multiplies it (so it stays NaN).
struct Scalars {
  double alpha, beta;
  bool nan_in_c;
};
const Scalars kScalars[] = {
    {0.7, -1.9, false}, {1.0, 1.0, false}, {1.0, 0.0, true},
    {-2.5, 0.0, true},  {1.3, 1.0, false}, {0.0, 0.3, false},
    {0.0, 0.0, true},   {0.0, 1.0, true},
};

Dense block(int rows, int cols, double start, double step) {
  Dense X(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) X(r, c) = start + step * (r * cols + c);
  return X;
}

// Leading dimension two larger than needed, so that gaps exist in both
// orders.
int leading(blas_order_type order, const Dense &X) {
  return (order == blas_colmajor ? X.rows() : X.cols()) + 2;
}

// Runs one kernel of index type I on packed copies of B (gaps hold NaN, so
// reading one would show) and C; returns C's whole buffer.
template <class I = int>
std::vector<double> run_mm(Format f, const Shape &s, int prop,
                           blas_order_type order, blas_trans_type T,
                           double alpha, const Dense &B, double beta,
                           const Dense &C) {
  const int k = C.cols(), ldb = leading(order, B), ldc = leading(order, C);
  std::vector<double> bs = sktest::pack(B, order, ldb, kNaN);
  std::vector<double> cs = sktest::pack(C, order, ldc, kGap);
  using Api = sktest::Api<I>;
  switch (f) {
    case Format::kCsr: {
      auto A = sktest::make_csr<I>(s.M, s.N, *s.entries, prop);
      Api::mm_csr(order, T, k, alpha, A.h, bs.data(), ldb, beta, cs.data(),
                  ldc);
      break;
    }
    case Format::kCsc: {
      auto A = sktest::make_csc<I>(s.M, s.N, *s.entries, prop);
      Api::mm_csc(order, T, k, alpha, A.h, bs.data(), ldb, beta, cs.data(),
                  ldc);
      break;
    }
    case Format::kCoo: {
      auto A = sktest::make_coo<I>(s.M, s.N, *s.entries, prop);
      Api::mm_coo(order, T, k, alpha, A.h, bs.data(), ldb, beta, cs.data(),
                  ldc);
      break;
    }
  }
  return cs;
}

// The CSR kernel sums rows; the CSC kernel scatters (alpha*b)*v; the
// coordinate kernel scatters (alpha*v)*b column-major and (v*b)*alpha
// row-major; a transposed compressed product is the partner kernel on A^T.
Dense reference_mm(Format f, blas_order_type order, const Dense &op,
                   bool trans, double alpha, const Dense &B, double beta,
                   const Dense &C) {
  if (f == Format::kCoo)
    return sktest::mm_scatter(op, alpha, B, beta, C,
                              order == blas_colmajor ? Term::kAlphaTimesValue
                                                     : Term::kAlphaLast);
  if ((f == Format::kCsr) != trans)
    return sktest::mm_row_sums(op, alpha, B, beta, C);
  return sktest::mm_scatter(op, alpha, B, beta, C, Term::kAlphaTimesDense);
}

using MmParam = std::tuple<Format, int, blas_trans_type, blas_order_type, int,
                           int, sktest::Width>;

class MatrixMatrixProduct : public testing::TestWithParam<MmParam> {};

// Every format, index base, T, block order, shape and k in {0, 3} against
// the dense product of op(A) taken in the kernel's own order; elements of C
// outside its block keep their sentinel. A transposed wide matrix gives the
// true A^T*B with B of M_ rows and C of N_ rows. The 64-bit twins give the
// same bits.
TEST_P(MatrixMatrixProduct, EqualsDenseReferenceInTheKernelsOrder) {
  // Named copies, not a structured binding: lambdas below capture them.
  const auto &param = GetParam();
  const auto f = std::get<0>(param);
  const auto prop = std::get<1>(param);
  const auto T = std::get<2>(param);
  const auto order = std::get<3>(param);
  const auto shape = std::get<4>(param);
  const auto k = std::get<5>(param);
  const auto width = std::get<6>(param);
  const Shape &s = kShapes[shape];
  const bool trans = T == blas_trans;
  const Dense A = Dense::from_triplets(s.M, s.N, *s.entries);
  const Dense op = trans ? A.transposed() : A;
  const Dense B = block(op.cols(), k, 0.9, -0.15);

  for (const Scalars &c : kScalars) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " beta " << c.beta);
    Dense C = block(op.rows(), k, -1.1, 0.35);
    if (c.nan_in_c && k > 0) C(1, k - 1) = kNaN;

    const std::vector<double> got = sktest::with_width(width, [&](auto i) {
      return run_mm<decltype(i)>(f, s, prop, order, T, c.alpha, B, c.beta, C);
    });

    const Dense want = reference_mm(f, order, op, trans, c.alpha, B, c.beta, C);
    EXPECT_TRUE(sktest::exactly_equal(
        got, sktest::pack(want, order, leading(order, C), kGap)));
  }
}

std::string mm_case_name(const testing::TestParamInfo<MmParam> &info) {
  const auto [f, prop, T, order, shape, k, width] = info.param;
  return std::string(format_name(f)) + "Prop" + std::to_string(prop) +
         trans_name(T) + (order == blas_colmajor ? "ColMajor" : "RowMajor") +
         kShapes[shape].name + "K" + std::to_string(k) +
         sktest::width_suffix(width);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, MatrixMatrixProduct,
    testing::Combine(testing::Values(Format::kCsr, Format::kCsc, Format::kCoo),
                     testing::Values(0, 1, 2),
                     testing::Values(blas_no_trans, blas_trans,
                                     blas_conj_trans),
                     testing::Values(blas_colmajor, blas_rowmajor),
                     testing::Values(0, 1), testing::Values(0, 3),
                     testing::ValuesIn(sktest::kWidths)),
    mm_case_name);

class UnknownBlockOrder : public testing::TestWithParam<Format> {};

// An order value that is neither major order computes nothing; with alpha = 0
// it still scales C, as a row-major block.
TEST_P(UnknownBlockOrder, DoesNothingUnlessAlphaIsZero) {
  const Format f = GetParam();
  const Shape &s = kShapes[0];
  const Dense B = block(4, 2, 0.5, 0.25);
  const Dense C = block(4, 2, -1.0, 0.5);
  const int ldc = leading(blas_rowmajor, C);
  const blas_order_type unknown = blas_order_type(3);

  const std::vector<double> untouched = run_mm(f, s, 0, unknown, blas_no_trans,
                                               0.5, B, 2.0, C);
  const std::vector<double> scaled = run_mm(f, s, 0, unknown, blas_no_trans,
                                            0.0, B, 2.0, C);

  std::vector<double> want_scaled = sktest::pack(C, blas_rowmajor, ldc, kGap);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c) want_scaled[r * ldc + c] *= 2.0;
  EXPECT_TRUE(sktest::exactly_equal(untouched,
                                    sktest::pack(C, blas_rowmajor, ldc, kGap)));
  EXPECT_TRUE(sktest::exactly_equal(scaled, want_scaled));
}

INSTANTIATE_TEST_SUITE_P(Formats, UnknownBlockOrder,
                         testing::Values(Format::kCsr, Format::kCsc,
                                         Format::kCoo),
                         [](const testing::TestParamInfo<Format> &info) {
                           return std::string(format_name(info.param));
                         });

// Repeated triplets add up, in both block orders.
TEST(CoordinateBlockProduct, RepeatedEntriesAddUp) {
  const std::vector<Triplet> twice = {{1, 0, 2.0}, {1, 0, 3.0}};
  sktest::CooMatrix A = sktest::make_coo(2, 2, twice, 1);
  double B[] = {1.0, 10.0, 100.0, 1000.0};  // 2 x 2, same numbers both orders
  double Cc[] = {9, 9, 9, 9}, Cr[] = {9, 9, 9, 9};

  c_dusmm_COO(blas_colmajor, blas_no_trans, 2, 2.0, A.h, B, 2, 0.0, Cc, 2);
  c_dusmm_COO(blas_rowmajor, blas_no_trans, 2, 2.0, A.h, B, 2, 0.0, Cr, 2);

  EXPECT_EQ(std::vector<double>(Cc, Cc + 4), (std::vector<double>{0, 10, 0, 1000}));
  EXPECT_EQ(std::vector<double>(Cr, Cr + 4), (std::vector<double>{0, 0, 10, 100}));
}

struct SegmentCase {
  const char *name;
  int ldA, outer, inner;
  std::vector<bool> written;  // over a buffer of 8 doubles
};

class SegmentHelpers : public testing::TestWithParam<SegmentCase> {};

// Exactly the inner doubles of each of the outer runs ldA apart are written;
// beta = 0 multiplies, so NaN and infinity become NaN, while setting to zero
// overwrites them.
TEST_P(SegmentHelpers, WriteExactlyTheRunsOfTheList) {
  const SegmentCase &c = GetParam();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> start = {1.5, kNaN, inf, -2.0, 4.0, 0.25, 8.0, -1.0};
  std::vector<double> zeroed = start, doubled = start, nulled = start;

  ArraySetToZero(zeroed.data(), c.ldA, c.outer, c.inner);
  ArrayMultScalar(doubled.data(), c.ldA, c.outer, c.inner, 2.0);
  ArrayMultScalar(nulled.data(), c.ldA, c.outer, c.inner, 0.0);

  std::vector<double> want_zeroed = start, want_doubled = start,
                      want_nulled = start;
  for (std::size_t i = 0; i < start.size(); ++i) {
    if (!c.written[i]) continue;
    want_zeroed[i] = 0.0;
    want_doubled[i] = start[i] * 2.0;
    want_nulled[i] = start[i] * 0.0;
  }
  EXPECT_TRUE(sktest::exactly_equal(zeroed, want_zeroed));
  EXPECT_TRUE(sktest::exactly_equal(doubled, want_doubled));
  EXPECT_TRUE(sktest::exactly_equal(nulled, want_nulled));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SegmentHelpers,
    testing::Values(
        SegmentCase{"RunsWithGaps", 3, 2, 2, {1, 1, 0, 1, 1, 0, 0, 0}},
        SegmentCase{"Contiguous", 2, 4, 2, {1, 1, 1, 1, 1, 1, 1, 1}},
        SegmentCase{"NoRuns", 3, 0, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
        SegmentCase{"EmptyRuns", 3, 2, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        SegmentCase{"NegativeCount", 3, -1, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
        SegmentCase{"ZeroLeadingDimension", 0, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<SegmentCase> &info) {
      return std::string(info.param.name);
    });

}  // namespace
