// Line search kind 0: golden-section search for the least f(x0 + alpha*d)
// over the fixed interval [0, 1.05], by function values only.
//
// requires: x0 and d set.
// ensures: *alpha is the better of the two final interior steps; x and f
//   belong to the last trial (one of those two, not necessarily *alpha);
//   gradValid = 0; cnf grows by 2 plus the number of loop passes.
// The loop ends when the two interior values agree to within eps, when a pass
// leaves the interval no narrower (rounding has taken over: the interior
// points can then cycle for ever), at the evaluation limit, or at the first
// value that is not finite (x and f then stay at that trial). Trial steps stay
// within the safe step range.
#include "optim/unconstrained_optim.h"

#include <cmath>

namespace optim {

void UnconstrainedOptim::goldenSection(double* alpha) {
  checkParameters();
  openTrials();
  double a = 0.0;
  double b = 1.05;
  double t1 = a + (b - a) * goldenLower;
  double t2 = a + (b - a) * goldenUpper;
  bool finite = trial(&t1);
  double f1 = f;
  finite = finite && trial(&t2);
  double f2 = f;
  double width = b - a;
  bool narrowing = true;
  while (finite && narrowing && std::fabs(f2 - f1) > eps) {
    if (f1 > f2) {
      a = t1;
      t1 = t2;
      f1 = f2;
      t2 = a + (b - a) * goldenUpper;
      finite = trial(&t2);
      f2 = f;
    } else {
      b = t2;
      t2 = t1;
      f2 = f1;
      t1 = a + (b - a) * goldenLower;
      finite = trial(&t1);
      f1 = f;
    }
    narrowing = std::fabs(b - a) < width;
    width = std::fabs(b - a);
  }
  *alpha = f1 > f2 ? t2 : t1;
}

}  // namespace optim
