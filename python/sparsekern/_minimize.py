"""minimize() with scipy.optimize.minimize's calling convention over the
optimiser of the library."""
import math

import numpy as np
import scipy.optimize

from . import _core

METHODS = ("BFGS", "DFP", "FR", "PR")
# Options with scipy's meaning or the library's run settings; every other
# name must be one of the optimiser's tuning parameters.
RUN_OPTIONS = {"maxiter": 10000, "maxfev": 100000, "line_search": 1, "restart": False,
               "f_lower_bound": -math.inf, "f_optimal": 0.0, "disp": False}
TUNING = ("eps", "goldenUpper", "goldenLower", "rho", "sigma", "tau1", "tau2", "tau3",
          "contractLow", "contractHigh", "extrapMin", "extrapMax", "sectionLow", "sectionHigh")
# The earlier keyword form, kept as an alias: these keywords are options.
LEGACY = ("line_search", "restart", "f_lower_bound", "f_optimal", "maxiter", "maxfev")


def _objective(fun, jac, args):
    """(f(x), g(x)) as two callables of x alone, from scipy's fun and jac."""
    if callable(jac):
        return (lambda x: fun(x, *args)), (lambda x: jac(x, *args))
    if jac is True:
        # fun returns (f, g): the gradient of the latest point is kept for
        # the gradient call at that point that follows.
        last = {}

        def value(x):
            f, g = fun(x, *args)
            last["x"], last["g"] = x.copy(), g
            return f

        def gradient(x):
            if "x" not in last or not np.array_equal(last["x"], x):
                value(x)
            return last["g"]
        return value, gradient
    if jac is None or jac is False or jac == "2-point":
        step = math.sqrt(np.finfo(float).eps)
        f = lambda x: fun(x, *args)  # noqa: E731
        return f, (lambda x: scipy.optimize.approx_fprime(x, f, step))
    raise ValueError(f"jac must be a callable, True, False, None or '2-point', got {jac!r}")


def minimize(fun, x0, args=(), method="BFGS", jac=None, tol=None, callback=None, options=None,
             **legacy):
    """Minimises fun(x, *args) from x0, as scipy.optimize.minimize does.

    method: 'BFGS' or 'DFP' (quasi-Newton), 'FR' or 'PR' (conjugate
    gradients), in any case. jac: a callable giving the gradient, True when
    fun returns (f, g), or None / False / '2-point' for forward differences
    (scipy.optimize.approx_fprime with step sqrt(machine epsilon); those
    evaluations are not counted in nfev). tol: the optimiser's stop test eps
    (a line search lowering f by less than tol ends the run). callback is
    not supported: the optimiser offers no hook between iterations.

    options: maxiter (line searches, default 10000; 0 returns x0), maxfev
    (evaluations of fun, 100000), line_search (0 golden section, 1
    bracketing and sectioning (default), 2 interval update, 3 interval
    update with value-only refinement), restart (FR and PR restart along -g
    every n iterations), f_lower_bound (a line search starting at or below
    it ends the run), f_optimal (the value the optimality figure measures
    against), disp (ignored), and the optimiser's tuning parameters by name
    (eps, rho, sigma, tau1, ...). A value out of its range is a ValueError.

    Returns a scipy.optimize.OptimizeResult: x, fun, jac (gradient at x),
    nit (line searches), nfev, njev, optimality (pairs of decades by which
    fun misses f_optimal), status (a StopReason), message and success. success
    is true only when a convergence test ended the run (status Converged or
    LowerBoundReached). A run that met a NaN or infinite value returns the
    best finite point it evaluated. An exception raised by fun or jac
    propagates.

    The earlier form minimize(fun, grad, x0, method=..., line_search=...,
    restart=..., f_lower_bound=..., f_optimal=..., maxiter=..., maxfev=...)
    is an alias: grad is jac and the keywords are options."""
    if callable(x0):  # the earlier form: minimize(fun, grad, x0, ...)
        if jac is not None:
            raise TypeError("minimize(fun, grad, x0) takes no jac: grad is the gradient")
        jac, x0, args = x0, args, ()
    unknown = set(legacy) - set(LEGACY)
    if unknown:
        raise TypeError(f"minimize() got an unexpected keyword argument '{sorted(unknown)[0]}'")
    if not callable(fun):
        raise TypeError("fun must be callable")
    if callback is not None:
        raise ValueError("callback is not supported: the optimiser offers no hook between "
                         "iterations")
    if not isinstance(method, str) or method.upper() not in METHODS:
        raise ValueError(f"method must be 'BFGS', 'DFP', 'FR' or 'PR', got {method!r}")
    if args is None:
        args = ()
    elif not isinstance(args, tuple):
        args = (args,)

    settings = dict(RUN_OPTIONS)
    tuning = {}
    for name, value in {**(options or {}), **legacy}.items():
        if name in RUN_OPTIONS:
            settings[name] = value
        elif name in TUNING:
            tuning[name] = value
        else:
            raise ValueError(f"options: unknown parameter '{name}'; the options are "
                             f"{', '.join(list(RUN_OPTIONS) + list(TUNING))}")
    if tol is not None:
        tuning["eps"] = tol
    for name in ("maxiter", "maxfev", "line_search"):
        value = settings[name]
        if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
            raise TypeError(f"{name} must be an int, got {type(value).__name__}")

    f, g = _objective(fun, jac, args)
    start = np.array(x0, dtype=float, ndmin=1)
    if start.ndim != 1 or start.size < 1:
        raise ValueError("x0 must be a 1-D array of at least one number")
    if settings["maxiter"] == 0:
        return _start_only(f, g, start)
    return _core.minimize(f, g, start, method.upper(), int(settings["line_search"]),
                          bool(settings["restart"]), float(settings["f_lower_bound"]),
                          float(settings["f_optimal"]), int(settings["maxiter"]),
                          int(settings["maxfev"]), tuning)


def _start_only(f, g, x0):
    """The result of a run allowed no line search: x0 with its value and
    gradient, ended by the iteration limit."""
    value = f(x0.copy())
    gradient = np.array(g(x0.copy()), dtype=float)
    return scipy.optimize.OptimizeResult(
        x=x0, fun=float(value), jac=gradient, nit=0, nfev=1, njev=1,
        status=_core.StopReason.IterationLimit, message="iteration limit reached",
        success=False)
