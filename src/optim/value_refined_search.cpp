// Line search kind 3: the interval bookkeeping of kind 2 (best step lo with
// value and slope, far end hi with its value) but sparing with gradients.
// After an improving trial it keeps refining with values only, fitting cubics
// through lo (value and slope) and its last two trials, for as long as each
// new trial gains clearly more than the curvature bound allows; only then does
// it evaluate the gradient, at the better of its last two trials, and choose
// the next step as kind 2 does.
//
// requires: x = x0, f = f0, g = g0, *dd = s0 (normally < 0), *fPrev = f at the
//   start of the previous search of the run (1e30 for the first).
// ensures: x, f and *alpha belong to the last trial, or to the trial before it
//   when that one was better (x is moved back and f restored without a new
//   evaluation); gradValid = 1 only when the gradient was evaluated there;
//   *fPrev = f0; *dd = the last slope evaluated, or s0 unchanged when none
//   was. With |s0| < 1e-10 (or f0, s0 not finite) nothing is evaluated. A
//   trial value or slope that is not finite ends the search at that trial; so
//   does the evaluation limit (before the trial) and a failed trial at the
//   far end whose contraction gives that same step again. Trial steps stay
//   within the safe step range.
//
// An uphill direction (s0 > 0, which the restart variants of the conjugate
// gradient methods can hand over) with f0 above fLowerBound, or a search that
// starts below fLowerBound, gives mu < 0; for mu <= -1 the start value
// hi = 2*mu + 1 no longer lies above mu, so hi looks like a known far end
// before any trial has given it a value. A failed trial in that state is
// fitted like one with no far end known: the quadratic through lo and the
// trial.
#include <cmath>

#include "line_search_common.h"
#include "optim/trial_step.h"
#include "optim/unconstrained_optim.h"

namespace optim {

namespace {

enum class Pass { Improving, Continue, Finished };

bool tooClose(double p, double q) { return std::fabs(p - q) < 1e-8; }

}  // namespace

void UnconstrainedOptim::valueRefinedSearch(double* alpha, double* dd, double* fPrev) {
  SearchStart start;
  if (!openSearch(*dd, fPrev, &start)) return;
  // Plain names, not a structured binding: C++17 closures cannot capture those.
  const double f0 = start.f0, s0 = start.s0, mu = start.mu, first = start.step;
  double step = first;
  double slope = s0;
  double lo = 0.0, fLo = f0, sLo = s0;
  double hi = 2 * mu + 1;  // above mu: no far end known yet
  double fHi = 0.0;
  bool fHiSet = false;
  double prev = 0.0, fPrevTrial = 0.0;  // the trial before the current one

  // Fit through lo and the current trial, with the previous trial when all
  // three lie apart.
  auto refinementFit = [&] {
    if (tooClose(lo, prev) || tooClose(prev, step)) return fitQuadratic(lo, fLo, sLo, step, f);
    return fitCubicThreePoint(lo, fLo, sLo, prev, fPrevTrial, step, f);
  };
  // Classifies the trial just made at `step`; a failed trial sets the next
  // step inside the contracting window from lo and becomes the far end.
  auto classify = [&](bool finite, bool refining) {
    if (!finite || f <= fLowerBound) return Pass::Finished;
    if (!detail::decreaseFails(f, f0, step, rho, s0) && f < fLo) return Pass::Improving;
    if (std::fabs((step - lo) * sLo) <= eps) return Pass::Finished;
    TrialPoly p;
    if (refining) {
      p = refinementFit();
    } else if (hi > mu || !fHiSet) {
      p = fitQuadratic(lo, fLo, sLo, step, f);
    } else if (tooClose(lo, step) || tooClose(step, hi)) {
      p = fitQuadratic(lo, fLo, sLo, hi, fHi);
    } else {
      p = fitCubicThreePoint(lo, fLo, sLo, step, f, hi, fHi);
    }
    const double next = detail::contract(*this, p, lo, step);
    // Failed at the far end and sent back to it: the next pass would repeat
    // this one exactly.
    if (!refining && next == step && hi == step) return Pass::Finished;
    hi = step, fHi = f, fHiSet = true;
    step = next;
    return Pass::Continue;
  };

  Pass pass = Pass::Continue;
  while (pass == Pass::Continue) {
    prev = lo, fPrevTrial = fLo;
    pass = classify(trial(&step), false);
    while (pass == Pass::Improving) {
      double bound = 10 * eps;
      const double curvatureGain = -sigma * s0 * std::fabs(prev - step);
      if (curvatureGain > bound) bound = curvatureGain;
      if (!(fPrevTrial - f > bound)) break;
      const double next = detail::contract(*this, refinementFit(), lo, hi > mu ? step : hi);
      prev = step, fPrevTrial = f;
      step = next;
      pass = classify(trial(&step), true);
    }
    if (pass != Pass::Improving) continue;

    pass = Pass::Continue;
    if (fPrevTrial < f) {
      step = prev;
      f = fPrevTrial;
      stepTo(step);
      atStep_ = step;
    }
    if (!slopeAt(&slope) || detail::curvaturePasses(slope, sigma, s0)) {
      pass = Pass::Finished;
      break;
    }
    bool farIsLo;
    const double next = detail::nextAfterSlope(*this, fitCubicHermite(lo, fLo, sLo, step, f, slope),
                                               slope, lo, step, hi, mu, &farIsLo);
    if (farIsLo) hi = lo, fHi = fLo, fHiSet = true;
    lo = step, fLo = f, sLo = slope;
    step = next;
  }
  closeSearch(start, step, slope, alpha, dd, fPrev);
}

}  // namespace optim
