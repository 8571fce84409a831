// Powell's singular function of four variables, the demonstration problem:
//   F(x) = (x1 + 10 x2)^2 + 5 (x3 - x4)^2 + (x2 - 2 x3)^4 + 10 (x1 - x4)^4
// with x1..x4 = x[0..3]. Its minimum is 0 at the origin, where the Hessian is
// singular. Values and gradients are formed in the order written below.
#ifndef PROGRAMS_POWELL_H
#define PROGRAMS_POWELL_H

#include "optim/unconstrained_optim.h"

class Powell : public optim::UnconstrainedOptim {
public:
  // n = 4, fLowerBound = 0, fOptimal = 0, line search kind 3.
  Powell() : UnconstrainedOptim(4, 0.0, 0.0, 3) {}

  void evalF() override {
    const double t1 = 10 * x[1] + x[0];
    const double t2 = x[2] - x[3];
    const double u = x[1] - 2 * x[2];
    const double t3 = u * u;
    const double v = x[0] - x[3];
    const double t4 = v * v;
    f = t1 * t1 + 5 * t2 * t2 + t3 * t3 + 10 * t4 * t4;
  }

  void evalGrad() override {
    const double a = 10 * x[1] + x[0];
    const double b = x[2] - x[3];
    const double v = x[0] - x[3];
    const double c = v * v * v;
    const double w = x[1] - 2 * x[2];
    const double e = w * w * w;
    g[0] = 2 * a + 40 * c;
    g[1] = 20 * a + 4 * e;
    g[2] = 10 * b - 8 * e;
    g[3] = -10 * b - 40 * c;
  }
};

#endif  // PROGRAMS_POWELL_H
