// Random dense blocks for the tests of large compressed matrices (the
// matrices themselves: generated_matrices.h).
#ifndef SPARSEKERN_TESTS_SUPPORT_RANDOM_LINES_H
#define SPARSEKERN_TESTS_SUPPORT_RANDOM_LINES_H

#include <cstddef>
#include <random>
#include <vector>

#include "support/generated_matrices.h"
#include "support/triangular.h"

namespace sktest {

// size values drawn uniformly from [-1, 1) by a generator seeded with seed.
inline std::vector<double> random_block(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  return random_vector(static_cast<int>(size), gen);
}

}  // namespace sktest

#endif  // SPARSEKERN_TESTS_SUPPORT_RANDOM_LINES_H
