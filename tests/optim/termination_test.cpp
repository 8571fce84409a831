// Every run ends: pathological problems and parameter values, each run under a
// counting budget of evaluations; parameter checks; the run limits.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "optim/unconstrained_optim.h"
#include "method_table.h"
#include "powell.h"

namespace {

using optim::StopReason;
using optim::UnconstrainedOptim;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct BudgetExceeded {};

// A problem of one or two variables given by two functions. Every evaluation
// is counted; past the budget the run is cut off by an exception, so a run
// that would not end fails the test instead of hanging it.
class Counted : public UnconstrainedOptim {
public:
  using Value = std::function<double(const double*)>;
  using Gradient = std::function<void(const double*, double*)>;
  Counted(int n, double lowerBound, Value value, Gradient gradient, long budget)
      : UnconstrainedOptim(n, lowerBound, 0.0, 3), value_(std::move(value)),
        gradient_(std::move(gradient)), budget_(budget) {}
  void evalF() override {
    spend();
    f = value_(x);
  }
  void evalGrad() override {
    spend();
    gradient_(x, g);
  }

private:
  void spend() {
    if (++calls_ > budget_) throw BudgetExceeded{};
  }
  Value value_;
  Gradient gradient_;
  long budget_;
  long calls_ = 0;
};

double rosenbrock(const double* x) {
  const double a = x[1] - x[0] * x[0];
  const double b = 1 - x[0];
  return 100 * a * a + b * b;
}
void rosenbrockGradient(const double* x, double* g) {
  const double a = x[1] - x[0] * x[0];
  g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
  g[1] = 200 * a;
}
double linear(const double* x) { return x[0]; }
void unitSlope(const double*, double* g) { g[0] = 1; }

struct Pathology {
  const char* name;
  int n;
  double lowerBound;
  double eps;
  std::vector<double> start;
  Counted::Value value;
  Counted::Gradient gradient;
  // How a run must end: by line-search kind 0 and 1 to 3, for the
  // quasi-Newton and the conjugate-gradient methods. Several entries: any.
  std::vector<StopReason> quasiNewtonKind0, quasiNewton, conjugateKind0, conjugate;
  // Further ends allowed to the restart variants with kinds 1 to 3, whose
  // searches may go along an uphill direction.
  std::vector<StopReason> restartSearches = {};
};

using R = StopReason;
const R kSettled[] = {R::Converged, R::NoDecrease, R::NoCurvature};

std::vector<R> settled() { return {std::begin(kSettled), std::end(kSettled)}; }
// Where the least value is the bound itself, a run may end on it exactly.
std::vector<R> settledOrOnBound() {
  std::vector<R> reasons = settled();
  reasons.push_back(R::LowerBoundReached);
  return reasons;
}
// With eps far below the line searches' slope threshold, kinds 1 to 3 may
// stop on it before eps is met.
std::vector<R> settledOnBoundOrNoSlope() {
  std::vector<R> reasons = settledOrOnBound();
  reasons.push_back(R::NoSlope);
  return reasons;
}

// Each of these hung, or ended with x not finite, before the run limits, the
// finite step range and the stall tests existed.
const Pathology kPathologies[] = {
    // f = x has no minimum. Against the bound 0 a conjugate-gradient run went
    // on below it for ever; the gradient never changes, so DFP and BFGS find
    // no curvature after one search.
    {"LinearWithBoundZero", 1, 0.0, 1e-8, {1}, linear, unitSlope,
     {R::NoCurvature}, {R::NoCurvature}, {R::LowerBoundReached}, {R::LowerBoundReached}},
    // With a bound of -1e300, kind 1 extrapolated tenfold only up to 1e160,
    // then by a constant amount (a NaN fit picked the near end of the window).
    // Golden section cannot reach the bound: the evaluation limit ends it.
    {"LinearWithBoundMinus1e300", 1, -1e300, 1e-8, {1}, linear, unitSlope,
     {R::NoCurvature}, {R::NoCurvature}, {R::EvaluationLimit}, {R::LowerBoundReached}},
    // With no bound at all the searches run to the edge of the finite range.
    {"LinearWithoutBound", 1, -kInf, 1e-8, {1}, linear, unitSlope,
     {R::NoCurvature}, {R::Unbounded}, {R::EvaluationLimit}, {R::Unbounded}},
    // With eps this small a golden-section search cycled through the same two
    // points at the resolution of doubles, for ever.
    {"RosenbrockTinyEps", 2, 0.0, 1e-300, {-1.2, 1}, rosenbrock, rosenbrockGradient,
     settledOrOnBound(), settledOnBoundOrNoSlope(), settledOrOnBound(),
     settledOnBoundOrNoSlope()},
    {"RosenbrockSmallestEps", 2, 0.0, 5e-324, {-1.2, 1}, rosenbrock, rosenbrockGradient,
     settledOrOnBound(), settledOnBoundOrNoSlope(), settledOrOnBound(),
     settledOnBoundOrNoSlope()},
    // An infinite bound made mu infinite: kinds 2 and 3 took the unset far
    // end for a known one and computed NaN windows, x became NaN or infinite.
    // An uphill direction of a restart variant has mu far behind x0; its
    // search goes there and meets the edge of the finite range, where f
    // overflows (x stays finite).
    {"RosenbrockWithoutBound", 2, -kInf, 1e-8, {-1.2, 1}, rosenbrock, rosenbrockGradient,
     settled(), settled(), settled(), settled(), {R::NonFinite}},
    // With -1e300 such a search went on to x = -3e300, where f overflows.
    {"RosenbrockWithBoundMinus1e300", 2, -1e300, 1e-8, {-1.2, 1}, rosenbrock,
     rosenbrockGradient, settled(), settled(), settled(), settled(), {R::NonFinite}},
    // f = -x^2 overflows to -infinity at a finite x: the objective's own
    // infinity ends the run.
    {"FallsToMinusInfinity", 1, -kInf, 1e-8, {1},
     [](const double* x) { return -x[0] * x[0]; },
     [](const double* x, double* g) { g[0] = -2 * x[0]; },
     {R::NoDecrease, R::NoCurvature, R::NonFinite}, {R::NonFinite},
     {R::EvaluationLimit, R::NonFinite}, {R::NonFinite}},
    {"Flat", 2, 0.0, 1e-8, {0.5, -3}, [](const double*) { return 3.0; },
     [](const double*, double* g) { g[0] = g[1] = 0; },
     {R::Converged}, {R::Converged}, {R::Converged}, {R::Converged}},
    // A staircase with the slope of its trend, x^2 rounded down to eighths:
    // most trials land on a plateau that shows none of the decrease the slope
    // promises, and sectioning shrinks onto the edge of a step.
    {"StaircaseWithTrendSlope", 1, -1.0, 1e-12, {0.9},
     [](const double* x) { return std::floor(8 * x[0] * x[0]) / 8; },
     [](const double* x, double* g) { g[0] = 2 * x[0]; },
     settled(), settled(), settled(), settled()},
    // A gradient that is NaN near the minimum: the run must end there, and
    // no trial may be made along the NaN direction that would follow.
    {"GradientNaNNearTheMinimum", 1, 0.0, 1e-8, {2},
     [](const double* x) { return (x[0] - 1) * (x[0] - 1); },
     [](const double* x, double* g) {
       g[0] = std::fabs(x[0] - 1) < 0.3 ? std::nan("") : 2 * (x[0] - 1);
     },
     {R::NonFinite}, {R::NonFinite}, {R::NonFinite}, {R::NonFinite}},
    {"GradientNaNFromTheStart", 1, 0.0, 1e-8, {1.1},
     [](const double* x) { return (x[0] - 1) * (x[0] - 1); },
     [](const double*, double* g) { g[0] = std::nan(""); },
     {R::NonFinite}, {R::NonFinite}, {R::NonFinite}, {R::NonFinite}},
    // A start where f overflows already.
    {"HugeStart", 1, 0.0, 1e-8, {1e300}, [](const double* x) { return x[0] * x[0]; },
     [](const double* x, double* g) { g[0] = 2 * x[0]; },
     {R::NonFinite}, {R::NonFinite}, {R::NonFinite}, {R::NonFinite}},
};

std::string reasonList(const std::vector<StopReason>& reasons) {
  std::string text;
  for (StopReason r : reasons) text += std::string(text.empty() ? "" : ", ") + stopReasonText(r);
  return text;
}

class Pathologies : public testing::TestWithParam<Pathology> {};

INSTANTIATE_TEST_SUITE_P(Problems, Pathologies, testing::ValuesIn(kPathologies),
                         [](const testing::TestParamInfo<Pathology>& info) {
                           return std::string(info.param.name);
                         });

TEST_P(Pathologies, EveryMethodAndKindEndsWithAFinitePoint) {
  const Pathology& c = GetParam();
  for (const Method& method : kMethods) {
    for (int kind = 0; kind <= 3; ++kind) {
      const std::string where = std::string(method.name) + " kind " + std::to_string(kind);
      // Room for the default evaluation limit and the gradients beside it.
      Counted p(c.n, c.lowerBound, c.value, c.gradient, 3L * Powell().maxEvaluations);
      p.eps = c.eps;
      for (int i = 0; i < c.n; ++i) p.x[i] = c.start[i];

      try {
        method.run(p, kind);
      } catch (BudgetExceeded&) {
        ADD_FAILURE() << where << ": the run did not end within its budget";
        continue;
      }

      std::vector<StopReason> allowed =
          method.quasiNewton ? (kind == 0 ? c.quasiNewtonKind0 : c.quasiNewton)
             : (kind == 0 ? c.conjugateKind0 : c.conjugate);
      if (kind != 0 && std::string(method.name).find("Restart") != std::string::npos) {
        allowed.insert(allowed.end(), c.restartSearches.begin(), c.restartSearches.end());
      }
      bool found = false;
      for (StopReason r : allowed) found = found || p.stopReason == r;
      EXPECT_TRUE(found) << where << ": ended with " << stopReasonText(p.stopReason)
                         << ", expected " << reasonList(allowed);
      for (int i = 0; i < c.n; ++i) EXPECT_TRUE(std::isfinite(p.x[i])) << where;
      EXPECT_LE(p.cnf, p.maxEvaluations) << where;
      EXPECT_EQ(p.gradValid, 1) << where;
    }
  }
}

// A parameter set out of its range, the field that must be named, and the
// change that makes it so.
struct BadParameter {
  const char* field;
  std::function<void(UnconstrainedOptim&)> spoil;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const BadParameter kBadParameters[] = {
    {"eps", [](UnconstrainedOptim& o) { o.eps = 0; }},
    {"eps", [](UnconstrainedOptim& o) { o.eps = -1e-8; }},
    {"eps", [](UnconstrainedOptim& o) { o.eps = kNaN; }},
    {"eps", [](UnconstrainedOptim& o) { o.eps = kInf; }},
    {"goldenLower", [](UnconstrainedOptim& o) { o.goldenLower = 0.7; }},
    {"goldenLower", [](UnconstrainedOptim& o) { o.goldenLower = 0; }},
    {"goldenUpper", [](UnconstrainedOptim& o) { o.goldenUpper = 1; }},
    {"goldenUpper", [](UnconstrainedOptim& o) { o.goldenUpper = kNaN; }},
    {"rho", [](UnconstrainedOptim& o) { o.rho = 0; }},
    {"rho", [](UnconstrainedOptim& o) { o.rho = 0.3; }},
    {"sigma", [](UnconstrainedOptim& o) { o.sigma = 1; }},
    {"sigma", [](UnconstrainedOptim& o) { o.sigma = kNaN; }},
    {"tau1", [](UnconstrainedOptim& o) { o.tau1 = 1; }},
    {"tau1", [](UnconstrainedOptim& o) { o.tau1 = kInf; }},
    {"tau2", [](UnconstrainedOptim& o) { o.tau2 = 0; }},
    {"tau2", [](UnconstrainedOptim& o) { o.tau2 = 0.6; }},
    {"tau3", [](UnconstrainedOptim& o) { o.tau3 = 0.75; }},
    {"contractLow", [](UnconstrainedOptim& o) { o.contractLow = 0; }},
    {"contractHigh", [](UnconstrainedOptim& o) { o.contractHigh = 0.95; }},
    {"contractHigh", [](UnconstrainedOptim& o) { o.contractHigh = kNaN; }},
    {"extrapMin", [](UnconstrainedOptim& o) { o.extrapMin = 1; }},
    {"extrapMax", [](UnconstrainedOptim& o) { o.extrapMax = 1.01; }},
    {"extrapMax", [](UnconstrainedOptim& o) { o.extrapMax = kInf; }},
    {"sectionLow", [](UnconstrainedOptim& o) { o.sectionLow = -0.1; }},
    {"sectionHigh", [](UnconstrainedOptim& o) { o.sectionHigh = 0.9975; }},
    {"fLowerBound", [](UnconstrainedOptim& o) { o.fLowerBound = kNaN; }},
    {"fOptimal", [](UnconstrainedOptim& o) { o.fOptimal = kNaN; }},
    {"maxIterations", [](UnconstrainedOptim& o) { o.maxIterations = 0; }},
    {"maxEvaluations", [](UnconstrainedOptim& o) { o.maxEvaluations = -5; }},
};

class ParameterChecks : public testing::TestWithParam<BadParameter> {};

INSTANTIATE_TEST_SUITE_P(Fields, ParameterChecks, testing::ValuesIn(kBadParameters));

std::string thrownMessage(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST_P(ParameterChecks, EveryMethodAndSearchRejectsItBeforeEvaluating) {
  const BadParameter& bad = GetParam();
  for (const Method& method : kMethods) {
    Powell p;
    p.x[0] = 3, p.x[1] = -1, p.x[2] = 0, p.x[3] = 1;
    bad.spoil(p);

    const std::string message = thrownMessage([&] { method.run(p, 3); });

    EXPECT_NE(message.find(bad.field), std::string::npos) << method.name << ": " << message;
    EXPECT_EQ(p.cnf + p.cng, 0) << method.name;
    EXPECT_EQ(p.x[0], 3.0) << method.name;
  }
  Powell p;
  bad.spoil(p);
  double alpha = 0, dd = -1, fPrev = 1e30;
  using Search = std::function<void()>;
  const Search searches[] = {[&] { p.goldenSection(&alpha); },
                             [&] { p.bracketSectionSearch(&alpha, &dd, &fPrev); },
                             [&] { p.intervalUpdateSearch(&alpha, &dd, &fPrev); },
                             [&] { p.valueRefinedSearch(&alpha, &dd, &fPrev); }};
  for (const Search& search : searches) {
    EXPECT_NE(thrownMessage(search).find(bad.field), std::string::npos);
  }
  EXPECT_EQ(p.cnf, 0);
}

TEST(ParameterChecks, RangeEndsThatAreAllowed) {
  for (const Method& method : kMethods) {
    Powell p;
    p.x[0] = 3, p.x[1] = -1, p.x[2] = 0, p.x[3] = 1;
    p.tau3 = 0.5;
    p.extrapMin = p.extrapMax = 4;
    p.fLowerBound = -kInf;
    p.fOptimal = kInf;
    p.maxIterations = p.maxEvaluations = 1;

    EXPECT_NO_THROW(method.run(p, 1)) << method.name;
  }
}

class Limits : public testing::TestWithParam<Method> {};

INSTANTIATE_TEST_SUITE_P(Methods, Limits, testing::ValuesIn(kMethods), methodName);

TEST_P(Limits, IterationLimitEndsTheRunAfterThatManySearches) {
  for (int kind = 0; kind <= 3; ++kind) {
    Powell p;
    p.x[0] = 3, p.x[1] = -1, p.x[2] = 0, p.x[3] = 1;
    p.maxIterations = 3;

    GetParam().run(p, kind);

    EXPECT_EQ(p.cnls, 3) << "kind " << kind;
    EXPECT_EQ(p.stopReason, StopReason::IterationLimit) << "kind " << kind;
    EXPECT_EQ(p.gradValid, 1);
  }
}

TEST_P(Limits, EvaluationLimitEndsTheSearchBeforeTheNextTrial) {
  for (int kind = 0; kind <= 3; ++kind) {
    for (int limit : {1, 2, 7, 40}) {
      Powell p;
      p.x[0] = 3, p.x[1] = -1, p.x[2] = 0, p.x[3] = 1;
      p.maxEvaluations = limit;

      GetParam().run(p, kind);

      const std::string where = "kind " + std::to_string(kind) + " limit " + std::to_string(limit);
      EXPECT_EQ(p.cnf, limit) << where;
      EXPECT_EQ(p.stopReason, StopReason::EvaluationLimit) << where;
      // x, f and g still describe one point.
      const double f = p.f;
      const double g0 = p.g[0];
      p.evalF();
      p.evalGrad();
      EXPECT_EQ(p.f, f) << where;
      EXPECT_EQ(p.g[0], g0) << where;
    }
  }
}

TEST_P(Limits, DefaultsStopNoRunOfTheDemonstrationProblem) {
  for (int kind = 0; kind <= 3; ++kind) {
    Powell p;
    p.x[0] = 3, p.x[1] = -1, p.x[2] = 0, p.x[3] = 1;

    GetParam().run(p, kind);

    EXPECT_NE(p.stopReason, StopReason::IterationLimit);
    EXPECT_NE(p.stopReason, StopReason::EvaluationLimit);
    EXPECT_LT(p.cnls, p.maxIterations / 50);
    EXPECT_LT(p.cnf, p.maxEvaluations / 50);
  }
}

TEST(StopReasons, EachHasItsOwnText) {
  const StopReason all[] = {R::None, R::Converged, R::NoDecrease, R::NoCurvature,
                            R::LowerBoundReached, R::Unbounded, R::NonFinite,
                            R::IterationLimit, R::EvaluationLimit, R::NoSlope};
  std::vector<std::string> texts;
  for (StopReason r : all) {
    const std::string text = stopReasonText(r);
    for (const std::string& seen : texts) EXPECT_NE(text, seen);
    texts.push_back(text);
  }
  EXPECT_EQ(texts[1], "converged");
}

// Rosenbrock's function scaled by 1e-12: its slopes at (-1.2, 1) are about
// 5e-20 along -g, below the fixed threshold 1e-10 under which line searches
// 1 to 3 make no trial, while eps = 1e-30 asks for far more. Those runs stop
// where they start and say so; they are not converged. Kind 0 has no such
// threshold and goes on to (1, 1).
TEST(StopReasons, SlopeBelowTheSearchThresholdIsNotConvergence) {
  const auto tiny = [](const double* x) { return 1e-12 * rosenbrock(x); };
  const auto tinyGradient = [](const double* x, double* g) {
    rosenbrockGradient(x, g);
    g[0] *= 1e-12;
    g[1] *= 1e-12;
  };
  for (const Method& method : kMethods) {
    for (int kind = 0; kind <= 3; ++kind) {
      const std::string where = std::string(method.name) + " kind " + std::to_string(kind);
      Counted p(2, 0.0, tiny, tinyGradient, 3L * Powell().maxEvaluations);
      p.eps = 1e-30;
      p.x[0] = -1.2, p.x[1] = 1;

      method.run(p, kind);

      if (kind == 0) {
        EXPECT_NE(p.stopReason, R::NoSlope) << where;
        continue;
      }
      EXPECT_EQ(p.stopReason, R::NoSlope) << where;
      EXPECT_EQ(p.cnls, 1) << where;
      EXPECT_EQ(p.cnf, 1) << where;
      EXPECT_EQ(p.x[0], -1.2) << where;
      EXPECT_EQ(p.x[1], 1.0) << where;
    }
  }
  // Golden section reaches the minimiser.
  Counted p(2, 0.0, tiny, tinyGradient, 3L * Powell().maxEvaluations);
  p.eps = 1e-30;
  p.x[0] = -1.2, p.x[1] = 1;
  p.BFGS(0);
  EXPECT_NEAR(p.x[0], 1.0, 1e-3);
  EXPECT_NEAR(p.x[1], 1.0, 1e-3);
  EXPECT_EQ(p.stopReason, R::Converged);

  // With the default eps the same slope lies below eps too: eps asks for
  // nothing the search could still give, and the run has converged.
  for (const Method& method : kMethods) {
    Counted q(2, 0.0, tiny, tinyGradient, 1000);
    q.x[0] = -1.2, q.x[1] = 1;
    method.run(q, 3);
    EXPECT_EQ(q.stopReason, R::Converged) << method.name;
    EXPECT_EQ(q.cnls, 1) << method.name;
  }
}

// Storage that does not fit: std::bad_alloc leaves the constructor, and the
// quasi-Newton methods when their matrix does not fit; the object stays
// usable. Runs in a child process
// whose address space is limited (not under AddressSanitizer, which needs
// far more address space than it uses).
TEST(Storage, ThatDoesNotFitThrowsBadAlloc) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address space limits do not work under sanitizers";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "address space limits do not work under sanitizers";
#endif
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{1L << 28, 1L << 28};  // 256 MiB; the matrix needs 80 GB
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    // Five vectors of 160 MB: the second cannot be had.
    try {
      Counted tooLarge(20000000, 0.0, linear, unitSlope, 1);
      _exit(7);
    } catch (const std::bad_alloc&) {
    }
    const int n = 100000;
    Counted p(n, 0.0, [](const double* x) {
      double s = 0;
      for (int i = n - 1; i >= 0; --i) s += (x[i] - 1) * (x[i] - 1);
      return s;
    }, [](const double* x, double* g) {
      for (int i = n - 1; i >= 0; --i) g[i] = 2 * (x[i] - 1);
    }, 1000);
    for (int i = 0; i < n; ++i) p.x[i] = 0;
    try {
      p.BFGS(1);
      _exit(4);
    } catch (const std::bad_alloc&) {
    }
    // The conjugate-gradient methods need no matrix and still work.
    p.FR(1, 0);
    _exit(p.stopReason != StopReason::None && p.f < 1e-6 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
