// The optimiser object: storage, the checks, the run start and the trial and
// stop bookkeeping shared by every search and method, and the optimality
// figure.
#include "optim/unconstrained_optim.h"

#include <cfloat>
#include <climits>
#include <new>
#include <cmath>
#include <stdexcept>
#include <string>

#include "line_search_common.h"

namespace optim {

namespace {

// Trial points keep every |x[i]| at most about this, so that x, differences
// of steps and the searches' windows stay finite.
constexpr double kMaxCoordinate = DBL_MAX / 4;

void require(bool holds, const char* rule) {
  if (!holds) throw std::invalid_argument(std::string("UnconstrainedOptim: ") + rule);
}

}  // namespace

const char* stopReasonText(StopReason reason) {
  switch (reason) {
    case StopReason::None: return "no run ended yet";
    case StopReason::Converged: return "converged";
    case StopReason::NoDecrease: return "no further decrease";
    case StopReason::NoCurvature: return "no curvature for the update";
    case StopReason::LowerBoundReached: return "lower bound reached";
    case StopReason::Unbounded: return "unbounded below";
    case StopReason::NonFinite: return "non-finite value";
    case StopReason::IterationLimit: return "iteration limit reached";
    case StopReason::EvaluationLimit: return "evaluation limit reached";
    case StopReason::NoSlope: return "slope below the line search threshold";
  }
  return "unknown";
}

UnconstrainedOptim::UnconstrainedOptim(int n, double fLowerBound, double fOptimal,
                                       int lineSearchKind)
    : n(n), x(nullptr), f(0.0), g(nullptr), cnls(0), cnf(0), cng(0),
      lineSearchKind(lineSearchKind), fLowerBound(fLowerBound), fOptimal(fOptimal),
      x0(nullptr), d(nullptr), g0(nullptr), gradValid(0) {
  if (n < 1) throw std::invalid_argument("UnconstrainedOptim: n must be at least 1");
  try {
    x = new double[n];
    g = new double[n];
    x0 = new double[n];
    d = new double[n];
    g0 = new double[n];
  } catch (const std::bad_alloc&) {
    // No destructor runs for an object whose constructor throws.
    release();
    throw;
  }
}

UnconstrainedOptim::~UnconstrainedOptim() { release(); }

void UnconstrainedOptim::release() {
  delete[] x;
  delete[] g;
  delete[] x0;
  delete[] d;
  delete[] g0;
}

void UnconstrainedOptim::stepTo(double alpha) {
  for (int i = n - 1; i >= 0; --i) x[i] = alpha * d[i] + x0[i];
  gradValid = 0;
}

double UnconstrainedOptim::dirDeriv() const {
  double sum = 0.0;
  for (int i = n - 1; i >= 0; --i) sum += g[i] * d[i];
  return sum;
}

void UnconstrainedOptim::savePoint() {
  for (int i = n - 1; i >= 0; --i) {
    x0[i] = x[i];
    g0[i] = g[i];
  }
}

int UnconstrainedOptim::optimality() const {
  const double e = std::fabs(f - fOptimal);
  if (e < eps) return 0;
  if (!std::isfinite(e)) return INT_MAX;
  return static_cast<int>(std::floor(((std::log(e) - std::log(eps)) / std::log(10.0) + 1) * 0.5));
}

// Conditions are written so that NaN fails them.
void UnconstrainedOptim::checkParameters() const {
  require(eps > 0 && eps < INFINITY, "eps must be finite and > 0");
  require(0 < goldenLower && goldenLower < goldenUpper && goldenUpper < 1,
          "goldenLower and goldenUpper must satisfy 0 < goldenLower < goldenUpper < 1");
  require(0 < rho && rho < sigma && sigma < 1, "rho and sigma must satisfy 0 < rho < sigma < 1");
  require(tau1 > 1 && tau1 < INFINITY, "tau1 must be finite and > 1");
  require(0 < tau2 && tau2 < tau3 && tau3 <= 0.5, "tau2 and tau3 must satisfy 0 < tau2 < tau3 <= 0.5");
  require(contractLow > 0 && contractHigh > 0 && contractLow + contractHigh < 1,
          "contractLow and contractHigh must be > 0 with contractLow + contractHigh < 1");
  require(1 < extrapMin && extrapMin <= extrapMax && extrapMax < INFINITY,
          "extrapMin and extrapMax must satisfy 1 < extrapMin <= extrapMax, finite");
  require(sectionLow > 0 && sectionHigh > 0 && sectionLow + sectionHigh < 1,
          "sectionLow and sectionHigh must be > 0 with sectionLow + sectionHigh < 1");
  require(!std::isnan(fLowerBound), "fLowerBound must not be NaN");
  require(!std::isnan(fOptimal), "fOptimal must not be NaN");
  require(maxIterations >= 1, "maxIterations must be at least 1");
  require(maxEvaluations >= 1, "maxEvaluations must be at least 1");
}

double UnconstrainedOptim::startRun(int kind) {
  require(0 <= kind && kind <= 3, "kind must be 0, 1, 2 or 3");
  checkParameters();
  cnls = cnf = cng = 0;
  stopReason = StopReason::None;
  evalF();
  ++cnf;
  evalGrad();
  ++cng;
  gradValid = 1;
  return 1.0e30;
}

bool UnconstrainedOptim::goOn() {
  if (stopReason == StopReason::None && cnls >= maxIterations) {
    stopReason = StopReason::IterationLimit;
  }
  return stopReason == StopReason::None;
}

void UnconstrainedOptim::openTrials() {
  double limit = kMaxCoordinate;
  for (int i = n - 1; i >= 0; --i) {
    if (d[i] == 0) continue;
    const double room = (kMaxCoordinate - std::fabs(x0[i])) / std::fabs(d[i]);
    if (room < limit) limit = room;
  }
  stepLimit_ = limit > 0 ? limit : 0.0;
  atStep_ = 0.0;
}

bool UnconstrainedOptim::openSearch(double dd, double* fPrev, SearchStart* start) {
  checkParameters();
  openTrials();
  start->f0 = f;
  if (detail::nothingToSearch(start->f0, dd)) {
    *fPrev = start->f0;
    return false;
  }
  // An uphill slope (dd > 0, which only the restart variants hand over) is
  // searched as it comes, with the same tests and windows: the first step is
  // then negative and mu lies behind x0.
  start->s0 = dd;
  // Beyond the safe range (or NaN, or infinite with fLowerBound = -infinity)
  // mu would let windows and trials overflow.
  double mu = detail::largestStep(fLowerBound, start->f0, rho, dd);
  if (!(mu <= stepLimit_)) mu = stepLimit_;
  if (mu < -stepLimit_) mu = -stepLimit_;
  start->mu = mu;
  start->step = detail::firstStep(*fPrev, start->f0, dd, eps);
  return true;
}

void UnconstrainedOptim::closeSearch(const SearchStart& start, double step, double slope,
                                     double* alpha, double* dd, double* fPrev) {
  *alpha = step;
  *dd = slope;
  *fPrev = start.f0;
}

bool UnconstrainedOptim::trial(double* alpha) {
  if (cnf >= maxEvaluations) {
    evaluationLimitHit_ = true;
    *alpha = atStep_;
    return false;
  }
  if (*alpha > stepLimit_) *alpha = stepLimit_;
  if (*alpha < -stepLimit_) *alpha = -stepLimit_;
  stepTo(*alpha);
  atStep_ = *alpha;
  evalF();
  ++cnf;
  return std::isfinite(f);
}

bool UnconstrainedOptim::slopeAt(double* slope) {
  evalGrad();
  ++cng;
  gradValid = 1;
  *slope = dirDeriv();
  return std::isfinite(*slope);
}

bool UnconstrainedOptim::searchAlongD(int kind, double dd, double* fPrev) {
  double alpha = 0.0;
  savePoint();
  const bool fromBound = f <= fLowerBound;
  evaluationLimitHit_ = false;
  // A NaN or infinite slope also comes from a direction that overflowed.
  const bool searchable = std::isfinite(f) && std::isfinite(dd);
  // Kinds 1 to 3 will make no trial, the slope being below their fixed
  // threshold, though eps asks for gains that small (about |dd| for a unit
  // step): the run stops short of its tolerance.
  const bool flat =
      kind != 0 && searchable && detail::slopeTooSmall(dd) && !(std::fabs(dd) < eps);
  if (!searchable) {
    *fPrev = f;
  } else if (kind == 0) {
    *fPrev = f;
    goldenSection(&alpha);
  } else if (kind == 1) {
    bracketSectionSearch(&alpha, &dd, fPrev);
  } else if (kind == 2) {
    intervalUpdateSearch(&alpha, &dd, fPrev);
  } else {
    valueRefinedSearch(&alpha, &dd, fPrev);
  }
  ++cnls;

  if (!gradValid) {
    evalGrad();
    ++cng;
    gradValid = 1;
  }

  const double decrease = *fPrev - f;
  bool finite = searchable && std::isfinite(f);
  bool beyond = false;
  for (int i = n - 1; i >= 0; --i) {
    finite = finite && std::isfinite(g[i]);
    beyond = beyond || std::fabs(x[i]) > kMaxCoordinate / 2;
  }
  if (!finite) {
    stopReason = StopReason::NonFinite;
  } else if (evaluationLimitHit_) {
    stopReason = StopReason::EvaluationLimit;
  } else if (fromBound) {
    // The objective was declared never to go below fLowerBound: the run is
    // there, and one that still falls has an unsound bound or no minimum.
    stopReason = StopReason::LowerBoundReached;
  } else if (decrease < 0) {
    stopReason = StopReason::NoDecrease;
  } else if (!(decrease >= eps)) {
    stopReason = flat ? StopReason::NoSlope : StopReason::Converged;
  } else if (beyond) {
    stopReason = StopReason::Unbounded;
  }
  return stopReason == StopReason::None;
}

}  // namespace optim
