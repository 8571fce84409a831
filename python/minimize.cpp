// minimize(): the optimiser with the objective and gradient given as Python
// callables. An exception raised by a callable leaves the optimiser at once
// (its working storage is released on the way) and reaches the caller
// unchanged. The callables need the GIL, so the run keeps it.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "binding.h"
#include "optim/unconstrained_optim.h"

namespace skpy {
namespace {

std::string type_text(py::handle obj) {
  return py::str(py::type::handle_of(obj).attr("__name__")).cast<std::string>();
}

// A problem whose objective and gradient are Python callables of x. Each
// call gets its own copy of the point, so a callable that keeps or changes
// its argument cannot disturb the run.
class CallableProblem : public optim::UnconstrainedOptim {
 public:
  CallableProblem(int n, double f_lower_bound, double f_optimal, py::object fun, py::object grad)
      : UnconstrainedOptim(n, f_lower_bound, f_optimal, 0),
        fun_(std::move(fun)), grad_(std::move(grad)) {}

  void evalF() override {
    py::object r = fun_(point());
    const double v = PyFloat_AsDouble(r.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw py::type_error("fun must return a real number, got " + type_text(r));
    }
    f = v;
    if (std::isfinite(v) && (best_x_.empty() || v < best_f_)) {
      best_x_.assign(x, x + n);
      best_f_ = v;
      best_g_.clear();
    }
  }

  void evalGrad() override {
    py::object r = grad_(point());
    auto a = py::array_t<double, py::array::forcecast | py::array::c_style>::ensure(r);
    if (!a) {
      PyErr_Clear();
      throw py::type_error("grad must return an array of real numbers, got " + type_text(r));
    }
    if (a.ndim() != 1 || a.shape(0) != n)
      throw py::value_error("grad returned an array of shape " +
                            py::str(a.attr("shape")).cast<std::string>() +
                            ", expected (" + std::to_string(n) + ",)");
    std::memcpy(g, a.data(), sizeof(double) * n);
    if (!best_x_.empty() && std::equal(x, x + n, best_x_.begin()))
      best_g_.assign(g, g + n);
  }

  // After a run that met a non-finite value: x, f and g become the point
  // of least finite value evaluated, its gradient evaluated if it never
  // was. Returns whether there was such a point.
  bool return_to_best() {
    if (best_x_.empty()) return false;
    std::copy(best_x_.begin(), best_x_.end(), x);
    f = best_f_;
    if (best_g_.empty()) {
      evalGrad();
      ++cng;
    }
    std::copy(best_g_.begin(), best_g_.end(), g);
    return true;
  }

  py::array_t<double> point() const { return copy_of(x); }
  py::array_t<double> copy_of(const double* v) const {
    py::array_t<double> a(n);
    std::memcpy(a.mutable_data(), v, sizeof(double) * n);
    return a;
  }

 private:
  py::object fun_, grad_;
  // The point of least finite value evaluated and, once evaluated there,
  // its gradient.
  std::vector<double> best_x_, best_g_;
  double best_f_ = 0.0;
};

// The tuning parameters a caller may set through `options`.
struct Parameter {
  const char* name;
  double optim::UnconstrainedOptim::*member;
};
constexpr Parameter kParameters[] = {
    {"eps", &optim::UnconstrainedOptim::eps},
    {"goldenUpper", &optim::UnconstrainedOptim::goldenUpper},
    {"goldenLower", &optim::UnconstrainedOptim::goldenLower},
    {"rho", &optim::UnconstrainedOptim::rho},
    {"sigma", &optim::UnconstrainedOptim::sigma},
    {"tau1", &optim::UnconstrainedOptim::tau1},
    {"tau2", &optim::UnconstrainedOptim::tau2},
    {"tau3", &optim::UnconstrainedOptim::tau3},
    {"contractLow", &optim::UnconstrainedOptim::contractLow},
    {"contractHigh", &optim::UnconstrainedOptim::contractHigh},
    {"extrapMin", &optim::UnconstrainedOptim::extrapMin},
    {"extrapMax", &optim::UnconstrainedOptim::extrapMax},
    {"sectionLow", &optim::UnconstrainedOptim::sectionLow},
    {"sectionHigh", &optim::UnconstrainedOptim::sectionHigh},
};

void set_options(CallableProblem& p, const py::dict& options) {
  for (auto item : options) {
    const std::string name = py::str(item.first).cast<std::string>();
    const Parameter* found = nullptr;
    for (const auto& param : kParameters)
      if (name == param.name) found = &param;
    if (!found) {
      std::string names;
      for (const auto& param : kParameters) names += std::string(names.empty() ? "" : ", ") + param.name;
      throw py::value_error("options: unknown parameter '" + name + "'; the parameters are " + names);
    }
    const double v = PyFloat_AsDouble(item.second.ptr());
    if ((v == -1.0 && PyErr_Occurred()) || !std::isfinite(v)) {
      PyErr_Clear();
      throw py::value_error("options: " + name + " must be a finite real number");
    }
    p.*(found->member) = v;
  }
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The ends of a run made by a convergence test: the decrease or gradient
// test, or a value at the declared lower bound. Every other end (a limit, a
// breakdown, a non-finite value, and any reason added later) is a failure.
bool succeeded(optim::StopReason reason) {
  using R = optim::StopReason;
  return reason == R::Converged || reason == R::LowerBoundReached;
}

py::object minimize(py::object fun, py::object grad, py::handle x0, const std::string& method,
                    int line_search, bool restart, double f_lower_bound, double f_optimal,
                    int maxiter, int maxfev, py::object options) {
  if (!PyCallable_Check(fun.ptr())) throw py::type_error("fun must be callable");
  if (!PyCallable_Check(grad.ptr())) throw py::type_error("grad must be callable");
  const std::string m = upper(method);
  const bool quasi_newton = m == "BFGS" || m == "DFP";
  if (!quasi_newton && m != "FR" && m != "PR")
    throw py::value_error("method must be 'BFGS', 'DFP', 'FR' or 'PR', got '" + method + "'");
  if (restart && quasi_newton)
    throw py::value_error("restart applies to the conjugate-gradient methods 'FR' and 'PR' only");
  if (line_search < 0 || line_search > 3)
    throw py::value_error("line_search must be 0 (golden section), 1 (bracketing and "
                          "sectioning), 2 (interval update) or 3 (interval update with "
                          "value-only refinement), got " + std::to_string(line_search));
  auto start = py::array_t<double, py::array::forcecast | py::array::c_style>::ensure(x0);
  if (!start) throw py::error_already_set();
  if (start.ndim() != 1 || start.shape(0) < 1 || start.shape(0) > INT_MAX)
    throw py::value_error("x0 must be a 1-D array of at least one number");

  const int n = static_cast<int>(start.shape(0));
  CallableProblem p(n, f_lower_bound, f_optimal, fun, grad);
  if (maxiter < 1) throw py::value_error("maxiter must be at least 1");
  if (maxfev < 1) throw py::value_error("maxfev must be at least 1");
  p.maxIterations = maxiter;
  p.maxEvaluations = maxfev;
  if (!options.is_none()) set_options(p, options.cast<py::dict>());
  std::memcpy(p.x, start.data(), sizeof(double) * n);

  int optimality;
  if (m == "BFGS") optimality = p.BFGS(line_search);
  else if (m == "DFP") optimality = p.DFP(line_search);
  else if (m == "FR") optimality = p.FR(line_search, restart);
  else optimality = p.PR(line_search, restart);
  if (p.stopReason == optim::StopReason::NonFinite && p.return_to_best())
    optimality = p.optimality();

  py::object result = py::module_::import("scipy.optimize").attr("OptimizeResult")();
  result["x"] = p.point();
  result["fun"] = p.f;
  result["jac"] = p.copy_of(p.g);
  result["nit"] = p.cnls;
  result["nfev"] = p.cnf;
  result["njev"] = p.cng;
  result["optimality"] = optimality;
  result["status"] = py::cast(p.stopReason);
  result["message"] = optim::stopReasonText(p.stopReason);
  result["success"] = succeeded(p.stopReason);
  return result;
}

}  // namespace

void bind_minimize(py::module_& m) {
  using py::arg;
  using R = optim::StopReason;
  py::enum_<R>(m, "StopReason", py::arithmetic(), "Why a minimize() run ended.")
      .value("Converged", R::Converged, "the last line search lowered f by less than eps, "
             "or g.g fell below eps (FR, PR)")
      .value("NoDecrease", R::NoDecrease, "the last line search ended above its start value")
      .value("NoCurvature", R::NoCurvature, "DFP, BFGS: |s.y| (DFP also |y.H.y|) below eps")
      .value("LowerBoundReached", R::LowerBoundReached, "a line search started at or below f_lower_bound")
      .value("Unbounded", R::Unbounded, "f still fell where x grew past about 2.2e307")
      .value("NonFinite", R::NonFinite, "f, g or the direction became NaN or infinite")
      .value("IterationLimit", R::IterationLimit, "maxiter line searches were made")
      .value("EvaluationLimit", R::EvaluationLimit, "maxfev evaluations of f were made")
      .value("NoSlope", R::NoSlope, "line searches 1 to 3: |g.d| fell below their fixed "
             "threshold 1e-10 but not below eps; not converged");
  // The public minimize() (scipy's calling convention) is Python code
  // around this one.
  m.def("minimize", &minimize, arg("fun"), arg("grad"), arg("x0"), arg("method"),
        arg("line_search"), arg("restart"), arg("f_lower_bound"), arg("f_optimal"),
        arg("maxiter"), arg("maxfev"), arg("options"));
}

}  // namespace skpy
