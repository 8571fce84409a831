#include <cmath>

#include <gtest/gtest.h>

#include "optim/trial_step.h"

using optim::minimiseOnWindow;
using optim::TrialPoly;

namespace {

struct WindowCase {
  const char* name;
  double c3, c2, c1, e1, e2;
  double expected;
};

// v(a) = ((c3 a + c2) a + c1) a; r is the local minimiser of a cubic.
const WindowCase kWindowCases[] = {
    {"EqualEndsGiveThatEnd", 1.0, -3.0, 0.5, 0.7, 0.7, 0.7},
    {"EqualEndsQuadratic", 0.0, 1.0, -4.0, 0.7, 0.7, 0.7},
    {"ConvexQuadraticInside", 0.0, 3.0, -1.0, 0.0, 1.0, (1.0 * 0.5) / 3.0},
    {"ConvexQuadraticBelowWindow", 0.0, 1.0, -1.0, 2.0, 5.0, 2.0},
    {"ConvexQuadraticAboveWindow", 0.0, 1.0, -20.0, 2.0, 5.0, 5.0},
    // Stationary point 1 at the midpoint of [0, 2]: the smaller end wins.
    {"ConcaveQuadraticTieGoesToLowerEnd", 0.0, -1.0, 2.0, 0.0, 2.0, 0.0},
    {"ConcaveQuadraticFartherEndUpper", 0.0, -1.0, 2.0, 0.0, 3.0, 3.0},
    {"ConcaveQuadraticFartherEndLower", 0.0, -1.0, 2.0, -1.0, 2.0, -1.0},
    // |c3| = 5e-9 is below the fixed threshold: the convex quadratic rules.
    {"TinyCubicIsQuadratic", 5e-9, 1.0, -2.0, 0.0, 10.0, (2.0 * 0.5) / 1.0},
    {"TinyCubicIsQuadraticReversedEnds", 5e-9, 1.0, -2.0, 10.0, 0.0, 1.0},
    {"LinearDescendingGivesUpper", 0.0, 5e-9, -1.0, 1.0, 3.0, 3.0},
    {"LinearAscendingGivesLower", 0.0, 0.0, 1.0, 1.0, 3.0, 1.0},
    {"LinearFlatGivesLower", 0.0, 0.0, 0.0, 1.0, 3.0, 1.0},
    // a^3 - 3a: r = 1 (disc = 9); v(1) = -2 beats v(0) = 0 and v(2) = 2.
    {"CubicLocalMinimiserInside", 1.0, 0.0, -3.0, 0.0, 2.0, 1.0},
    {"CubicLocalMinimiserInsideReversed", 1.0, 0.0, -3.0, 2.0, 0.0, 1.0},
    // r = 1 outside [2, 3]: v(2) = 2 < v(3) = 18.
    {"CubicMinimiserOutsideLowerEndWins", 1.0, 0.0, -3.0, 2.0, 3.0, 2.0},
    // r = 1 outside [-3, -2.5]: v(-2.5) = -8.125 > v(-3) = -18.
    {"CubicMinimiserOutsideLowerEndLower", 1.0, 0.0, -3.0, -3.0, -2.5, -3.0},
    // -a^3 + 3a: r = -1 outside [0, 2]; v(0) = 0, v(2) = -2: U.
    {"CubicNegativeLeadingUpperEnd", -1.0, 0.0, 3.0, 0.0, 2.0, 2.0},
    // a^3 - 3a on [-2, 1]: v(-2) = -2 = v(1) = -2 and r = 1 is not inside:
    // a tie between the ends goes to U.
    {"CubicTieBetweenEndsGoesToUpper", 1.0, 0.0, -3.0, -2.0, 1.0, 1.0},
    // a^3 - 3a on [-2, 1.5]: r = 1 inside with v(r) = -2 = v(-2): r wins.
    {"CubicTieBetweenMinimiserAndLowerGoesToMinimiser", 1.0, 0.0, -3.0, -2.0, 1.5, 1.0},
    // disc <= 0: monotone cubic, L when c3 > 0, U when c3 < 0.
    {"MonotoneRisingCubic", 1.0, 0.0, 3.0, -1.0, 4.0, -1.0},
    {"MonotoneFallingCubic", -1.0, 0.0, -3.0, -1.0, 4.0, 4.0},
    {"MonotoneCubicZeroDiscriminant", 1.0, -3.0, 3.0, -1.0, 4.0, -1.0},
};

class WindowMinimiser : public testing::TestWithParam<WindowCase> {};

TEST_P(WindowMinimiser, ChoosesTheStepOfTheRule) {
  const WindowCase& c = GetParam();

  const double got = minimiseOnWindow(c.c3, c.c2, c.c1, c.e1, c.e2);

  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowMinimiser, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WindowMinimiser, CubicStepUsesOneThirdAsARealNumber) {
  // a^3 - 6a^2 + 9a: local minimiser 3 (disc = 9), inside [2, 5].
  const double r = minimiseOnWindow(1.0, -6.0, 9.0, 2.0, 5.0);

  EXPECT_EQ(r, (std::sqrt(9.0) + 6.0) * (1.0 / 3.0) / 1.0);
  EXPECT_EQ(r, 3.0);
}

// Coefficients of t^3, t^2, t of a known polynomial and its slope.
struct Cubic {
  double c3, c2, c1, c0;
  double value(double t) const { return ((c3 * t + c2) * t + c1) * t + c0; }
  double slope(double t) const { return (3 * c3 * t + 2 * c2) * t + c1; }
};

void expectCoefficients(const TrialPoly& p, const Cubic& q) {
  EXPECT_NEAR(p.c3, q.c3, 1e-12);
  EXPECT_NEAR(p.c2, q.c2, 1e-12);
  EXPECT_NEAR(p.c1, q.c1, 1e-12);
}

TEST(Fits, ReproduceThePolynomialTheyInterpolate) {
  const Cubic cubic{0.7, -1.3, 2.1, 0.4};
  const Cubic quadratic{0.0, 2.5, -1.5, 0.4};
  const double a = 0.3, b = 1.7, c = -0.9;

  expectCoefficients(optim::fitQuadratic(a, quadratic.value(a), quadratic.slope(a), b,
                                         quadratic.value(b)),
                     quadratic);
  EXPECT_EQ(optim::fitQuadratic(a, 1.0, -1.0, b, 2.0).c3, 0.0);
  expectCoefficients(optim::fitCubicHermite(a, cubic.value(a), cubic.slope(a), b,
                                            cubic.value(b), cubic.slope(b)),
                     cubic);
  expectCoefficients(optim::fitCubicHermite(b, cubic.value(b), cubic.slope(b), a,
                                            cubic.value(a), cubic.slope(a)),
                     cubic);
  expectCoefficients(optim::fitCubicThreePoint(a, cubic.value(a), cubic.slope(a), b,
                                               cubic.value(b), c, cubic.value(c)),
                     cubic);
}

TEST(Fits, QuadraticStepFromTheSearchExamples) {
  // f = (a - 0.3)^2 + 1 from its value and slope at 0 and value at 1.
  const TrialPoly p = optim::fitQuadratic(0.0, 1.09, -0.6, 1.0, 1.49);

  EXPECT_NEAR(minimiseOnWindow(p, 0.05, 0.95), 0.3, 1e-15);
}

}  // namespace
