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
//   or slope that is not finite ends the search at that trial; so does the
//   evaluation limit (before the trial) and a contraction that would repeat
//   the failed trial. Trial steps stay within the safe step range.
#include <cmath>

#include "line_search_common.h"
#include "optim/trial_step.h"
#include "optim/unconstrained_optim.h"

namespace optim {

void UnconstrainedOptim::intervalUpdateSearch(double* alpha, double* dd, double* fPrev) {
  SearchStart start;
  if (!openSearch(*dd, fPrev, &start)) return;
  // Plain names, not a structured binding: C++17 closures cannot capture those.
  const double f0 = start.f0, s0 = start.s0, mu = start.mu, first = start.step;
  double step = first;
  double slope = s0;
  double lo = 0.0, fLo = f0, sLo = s0;
  double hi = 2 * mu + 1;  // above mu: no far end known yet
  for (;;) {
    if (!trial(&step) || f <= fLowerBound) break;
    if (detail::decreaseFails(f, f0, step, rho, s0) || f >= fLo) {
      if (std::fabs((step - lo) * sLo) <= eps) break;
      hi = step;
      const double next = detail::contract(*this, fitQuadratic(lo, fLo, sLo, step, f), lo, step);
      // The same trial again would fail the same way, for ever.
      if (next == step) break;
      step = next;
      continue;
    }
    if (!slopeAt(&slope) || detail::curvaturePasses(slope, sigma, s0)) break;
    bool farIsLo;
    const double next = detail::nextAfterSlope(*this, fitCubicHermite(lo, fLo, sLo, step, f, slope),
                                               slope, lo, step, hi, mu, &farIsLo);
    if (farIsLo) hi = lo;
    lo = step, fLo = f, sLo = slope;
    step = next;
  }
  closeSearch(start, step, slope, alpha, dd, fPrev);
}

}  // namespace optim
