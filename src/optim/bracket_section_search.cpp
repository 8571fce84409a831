// Line search kind 1: bracketing followed by sectioning (R. Fletcher,
// "Practical Methods of Optimization", the bracketing and sectioning line
// search with tau1, tau2, tau3).
//
// Looks for a step alpha with
//   f(alpha) <= f0 + alpha*rho*s0          (sufficient decrease) and
//   |f'(alpha)| <= -sigma*s0               (two-sided curvature).
// Bracketing extrapolates from the first step until an interval is known to
// hold acceptable steps (or a value reaches fLowerBound, which ends the
// search); sectioning shrinks it. New steps come from the trial-step rule.
//
// requires: x = x0, f = f0, g = g0, *dd = s0 = f'(0) (normally < 0), *fPrev =
//   f at the start of the previous search of the run (1e30 for the first).
// ensures: x, f and *alpha belong to the last trial; gradValid = 1 only when
//   the gradient was evaluated there; *fPrev = f0; *dd = the last slope
//   evaluated, or s0 unchanged when none was. With |s0| < 1e-10 (or f0, s0
//   not finite) nothing is evaluated and x, *alpha stay. A trial value or
//   slope that is not finite ends the search at that trial; so does the
//   evaluation limit (before the trial) and a sectioning step that would
//   repeat the failed trial at b, whose slope is not held (the interval can
//   no longer shrink). Trial steps stay within the safe step range.
#include "line_search_common.h"
#include "optim/trial_step.h"
#include "optim/unconstrained_optim.h"

namespace optim {

void UnconstrainedOptim::bracketSectionSearch(double* alpha, double* dd, double* fPrev) {
  SearchStart start;
  if (!openSearch(*dd, fPrev, &start)) return;
  // Plain names, not a structured binding: C++17 closures cannot capture those.
  const double f0 = start.f0, s0 = start.s0, mu = start.mu, first = start.step;
  double step = first;
  double slope = s0;
  auto finish = [&] { closeSearch(start, step, slope, alpha, dd, fPrev); };

  // Bracketing; the interval found is [a, b] in either order, a being the end
  // with the lower value and a known slope.
  double prev = 0.0, fPrevStep = f0, dPrevStep = s0;
  double a, fa, da, b, fb, db = 0.0;
  bool bSlopeHeld;
  for (;;) {
    if (!trial(&step) || f <= fLowerBound) return finish();
    if (detail::decreaseFails(f, f0, step, rho, s0) || f >= fPrevStep) {
      a = prev, fa = fPrevStep, da = dPrevStep;
      b = step, fb = f, bSlopeHeld = false;
      break;
    }
    if (!slopeAt(&slope) || detail::curvaturePasses(slope, sigma, s0)) return finish();
    if (slope > 0) {
      a = step, fa = f, da = slope;
      b = prev, fb = fPrevStep, db = dPrevStep, bSlopeHeld = true;
      break;
    }
    double next;
    if (mu <= 2 * step - prev) {
      next = mu;
    } else {
      const TrialPoly p = fitCubicHermite(prev, fPrevStep, dPrevStep, step, f, slope);
      next = minimiseOnWindow(p, 2 * step - prev,
                              detail::capAt(step + tau1 * (step - prev), mu));
    }
    prev = step, fPrevStep = f, dPrevStep = slope;
    step = next;
  }

  // Sectioning.
  for (;;) {
    const TrialPoly p = bSlopeHeld ? fitCubicHermite(a, fa, da, b, fb, db)
                                   : fitQuadratic(a, fa, da, b, fb);
    step = minimiseOnWindow(p, a + tau2 * (b - a), b - tau3 * (b - a));
    if (step == b && !bSlopeHeld) {
      step = atStep_;
      return finish();
    }
    if (!trial(&step)) return finish();
    // Predicted gain from a at most eps: nothing more to win.
    if ((a - step) * da <= eps) return finish();
    if (detail::decreaseFails(f, f0, step, rho, s0) || f >= fa) {
      b = step, fb = f, bSlopeHeld = false;
      continue;
    }
    if (!slopeAt(&slope) || detail::curvaturePasses(slope, sigma, s0)) return finish();
    if ((b - a) * slope >= 0) b = a, fb = fa, db = da, bSlopeHeld = true;
    a = step, fa = f, da = slope;
  }
}

}  // namespace optim
