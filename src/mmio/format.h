// Decimal text of a double exactly as printf's "%.16g" writes it where that
// text reads back to the value, and as its "%.17g" otherwise, computed in
// extended precision with a bound on the error of every digit.
#ifndef MMIO_FORMAT_H
#define MMIO_FORMAT_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fast_float/fast_float.h>

#include "scan.h"

namespace mmio_detail {

struct DigitPairs {
  char c[200];
  constexpr DigitPairs() : c() {
    for (int i = 0; i < 100; ++i) {
      c[2 * i] = static_cast<char>('0' + i / 10);
      c[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs;

// Writes the last n decimal digits of d, leading zeros included, ending at end.
inline void put_digits(char *end, uint32_t d, int n) {
  for (; n >= 2; n -= 2, d /= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs.c + 2 * (d % 100), 2);
  }
  if (n) end[-1] = static_cast<char>('0' + d % 10);
}

// Writes m * 10^(x - p + 1), with m of p digits (16 or 17) or exactly 10^p,
// in the layout of "%.<p>g": the e style for exponents below -4 or from p
// on, fixed otherwise, trailing zeros and a bare point left out. Copies
// whole digit runs of fixed size, so out needs 48 chars whatever the text.
inline char *lay_out_g(char *out, uint64_t m, int p, int x, bool negative) {
  const uint64_t top = p == 16 ? 10000000000000000u : 100000000000000000u;
  if (m == top) {  // the rounding carried into the next power of ten
    m /= 10;
    ++x;
  }
  char d[40] = {};
  put_digits(d + p, static_cast<uint32_t>(m % 100000000), 8);
  put_digits(d + p - 8, static_cast<uint32_t>(m / 100000000), p - 8);
  int len = p;
  while (d[len - 1] == '0') --len;
  *out = '-';
  out += negative;
  if (x < -4 || x >= p) {
    out[0] = d[0];
    out[1] = '.';
    std::memcpy(out + 2, d + 1, 16);
    out += len > 1 ? len + 1 : 1;
    out[0] = 'e';
    out[1] = x < 0 ? '-' : '+';
    unsigned e = static_cast<unsigned>(x < 0 ? -x : x);
    if (e >= 100) {
      out[2] = static_cast<char>('0' + e / 100);
      std::memcpy(out + 3, kDigitPairs.c + 2 * (e % 100), 2);
      return out + 5;
    }
    std::memcpy(out + 2, kDigitPairs.c + 2 * e, 2);
    return out + 4;
  }
  if (x >= 0) {
    std::memcpy(out, d, 17);
    out[x + 1] = '.';
    std::memcpy(out + x + 2, d + x + 1, 16);
    return out + (len > x + 1 ? len + 1 : x + 1);
  }
  std::memcpy(out, "0.000", 5);
  std::memcpy(out + 1 - x, d, 17);
  return out + 1 - x + len;
}

// Whether long double arithmetic rounds to its full 64-bit significand now:
// a program may have narrowed the precision of the x87 unit (and emulators
// such as valgrind's run it at double precision), and exact_g, which
// counts on 64 bits, then declines.
inline bool extended_precision_in_force() {
  volatile long double one = 1;
  return (one + 0x1p-63L) - one == 0x1p-63L;
}

// 10^0 .. 10^27: exact in a 64-bit significand (5^27 < 2^64).
inline constexpr long double kExactPow10L[28] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// Writes v to out (at least 48 chars) as "%.16g" does where that text reads
// back to v and as "%.17g" otherwise, and returns the end of the text; or
// returns nullptr, having written nothing that counts, where it cannot prove
// the digits: for zero, subnormal, infinite and NaN values, for roundings
// too close to a tie (exact ties included, which printf breaks towards the
// even digit), and where long double is not a 64-bit significand.
//
// With x = floor(log10 |v|) estimated from the binary exponent (x or x - 1),
// t = |v| * 10^(16 - x) is in [1e16, 2e17); it is computed as w by k steps,
// each a product or quotient with a power of ten up to 1e27 (exact in 64
// bits, 5^27 < 2^64), and again for x + 1 where w >= 1e17. Each step
// rounds once, by a relative 2^-64 at most to nearest and 2^-63 in any
// directed mode, so |w - t| <= k * 2^-63 * 1e17 * (1 + tiny) < margin =
// k * 2^-62 * 1e17 <= 0.27 (k <= 12). Where the fraction of w, or of w / 10
// for 16 digits, lies farther than margin from one half, w and t round to
// the same integer. Where the estimate of x was one off, t is within margin
// of a power of ten, and rounding it at either scale gives that power.
inline char *exact_g(char *out, double v) {
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    (void)out;
    (void)v;
    return nullptr;
  } else {
    static_assert((-7 >> 1) == -4, "the exponent estimate needs a shift that rounds down");
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7ff);
    if (biased == 0 || biased == 0x7ff) return nullptr;
    // The margin needs full 64-bit roundings.
    if (!extended_precision_in_force()) return nullptr;
    // floor((e - 1023) * log10(2)), exact for every binary exponent of a double.
    int x = ((biased - 1023) * 78913) >> 18;
    long double w;
    int steps;
    for (;;) {  // twice at most: t < 2e16 after x + 1
      w = std::fabs(v);
      steps = 0;
      for (int s = 16 - x; s != 0; ++steps) {
        int j = s > 27 ? 27 : s < -27 ? -27 : s;
        if (j > 0)
          w *= kExactPow10L[j];
        else
          w /= kExactPow10L[-j];
        s -= j;
      }
      if (w < 1e17L) break;
      ++x;
    }
    const long double margin = steps * (0x1p-62L * 1e17L);
    const uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(w));  // w < 2^63
    const long double f = w - n;  // exact: n <= w < 2n
    const long double g = (n % 10) + f;
    if (std::fabs(g - 5) <= margin) return nullptr;
    const uint64_t q = n / 10 + (g > 5);
    // 10q * 10^(x - 16) reads back to v where it is closer to t than half
    // the gap to v's neighbour on its side: t / (2 * mantissa), half that
    // below a power of two (except at the smallest normal exponent). Where
    // w is too close to the edge to tell, the text is parsed.
    const int64_t mantissa = static_cast<int64_t>(bits & ((uint64_t(1) << 52) - 1)) |
                             int64_t(1) << 52;
    const long double distance = std::fabs(10.0L * q - w);  // exact: multiples of 2^-10 below 16
    const bool narrow = mantissa == int64_t(1) << 52 && biased > 1 && 10.0L * q - w < margin;
    const long double half_gap = w / (narrow ? 4 * mantissa : 2 * mantissa);
    const long double slack = 0x1p-40L;  // covers the roundings of these few steps
    if (distance + margin < half_gap - slack) return lay_out_g(out, q, 16, x, v < 0);
    if (distance - margin <= half_gap + slack) {
      char *end = lay_out_g(out, q, 16, x, v < 0);
      double back;
      if (fast_float::from_chars(out, end, back).ptr == end && back == v) return end;
    }
    if (std::fabs(f - 0.5L) <= margin) return nullptr;
    return lay_out_g(out, n + (f > 0.5L), 17, x, v < 0);
  }
}

}  // namespace mmio_detail

#endif
