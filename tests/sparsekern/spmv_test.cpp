#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"
#include "support/product_cases.h"
#include "support/failing_malloc.h"

namespace {

using sktest::Dense;
using sktest::Format;
using sktest::format_name;
using sktest::kShapes;
using sktest::kWide;
using sktest::Shape;
using sktest::trans_name;
using sktest::Triplet;
using sktest::Width;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kGap = 12345.0;  // y between strided elements: never written

// alpha, beta and whether y starts with a NaN (which beta = 0 keeps).
struct Scalars {
  double alpha, beta;
  bool nan_in_y;
};
const Scalars kScalars[] = {
    {0.7, -1.9, false}, {1.0, 1.0, false}, {-2.5, 0.0, true},
    {0.0, 0.3, false},  {0.0, 0.0, true},
};

std::vector<double> ramp(int n, double start, double step) {
  std::vector<double> v(n);
  for (int k = 0; k < n; ++k) v[k] = start + step * k;
  return v;
}

// Runs one kernel of index type I on strided copies of x and y (x gaps hold
// NaN, so reading one would show); returns y's whole buffer.
template <class I>
std::vector<double> run_mv(Format f, const Shape &s, int prop,
                           blas_trans_type T, double alpha,
                           const std::vector<double> &x, double beta,
                           const std::vector<double> &y, int incx, int incy) {
  using Api = sktest::Api<I>;
  std::vector<double> xs = sktest::spread(x, incx, kNaN);
  std::vector<double> ys = sktest::spread(y, incy, kGap);
  switch (f) {
    case Format::kCsr: {
      auto A = sktest::make_csr<I>(s.M, s.N, *s.entries, prop);
      Api::mv_csr(T, alpha, A.h, xs.data(), incx, beta, ys.data(), incy);
      break;
    }
    case Format::kCsc: {
      auto A = sktest::make_csc<I>(s.M, s.N, *s.entries, prop);
      Api::mv_csc(T, alpha, A.h, xs.data(), incx, beta, ys.data(), incy);
      break;
    }
    case Format::kCoo: {
      auto A = sktest::make_coo<I>(s.M, s.N, *s.entries, prop);
      Api::mv_coo(T, alpha, A.h, xs.data(), incx, beta, ys.data(), incy);
      break;
    }
  }
  return ys;
}

// The CSR kernel sums rows; the CSC and coordinate kernels scatter; a
// transposed compressed product is the partner kernel on A^T.
std::vector<double> reference_mv(Format f, const Dense &op, bool trans,
                                 double alpha, const std::vector<double> &x,
                                 double beta, const std::vector<double> &y) {
  const bool row_sums = (f == Format::kCsr) != trans && f != Format::kCoo;
  return row_sums ? sktest::mv_row_sums(op, alpha, x, beta, y)
                  : sktest::mv_scatter(op, alpha, x, beta, y);
}

using MvParam = std::tuple<Format, int, blas_trans_type, int, int, Width>;

class MatrixVectorProduct : public testing::TestWithParam<MvParam> {};

// Every format, index base (prop_ 2 has one-based pointers and zero-based
// numbers), T, stride pair and shape against the dense product of op(A)
// taken in the kernel's own order. A transposed wide matrix gives the true
// A^T*x with x of M_ and y of N_ elements. The 64-bit twins give the same
// bits.
TEST_P(MatrixVectorProduct, EqualsDenseReferenceInTheKernelsOrder) {
  // Named copies, not a structured binding: lambdas below capture them.
  const auto &param = GetParam();
  const auto f = std::get<0>(param);
  const auto prop = std::get<1>(param);
  const auto T = std::get<2>(param);
  const auto strides = std::get<3>(param);
  const auto shape = std::get<4>(param);
  const auto width = std::get<5>(param);
  const Shape &s = kShapes[shape];
  const int incx = strides == 0 ? 1 : strides == 1 ? 2 : 3;
  const int incy = strides == 0 ? 1 : 2;
  const bool trans = T == blas_trans;
  const Dense A = Dense::from_triplets(s.M, s.N, *s.entries);
  const Dense op = trans ? A.transposed() : A;
  const std::vector<double> x = ramp(op.cols(), 0.9, -0.45);

  for (const Scalars &c : kScalars) {
    SCOPED_TRACE(testing::Message() << "alpha " << c.alpha << " beta " << c.beta);
    std::vector<double> y = ramp(op.rows(), -1.1, 0.35);
    if (c.nan_in_y) y[1] = kNaN;

    const std::vector<double> got = sktest::with_width(width, [&](auto i) {
      return run_mv<decltype(i)>(f, s, prop, T, c.alpha, x, c.beta, y, incx,
                                 incy);
    });

    const std::vector<double> want =
        reference_mv(f, op, trans, c.alpha, x, c.beta, y);
    EXPECT_TRUE(sktest::exactly_equal(got, sktest::spread(want, incy, kGap)));
    if (c.nan_in_y) {
      EXPECT_TRUE(std::isnan(got[incy]));
    }
  }
}

std::string mv_case_name(const testing::TestParamInfo<MvParam> &info) {
  const auto [f, prop, T, strides, shape, width] = info.param;
  const char *stride_names[] = {"Unit", "Strided", "MixedStrides"};
  return std::string(format_name(f)) + "Prop" + std::to_string(prop) +
         trans_name(T) + stride_names[strides] + kShapes[shape].name +
         sktest::width_suffix(width);
}

INSTANTIATE_TEST_SUITE_P(
    AllVariants, MatrixVectorProduct,
    testing::Combine(testing::Values(Format::kCsr, Format::kCsc, Format::kCoo),
                     testing::Values(0, 1, 2),
                     testing::Values(blas_no_trans, blas_trans,
                                     blas_conj_trans),
                     testing::Values(0, 1, 2), testing::Values(0, 1),
                     testing::ValuesIn(sktest::kWidths)),
    mv_case_name);

// Symmetric 4 x 4 with an empty row and column:
//   [ 0.5   -1.7   .    0.1 ]
//   [ -1.7   .     .    2.3 ]
//   [ .      .     .    .   ]
//   [ 0.1    2.3   .    1/3 ]
const std::vector<Triplet> kLower = {
    {0, 0, 0.5}, {1, 0, -1.7}, {3, 0, 0.1}, {3, 1, 2.3}, {3, 3, 1.0 / 3.0}};

std::vector<Triplet> both_triangles(const std::vector<Triplet> &lower) {
  std::vector<Triplet> full = lower;
  for (const Triplet &t : lower)
    if (t.row != t.col) full.push_back({t.col, t.row, t.val});
  return sktest::sorted_by_row(full);
}

using SymmParam = std::tuple<bool, int, int>;

class SymmetricCoordinateProduct : public testing::TestWithParam<SymmParam> {};

// Either stored triangle gives the product of the whole symmetric matrix,
// which also equals the general kernel on both triangles.
TEST_P(SymmetricCoordinateProduct, EqualsTheFullMatrixFromEitherTriangle) {
  const auto [upper, prop, inc] = GetParam();
  const std::vector<Triplet> stored =
      upper ? sktest::sorted_by_row(sktest::transposed(kLower)) : kLower;
  const std::vector<Triplet> full = both_triangles(kLower);
  sktest::CooMatrix A = sktest::make_coo(4, 4, stored, prop);
  sktest::CooMatrix F = sktest::make_coo(4, 4, full, prop);
  const std::vector<double> x = ramp(4, 0.6, 0.55);
  const std::vector<double> y = {0.25, kNaN, -3.0, 0.75};

  for (double beta : {0.0, -0.4}) {
    std::vector<double> xs = sktest::spread(x, inc, kNaN);
    std::vector<double> ys = sktest::spread(y, inc, kGap);
    std::vector<double> yf = ys;

    c_dusmv_COOsymm(1.3, A.h, xs.data(), inc, beta, ys.data(), inc);
    c_dusmv_COO(blas_no_trans, 1.3, F.h, xs.data(), inc, beta, yf.data(), inc);

    const Dense dense = Dense::from_triplets(4, 4, full);
    const std::vector<double> want = sktest::spread(
        sktest::mv_scatter(dense, 1.3, x, beta, y), inc, kGap);
    EXPECT_TRUE(sktest::exactly_equal(ys, want));
    EXPECT_TRUE(sktest::exactly_equal(yf, want));
  }
}

std::string symm_case_name(const testing::TestParamInfo<SymmParam> &info) {
  const auto [upper, prop, inc] = info.param;
  return std::string(upper ? "Upper" : "Lower") + "Prop" +
         std::to_string(prop) + "Inc" + std::to_string(inc);
}

INSTANTIATE_TEST_SUITE_P(
    Triangles, SymmetricCoordinateProduct,
    testing::Combine(testing::Bool(), testing::Values(0, 1, 2),
                     testing::Values(1, 2)),
    symm_case_name);

// Stored off the diagonal in both triangles, an entry counts twice; repeated
// triplets add up in the general kernel too.
TEST(CoordinateProduct, RepeatedEntriesAddUp) {
  const std::vector<Triplet> twice = {{0, 1, 2.0}, {1, 0, 2.0}, {0, 1, 3.0}};
  sktest::CooMatrix A = sktest::make_coo(2, 2, twice, 0);
  std::vector<double> x = {1.0, 10.0}, ys = {0.0, 0.0}, yg = {0.0, 0.0};

  c_dusmv_COOsymm(1.0, A.h, x.data(), 1, 0.0, ys.data(), 1);
  c_dusmv_COO(blas_no_trans, 1.0, A.h, x.data(), 1, 0.0, yg.data(), 1);

  EXPECT_EQ(ys, (std::vector<double>{20 + 20 + 30, 2 + 2 + 3}));
  EXPECT_EQ(yg, (std::vector<double>{20 + 30, 2}));
}

TEST(CoordinateProduct, NoEntriesOnlyScalesY) {
  sktest::CooMatrix A = sktest::make_coo(3, 3, {}, 1);
  std::vector<double> x = {1, 2, 3}, y = {1.5, -2.0, kNaN};
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> z = {inf, 4.0, 0.5};

  c_dusmv_COO(blas_no_trans, 2.0, A.h, x.data(), 1, -0.5, y.data(), 1);
  c_dusmv_COOsymm(2.0, A.h, x.data(), 1, 0.0, z.data(), 1);

  EXPECT_TRUE(sktest::exactly_equal(y, {-0.75, 1.0, kNaN}));
  EXPECT_TRUE(sktest::exactly_equal(z, {kNaN, 0.0, 0.0}));
}

// The transposed compressed products view A through a record on the stack:
// they request no storage at all, so they cannot fail for lack of it.
TEST(CompressedProducts, TransposedProductsRequestNoStorage) {
  sktest::CsrMatrix csr = sktest::make_csr(3, 5, kWide, 1);
  sktest::CscMatrix csc = sktest::make_csc(3, 5, kWide, 1);
  const Dense At = Dense::from_triplets(3, 5, kWide).transposed();
  std::vector<double> x = ramp(3, 0.9, -0.45), y1(5, 1.0), y2(5, 1.0);
  std::vector<double> B = x, C1(5, 1.0), C2(5, 1.0);
  int requests = -1;

  {
    sktest::MallocFailure every_request_fails(1);
    c_dusmv_CSR(blas_trans, 0.5, csr.h, x.data(), 1, 2.0, y1.data(), 1);
    c_dusmv_CSC(blas_trans, 0.5, csc.h, x.data(), 1, 2.0, y2.data(), 1);
    c_dusmm_CSR(blas_colmajor, blas_trans, 1, 0.5, csr.h, B.data(), 3, 2.0,
                C1.data(), 5);
    c_dusmm_CSC(blas_colmajor, blas_trans, 1, 0.5, csc.h, B.data(), 3, 2.0,
                C2.data(), 5);
    requests = every_request_fails.requests();
  }

  EXPECT_EQ(requests, 0);
  const std::vector<double> ones(5, 1.0);
  EXPECT_TRUE(
      sktest::exactly_equal(y1, sktest::mv_scatter(At, 0.5, x, 2.0, ones)));
  EXPECT_TRUE(
      sktest::exactly_equal(y2, sktest::mv_row_sums(At, 0.5, x, 2.0, ones)));
  Dense Bd(3, 1), Cd(5, 1, 1.0);
  for (int r = 0; r < 3; ++r) Bd(r, 0) = x[r];
  const Dense want1 = sktest::mm_scatter(At, 0.5, Bd, 2.0, Cd,
                                         sktest::Term::kAlphaTimesDense);
  const Dense want2 = sktest::mm_row_sums(At, 0.5, Bd, 2.0, Cd);
  EXPECT_TRUE(sktest::exactly_equal(C1, sktest::pack(want1, blas_colmajor, 5, 0)));
  EXPECT_TRUE(sktest::exactly_equal(C2, sktest::pack(want2, blas_colmajor, 5, 0)));
}

}  // namespace
