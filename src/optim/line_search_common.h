// Pieces shared by the line searches of kinds 1, 2 and 3. Notation: f0 and s0
// are the value and slope along d at x0, alpha a trial step.
#ifndef OPTIM_LINE_SEARCH_COMMON_H
#define OPTIM_LINE_SEARCH_COMMON_H

#include <cmath>

#include "optim/trial_step.h"
#include "optim/unconstrained_optim.h"

namespace optim {

// What openSearch hands a search of kind 1, 2 or 3: the value and slope at
// x0, mu (the step at which the sufficient-decrease line reaches fLowerBound,
// kept within the safe step range) and the first trial step.
struct UnconstrainedOptim::SearchStart {
  double f0;
  double s0;
  double mu;
  double step;
};

namespace detail {

// A slope at x0 below this in magnitude counts as none: the search makes no
// trial. A fixed threshold of the rules, not scaled by eps.
inline bool slopeTooSmall(double s0) { return std::fabs(s0) < 1e-10; }

// A search makes no trial when the slope at x0 is too small or when f0 or s0
// is not finite (there is nothing sound to fit then).
inline bool nothingToSearch(double f0, double s0) {
  return slopeTooSmall(s0) || !std::isfinite(f0) || !std::isfinite(s0);
}

// mu: the step at which the sufficient-decrease line reaches fLowerBound.
inline double largestStep(double fLowerBound, double f0, double rho, double s0) {
  return (fLowerBound - f0) / (rho * s0);
}

// First trial: twice the previous decrease (at least 10*eps) divided by the
// slope, as far as a unit step.
inline double firstStep(double fPrev, double f0, double s0, double eps) {
  double t = fPrev - f0;
  if (!(t > 10 * eps)) t = 10 * eps;
  const double u = -2 * t / s0;
  return u < 1 ? u : 1;
}

// Sufficient decrease; equality passes.
inline bool decreaseFails(double f, double f0, double alpha, double rho, double s0) {
  return f0 + alpha * rho * s0 < f;
}

// min(v, mu), taking mu when v is not below it.
inline double capAt(double v, double mu) { return v < mu ? v : mu; }

inline bool curvaturePasses(double slope, double sigma, double s0) {
  return std::fabs(slope) <= -sigma * s0;
}

// Kinds 2 and 3: the minimiser of p over the contracting window from lo
// towards q, which keeps contractLow and contractHigh of q - lo free.
inline double contract(const UnconstrainedOptim& o, const TrialPoly& p, double lo, double q) {
  return minimiseOnWindow(p, lo + o.contractLow * (q - lo), q - o.contractHigh * (q - lo));
}

// Kinds 2 and 3, after an improving trial at `step` whose slope failed the
// curvature test, with p the cubic through lo and step: the next step from
// the contracting window when the slope points back to lo (then *farIsLo is
// set: lo becomes the far end), else the extrapolating window while no far
// end is known (hi > mu), else the window sectioning towards hi.
inline double nextAfterSlope(const UnconstrainedOptim& o, const TrialPoly& p, double slope,
                             double lo, double step, double hi, double mu, bool* farIsLo) {
  *farIsLo = (hi - lo) * slope >= 0;
  if (*farIsLo) return contract(o, p, lo, step);
  if (hi > mu) return minimiseOnWindow(p, capAt(o.extrapMax * step, mu), capAt(o.extrapMin * step, mu));
  return minimiseOnWindow(p, hi - o.sectionHigh * (hi - step), step + o.sectionLow * (hi - step));
}

}  // namespace detail
}  // namespace optim

#endif  // OPTIM_LINE_SEARCH_COMMON_H
