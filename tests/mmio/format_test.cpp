// The writer's extended-precision value formatter against printf: where it
// gives a text, that text must be printf's, also under a directed rounding
// mode; exact ties and anything it cannot prove it must leave to the
// writer's slower exact path (which the writer tests check).
#include "mmio/format.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

namespace {

// Where long double has no 64-bit significand the formatter declines all.
constexpr bool kExtended = std::numeric_limits<long double>::digits == 64;

// printf's text at 16 digits, at 17 where 16 do not read back to v.
std::string printf_text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.16g", v);
  if (std::strtod(text, nullptr) != v) std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The formatter's text, or "declined".
std::string fast_text(double v) {
  char out[48];
  char *end = mmio_detail::exact_g(out, v);
  return end ? std::string(out, end) : "declined";
}

// Values from random bit patterns over every exponent, and values of the
// kind matrices hold (short mantissas included, as uniform draws give them).
std::vector<double> random_values(size_t count) {
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<double> v(count);
  for (size_t k = 0; k < count; ++k) {
    if (k % 2) {
      v[k] = std::ldexp(unit(rng), static_cast<int>(k % 101) - 50);
    } else {
      uint64_t bits = rng();
      std::memcpy(&v[k], &bits, sizeof bits);
    }
  }
  return v;
}

TEST(ExactG, LeavesExactTiesToTheExactPath) {
  // Exact decimal expansions one digit longer than the text, ending in 5:
  // ties at the 16th digit (2^-23 = 1.1920928955078125e-07) and, for values
  // that need 17 digits, at the 17th (2^-25, 1250000000000000.25).
  for (double v : {0x1p-23, -0x1p-24, 1500000000000000.5, 1234567890123456.5, 0x1p-25,
                   1250000000000000.25, -1250000000000000.75})
    EXPECT_EQ(fast_text(v), "declined") << printf_text(v);
}

TEST(ExactG, MatchesPrintfAroundEveryPowerOfTen) {
  // The nearest doubles to 10^x and their neighbours: roundings that carry
  // into the next power of ten (the double nearest 1e-6 lies below it and
  // prints as 1e-06, 16 nines rounded up), the switches between the fixed
  // and the e style at 1e-5, 1e-4, 1e15, 1e16 and 1e17, and every number of
  // scaling steps.
  int fast = 0, total = 0;
  for (int x = -307; x <= 308; ++x) {
    double p = std::strtod(("1e" + std::to_string(x)).c_str(), nullptr);
    for (double v : {std::nextafter(p, 0.0), p, std::nextafter(p, HUGE_VAL), -p}) {
      std::string text = fast_text(v);
      ++total;
      if (text == "declined") continue;
      ++fast;
      ASSERT_EQ(text, printf_text(v)) << x;
    }
  }
  if (kExtended) {
    EXPECT_GT(fast, total * 9 / 10);
  }
}

TEST(ExactG, MatchesPrintfOnRandomValuesAndHandlesMostOfThem) {
  std::vector<double> values = random_values(300000);
  size_t fast = 0;
  for (double v : values) {
    std::string text = fast_text(v);
    if (text == "declined") continue;
    ++fast;
    ASSERT_EQ(text, printf_text(v)) << std::hexfloat << v;
  }
  // The formatter must carry the bulk of the work, or the writer is slow.
  if (kExtended) {
    EXPECT_GT(fast, values.size() * 3 / 4);
  }
}

TEST(ExactG, KeepsItsDigitsUnderDirectedRounding) {
  // printf rounds by the current mode; the writer does not, so the texts
  // to match are those of the default mode.
  std::vector<double> values = random_values(20000);
  std::vector<std::string> expected;
  for (double v : values) expected.push_back(printf_text(v));
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    std::vector<std::string> got;
    for (double v : values) got.push_back(fast_text(v));
    std::fesetround(FE_TONEAREST);
    for (size_t k = 0; k < values.size(); ++k) {
      if (got[k] != "declined") {
        ASSERT_EQ(got[k], expected[k]) << mode << " " << values[k];
      }
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ExactG, DeclinesWhenTheX87PrecisionIsNarrowed) {
  fpu_control_t saved;
  _FPU_GETCW(saved);
  fpu_control_t narrowed = (saved & ~_FPU_EXTENDED) | _FPU_DOUBLE;
  _FPU_SETCW(narrowed);
  std::string text = fast_text(0.1);
  _FPU_SETCW(saved);
  EXPECT_EQ(text, "declined");
  EXPECT_EQ(fast_text(0.1), "0.1");
}
#endif

}  // namespace
