// The optimiser object: storage, the point helpers shared by every search and
// method, and the optimality figure.
#include "optim/unconstrained_optim.h"

#include <climits>
#include <cmath>
#include <stdexcept>

namespace optim {

UnconstrainedOptim::UnconstrainedOptim(int n, double fLowerBound, double fOptimal,
                                       int lineSearchKind)
    : n(n), x(nullptr), f(0.0), g(nullptr), cnls(0), cnf(0), cng(0),
      lineSearchKind(lineSearchKind), fLowerBound(fLowerBound), fOptimal(fOptimal),
      x0(nullptr), d(nullptr), g0(nullptr), gradValid(0) {
  if (n < 1) throw std::invalid_argument("UnconstrainedOptim: n must be at least 1");
  x = new double[n];
  g = new double[n];
  x0 = new double[n];
  d = new double[n];
  g0 = new double[n];
}

UnconstrainedOptim::~UnconstrainedOptim() {
  delete[] x;
  delete[] g;
  delete[] x0;
  delete[] d;
  delete[] g0;
}

void UnconstrainedOptim::stepTo(double alpha) {
  for (int i = n - 1; i >= 0; --i) x[i] = alpha * d[i] + x0[i];
  gradValid = 0;
}

double UnconstrainedOptim::dirDeriv() const {
  double sum = 0.0;
  for (int i = n - 1; i >= 0; --i) sum += g[i] * d[i];
  return sum;
}

void UnconstrainedOptim::savePoint() {
  for (int i = n - 1; i >= 0; --i) {
    x0[i] = x[i];
    g0[i] = g[i];
  }
}

int UnconstrainedOptim::optimality() const {
  const double e = std::fabs(f - fOptimal);
  if (e < eps) return 0;
  if (!std::isfinite(e)) return INT_MAX;
  return static_cast<int>(std::floor(((std::log(e) - std::log(eps)) / std::log(10.0) + 1) * 0.5));
}

bool UnconstrainedOptim::trial(double alpha) {
  stepTo(alpha);
  evalF();
  ++cnf;
  return std::isfinite(f);
}

bool UnconstrainedOptim::slopeAt(double* slope) {
  evalGrad();
  ++cng;
  gradValid = 1;
  *slope = dirDeriv();
  return std::isfinite(*slope);
}

bool UnconstrainedOptim::searchAlongD(int kind, double dd, double* fPrev) {
  double alpha = 0.0;
  savePoint();
  switch (kind) {
    case 0:
      *fPrev = f;
      goldenSection(&alpha);
      break;
    case 1:
      bracketSectionSearch(&alpha, &dd, fPrev);
      break;
    case 2:
      intervalUpdateSearch(&alpha, &dd, fPrev);
      break;
    case 3:
      valueRefinedSearch(&alpha, &dd, fPrev);
      break;
    default:
      // No search: the point stays, and recording its value as the start of
      // this search makes the decrease test end the run instead of letting
      // fPrev = 1e30 keep it going forever.
      *fPrev = f;
      break;
  }
  ++cnls;
  const bool goOn = *fPrev - f >= eps && std::isfinite(f);
  if (!gradValid) {
    evalGrad();
    ++cng;
    gradValid = 1;
  }
  return goOn;
}

}  // namespace optim
