#include <gtest/gtest.h>

#include "sparsekern/sparsekern.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

// The chosen count holds until it is given back to the OpenMP runtime.
TEST(ThreadCount, SetThenGiveBackToTheRuntime) {
#ifdef _OPENMP
  const int runtime = omp_get_max_threads();
  sparsekern_set_num_threads(3);
  EXPECT_EQ(sparsekern_get_num_threads(), 3);
  sparsekern_set_num_threads(0);
  EXPECT_EQ(sparsekern_get_num_threads(), runtime);
  omp_set_num_threads(5);
  EXPECT_EQ(sparsekern_get_num_threads(), 5);
  sparsekern_set_num_threads(-2);
  EXPECT_EQ(sparsekern_get_num_threads(), 5);
  omp_set_num_threads(runtime);
#else
  sparsekern_set_num_threads(3);
  EXPECT_EQ(sparsekern_get_num_threads(), 1);
#endif
}

}  // namespace
