// Polynomial fits and the safeguarded window minimiser of the trial step.
// The threshold 1e-8 that separates cubic, quadratic and linear models is a
// fixed constant of the rule, independent of the optimiser's eps.
#include "optim/trial_step.h"

#include <cmath>

namespace optim {

namespace {

constexpr double kDegreeThreshold = 1e-8;

// Value of the polynomial without its constant term, in nested order.
double polyValue(double c3, double c2, double c1, double a) {
  return ((c3 * a + c2) * a + c1) * a;
}

}  // namespace

TrialPoly fitQuadratic(double a, double fa, double dfa, double b, double fb) {
  const double delta = b - a;
  const double s = (fb - fa) / delta;
  TrialPoly p;
  p.c1 = ((a + b) * dfa - 2 * a * s) / delta;
  p.c2 = (s - dfa) / delta;
  p.c3 = 0.0;
  return p;
}

TrialPoly fitCubicHermite(double a, double fa, double dfa, double b, double fb, double dfb) {
  const double delta = b - a;
  const double sum = a + b;
  const double s = (fb - fa) / delta;
  const double delta2 = delta * delta;
  const double twoAPlusB = a + sum;
  const double aPlusTwoB = b + sum;
  TrialPoly p;
  p.c1 = (b * twoAPlusB * dfa + a * aPlusTwoB * dfb - 6 * a * b * s) / delta2;
  p.c2 = -(aPlusTwoB * dfa + twoAPlusB * dfb - 3 * sum * s) / delta2;
  p.c3 = (dfb + dfa - 2 * s) / delta2;
  return p;
}

// The quadratic through the three values plus c3*(t-a)(t-b)(t-c), with c3
// chosen so that the slope at a is dfa. A - B + C is the second divided
// difference of the values.
TrialPoly fitCubicThreePoint(double a, double fa, double dfa, double b, double fb,
                             double c, double fc) {
  const double ca = c - a;
  const double ba = b - a;
  const double cb = c - b;
  const double A = fa / ca / ba;
  const double B = fb / cb / ba;
  const double C = fc / cb / ca;
  TrialPoly p;
  p.c3 = ((ca + ba) * A + dfa - ca * B + ba * C) / ca / ba;
  p.c1 = (a * b + b * c + c * a) * p.c3 - ((a + b) * C - (a + c) * B + (b + c) * A);
  p.c2 = (A - B + C) - (a + b + c) * p.c3;
  return p;
}

double minimiseOnWindow(double c3, double c2, double c1, double e1, double e2) {
  const double lo = e1 < e2 ? e1 : e2;
  const double hi = e1 < e2 ? e2 : e1;
  // A fit that overflowed, or divided by a vanishing step difference, is no
  // guide; the upper end keeps an extrapolation growing and an interval
  // shrinking instead of stalling a search on a NaN model.
  if (!std::isfinite(c3) || !std::isfinite(c2) || !std::isfinite(c1)) return hi;
  if (std::fabs(c3) >= kDegreeThreshold) {
    const double disc = c2 * c2 - 3 * c1 * c3;
    if (disc > 0) {
      // One third as a real number: an integer 1/3 would zero every step.
      const double r = (std::sqrt(disc) - c2) * (1.0 / 3.0) / c3;
      double best = hi;
      double vBest = polyValue(c3, c2, c1, hi);
      if (lo < r && r < hi) {
        const double vr = polyValue(c3, c2, c1, r);
        if (vr < vBest) {
          best = r;
          vBest = vr;
        }
      }
      if (polyValue(c3, c2, c1, lo) < vBest) best = lo;
      return best;
    }
    return c3 > 0 ? lo : hi;
  }
  if (std::fabs(c2) >= kDegreeThreshold) {
    const double m = (-c1 * 0.5) / c2;
    if (c2 > 0) {
      if (m < lo) return lo;
      if (m > hi) return hi;
      return m;
    }
    return 2 * m < lo + hi ? hi : lo;
  }
  return c1 < 0 ? hi : lo;
}

}  // namespace optim
