// One-variable problems for driving a single line search: x0 = 0, d = 1, so
// the step alpha is the point itself. Records every value and gradient
// evaluation point.
#ifndef OPTIM_TESTS_LINE_PROBLEM_H
#define OPTIM_TESTS_LINE_PROBLEM_H

#include <functional>
#include <vector>

#include "optim/unconstrained_optim.h"

class LineProblem : public optim::UnconstrainedOptim {
public:
  LineProblem(std::function<double(double)> value, std::function<double(double)> slope)
      : UnconstrainedOptim(1, 0.0, 0.0, 3), value_(std::move(value)), slope_(std::move(slope)) {}

  void evalF() override {
    valuePoints.push_back(x[0]);
    f = value_(x[0]);
  }
  void evalGrad() override {
    slopePoints.push_back(x[0]);
    g[0] = slope_(x[0]);
  }

  // Puts the search start at alpha = 0 (value and gradient current, d = 1),
  // clears counters and records; returns the slope f'(0).
  double startAtZero() {
    x[0] = 0.0;
    f = value_(0.0);
    g[0] = slope_(0.0);
    gradValid = 1;
    d[0] = 1.0;
    savePoint();
    cnf = cng = cnls = 0;
    valuePoints.clear();
    slopePoints.clear();
    return dirDeriv();
  }

  std::vector<double> valuePoints;
  std::vector<double> slopePoints;

private:
  std::function<double(double)> value_;
  std::function<double(double)> slope_;
};

#endif  // OPTIM_TESTS_LINE_PROBLEM_H
