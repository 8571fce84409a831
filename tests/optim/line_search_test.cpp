#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "line_problem.h"

namespace {

using Search = void (optim::UnconstrainedOptim::*)(double*, double*, double*);

double quadratic2(double a) { return (a - 2) * (a - 2) + 1; }
double quadratic2Slope(double a) { return 2 * (a - 2); }
double quadratic03(double a) { return (a - 0.3) * (a - 0.3) + 1; }
double quadratic03Slope(double a) { return 2 * (a - 0.3); }
double quadratic07(double a) { return (a - 0.7) * (a - 0.7) + 1; }
double quadratic07Slope(double a) { return 2 * (a - 0.7); }
double quartic5(double a) { return std::pow(a - 5, 4) + 1; }
double quartic5Slope(double a) { return 4 * std::pow(a - 5, 3); }

struct WorkedExample {
  const char* name;
  Search search;
  double (*value)(double);
  double (*slope)(double);
  std::vector<double> trials;  // every evalF point, in order
  std::vector<double> slopes;  // every evalGrad point, in order
  double finalStep;
};

const WorkedExample kExamples[] = {
    {"BracketExtrapolatesToMinimiser", &optim::UnconstrainedOptim::bracketSectionSearch,
     quadratic2, quadratic2Slope, {1, 2}, {1, 2}, 2},
    {"BracketSectionsAfterFailedFirstStep", &optim::UnconstrainedOptim::bracketSectionSearch,
     quadratic03, quadratic03Slope, {1, 0.3}, {0.3}, 0.3},
    {"BracketQuarticSectionsBetweenOneAndTen", &optim::UnconstrainedOptim::bracketSectionSearch,
     quartic5, quartic5Slope, {1, 10, 161.0 / 33}, {1, 161.0 / 33}, 161.0 / 33},
    {"IntervalExtrapolatesToMinimiser", &optim::UnconstrainedOptim::intervalUpdateSearch,
     quadratic2, quadratic2Slope, {1, 2}, {1, 2}, 2},
    {"IntervalQuarticContractsFromTen", &optim::UnconstrainedOptim::intervalUpdateSearch,
     quartic5, quartic5Slope, {1, 10, 161.0 / 33}, {1, 161.0 / 33}, 161.0 / 33},
    {"RefinedMovesBackTwice", &optim::UnconstrainedOptim::valueRefinedSearch, quadratic2,
     quadratic2Slope, {1, 0.95, 2, 1.95}, {1, 2}, 2},
    {"RefinedRefinesByValuesOnly", &optim::UnconstrainedOptim::valueRefinedSearch, quadratic07,
     quadratic07Slope, {1, 0.7, 0.7 - 0.05 * 0.7}, {0.7}, 0.7},
    {"RefinedRepeatsTheQuadraticStep", &optim::UnconstrainedOptim::valueRefinedSearch,
     quadratic03, quadratic03Slope, {1, 0.3, 0.3}, {0.3}, 0.3},
};

void expectPoints(const std::vector<double>& got, const std::vector<double>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12) << "point " << i;
}

class WorkedExamples : public testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, TrialStepsCountsAndReturnState) {
  const WorkedExample& e = GetParam();
  LineProblem p(e.value, e.slope);
  double dd = p.startAtZero();
  const double f0 = p.f;
  double alpha = -1, fPrev = 1e30;

  (p.*e.search)(&alpha, &dd, &fPrev);

  expectPoints(p.valuePoints, e.trials);
  expectPoints(p.slopePoints, e.slopes);
  EXPECT_EQ(p.cnf, static_cast<int>(e.trials.size()));
  EXPECT_EQ(p.cng, static_cast<int>(e.slopes.size()));
  EXPECT_NEAR(alpha, e.finalStep, 1e-12);
  EXPECT_EQ(p.x[0], alpha);
  EXPECT_EQ(p.f, e.value(alpha));
  EXPECT_EQ(p.gradValid, 1);  // every example ends through the curvature test
  EXPECT_EQ(dd, e.slope(alpha));
  EXPECT_EQ(fPrev, f0);
}

INSTANTIATE_TEST_SUITE_P(Searches, WorkedExamples, testing::ValuesIn(kExamples),
                         [](const testing::TestParamInfo<WorkedExample>& info) {
                           return std::string(info.param.name);
                         });

struct NamedSearch {
  const char* name;
  Search search;
};

const NamedSearch kSearches[] = {
    {"Bracket", &optim::UnconstrainedOptim::bracketSectionSearch},
    {"Interval", &optim::UnconstrainedOptim::intervalUpdateSearch},
    {"Refined", &optim::UnconstrainedOptim::valueRefinedSearch},
};

class EverySearch : public testing::TestWithParam<NamedSearch> {};

INSTANTIATE_TEST_SUITE_P(Kinds, EverySearch, testing::ValuesIn(kSearches),
                         [](const testing::TestParamInfo<NamedSearch>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(EverySearch, FlatStartEvaluatesNothing) {
  LineProblem p([](double a) { return 3 + 1e-11 * a; }, [](double) { return 1e-11; });
  double dd = p.startAtZero();
  double alpha = 42, fPrev = 1e30;

  (p.*GetParam().search)(&alpha, &dd, &fPrev);

  EXPECT_EQ(p.cnf + p.cng, 0);
  EXPECT_EQ(fPrev, 3.0);
  EXPECT_EQ(alpha, 42.0);
  EXPECT_EQ(dd, 1e-11);
  EXPECT_EQ(p.x[0], 0.0);
}

TEST_P(EverySearch, TrialAtLowerBoundEndsAtOnce) {
  LineProblem p([](double a) { return 1 - a; }, [](double) { return -1.0; });
  double dd = p.startAtZero();
  double alpha = 0, fPrev = 1e30;

  (p.*GetParam().search)(&alpha, &dd, &fPrev);

  EXPECT_EQ(p.cnf, 1);
  EXPECT_EQ(p.cng, 0);
  EXPECT_EQ(p.gradValid, 0);
  EXPECT_EQ(alpha, 1.0);
  EXPECT_EQ(p.f, 0.0);
  EXPECT_EQ(fPrev, 1.0);
  EXPECT_EQ(dd, -1.0);  // no slope evaluated: left as it came in
}

TEST(CurvatureTest, SlopeExactlyOnTheBoundaryIsAccepted) {
  // f = 10 - 5a + c a^2: s0 = -5, so the bound -sigma*s0 is 1. With c = 2 the
  // slope at the first trial (a = 1) is exactly -1; with c = 1.99 it is -1.02.
  const NamedSearch searches[] = {{"Bracket", &optim::UnconstrainedOptim::bracketSectionSearch},
                                  {"Interval", &optim::UnconstrainedOptim::intervalUpdateSearch}};
  for (const NamedSearch& search : searches) {
    for (double c : {2.0, 1.99}) {
      LineProblem p([c](double a) { return 10 - 5 * a + c * a * a; },
                    [c](double a) { return -5 + 2 * c * a; });
      double dd = p.startAtZero();
      double alpha = 0, fPrev = 1e30;

      (p.*search.search)(&alpha, &dd, &fPrev);

      if (c == 2.0) {
        EXPECT_EQ(p.cnf, 1) << search.name;
        EXPECT_EQ(alpha, 1.0) << search.name;
      } else {
        EXPECT_GT(p.cnf, 1) << search.name;
      }
    }
  }
}

TEST_P(EverySearch, FirstStepFollowsThePreviousDecrease) {
  // f0 = 5, s0 = -4. A previous decrease of 0.25 gives -2*0.25/s0 = 0.125; a
  // previous value below f0 gives the floor 10*eps: -20*eps/s0.
  struct {
    double fPrev, firstStep;
  } cases[] = {{5.25, -2 * 0.25 / -4.0}, {4.0, -2 * (10 * 1e-8) / -4.0}};
  for (const auto& c : cases) {
    LineProblem p(quadratic2, quadratic2Slope);
    double dd = p.startAtZero();
    double alpha = 0, fPrev = c.fPrev;

    (p.*GetParam().search)(&alpha, &dd, &fPrev);

    ASSERT_FALSE(p.valuePoints.empty());
    EXPECT_EQ(p.valuePoints[0], c.firstStep);
  }
}

TEST_P(EverySearch, NonFiniteTrialEndsTheSearchThere) {
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    LineProblem p([v](double a) { return a > 0.5 ? v : (a - 2) * (a - 2) + 1; },
                  quadratic2Slope);
    double dd = p.startAtZero();
    double alpha = 0, fPrev = 1e30;

    (p.*GetParam().search)(&alpha, &dd, &fPrev);

    EXPECT_EQ(p.cnf, 1);
    EXPECT_EQ(p.x[0], 1.0);
    EXPECT_FALSE(std::isfinite(p.f));
    EXPECT_EQ(fPrev, 5.0);
  }
}

TEST_P(EverySearch, NonFiniteSlopeAtStartEvaluatesNothing) {
  LineProblem p(quadratic2, [](double) { return std::numeric_limits<double>::quiet_NaN(); });
  double dd = p.startAtZero();
  double alpha = 0, fPrev = 1e30;

  (p.*GetParam().search)(&alpha, &dd, &fPrev);

  EXPECT_EQ(p.cnf + p.cng, 0);
  EXPECT_EQ(fPrev, 5.0);
}

TEST_P(EverySearch, ShrinkingOntoAJumpEndsWhereTheIntervalCannotShrink) {
  // f falls with a constant slope up to a jump to 2. With eps = 1e-300 no
  // predicted gain is small enough to stop: the search closes in on the jump
  // until rounding leaves its interval a single step wide, and must end there
  // instead of trying the same failed step again for ever.
  struct {
    double jump, slope;
  } cases[] = {{0.3, -1}, {0.5, -1}, {0.5025, -1}, {0.0025, -1}, {0.005, -0.1}, {0.005, -0.01}};
  for (const auto& c : cases) {
    LineProblem p([c](double a) { return a < c.jump ? 1 + c.slope * a : 2.0; },
                  [c](double) { return c.slope; });
    p.eps = 1e-300;
    p.fLowerBound = -1e9;
    double dd = p.startAtZero();
    double alpha = 0, fPrev = 1e30;

    (p.*GetParam().search)(&alpha, &dd, &fPrev);

    const std::string where = "jump " + std::to_string(c.jump) + " slope " + std::to_string(c.slope);
    EXPECT_LT(p.cnf, 1000) << where;
    EXPECT_NEAR(p.x[0], c.jump, 1e-9) << where;
    EXPECT_EQ(p.x[0], alpha) << where;
  }
}

TEST(LineSearches, TrialsFromBeyondTheFiniteRangeStayFinite) {
  // x0 = 1e308 lies beyond the range the searches step in (|x| up to about
  // DBL_MAX / 4) and d = 1e308 points further out: the unit first step, or
  // golden section's 1.05, would give x = inf. No trial may leave x0 then.
  using Run = std::function<void(LineProblem&, double*, double*, double*)>;
  const Run runs[] = {
      [](LineProblem& p, double* a, double*, double*) { p.goldenSection(a); },
      [](LineProblem& p, double* a, double* dd, double* fp) { p.bracketSectionSearch(a, dd, fp); },
      [](LineProblem& p, double* a, double* dd, double* fp) { p.intervalUpdateSearch(a, dd, fp); },
      [](LineProblem& p, double* a, double* dd, double* fp) { p.valueRefinedSearch(a, dd, fp); },
  };
  for (const Run& run : runs) {
    LineProblem p([](double x) { return -x; }, [](double) { return -1.0; });
    p.fLowerBound = -std::numeric_limits<double>::infinity();
    p.startAtZero();
    p.x[0] = 1e308;
    p.f = -1e308;
    p.d[0] = 1e308;
    p.savePoint();
    double dd = p.dirDeriv();
    double alpha = 0, fPrev = 1e30;

    run(p, &alpha, &dd, &fPrev);

    ASSERT_FALSE(p.valuePoints.empty());
    for (double x : p.valuePoints) EXPECT_EQ(x, 1e308);
    EXPECT_EQ(p.x[0], 1e308);
  }
}

TEST(GoldenSection, ConstantObjectiveTakesTwoTrials) {
  LineProblem p([](double) { return 7.0; }, [](double) { return 0.0; });
  p.startAtZero();
  double alpha = 0;

  p.goldenSection(&alpha);

  EXPECT_EQ(p.cnf, 2);
  EXPECT_EQ(p.cng, 0);
  EXPECT_EQ(alpha, 0 + (1.05 - 0) * 0.38196601125);
  EXPECT_EQ(p.x[0], 0 + (1.05 - 0) * 0.61803398875);
  EXPECT_EQ(p.gradValid, 0);
}

TEST(GoldenSection, ClosesInOnTheMinimiserWithinItsInterval) {
  struct {
    double minimiser, expected, tolerance;
  } cases[] = {{0.8, 0.8, 1e-3}, {3.0, 1.05, 1e-7}};
  for (const auto& c : cases) {
    const double m = c.minimiser;
    LineProblem p([m](double a) { return (a - m) * (a - m) + 1; }, [](double) { return 0.0; });
    p.startAtZero();
    double alpha = 0;

    p.goldenSection(&alpha);

    EXPECT_NEAR(alpha, c.expected, c.tolerance);
    EXPECT_EQ(p.cng, 0);
    for (double t : p.valuePoints) {
      EXPECT_GT(t, 0.0);
      EXPECT_LT(t, 1.05);
    }
    // x is the last trial, one of the two final interior points.
    EXPECT_EQ(p.x[0], p.valuePoints.back());
    EXPECT_NEAR(p.x[0], alpha, 1e-3);
  }
}

TEST(ValueRefinedSearch, StartBelowTheLowerBoundFitsAQuadraticAfterAFailedTrial) {
  // f = 2a^2 - a - 0.5 starts at -0.5, below fLowerBound = 0, with slope -1:
  // mu = 0.5/(0.01*-1) = -50, so hi = 2*mu + 1 = -99 lies below mu before any
  // trial has set it. The first step, 1, fails (f = 0.5, above the bound).
  LineProblem p([](double a) { return 2 * a * a - a - 0.5; },
                [](double a) { return 4 * a - 1; });
  double dd = p.startAtZero();
  double alpha = 0, fPrev = 1e30;

  p.valueRefinedSearch(&alpha, &dd, &fPrev);

  // The next step is the minimiser 0.25 of the quadratic through (0, -0.5,
  // slope -1) and (1, 0.5) -- not a fit through a far-end value that was
  // never computed. Its value -0.625 is below the bound and ends the search.
  expectPoints(p.valuePoints, {1, 0.25});
  EXPECT_EQ(alpha, 0.25);
  EXPECT_EQ(p.f, -0.625);
}

TEST(LineSearches, UphillDirectionIsSearchedAsItComes) {
  // d = +1 goes uphill on f = (a + 2)^2 + 1: f0 = 5, f'(0) = 4, mu =
  // (0 - 5)/(0.01*4) = -125, and with a previous decrease of 1 the first step
  // is -2*1/4 = -0.5. The steps are negative and the curvature test can
  // never pass (its bound -sigma*f'(0) is negative), so each search ends by
  // another test. Worked by hand from the rules:
  //   kind 1: -0.5 improves with slope 3 > 0, the bracket is [-0.5, 0];
  //     sectioning tries -0.45, where the predicted gain (-0.5 + 0.45)*3 is
  //     below eps.
  //   kind 2: hi = 2*mu + 1 = -249 lies below mu, so after -0.5 the search
  //     sections towards it and reaches the minimiser -2 (slope 0, which
  //     points "back"); the contraction gives -1.925, no improvement, gain 0.
  //   kind 3: the refinement window W(0, -249) gives -12.45 (fails), the
  //     three-point fit -2, then W(0, -2) gives -1.9 (worse, back to -2);
  //     with the slope ~0 at -2 the extrapolating window collapses onto mu:
  //     the search ends at -125, above where it started.
  struct {
    const char* name;
    Search search;
    std::vector<double> trials;
    int gradients;
  } cases[] = {
      {"Bracket", &optim::UnconstrainedOptim::bracketSectionSearch, {-0.5, -0.45}, 1},
      {"Interval", &optim::UnconstrainedOptim::intervalUpdateSearch, {-0.5, -2, -1.925}, 2},
      {"Refined", &optim::UnconstrainedOptim::valueRefinedSearch,
       {-0.5, -12.45, -2, -1.9, -125}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineProblem p([](double a) { return (a + 2) * (a + 2) + 1; },
                  [](double a) { return 2 * (a + 2); });
    double dd = p.startAtZero();
    double alpha = 0, fPrev = 6.0;

    (p.*c.search)(&alpha, &dd, &fPrev);

    expectPoints(p.valuePoints, c.trials);
    EXPECT_EQ(p.cng, c.gradients);
    EXPECT_EQ(alpha, p.valuePoints.back());
    EXPECT_EQ(p.x[0], alpha);
    EXPECT_EQ(p.f, (alpha + 2) * (alpha + 2) + 1);
    EXPECT_EQ(p.gradValid, 0);
    EXPECT_EQ(dd, 2 * (p.slopePoints.back() + 2));  // the last slope along d
    EXPECT_EQ(p.d[0], 1.0);
    EXPECT_EQ(fPrev, 5.0);
  }
}

}  // namespace
