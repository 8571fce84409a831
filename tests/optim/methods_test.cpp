#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "method_table.h"
#include "powell.h"

namespace {

using optim::UnconstrainedOptim;

void setPoint(UnconstrainedOptim& o, std::initializer_list<double> values) {
  int i = 0;
  for (double v : values) o.x[i++] = v;
}

class EveryMethod : public testing::TestWithParam<Method> {};

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, testing::ValuesIn(kMethods), methodName);

TEST_P(EveryMethod, ZeroGradientAtTheStartEndsAfterOneIteration) {
  for (int kind = 1; kind <= 3; ++kind) {
    Powell p;
    setPoint(p, {0, 0, 0, 0});

    const int figure = GetParam().run(p, kind);

    EXPECT_EQ(figure, 0);
    EXPECT_EQ(p.cnls, 1);
    EXPECT_EQ(p.cnf, 1);
    EXPECT_EQ(p.cng, 1);
    EXPECT_EQ(p.gradValid, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.x[i], 0.0);
  }
}

TEST_P(EveryMethod, KindOutsideTheRangeIsRejectedBeforeAnyEvaluation) {
  for (int kind : {4, -1, 1000}) {
    Powell p;
    setPoint(p, {3, -1, 0, 1});

    EXPECT_THROW(GetParam().run(p, kind), std::invalid_argument);

    EXPECT_EQ(p.cnls + p.cnf + p.cng, 0);
    EXPECT_EQ(p.x[0], 3.0);
    EXPECT_EQ(p.stopReason, optim::StopReason::None);
  }
}

TEST_P(EveryMethod, ReachesPowellsMinimumWithEveryLineSearch) {
  for (int kind = 0; kind <= 3; ++kind) {
    Powell p;
    setPoint(p, {3, -1, 0, 1});

    const int figure = GetParam().run(p, kind);

    EXPECT_LT(p.f, 1e-3) << "kind " << kind;
    EXPECT_EQ(figure, p.optimality());
    EXPECT_EQ(p.gradValid, 1);
    // g belongs to the final x.
    double g[4];
    std::memcpy(g, p.g, sizeof g);
    p.evalGrad();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.g[i], g[i]);
  }
}

TEST_P(EveryMethod, RunsAreIndependentOfThePreviousRun) {
  Powell p;
  setPoint(p, {3, -1, 0, 1});
  GetParam().run(p, 3);
  const double f = p.f;
  const int counts[] = {p.cnls, p.cnf, p.cng};

  setPoint(p, {3, -1, 0, 1});
  GetParam().run(p, 3);

  EXPECT_EQ(p.f, f);
  EXPECT_EQ(p.cnls, counts[0]);
  EXPECT_EQ(p.cnf, counts[1]);
  EXPECT_EQ(p.cng, counts[2]);
}

// f = scale*(1 - x)^2 with a slope of -(1 - x) (deliberately not the
// derivative, so that the value can be tiny while g.g is not): from x = 0 the
// first trial of every search, the unit step, lands on f = 0 = fLowerBound.
class ScaledDrop : public UnconstrainedOptim {
public:
  explicit ScaledDrop(double scale) : UnconstrainedOptim(1, 0.0, 0.0, 3), scale_(scale) {}
  void evalF() override { f = scale_ * (1 - x[0]) * (1 - x[0]); }
  void evalGrad() override { g[0] = -(1 - x[0]); }

private:
  double scale_;
};

TEST_P(EveryMethod, DecreaseOfExactlyEpsContinuesAndLessStops) {
  for (int kind = 1; kind <= 3; ++kind) {
    ScaledDrop exact(1e-8);  // 1e-8 - 0 equals eps
    ScaledDrop less(0.99e-8);
    exact.x[0] = less.x[0] = 0.0;

    GetParam().run(exact, kind);
    GetParam().run(less, kind);

    EXPECT_EQ(exact.cnls, 2) << "kind " << kind;
    EXPECT_EQ(less.cnls, 1) << "kind " << kind;
    EXPECT_EQ(less.x[0], 1.0);
    EXPECT_EQ(less.f, 0.0);
  }
}

// f = 0.5*k*(x - 1)^2 with k = 5e-5: after the first search s ~ 1 and
// y ~ 5e-5, so sy ~ 5e-5 passes the guard while yHy ~ 2.5e-9 is below eps.
class ShallowBowl : public UnconstrainedOptim {
public:
  ShallowBowl() : UnconstrainedOptim(1, 0.0, 0.0, 3) {}
  void evalF() override { f = 0.5 * kCurvature * (x[0] - 1) * (x[0] - 1); }
  void evalGrad() override { g[0] = kCurvature * (x[0] - 1); }
  static constexpr double kCurvature = 5e-5;
};

TEST(QuasiNewton, DfpStopsOnASmallYHyWhereBfgsGoesOn) {
  ShallowBowl dfp, bfgs;
  dfp.x[0] = bfgs.x[0] = 0.0;

  dfp.DFP(3);
  bfgs.BFGS(3);

  // H was the identity in the first iteration, so yHy = y*y.
  const double s = dfp.x[0] - dfp.x0[0];
  const double y = dfp.g[0] - dfp.g0[0];
  EXPECT_GE(std::fabs(s * y), dfp.eps);
  EXPECT_LT(y * y, dfp.eps);
  EXPECT_EQ(dfp.cnls, 1);
  EXPECT_GT(bfgs.cnls, 1);
  EXPECT_LT(bfgs.f, dfp.f);
}

TEST(ConjugateGradient, SmallGradientEndsTheRunAsConverged) {
  // g.g = 2.5e-9 < eps at the start, yet the one search gains far more than
  // eps: the gradient test, not the decrease test, ends the run.
  for (bool polakRibiere : {false, true}) {
    ShallowBowl p;
    p.x[0] = 0.0;

    polakRibiere ? p.PR(1, 0) : p.FR(1, 0);

    EXPECT_EQ(p.cnls, 1);
    EXPECT_LT(p.f, 0.5 * ShallowBowl::kCurvature - p.eps);
    EXPECT_EQ(p.stopReason, optim::StopReason::Converged);
  }
}

TEST(QuasiNewton, GuardReportsNoCurvature) {
  ShallowBowl p;
  p.x[0] = 0.0;

  p.DFP(3);

  EXPECT_EQ(p.stopReason, optim::StopReason::NoCurvature);
}

// Records, at the first evaluation of every line search, whether the search
// direction was the steepest descent -g0.
class DirectionLog : public Powell {
public:
  void evalF() override {
    // During the i-th search (from 0) cnls is still i; cnf = 0 is the start.
    if (cnf > 0 && static_cast<size_t>(cnls) == steepest.size()) {
      bool isSteepest = true;
      for (int i = 0; i < n; ++i) isSteepest = isSteepest && d[i] == -g0[i];
      steepest.push_back(isSteepest);
    }
    Powell::evalF();
  }
  std::vector<bool> steepest;
};

TEST(ConjugateGradient, RestartVariantUsesSteepestDescentEveryFourIterations) {
  for (bool polakRibiere : {false, true}) {
    DirectionLog p;
    setPoint(p, {3, -1, 0, 1});

    polakRibiere ? p.PR(3, 1) : p.FR(3, 1);

    ASSERT_GE(p.steepest.size(), 9u);
    for (size_t i = 0; i < p.steepest.size(); ++i) {
      EXPECT_EQ(p.steepest[i], i % 4 == 0) << "iteration " << i + 1;
    }
  }
}

// A bowl whose value or gradient turns bad (NaN or infinite) from the k-th
// evaluation of that function on. Throws after a large number of evaluations
// so that a run that would never end fails instead of hanging.
class TurnsBad : public UnconstrainedOptim {
public:
  TurnsBad(bool badValue, double bad, int from)
      : UnconstrainedOptim(2, 0.0, 0.0, 3), badValue_(badValue), bad_(bad), from_(from) {}
  void evalF() override {
    budget();
    ++values_;
    f = (x[0] - 1) * (x[0] - 1) + 3 * (x[1] + 2) * (x[1] + 2) + 0.5;
    if (badValue_ && values_ >= from_) f = bad_;
  }
  void evalGrad() override {
    budget();
    ++slopes_;
    g[0] = 2 * (x[0] - 1);
    g[1] = 6 * (x[1] + 2);
    if (!badValue_ && slopes_ >= from_) g[1] = bad_;
  }
  bool turnedBad() const { return (badValue_ ? values_ : slopes_) >= from_; }

private:
  void budget() {
    if (++calls_ > 1000000) throw std::runtime_error("the run does not end");
  }
  bool badValue_;
  double bad_;
  int from_;
  int values_ = 0, slopes_ = 0, calls_ = 0;
};

TEST_P(EveryMethod, NonFiniteValueOrGradientEndsTheRunVisibly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (bool badValue : {true, false}) {
    for (double bad : {nan, inf, -inf}) {
      for (int from : {1, 2, 4}) {
        for (int kind = 0; kind <= 3; ++kind) {
          TurnsBad p(badValue, bad, from);
          p.x[0] = p.x[1] = 0.0;

          const int figure = GetParam().run(p, kind);

          const std::string where = std::string(badValue ? "value " : "gradient ") +
                                    std::to_string(bad) + " from " + std::to_string(from) +
                                    " kind " + std::to_string(kind);
          if (!p.turnedBad()) continue;  // ended before the bad evaluation
          const bool visible = !std::isfinite(p.f) || !std::isfinite(p.g[0]) ||
                               !std::isfinite(p.g[1]);
          EXPECT_TRUE(visible) << where;
          if (!std::isfinite(p.f)) {
            EXPECT_EQ(figure, INT_MAX) << where;
          }
        }
      }
    }
  }
}

}  // namespace
