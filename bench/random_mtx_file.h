// The generated coordinate file the reading benchmarks share: `entries`
// random positions of an order x order real general matrix and values of
// 17 significant digits over 25 binary orders of magnitude, from a fixed
// seed, so every run and every benchmark reads the same bytes.
#ifndef BENCH_RANDOM_MTX_FILE_H
#define BENCH_RANDOM_MTX_FILE_H

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

// Writes the file; its size in bytes, or -1 when it could not be written.
inline long long write_random_mtx(const std::string &name, int order, int entries) {
  FILE *f = std::fopen(name.c_str(), "w");
  if (!f) return -1;
  std::fprintf(f, "%%%%MatrixMarket matrix coordinate real general\n");
  std::fprintf(f, "%% random entries, values with 17 significant digits\n");
  std::fprintf(f, "%d %d %d\n", order, order, entries);
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<int> index(1, order), exponent(-12, 12);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int k = 0; k < entries; ++k) {
    int i = index(rng), j = index(rng);
    std::fprintf(f, "%d %d %.17g\n", i, j, std::ldexp(unit(rng), exponent(rng)));
  }
  long long n = std::ftell(f);
  return std::fclose(f) == 0 ? n : -1;
}

#endif
