// The writer keeps the "%20.16g" text of every value that reads back from
// it unchanged and writes 17 significant digits in the same layout for the
// others, so that every value reads back to the same bits.
#include <mmio/mmio.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mmio/temp_files.h"

namespace {

const MM_typecode kReal = {'M', 'C', 'R', 'G'};
const MM_typecode kComplex = {'M', 'C', 'C', 'G'};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The reference: printf's text at 16 digits, at 17 where 16 lose the value.
std::string reference_value(double v) {
  char text[64];
  std::snprintf(text, sizeof text, " %20.16g", v);
  if (!std::isnan(v) && !same_bits(std::strtod(text, nullptr), v))
    std::snprintf(text, sizeof text, " %20.17g", v);
  return text;
}

// Special values, values at the edges of the range, values that 16 digits
// lose, and random values both uniform and from random bit patterns.
std::vector<double> awkward_values() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {0.0, -0.0, 0.5, 1.0 / 3, 0.1, 0.3, 2.0 / 3, 1e22, 1e23,
                           123456789012345678.0, 9007199254740993.0, DBL_MAX, -DBL_MAX,
                           DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, 5e-324, 2.2250738585072009e-308,
                           inf, -inf, std::nan(""), -std::nan(""), 1e-5, 1e-4, 1e15, 1e16,
                           1e17, 9.999999999999999e15, 0.30000000000000004,
                           // exact ties at the 16th and the 17th digit
                           0x1p-23, -1500000000000000.5, 0x1p-25, 1250000000000000.25};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int k = 0; k < 3000; ++k) v.push_back(std::ldexp(unit(rng), k % 80 - 40));
  for (int k = 0; k < 3000; ++k) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    v.push_back(d);
  }
  return v;
}

TEST_F(TempFiles, WriterKeepsPrintfTextAndAddsDigitsOnlyWhereNeeded) {
  std::vector<double> val = awkward_values();
  int n = static_cast<int>(val.size());
  std::vector<int> I(n), J(n);
  std::string real = "%%MatrixMarket matrix coordinate real general\n" + std::to_string(n) +
                     " " + std::to_string(n) + " " + std::to_string(n) + "\n";
  std::string complex = "%%MatrixMarket matrix coordinate complex general\n" +
                        std::to_string(n) + " 1 " + std::to_string(n / 2) + "\n";
  for (int k = 0; k < n; ++k) {
    I[k] = k % 2 ? -k * 1021 : k * 7919;
    J[k] = k == 0 ? INT32_MIN : k;
    real += std::to_string(I[k]) + " " + std::to_string(J[k]) + reference_value(val[k]) + "\n";
    if (k < n / 2)
      complex += std::to_string(I[k]) + " " + std::to_string(J[k]) +
                 reference_value(val[2 * k]) + reference_value(val[2 * k + 1]) + "\n";
  }
  std::string real_path = dir_ + "/real.mtx", complex_path = dir_ + "/complex.mtx";
  ASSERT_EQ(mm_write_mtx_crd(real_path.c_str(), n, n, n, I.data(), J.data(), val.data(), kReal),
            0);
  ASSERT_EQ(mm_write_mtx_crd(complex_path.c_str(), n, 1, n / 2, I.data(), J.data(), val.data(),
                             kComplex),
            0);
  EXPECT_EQ(contents(real_path), real);
  EXPECT_EQ(contents(complex_path), complex);

  // Every value reads back to the same bits (NaN: to a NaN).
  int M, N, nz, *rI, *rJ;
  double *rval;
  MM_typecode code;
  ASSERT_EQ(mm_read_mtx_crd(real_path.c_str(), &M, &N, &nz, &rI, &rJ, &rval, code), 0);
  ASSERT_EQ(nz, n);
  for (int k = 0; k < n; ++k)
    EXPECT_TRUE(std::isnan(val[k]) ? std::isnan(rval[k]) : same_bits(rval[k], val[k])) << k;
  std::free(rI);
  std::free(rJ);
  std::free(rval);
}

TEST_F(TempFiles, WriterKeepsTodaysTextForValuesThatSurviveIt) {
  const int I[] = {3, 1}, J[] = {1, 2};
  const double val[] = {0.5, 0.1};
  std::string path = dir_ + "/a.mtx";
  ASSERT_EQ(mm_write_mtx_crd(path.c_str(), 3, 3, 2, I, J, val, kReal), 0);
  EXPECT_EQ(contents(path), "%%MatrixMarket matrix coordinate real general\n3 3 2\n"
                            "3 1                  0.5\n1 2                  0.1\n");
}

}  // namespace
