// The README's example: a user's own problem minimised with BFGS.
#include <cstdio>

#include <optim/unconstrained_optim.h>

// Rosenbrock's valley f(x, y) = 100 (y - x^2)^2 + (1 - x)^2, least (0) at (1, 1).
class Rosenbrock : public optim::UnconstrainedOptim {
public:
  // 2 variables, f never below 0, known optimum 0, line search kind 3.
  Rosenbrock() : UnconstrainedOptim(2, 0.0, 0.0, 3) {}

  void evalF() override {
    const double a = x[1] - x[0] * x[0];
    const double b = 1 - x[0];
    f = 100 * a * a + b * b;
  }

  void evalGrad() override {
    const double a = x[1] - x[0] * x[0];
    g[0] = -400 * x[0] * a - 2 * (1 - x[0]);
    g[1] = 200 * a;
  }
};

int main() {
  Rosenbrock problem;
  problem.x[0] = -1.2;  // the classical starting point
  problem.x[1] = 1.0;

  const int optimality = problem.BFGS(problem.lineSearchKind);

  std::printf("x = (%.6f, %.6f)  f = %.3g  line searches %d, f evaluations %d, "
              "gradients %d, optimality %d\n",
              problem.x[0], problem.x[1], problem.f, problem.cnls, problem.cnf, problem.cng,
              optimality);
  return optimality == 0 ? 0 : 1;
}
