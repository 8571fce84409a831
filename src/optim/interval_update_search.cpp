// Line search kind 2: one loop that keeps the best step so far (lo, with value
// and slope) and a far end hi, and after each trial picks the next step from a
// contracting, extrapolating or sectioning window by the trial-step rule.
// Acceptance is sufficient decrease and two-sided curvature as in kind 1.
//
// requires: x = x0, f = f0, g = g0, *dd = s0 (normally < 0), *fPrev = f at the
//   start of the previous search of the run (1e30 for the first).
// ensures: x, f and *alpha belong to the last trial (never moved back to lo);
//   gradValid = 1 only when the gradient was evaluated there; *fPrev = f0;
//   *dd = the last slope evaluated, or s0 unchanged when none was. With
//   |s0| < 1e-10 (or f0, s0 not finite) nothing is evaluated. A trial value
//   or slope that is not finite ends the search at that trial.
#include <cmath>

#include "line_search_common.h"
#include "optim/trial_step.h"
#include "optim/unconstrained_optim.h"

namespace optim {

void UnconstrainedOptim::intervalUpdateSearch(double* alpha, double* dd, double* fPrev) {
  const double f0 = f;
  const double s0 = *dd;
  if (detail::nothingToSearch(f0, s0)) {
    *fPrev = f0;
    return;
  }
  const double mu = detail::largestStep(fLowerBound, f0, rho, s0);
  double step = detail::firstStep(*fPrev, f0, s0, eps);
  double slope = s0;
  double lo = 0.0, fLo = f0, sLo = s0;
  double hi = 2 * mu + 1;  // above mu: no far end known yet
  for (;;) {
    if (!trial(step) || f <= fLowerBound) break;
    double next;
    if (detail::decreaseFails(f, f0, step, rho, s0) || f >= fLo) {
      if (std::fabs((step - lo) * sLo) <= eps) break;
      hi = step;
      next = minimiseOnWindow(fitQuadratic(lo, fLo, sLo, step, f),
                              step - contractHigh * (step - lo), lo + contractLow * (step - lo));
      step = next;
      continue;
    }
    if (!slopeAt(&slope) || detail::curvaturePasses(slope, sigma, s0)) break;
    const TrialPoly p = fitCubicHermite(lo, fLo, sLo, step, f, slope);
    if ((hi - lo) * slope >= 0) {
      next = minimiseOnWindow(p, step - contractHigh * (step - lo), lo + contractLow * (step - lo));
      hi = lo;
    } else if (hi > mu) {
      next = minimiseOnWindow(p, detail::capAt(extrapMax * step, mu),
                              detail::capAt(extrapMin * step, mu));
    } else {
      next = minimiseOnWindow(p, hi - sectionHigh * (hi - step), step + sectionLow * (hi - step));
    }
    lo = step, fLo = f, sLo = slope;
    step = next;
  }
  *alpha = step;
  *fPrev = f0;
  *dd = slope;
}

}  // namespace optim
