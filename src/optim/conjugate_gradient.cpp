// Nonlinear conjugate-gradient methods: d = beta*d - g with
//   FR: beta = g.g / g_old.g_old      PR: beta = (g.g - g.g_old) / g_old.g_old
// (PR's beta is used as computed, negative values included).
//
// restart = 0: steepest descent in the first iteration and whenever the
//   combined direction points uphill (g.d > 0); the slope handed to the line
//   search is then -g.g.
// restart != 0: steepest descent in the first iteration and every n-th after
//   it, with no descent safeguard: a line search may get an uphill direction.
//
// ensures: the run stops after the first line search that lowers f by less
//   than eps (or ends it for another reason, see stopReason), or when g.g at
//   the start of the iteration is below eps (stopReason Converged). Returns
//   optimality() of the final f; x, f, g (gradValid = 1), cnls, cnf, cng and
//   stopReason describe the run.
// throws: std::invalid_argument for a kind or parameter out of range (nothing
//   evaluated).
#include <cmath>

#include "optim/unconstrained_optim.h"

namespace optim {

int UnconstrainedOptim::conjugateGradient(int kind, int restart, bool polakRibiere) {
  double fPrev = startRun(kind);
  double gg = 0.0;
  for (int i = n - 1; i >= 0; --i) {
    gg += g[i] * g[i];
    if (!restart) d[i] = 0.0;
  }
  double beta = 0.0;
  int k = 0;

  while (goOn()) {
    double dd;
    if (!restart) {
      for (int i = n - 1; i >= 0; --i) d[i] = beta * d[i] - g[i];
      dd = dirDeriv();
      if (dd > 0.0) {
        for (int i = n - 1; i >= 0; --i) d[i] = -g[i];
        dd = -gg;
      }
    } else {
      if (k != 0) {
        for (int i = n - 1; i >= 0; --i) d[i] = beta * d[i] - g[i];
      } else {
        for (int i = n - 1; i >= 0; --i) d[i] = -g[i];
      }
      if (++k == n) k = 0;
      dd = dirDeriv();
    }
    searchAlongD(kind, dd, &fPrev);

    double newgg = 0.0, gg0 = 0.0;
    for (int i = n - 1; i >= 0; --i) {
      newgg += g[i] * g[i];
      if (polakRibiere) gg0 += g[i] * g0[i];
    }
    if (std::fabs(gg) >= eps) {
      beta = polakRibiere ? (newgg - gg0) / gg : newgg / gg;
      gg = newgg;
    } else if (stopReason == StopReason::None || stopReason == StopReason::NoSlope) {
      // g.g below eps is the run's own test met, also where the search
      // found the slope too small to try a step.
      stopReason = StopReason::Converged;
    }
  }
  return optimality();
}

int UnconstrainedOptim::FR(int kind, int restart) { return conjugateGradient(kind, restart, false); }

int UnconstrainedOptim::PR(int kind, int restart) { return conjugateGradient(kind, restart, true); }

}  // namespace optim
