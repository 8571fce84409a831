// Quasi-Newton methods DFP and BFGS. H approximates the inverse Hessian,
// starts as the identity in every call, and is corrected after every line
// search along d = -H*g from s = x - x0 and y = g - g0:
//   DFP:  H += s s'/sy - Hy Hy'/yHy
//   BFGS: H += (1 + yHy/sy) s s'/sy - (s Hy' + Hy s')/sy
// with sy = s.y and yHy = y.H.y taken before the correction.
//
// ensures: the run stops after the first line search that lowers f by less
//   than eps (or ends it for another reason, see stopReason), or whose
//   correction would divide by |sy| < eps (DFP also |yHy| < eps: stopReason
//   NoCurvature); the correction is still made in that iteration when its
//   guard passes. Returns optimality() of the final f; x, f, g (gradValid =
//   1), cnls, cnf, cng and stopReason describe the run.
// throws: std::invalid_argument for a kind or parameter out of range (nothing
//   evaluated); std::bad_alloc when the n x n matrix cannot be allocated
//   (after the start point was evaluated: cnf = cng = 1).
//
// Every entry (i, j) of the correction is computed from its own formula:
// rounding leaves H not bitwise symmetric, and mirroring one triangle would
// change the results.
#include <cmath>
#include <vector>

#include "optim/unconstrained_optim.h"

namespace optim {

int UnconstrainedOptim::quasiNewton(int kind, bool bfgs) {
  double fPrev = startRun(kind);
  std::vector<double> y(n), hy(n);
  std::vector<std::vector<double>> h(n, std::vector<double>(n, 0.0));
  for (int i = n - 1; i >= 0; --i) h[i][i] = 1.0;

  while (goOn()) {
    for (int i = n - 1; i >= 0; --i) {
      double sum = 0.0;
      for (int j = n - 1; j >= 0; --j) sum -= h[i][j] * g[j];
      d[i] = sum;
    }
    searchAlongD(kind, dirDeriv(), &fPrev);

    double sy = 0.0;
    for (int i = n - 1; i >= 0; --i) {
      y[i] = g[i] - g0[i];
      sy += (x[i] - x0[i]) * y[i];
    }
    double yHy = 0.0;
    for (int i = n - 1; i >= 0; --i) {
      double sum = 0.0;
      for (int j = n - 1; j >= 0; --j) sum += h[i][j] * y[j];
      hy[i] = sum;
      yHy += y[i] * hy[i];
    }

    // NaN fails these tests too and stops the run.
    if (!(std::fabs(sy) >= eps) || (!bfgs && !(std::fabs(yHy) >= eps))) {
      if (stopReason == StopReason::None) stopReason = StopReason::NoCurvature;
      continue;
    }
    if (bfgs) {
      const double c = yHy / sy + 1.0;
      for (int i = n - 1; i >= 0; --i) {
        const double si = x[i] - x0[i];
        for (int j = n - 1; j >= 0; --j) {
          const double sj = x[j] - x0[j];
          h[i][j] = c * si * sj / sy - (si * hy[j] + sj * hy[i]) / sy + h[i][j];
        }
      }
    } else {
      for (int i = n - 1; i >= 0; --i) {
        const double si = x[i] - x0[i];
        for (int j = n - 1; j >= 0; --j) {
          const double sj = x[j] - x0[j];
          h[i][j] = (si * sj) / sy - (hy[i] * hy[j]) / yHy + h[i][j];
        }
      }
    }
  }
  return optimality();
}

int UnconstrainedOptim::DFP(int kind) { return quasiNewton(kind, false); }

int UnconstrainedOptim::BFGS(int kind) { return quasiNewton(kind, true); }

}  // namespace optim
