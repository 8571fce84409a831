"""minimize(): the optimiser's own bits on Powell's function, scipy's answer on
Rosenbrock's, callables that raise or misbehave, and refused arguments."""
import os

import numpy as np
import pytest
import scipy.optimize

import sparsekern as sk

EXPECTED = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "optim", "data",
                        "powell_bits.expected")
METHODS = {"DFP": ("DFP", False), "BFGS": ("BFGS", False), "FR": ("FR", False),
           "FR restart": ("FR", True), "PR": ("PR", False), "PR restart": ("PR", True)}


def powell(x):
    # The same operations in the same order as the C++ demonstration problem.
    t1 = 10 * x[1] + x[0]
    t2 = x[2] - x[3]
    u = x[1] - 2 * x[2]
    t3 = u * u
    v = x[0] - x[3]
    t4 = v * v
    return t1 * t1 + 5 * t2 * t2 + t3 * t3 + 10 * t4 * t4


def powell_grad(x):
    a = 10 * x[1] + x[0]
    b = x[2] - x[3]
    v = x[0] - x[3]
    c = v * v * v
    w = x[1] - 2 * x[2]
    e = w * w * w
    return np.array([2 * a + 40 * c, 20 * a + 4 * e, 10 * b - 8 * e, -10 * b - 40 * c])


def expected_runs():
    runs = []
    with open(EXPECTED) as f:
        for line in f:
            head, rest = line.split(" x = ")
            _, kind, name = head.split(None, 2)
            xs, tail = rest.split(" f = ")
            f_hex, *counters = tail.split()
            runs.append((int(kind), name.strip(), [float.fromhex(v) for v in xs.split()],
                         float.fromhex(f_hex), [int(c) for c in counters]))
    return runs


@pytest.mark.parametrize("kind,name,x,f,counters", expected_runs(),
                         ids=lambda v: str(v) if isinstance(v, (int, str)) else "")
def test_powell_runs_give_the_optimisers_bits(kind, name, x, f, counters):
    method, restart = METHODS[name]

    r = sk.minimize(powell, powell_grad, [3.0, -1.0, 0.0, 1.0], method=method,
                    line_search=kind, restart=restart, f_lower_bound=0.0, f_optimal=0.0)

    assert r.x.tolist() == x and r.fun == f
    assert [r.nit, r.nfev, r.njev, r.optimality] == counters
    assert r.jac.tolist() == powell_grad(r.x).tolist()
    assert isinstance(r.status, sk.StopReason) and r.message
    assert r.success == (r.status in (sk.StopReason.Converged, sk.StopReason.LowerBoundReached))


def test_limits_end_a_run_and_say_so():
    limited = [sk.minimize(powell, powell_grad, [3, -1, 0, 1], maxiter=2),
               sk.minimize(powell, powell_grad, [3, -1, 0, 1], maxfev=5)]

    assert [r.status for r in limited] == [sk.StopReason.IterationLimit, sk.StopReason.EvaluationLimit]
    assert limited[0].nit == 2 and limited[1].nfev <= 5
    assert not any(r.success for r in limited)


def test_a_function_without_a_minimum_ends_unbounded():
    r = sk.minimize(lambda x: -float(x[0]), lambda x: np.array([-1.0]), [0.0])
    assert r.status == sk.StopReason.Unbounded and not r.success


@pytest.mark.parametrize("method", ("BFGS", "DFP", "PR"))
def test_rosenbrock_minimum_agrees_with_scipy(method):
    x0 = np.array([-1.2, 1.0])

    ours = sk.minimize(scipy.optimize.rosen, scipy.optimize.rosen_der, x0, method=method,
                       options={"eps": 1e-14})
    theirs = scipy.optimize.minimize(scipy.optimize.rosen, x0, jac=scipy.optimize.rosen_der,
                                     method="BFGS")

    np.testing.assert_allclose(ours.x, theirs.x, atol=1e-3)
    assert ours.fun < 1e-6 and ours.nfev >= ours.nit >= 1


class Stop(Exception):
    pass


@pytest.mark.parametrize("which", ("fun", "grad"))
@pytest.mark.parametrize("method", ("BFGS", "FR"))
def test_an_exception_in_a_callable_propagates_at_once(which, method):
    calls = []

    def counted(f, name):
        def call(x):
            calls.append(name)
            if name == which and calls.count(name) == 3:
                raise Stop(f"from {name}")
            return f(x)
        return call

    with pytest.raises(Stop, match=f"from {which}"):
        sk.minimize(counted(powell, "fun"), counted(powell_grad, "grad"), [3, -1, 0, 1],
                    method=method)
    assert calls.count(which) == 3 and calls[-1] == which


def test_callables_get_copies_of_the_point():
    def spoiling(x):
        value = powell(x)
        x[:] = 1e6
        return value

    plain = sk.minimize(powell, powell_grad, [3, -1, 0, 1])
    spoiled = sk.minimize(spoiling, powell_grad, [3, -1, 0, 1])

    assert spoiled.x.tolist() == plain.x.tolist() and spoiled.nfev == plain.nfev


BAD_CALLS = [
    ("unknown method", dict(method="Newton"), ValueError, "method must be"),
    ("line search 4", dict(line_search=4), ValueError, "line_search must be"),
    ("restart with BFGS", dict(restart=True), ValueError, "restart applies"),
    ("unknown option", dict(options={"tol": 1e-3}), ValueError, "unknown parameter 'tol'"),
    ("infinite option", dict(options={"rho": float("inf")}), ValueError, "rho must be"),
    ("option out of its range", dict(options={"sigma": 0.001}), ValueError, "sigma"),
    ("negative iteration limit", dict(maxiter=-1), ValueError, "maxiter must be"),
    ("empty x0", dict(x0=[]), ValueError, "x0 must be"),
    ("fun returns a list", dict(fun=lambda x: [1.0]), TypeError, "fun must return a real number"),
    ("grad of wrong shape", dict(grad=lambda x: np.zeros(3)), ValueError, r"shape \(3,\), expected \(4,\)"),
    ("grad returns text", dict(grad=lambda x: "g"), TypeError, "grad must return an array"),
    ("fun not callable", dict(fun=3), TypeError, "fun must be callable"),
]


@pytest.mark.parametrize("changes,exc,fragment", [b[1:] for b in BAD_CALLS], ids=[b[0] for b in BAD_CALLS])
def test_bad_arguments_and_results_are_refused(changes, exc, fragment):
    args = dict(fun=powell, grad=powell_grad, x0=[3.0, -1.0, 0.0, 1.0])
    args.update(changes)

    with pytest.raises(exc, match=fragment):
        sk.minimize(args.pop("fun"), args.pop("grad"), args.pop("x0"), **args)


def rosen_with_grad(x, scale):
    return scale * scipy.optimize.rosen(x), scale * scipy.optimize.rosen_der(x)


def test_scipy_calling_forms_give_the_same_run():
    x0 = [-1.2, 1.0]
    forms = [
        sk.minimize(scipy.optimize.rosen, x0, jac=scipy.optimize.rosen_der),
        sk.minimize(lambda x, s: s * scipy.optimize.rosen(x), x0, args=(1.0,),
                    jac=lambda x, s: s * scipy.optimize.rosen_der(x)),
        sk.minimize(rosen_with_grad, x0, args=(1.0,), jac=True, method="bfgs"),
        sk.minimize(scipy.optimize.rosen, scipy.optimize.rosen_der, x0),  # earlier form
    ]
    for r in forms[1:]:
        assert r.x.tolist() == forms[0].x.tolist() and r.nfev == forms[0].nfev

    estimated = sk.minimize(scipy.optimize.rosen, x0, options={"line_search": 2})
    np.testing.assert_allclose(estimated.x, [1.0, 1.0], atol=1e-3)


def nan_beyond_one(x):
    # Finite only for x <= 1; the unconstrained minimum (x = 3) is beyond.
    return float((x[0] - 3.0) ** 2) if x[0] <= 1.0 else float("nan")


RUNS = [
    # (name, call, expected status, success)
    ("unbounded linear function", lambda: sk.minimize(lambda x: x[0] + x[1], [0.0, 0.0],
     jac=lambda x: np.ones(2), options={"line_search": 0}), None, False),
    ("maxiter 0 returns x0", lambda: sk.minimize(powell, [3.0, -1.0, 0.0, 1.0], jac=powell_grad,
     options={"maxiter": 0}), sk.StopReason.IterationLimit, False),
    ("maxiter in options", lambda: sk.minimize(powell, [3.0, -1.0, 0.0, 1.0], jac=powell_grad,
     options={"maxiter": 5}), sk.StopReason.IterationLimit, False),
    ("tol ends the run early", lambda: sk.minimize(powell, [3.0, -1.0, 0.0, 1.0], jac=powell_grad,
     tol=1e-2), sk.StopReason.Converged, True),
    ("lower bound reached", lambda: sk.minimize(powell, [3.0, -1.0, 0.0, 1.0], jac=powell_grad,
     options={"f_lower_bound": 100.0}), sk.StopReason.LowerBoundReached, True),
    ("nan beyond the finite region", lambda: sk.minimize(nan_beyond_one, [0.0],
     jac=lambda x: np.array([2.0 * (x[0] - 3.0)])), sk.StopReason.NonFinite, False),
]


@pytest.mark.parametrize("call,status,success", [r[1:] for r in RUNS], ids=[r[0] for r in RUNS])
def test_success_only_when_a_convergence_test_ended_the_run(call, status, success):
    r = call()

    assert r.success is success
    if status is not None:
        assert r.status == status
    assert np.isfinite(r.fun) and np.isfinite(r.x).all() and np.isfinite(r.jac).all()


def test_maxiter_zero_and_nan_runs_return_finite_points_seen():
    start = sk.minimize(powell, [3.0, -1.0, 0.0, 1.0], jac=powell_grad, options={"maxiter": 0})
    assert start.x.tolist() == [3.0, -1.0, 0.0, 1.0] and start.fun == 215.0 and start.nit == 0

    seen = []
    r = sk.minimize(lambda x: seen.append(x[0]) or nan_beyond_one(x), [0.0],
                    jac=lambda x: np.array([2.0 * (x[0] - 3.0)]))
    finite = [v for v in seen if v <= 1.0]
    assert r.x[0] == max(finite) and r.fun == (max(finite) - 3.0) ** 2
    assert r.jac.tolist() == [2.0 * (r.x[0] - 3.0)]


SCIPY_REFUSALS = [
    ("callback", dict(callback=print), ValueError, "callback is not supported"),
    ("unknown jac", dict(jac="3-point"), ValueError, "jac must be"),
    ("scipy's method name", dict(method="CG"), ValueError, "method must be"),
    ("float maxiter", dict(options={"maxiter": 2.5}), TypeError, "maxiter must be an int"),
    ("unknown keyword", dict(bounds=[(0, 1)]), TypeError, "unexpected keyword argument 'bounds'"),
    ("unknown option", dict(options={"gtol": 1e-3}), ValueError, "unknown parameter 'gtol'"),
]


@pytest.mark.parametrize("changes,exc,fragment", [r[1:] for r in SCIPY_REFUSALS],
                         ids=[r[0] for r in SCIPY_REFUSALS])
def test_scipy_form_refusals(changes, exc, fragment):
    with pytest.raises(exc, match=fragment):
        sk.minimize(powell, [3.0, -1.0, 0.0, 1.0], **{"jac": powell_grad, **changes})
