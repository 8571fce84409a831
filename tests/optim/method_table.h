// The six method runs, for tests that go through all of them.
#ifndef OPTIM_TESTS_METHOD_TABLE_H
#define OPTIM_TESTS_METHOD_TABLE_H

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "optim/unconstrained_optim.h"

// Each row ties a printable name to a callable that takes the optimiser and the line search kind.
// The restart flag of FR and PR is fixed inside the lambda, so the rows share one signature.
struct Method {
  const char* name;
  std::function<int(optim::UnconstrainedOptim&, int kind)> run;
  bool quasiNewton;
};

inline const Method kMethods[] = {
    {"DFP", [](optim::UnconstrainedOptim& o, int k) { return o.DFP(k); }, true},
    {"BFGS", [](optim::UnconstrainedOptim& o, int k) { return o.BFGS(k); }, true},
    {"FR", [](optim::UnconstrainedOptim& o, int k) { return o.FR(k, 0); }, false},
    {"FRRestart", [](optim::UnconstrainedOptim& o, int k) { return o.FR(k, 1); }, false},
    {"PR", [](optim::UnconstrainedOptim& o, int k) { return o.PR(k, 0); }, false},
    {"PRRestart", [](optim::UnconstrainedOptim& o, int k) { return o.PR(k, 1); }, false},
};

// Test names after the method.
inline std::string methodName(const testing::TestParamInfo<Method>& info) {
  // GoogleTest wants distinct names of letters, digits and underscores, hence FRRestart without a
  // space.
  return info.param.name;
}

#endif  // OPTIM_TESTS_METHOD_TABLE_H
