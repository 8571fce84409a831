/*
 * Checks the pieces the methods are built from, without a full run: constructor values, saved
 * points and steps, the slope along d, the optimality figure, and Powell's function at two points.
 * Tests write the public fields directly and then call one piece. Doubles are compared exactly,
 * because results are expected to agree to the last bit.
 */
#include <climits>
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "powell.h"

namespace {

TEST(Optimiser, ConstructorSetsDefaultsAndCounters) {
  Powell p;

  EXPECT_EQ(p.n, 4);
  EXPECT_EQ(p.lineSearchKind, 3);
  EXPECT_EQ(p.fLowerBound, 0.0);
  EXPECT_EQ(p.fOptimal, 0.0);
  EXPECT_EQ(p.cnls + p.cnf + p.cng, 0);
  EXPECT_EQ(p.eps, 1e-8);
  EXPECT_EQ(p.goldenUpper, 0.61803398875);
  EXPECT_EQ(p.goldenLower, 0.38196601125);
  EXPECT_EQ(p.rho, 0.01);
  EXPECT_EQ(p.sigma, 0.2);
  EXPECT_EQ(p.tau1, 9.0);
  EXPECT_EQ(p.tau2, 0.1);
  EXPECT_EQ(p.tau3, 0.5);
  EXPECT_EQ(p.contractLow, 0.05);
  EXPECT_EQ(p.contractHigh, 0.05);
  EXPECT_EQ(p.extrapMin, 1.05);
  EXPECT_EQ(p.extrapMax, 10.0);
  EXPECT_EQ(p.sectionLow, 0.0025);
  EXPECT_EQ(p.sectionHigh, 0.5);
}

struct NoProblem : optim::UnconstrainedOptim {
  explicit NoProblem(int n) : UnconstrainedOptim(n, 0, 0, 3) {}
  void evalF() override {}
  void evalGrad() override {}
};

TEST(Optimiser, RejectsFewerThanOneVariable) {
  EXPECT_THROW(NoProblem{0}, std::invalid_argument);
  EXPECT_THROW(NoProblem{-3}, std::invalid_argument);
  EXPECT_NO_THROW(NoProblem{1});
}

TEST(Optimiser, StepToZeroRestoresTheStartAndClearsGradValid) {
  Powell p;
  // 0.1 and 1/3 have no exact binary form, so undoing the step by subtraction could miss them by a
  // rounding error.
  const double start[] = {3.0, -1.0, 0.1, 1.0 / 3};
  for (int i = 0; i < 4; ++i) {
    p.x[i] = start[i];
    p.g[i] = i + 1.0;
    p.d[i] = 0.7 - i;
  }
  p.savePoint();
  p.stepTo(2.5);
  p.gradValid = 1;

  p.stepTo(0);

  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.x[i], start[i]);
  EXPECT_EQ(p.gradValid, 0);
  EXPECT_EQ(p.x0[3], start[3]);
  EXPECT_EQ(p.g0[2], 3.0);
}

TEST(Optimiser, DirectionalDerivativeSumsFromTheLastComponent) {
  Powell p;
  // The sum is 1 from the last component down and 0 from the first up.
  const double g[] = {1.0, -1e16, 1.0, 1e16};
  for (int i = 0; i < 4; ++i) {
    p.g[i] = g[i];
    p.d[i] = 1.0;
  }

  // Doubles near 1e16 are 2 apart, so a 1 added there is lost; it survives only when added after
  // the large terms cancel.
  EXPECT_EQ(p.dirDeriv(), ((0.0 + 1e16) + 1.0) + -1e16 + 1.0);
  EXPECT_NE(p.dirDeriv(), ((0.0 + 1.0) + -1e16) + 1.0 + 1e16);
}

TEST(Optimiser, OptimalityCountsPairsOfDecades) {
  // Each figure above 0 spans two decades, the first starting at 1e-7. 1e300 is 308 decades above
  // 1e-8: (308 + 1) / 2 rounds down to 154.
  struct {
    double error;
    int figure;
  } cases[] = {
      {0.0, 0},     {0.99e-8, 0}, {1e-8, 0},   {0.99e-7, 0}, {1.01e-7, 1},
      {0.99e-5, 1}, {1.01e-5, 2}, {1.01e-3, 3}, {1.0, 4},     {1e300, 154},
  };
  Powell p;
  for (const auto& c : cases) {
    for (double sign : {1.0, -1.0}) {
      p.f = p.fOptimal + sign * c.error;
      EXPECT_EQ(p.optimality(), c.figure) << "error " << sign * c.error;
    }
  }
}

TEST(Optimiser, OptimalityOfANonFiniteValueIsTheWorstFigure) {
  Powell p;
  for (double f : {NAN, INFINITY, -INFINITY}) {
    p.f = f;
    EXPECT_EQ(p.optimality(), INT_MAX);
  }
}

TEST(Powell, ValueAndGradientAtTheStartAndTheMinimum) {
  Powell p;
  const double start[] = {3.0, -1.0, 0.0, 1.0};
  for (int i = 0; i < 4; ++i) p.x[i] = start[i];

  p.evalF();
  p.evalGrad();

  // 49 + 5 + 1 + 160, from the terms (3 - 10)^2, 5 (0 - 1)^2, (-1)^4 and 10 (3 - 1)^4.
  EXPECT_EQ(p.f, 215.0);
  EXPECT_EQ(p.g[0], 306.0);
  EXPECT_EQ(p.g[1], -144.0);
  EXPECT_EQ(p.g[2], -2.0);
  EXPECT_EQ(p.g[3], -310.0);
  EXPECT_EQ(p.cnf + p.cng, 0);

  for (int i = 0; i < 4; ++i) p.x[i] = 0.0;
  p.evalF();
  p.evalGrad();

  EXPECT_EQ(p.f, 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.g[i], 0.0);
}

}  // namespace
