// The library against the plain reference implementation of the same rules
// (reference_optimiser.h): whole method runs over a grid of problems, starts,
// methods and line searches, and single line searches, among them searches
// along uphill directions. Results must agree to the last bit: every
// coordinate, f, the counters and the returned figure.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "method_table.h"
#include "optim/unconstrained_optim.h"
#include "reference_optimiser.h"

namespace {

using optim::UnconstrainedOptim;

// A problem given by two functions, for the library.
class Functions : public UnconstrainedOptim {
public:
  Functions(int n, double lowerBound, reference::Value value, reference::Gradient gradient)
      : UnconstrainedOptim(n, lowerBound, 0.0, 3), value_(std::move(value)),
        gradient_(std::move(gradient)) {}
  void evalF() override { f = value_(x); }
  void evalGrad() override { gradient_(x, g); }

private:
  reference::Value value_;
  reference::Gradient gradient_;
};

// Chained Rosenbrock function of n variables, least (0) at (1, ..., 1).
double rosenbrock(int n, const double* x) {
  double sum = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i];
    const double b = 1 - x[i];
    sum += 100 * a * a + b * b;
  }
  return sum;
}
void rosenbrockGradient(int n, const double* x, double* g) {
  for (int i = 0; i < n; ++i) g[i] = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double a = x[i + 1] - x[i] * x[i];
    g[i] += -400 * x[i] * a - 2 * (1 - x[i]);
    g[i + 1] += 200 * a;
  }
}

// Extended Rosenbrock function: n/2 independent pairs (x[2k], x[2k+1]).
double rosenbrockPairs(int n, const double* x) {
  double sum = 0;
  for (int i = 0; i + 1 < n; i += 2) {
    const double a = x[i + 1] - x[i] * x[i];
    const double b = 1 - x[i];
    sum += 100 * a * a + b * b;
  }
  return sum;
}
void rosenbrockPairsGradient(int n, const double* x, double* g) {
  for (int i = 0; i + 1 < n; i += 2) {
    const double a = x[i + 1] - x[i] * x[i];
    g[i] = -400 * x[i] * a - 2 * (1 - x[i]);
    g[i + 1] = 200 * a;
  }
}

// Powell's singular function of four variables, least (0) at the origin.
double powell(const double* x) {
  const double t1 = 10 * x[1] + x[0], t2 = x[2] - x[3];
  const double u = x[1] - 2 * x[2], v = x[0] - x[3];
  return t1 * t1 + 5 * t2 * t2 + u * u * u * u + 10 * v * v * v * v;
}
void powellGradient(const double* x, double* g) {
  const double a = 10 * x[1] + x[0], b = x[2] - x[3];
  const double v = x[0] - x[3], w = x[1] - 2 * x[2];
  const double c = v * v * v, e = w * w * w;
  g[0] = 2 * a + 40 * c;
  g[1] = 20 * a + 4 * e;
  g[2] = 10 * b - 8 * e;
  g[3] = -10 * b - 40 * c;
}

struct Problem {
  std::string name;
  int n;
  double lowerBound;
  std::vector<double> start;
  reference::Value value;
  reference::Gradient gradient;
};

Problem rosenbrockFrom(const std::string& name, std::vector<double> start, double lowerBound) {
  const int n = static_cast<int>(start.size());
  return {name, n, lowerBound, std::move(start),
          [n](const double* x) { return rosenbrock(n, x); },
          [n](const double* x, double* g) { rosenbrockGradient(n, x, g); }};
}

Problem rosenbrockPairsFrom(const std::string& name, std::vector<double> start) {
  const int n = static_cast<int>(start.size());
  return {name, n, 0.0, std::move(start),
          [n](const double* x) { return rosenbrockPairs(n, x); },
          [n](const double* x, double* g) { rosenbrockPairsGradient(n, x, g); }};
}

std::vector<Problem> problems() {
  return {
      rosenbrockFrom("Rosenbrock2", {-1.2, 1}, 0.0),
      rosenbrockFrom("Rosenbrock2Far", {2.5, -1.5}, 0.0),
      rosenbrockFrom("Rosenbrock2Steep", {-1.9, 2}, 0.0),
      rosenbrockFrom("Rosenbrock6", {-1.2, 1, -1.2, 1, -1.2, 1}, 0.0),
      rosenbrockFrom("Rosenbrock6Mixed", {0.5, -0.3, 1.7, 0.9, -1.1, 2.0}, 0.0),
      rosenbrockPairsFrom("RosenbrockPairs6", {-1.2, 1, -1.2, 1, -1.2, 1}),
      rosenbrockPairsFrom("RosenbrockPairs6Mixed", {-1.2, 1, 0.5, -0.3, 2.0, 1.5}),
      // A bound far below the least value: mu is large, searches extrapolate.
      rosenbrockFrom("Rosenbrock2LowBound", {-1.2, 1}, -100.0),
      {"Powell", 4, 0.0, {3, -1, 0, 1}, powell, powellGradient},
      {"PowellOtherStart", 4, 0.0, {-1, 2, 0.5, -0.5}, powell, powellGradient},
  };
}

// Reference methods in the order of kMethods.
int runReference(reference::Optimiser& r, const std::string& method, int kind) {
  if (method == "DFP") return r.DFP(kind);
  if (method == "BFGS") return r.BFGS(kind);
  if (method == "FR") return r.FR(kind, 0);
  if (method == "FRRestart") return r.FR(kind, 1);
  if (method == "PR") return r.PR(kind, 0);
  return r.PR(kind, 1);
}

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Two doubles compared bit for bit, printed in full when they differ.
#define EXPECT_SAME_BITS(got, expected, where)                                         \
  EXPECT_EQ(bitsOf(got), bitsOf(expected)) << (where) << ": " #got " = " << std::hexfloat \
                                           << (got) << ", reference " << (expected)

TEST(AgainstReference, EveryMethodAndLineSearchOnTheProblemGrid) {
  int compared = 0, unended = 0, uphill = 0;
  for (const Problem& problem : problems()) {
    for (const Method& method : kMethods) {
      for (int kind = 0; kind <= 3; ++kind) {
        const std::string where = problem.name + " " + method.name + " kind " + std::to_string(kind);
        reference::Optimiser r(problem.n, problem.lowerBound, 0.0, problem.value, problem.gradient);
        r.x = problem.start;
        Functions p(problem.n, problem.lowerBound, problem.value, problem.gradient);
        for (int i = 0; i < problem.n; ++i) p.x[i] = problem.start[i];
        int expected = 0;
        try {
          expected = runReference(r, method.name, kind);
        } catch (reference::OutOfBudget&) {
          // The rules alone would go on (far) beyond the default limits;
          // the library's run must end by one of them.
          method.run(p, kind);
          EXPECT_TRUE(p.stopReason == optim::StopReason::IterationLimit ||
                      p.stopReason == optim::StopReason::EvaluationLimit)
              << where << ": " << optim::stopReasonText(p.stopReason);
          ++unended;
          continue;
        }
        // The reference ended within its budget, below the default limits:
        // they must not cut the run (FR on the six-variable function makes
        // about 19000 line searches).
        ASSERT_LE(r.budget, p.maxEvaluations);
        ASSERT_LE(r.budget, p.maxIterations);
        const int figure = method.run(p, kind);

        EXPECT_EQ(p.cnls, r.cnls) << where;
        EXPECT_EQ(p.cnf, r.cnf) << where;
        EXPECT_EQ(p.cng, r.cng) << where;
        EXPECT_EQ(figure, expected) << where;
        EXPECT_SAME_BITS(p.f, r.f, where);
        for (int i = 0; i < problem.n; ++i) EXPECT_SAME_BITS(p.x[i], r.x[i], where);
        for (int i = 0; i < problem.n; ++i) EXPECT_SAME_BITS(p.g[i], r.g[i], where);
        ++compared;
        uphill += r.uphillSearches;
      }
    }
  }
  EXPECT_EQ(compared + unended, static_cast<int>(problems().size()) * 6 * 4);
  EXPECT_LE(unended, 1);
  // The restart variants hand some searches a direction uphill.
  std::printf("%d runs compared, %d of their line searches went along an uphill direction\n",
              compared, uphill);
  EXPECT_GT(uphill, 0);
}

// One line search from a given point along a given direction.
struct SingleSearch {
  const char* name;
  int n;
  double lowerBound;
  std::vector<double> start, direction;
  double fPrev;
  reference::Value value;
  reference::Gradient gradient;
};

double shiftedBowl(const double* x) { return (x[0] + 2) * (x[0] + 2) + 1; }
void shiftedBowlGradient(const double* x, double* g) { g[0] = 2 * (x[0] + 2); }
double quartic(const double* x) {
  const double u = x[0] - 5;
  return u * u * u * u + 1;
}
void quarticGradient(const double* x, double* g) {
  const double u = x[0] - 5;
  g[0] = 4 * u * u * u;
}
double rosenbrock2(const double* x) { return rosenbrock(2, x); }
void rosenbrock2Gradient(const double* x, double* g) { rosenbrockGradient(2, x, g); }

const SingleSearch kSingleSearches[] = {
    // d = +1 points uphill on a bowl whose least value lies behind x0: the
    // specified steps are negative. First step -2*(fPrev - f0)/s0.
    {"UphillBowlFirstSearch", 1, 0.0, {0}, {1}, 1e30, shiftedBowl, shiftedBowlGradient},
    {"UphillBowlAfterADecreaseOfOne", 1, 0.0, {0}, {1}, 6.0, shiftedBowl, shiftedBowlGradient},
    {"UphillBowlSmallDecrease", 1, 0.0, {0}, {1}, 5.01, shiftedBowl, shiftedBowlGradient},
    {"UphillBowlLowBound", 1, -50.0, {0}, {1}, 7.0, shiftedBowl, shiftedBowlGradient},
    {"UphillQuartic", 1, 0.0, {7}, {0.5}, 20.0, quartic, quarticGradient},
    // Rosenbrock from (-1.2, 1), where g = (-215.6, -88): along about +g
    // (slope 2.5) and along a direction with a slope of 3.08.
    {"UphillRosenbrockAlongGradient", 2, 0.0, {-1.2, 1}, {-0.01, -0.004}, 30.0, rosenbrock2,
     rosenbrock2Gradient},
    {"UphillRosenbrockShallow", 2, 0.0, {-1.2, 1}, {-0.3, 0.7}, 25.0, rosenbrock2,
     rosenbrock2Gradient},
    // Downhill searches beside them.
    {"DownhillQuartic", 1, 0.0, {0}, {1}, 1e30, quartic, quarticGradient},
    {"DownhillRosenbrock", 2, 0.0, {-1.2, 1}, {0.01, 0.004}, 1e30, rosenbrock2,
     rosenbrock2Gradient},
};

TEST(AgainstReference, SingleLineSearchesUphillAndDownhill) {
  for (const SingleSearch& c : kSingleSearches) {
    for (int kind = 0; kind <= 3; ++kind) {
      const std::string where = std::string(c.name) + " kind " + std::to_string(kind);
      reference::Optimiser r(c.n, c.lowerBound, 0.0, c.value, c.gradient);
      Functions p(c.n, c.lowerBound, c.value, c.gradient);
      for (int i = 0; i < c.n; ++i) {
        r.x[i] = p.x[i] = c.start[i];
        r.d[i] = p.d[i] = c.direction[i];
      }
      r.f = c.value(r.x.data());
      p.f = c.value(p.x);
      c.gradient(r.x.data(), r.g.data());
      c.gradient(p.x, p.g);
      r.gradValid = p.gradValid = 1;
      r.savePoint();
      p.savePoint();
      double rAlpha = 0, rdd = r.dirDeriv(), rfPrev = c.fPrev;
      double alpha = 0, dd = p.dirDeriv(), fPrev = c.fPrev;
      ASSERT_EQ(bitsOf(dd), bitsOf(rdd)) << where;
      ASSERT_EQ(dd > 0, std::string(c.name).rfind("Uphill", 0) == 0) << where;

      try {
        switch (kind) {
          case 0: r.goldenSection(&rAlpha); break;
          case 1: r.bracketSectionSearch(&rAlpha, &rdd, &rfPrev); break;
          case 2: r.intervalUpdateSearch(&rAlpha, &rdd, &rfPrev); break;
          default: r.valueRefinedSearch(&rAlpha, &rdd, &rfPrev); break;
        }
      } catch (reference::OutOfBudget&) {
        ADD_FAILURE() << where << ": the reference search did not end";
        continue;
      }
      switch (kind) {
        case 0: p.goldenSection(&alpha); break;
        case 1: p.bracketSectionSearch(&alpha, &dd, &fPrev); break;
        case 2: p.intervalUpdateSearch(&alpha, &dd, &fPrev); break;
        default: p.valueRefinedSearch(&alpha, &dd, &fPrev); break;
      }

      EXPECT_EQ(p.cnf, r.cnf) << where;
      EXPECT_EQ(p.cng, r.cng) << where;
      EXPECT_EQ(p.gradValid, r.gradValid) << where;
      EXPECT_SAME_BITS(alpha, rAlpha, where);
      EXPECT_SAME_BITS(p.f, r.f, where);
      if (kind != 0) {
        EXPECT_SAME_BITS(dd, rdd, where);
        EXPECT_SAME_BITS(fPrev, rfPrev, where);
      }
      for (int i = 0; i < c.n; ++i) {
        EXPECT_SAME_BITS(p.x[i], r.x[i], where);
        EXPECT_SAME_BITS(p.d[i], c.direction[i], where);
      }
    }
  }
}

}  // namespace
