// Pieces shared by the line searches of kinds 1, 2 and 3. Notation: f0 and s0
// are the value and slope along d at x0, alpha a trial step.
#pragma once

#include <cmath>

namespace optim {
namespace detail {

// A search makes no trial when the slope at x0 is below this or when f0 or
// s0 is not finite (there is nothing sound to fit then).
inline bool nothingToSearch(double f0, double s0) {
  return std::fabs(s0) < 1e-10 || !std::isfinite(f0) || !std::isfinite(s0);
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

}  // namespace detail
}  // namespace optim
