// A second, deliberately plain implementation of the optimiser's arithmetic:
// the four line searches, the polynomial trial step and the four methods,
// written out step by step from the rules of the optimiser's design, in the
// order of operations those rules give, and without any of the library's
// guards (parameter checks, limits, finite step range, stall tests, NaN
// handling). Tests run both on the same problem and compare the results bit
// for bit, so that a change to the library that moves a specified result
// shows up as a difference.
//
// It shares nothing with the library but the problem functions. A run that
// would not end here is cut off after `budget` evaluations (OutOfBudget).
//
// One case the rules leave open: kind 3 with a known far end (hi <= mu, which
// happens when mu <= -1: a search from below fLowerBound or along an uphill
// direction) whose value fHi was never computed. Like the library, the
// reference then fits the failed trial as with no far end known.
#ifndef TESTS_OPTIM_REFERENCE_OPTIMISER_H
#define TESTS_OPTIM_REFERENCE_OPTIMISER_H

#include <cmath>
#include <functional>
#include <vector>

namespace reference {

struct OutOfBudget {};

using Value = std::function<double(const double*)>;
using Gradient = std::function<void(const double*, double*)>;

// Holds c3 t^3 + c2 t^2 + c1 t. The constant term is dropped because windowMinimum only compares
// values of one polynomial with each other.
struct Poly {
  double c3, c2, c1;
};

// Parabola through both values with slope dfa at a; a and b must differ. For (1 - t)^2 on 0 to 1:
// s = -1, c1 = -2, c2 = 1.
inline Poly quadraticFit(double a, double fa, double dfa, double b, double fb) {
  double delta = b - a;
  double s = (fb - fa) / delta;
  Poly p;
  p.c1 = ((a + b) * dfa - 2 * a * s) / delta;
  p.c2 = (s - dfa) / delta;
  p.c3 = 0;
  return p;
}

// Cubic matching value and slope at both ends, which may come in either order but must differ.
// With a = 0, b = 1, both values 0 and slopes -1 and 2, it gives t^3 - t.
inline Poly hermiteFit(double a, double fa, double dfa, double b, double fb, double dfb) {
  double delta = b - a;
  double S = a + b;
  double s = (fb - fa) / delta;
  double delta2 = delta * delta;
  Poly p;
  p.c1 = (b * (a + S) * dfa + a * (b + S) * dfb - 6 * a * b * s) / delta2;
  p.c2 = -((b + S) * dfa + (a + S) * dfb - 3 * S * s) / delta2;
  p.c3 = (dfb + dfa - 2 * s) / delta2;
  return p;
}

// Cubic through three values with slope dfa at a. The divisions need distinct points, so callers
// switch to quadraticFit when b lies within 1e-8 of a or c.
inline Poly threePointFit(double a, double fa, double dfa, double b, double fb, double c,
                          double fc) {
  double ca = c - a, ba = b - a, cb = c - b;
  double A = fa / ca / ba;
  double B = fb / cb / ba;
  double C = fc / cb / ca;
  Poly p;
  p.c3 = ((ca + ba) * A + dfa - ca * B + ba * C) / ca / ba;
  p.c1 = (a * b + b * c + c * a) * p.c3 - ((a + b) * C - (a + c) * B + (b + c) * A);
  p.c2 = (A - B + C) - (a + b + c) * p.c3;
  return p;
}

inline double polyAt(const Poly& p, double t) { return ((p.c3 * t + p.c2) * t + p.c1) * t; }

// Returns where p is least on the closed window between e1 and e2, given in either order. The
// highest coefficient of at least 1e-8 in size decides whether p is treated as a cubic, a parabola
// or a line.
inline double windowMinimum(const Poly& p, double e1, double e2) {
  double L = e1, U = e2;
  if (e2 < e1) L = e2, U = e1;
  if (std::fabs(p.c3) >= 1e-8) {
    double disc = p.c2 * p.c2 - 3 * p.c1 * p.c3;
    if (disc > 0) {
      // The root of p' with the plus sign is the local minimum for either sign of c3, since p''
      // there is 2 sqrt(disc). For t^3 - t: disc = 3, r = 0.577.
      double r = (std::sqrt(disc) - p.c2) * (1.0 / 3) / p.c3;
      double best = U;
      if (L < r && r < U && polyAt(p, r) < polyAt(p, best)) best = r;
      if (polyAt(p, L) < polyAt(p, best)) best = L;
      return best;
    }
    if (p.c3 > 0) return L;
    return U;
  }
  if (std::fabs(p.c2) >= 1e-8) {
    double m = (-p.c1 * 0.5) / p.c2;
    if (p.c2 > 0) {
      if (m < L) return L;
      if (m > U) return U;
      return m;
    }
    if (2 * m < L + U) return U;
    return L;
  }
  if (p.c1 < 0) return U;
  return L;
}

// x, f and g are shared by all steps: a method sets d, lineSearch saves x and g, the chosen search
// moves x and f along d, and the method reads the new g to build its next direction.
class Optimiser {
public:
  Optimiser(int n, double fLowerBound, double fOptimal, Value value, Gradient gradient)
      : n(n), x(n), g(n), x0(n), d(n), g0(n), fLowerBound(fLowerBound), fOptimal(fOptimal),
        value_(std::move(value)), gradient_(std::move(gradient)) {}

  int n;
  std::vector<double> x, g, x0, d, g0;
  double f = 0;
  int cnls = 0, cnf = 0, cng = 0, gradValid = 0;
  double fLowerBound, fOptimal;
  double eps = 1e-8, goldenUpper = 0.61803398875, goldenLower = 0.38196601125;
  double rho = 0.01, sigma = 0.2, tau1 = 9.0, tau2 = 0.1, tau3 = 0.5;
  double contractLow = 0.05, contractHigh = 0.05, extrapMin = 1.05, extrapMax = 10.0;
  double sectionLow = 0.0025, sectionHigh = 0.5;
  long budget = 1000000;  // evaluations of f and g together
  // Line searches of kinds 1 to 3 handed a direction with g.d > 0 (only the
  // restart variants do that), so that tests can tell they covered some.
  int uphillSearches = 0;

  void evalF() {
    spend();
    f = value_(x.data());
  }
  void evalGrad() {
    spend();
    gradient_(x.data(), g.data());
  }
  // Each trial starts from x0, not from the current x, so savePoint must come before a search and
  // rounding does not pile up over the trials.
  void stepTo(double alpha) {
    for (int i = n - 1; i >= 0; i--) x[i] = alpha * d[i] + x0[i];
    gradValid = 0;
  }
  double dirDeriv() {
    double sum = 0;
    for (int i = n - 1; i >= 0; i--) sum += g[i] * d[i];
    return sum;
  }
  void savePoint() {
    for (int i = n - 1; i >= 0; i--) {
      x0[i] = x[i];
      g0[i] = g[i];
    }
  }
  // Errors below eps give 0 before any logarithm is taken. Above that the figure grows by one per
  // two decades: 2e-3 lies 5.3 decades above 1e-8, (5.3 + 1) / 2 = 3.15, so 3.
  int optimality() {
    double e = std::fabs(f - fOptimal);
    if (e < eps) return 0;
    return (int)std::floor(((std::log(e) - std::log(eps)) / std::log(10.0) + 1) * 0.5);
  }

  // ---- line search kind 0 ----
  void goldenSection(double* alpha) {
    double a = 0, b = 1.05;
    double t1 = a + (b - a) * goldenLower;
    double t2 = a + (b - a) * goldenUpper;
    trialAt(t1);
    double f1 = f;
    trialAt(t2);
    double f2 = f;
    while (std::fabs(f2 - f1) > eps) {
      if (f1 > f2) {
        // The golden ratio lets one interior point serve again, so each round costs one
        // evaluation: from 0 to 1.05 with trials 0.401 and 0.649, a moves to 0.401, 0.649 becomes
        // t1 and the new t2 is 0.802.
        a = t1;
        t1 = t2;
        f1 = f2;
        t2 = a + (b - a) * goldenUpper;
        trialAt(t2);
        f2 = f;
      } else {
        b = t2;
        t2 = t1;
        f2 = f1;
        t1 = a + (b - a) * goldenLower;
        trialAt(t1);
        f1 = f;
      }
    }
    if (f1 > f2) *alpha = t2;
    else *alpha = t1;
  }

  // ---- line search kind 1 ----
  void bracketSectionSearch(double* alpha, double* dd, double* fPrev) {
    // Extends the step until an interval brackets a minimum, then shrinks it. On entry *dd is the
    // slope at step 0 and *fPrev the previous search's start value; on return *fPrev holds this
    // search's start value.
    double f0 = f, s0 = *dd;
    // On an almost flat direction no trial is made: f stays equal to *fPrev, so the decrease test
    // in lineSearch fails and ends the run.
    if (std::fabs(s0) < 1e-10) {
      *fPrev = f0;
      return;
    }
    // At step mu the line f0 + alpha rho s0 meets fLowerBound, which caps extrapolation. With f0 =
    // 1, bound 0 and s0 = -2: mu = -1 / -0.02 = 50.
    double mu = (fLowerBound - f0) / (rho * s0);
    double al = firstStep(*fPrev, f0, s0);
    double gp = s0;
    bool haveSlope = false;
    double ap = 0, fp = f0, dp = s0;
    double a, fa, da, b, fb, db = 0;
    bool bSlope;
    for (;;) {
      trialAt(al);
      if (f <= fLowerBound) return finish(alpha, al, dd, gp, haveSlope, fPrev, f0);
      if (f0 + al * rho * s0 < f || f >= fp) {
        a = ap, fa = fp, da = dp;
        b = al, fb = f, bSlope = false;
        break;
      }
      gp = slopeHere();
      haveSlope = true;
      if (std::fabs(gp) <= -sigma * s0) return finish(alpha, al, dd, gp, haveSlope, fPrev, f0);
      // A rising slope means the minimum was passed: the interval runs backwards from al to ap,
      // with slopes known at both ends for a cubic fit.
      if (gp > 0) {
        a = al, fa = f, da = gp;
        b = ap, fb = fp, db = dp, bSlope = true;
        break;
      }
      if (mu <= 2 * al - ap) {
        ap = al, fp = f, dp = gp;
        al = mu;
        continue;
      }
      // Extrapolates by one to nine times the last increase: from ap = 0 and al = 1 the window is
      // 2 to 10, its far end capped at mu.
      double e1 = 2 * al - ap;
      double e2 = al + tau1 * (al - ap);
      if (!(e2 < mu)) e2 = mu;
      double next = windowMinimum(hermiteFit(ap, fp, dp, al, f, gp), e1, e2);
      ap = al, fp = f, dp = gp;
      al = next;
    }
    for (;;) {
      Poly p = bSlope ? hermiteFit(a, fa, da, b, fb, db) : quadraticFit(a, fa, da, b, fb);
      al = windowMinimum(p, a + tau2 * (b - a), b - tau3 * (b - a));
      trialAt(al);
      if ((a - al) * da <= eps) return finish(alpha, al, dd, gp, haveSlope, fPrev, f0);
      if (f0 + al * rho * s0 < f || f >= fa) {
        b = al, fb = f, bSlope = false;
        continue;
      }
      gp = slopeHere();
      haveSlope = true;
      if (std::fabs(gp) <= -sigma * s0) return finish(alpha, al, dd, gp, haveSlope, fPrev, f0);
      // If f rises from al towards b, the minimum lies between a and al, so the old a becomes b.
      // This has to precede the move of a to al.
      if ((b - a) * gp >= 0) b = a, fb = fa, db = da, bSlope = true;
      a = al, fa = f, da = gp;
    }
  }

  // ---- line search kind 2 ----
  void intervalUpdateSearch(double* alpha, double* dd, double* fPrev) {
    double f0 = f, s0 = *dd;
    if (std::fabs(s0) < 1e-10) {
      *fPrev = f0;
      return;
    }
    double mu = (fLowerBound - f0) / (rho * s0);
    double al = firstStep(*fPrev, f0, s0);
    // lo is the best accepted point, with known slope. For mu > -1 the start value of hi exceeds
    // mu, and hi > mu then means that no far end was found yet.
    double lo = 0, flo = f0, slo = s0, hi = 2 * mu + 1;
    double gp = s0;
    bool haveSlope = false;
    for (;;) {
      trialAt(al);
      if (f <= fLowerBound) break;
      if (f0 + al * rho * s0 < f || f >= flo) {
        if (std::fabs((al - lo) * slo) <= eps) break;
        hi = al;
        al = windowMinimum(quadraticFit(lo, flo, slo, al, f), al - contractHigh * (al - lo),
                           lo + contractLow * (al - lo));
        continue;
      }
      gp = slopeHere();
      haveSlope = true;
      if (std::fabs(gp) <= -sigma * s0) break;
      Poly P = hermiteFit(lo, flo, slo, al, f, gp);
      double next;
      if ((hi - lo) * gp >= 0) {
        next = windowMinimum(P, al - contractHigh * (al - lo), lo + contractLow * (al - lo));
        hi = lo;
      } else if (hi > mu) {
        double e1 = extrapMax * al, e2 = extrapMin * al;
        if (!(e1 < mu)) e1 = mu;
        if (!(e2 < mu)) e2 = mu;
        next = windowMinimum(P, e1, e2);
      } else {
        next = windowMinimum(P, hi - sectionHigh * (hi - al), al + sectionLow * (hi - al));
      }
      lo = al, flo = f, slo = gp;
      al = next;
    }
    finish(alpha, al, dd, gp, haveSlope, fPrev, f0);
  }

  // ---- line search kind 3 ----
  void valueRefinedSearch(double* alpha, double* dd, double* fPrev) {
    // Works like intervalUpdateSearch but spends extra value-only trials before a gradient.
    // classify sorts every trial: Continue has a new al ready after a failed one, Improving passed
    // the tests, Finished ends the search.
    double f0 = f, s0 = *dd;
    if (std::fabs(s0) < 1e-10) {
      *fPrev = f0;
      return;
    }
    double mu = (fLowerBound - f0) / (rho * s0);
    double al = firstStep(*fPrev, f0, s0);
    double lo = 0, flo = f0, slo = s0, hi = 2 * mu + 1, fhi = 0;
    bool fhiKnown = false;
    double ap = 0, fp = 0, gp = s0;
    bool haveSlope = false;
    enum { Improving, Continue, Finished } state = Continue;
    auto tooClose = [](double p, double q) { return std::fabs(p - q) < 1e-8; };
    auto W = [&](const Poly& p, double from, double to) {
      return windowMinimum(p, from + contractLow * (to - from), to - contractHigh * (to - from));
    };
    // Classification of the trial just made; `refining` tells which fit a
    // failed trial uses.
    auto classify = [&](bool refining) {
      if (f <= fLowerBound) {
        state = Finished;
        return;
      }
      if (f0 + al * rho * s0 < f || f >= flo) {
        if (std::fabs((al - lo) * slo) <= eps) {
          state = Finished;
          return;
        }
        Poly p;
        if (!refining) {
          if (hi > mu || !fhiKnown) p = quadraticFit(lo, flo, slo, al, f);
          else if (tooClose(lo, al) || tooClose(al, hi)) p = quadraticFit(lo, flo, slo, hi, fhi);
          else p = threePointFit(lo, flo, slo, al, f, hi, fhi);
        } else {
          if (tooClose(lo, ap) || tooClose(ap, al)) p = quadraticFit(lo, flo, slo, al, f);
          else p = threePointFit(lo, flo, slo, ap, fp, al, f);
        }
        double next = W(p, lo, al);
        hi = al, fhi = f, fhiKnown = true;
        al = next;
        state = Continue;
        return;
      }
      state = Improving;
    };
    while (state == Continue) {
      // ap starts equal to lo, so the first refining pass fits a parabola; later passes can use
      // three points for a cubic.
      ap = lo, fp = flo;
      state = Improving;
      trialAt(al);
      classify(false);
      while (state == Improving) {
        // Another value-only trial has to be earned: with s0 = -1, ap = 0 and al = 1 the last one
        // must have gained more than 0.2. The floor is 10 eps.
        double bound = 10 * eps;
        double other = -sigma * s0 * std::fabs(ap - al);
        if (other > bound) bound = other;
        if (!(fp - f > bound)) break;
        Poly p;
        if (tooClose(lo, ap) || tooClose(ap, al)) p = quadraticFit(lo, flo, slo, al, f);
        else p = threePointFit(lo, flo, slo, ap, fp, al, f);
        double anew = hi > mu ? W(p, lo, al) : W(p, lo, hi);
        ap = al, fp = f, al = anew;
        trialAt(al);
        classify(true);
      }
      if (state != Improving) continue;
      state = Continue;
      // When the last refinement was worse, the trial before it is restored; its value is copied
      // from fp, so x moves back without a counted evaluation.
      if (fp < f) {
        al = ap;
        f = fp;
        stepTo(al);
      }
      gp = slopeHere();
      haveSlope = true;
      if (std::fabs(gp) <= -sigma * s0) {
        state = Finished;
        break;
      }
      Poly P = hermiteFit(lo, flo, slo, al, f, gp);
      double next;
      if ((hi - lo) * gp >= 0) {
        next = W(P, lo, al);
        hi = lo, fhi = flo, fhiKnown = true;
      } else if (hi > mu) {
        double e1 = extrapMax * al, e2 = extrapMin * al;
        if (!(e1 < mu)) e1 = mu;
        if (!(e2 < mu)) e2 = mu;
        next = windowMinimum(P, e1, e2);
      } else {
        next = windowMinimum(P, hi - sectionHigh * (hi - al), al + sectionLow * (hi - al));
      }
      lo = al, flo = f, slo = gp;
      al = next;
    }
    finish(alpha, al, dd, gp, haveSlope, fPrev, f0);
  }

  // ---- methods ----
  int DFP(int kind) { return quasiNewton(kind, false); }
  int BFGS(int kind) { return quasiNewton(kind, true); }
  int FR(int kind, int restart) { return conjugate(kind, restart, false); }
  int PR(int kind, int restart) { return conjugate(kind, restart, true); }

private:
  void spend() {
    if (cnf + cng >= budget) throw OutOfBudget{};
  }
  void trialAt(double alpha) {
    stepTo(alpha);
    evalF();
    cnf++;
  }
  double slopeHere() {
    evalGrad();
    cng++;
    gradValid = 1;
    return dirDeriv();
  }
  // Expects f to fall as much as in the previous iteration and caps the step at 1: a fall of 0.1
  // with s0 = -2 gives 0.1. The negated test sends NaN to the floor of 10 eps too.
  double firstStep(double fPrev, double f0, double s0) {
    double t = fPrev - f0;
    if (!(t > 10 * eps)) t = 10 * eps;
    double u = -2 * t / s0;
    if (u < 1) return u;
    return 1;
  }
  // *dd keeps its value when no slope was evaluated, as the library does.
  void finish(double* alpha, double al, double* dd, double gp, bool haveSlope, double* fPrev,
              double f0) {
    *alpha = al;
    if (haveSlope) *dd = gp;
    *fPrev = f0;
  }
  // Steps 2 to 6 of one iteration after the direction is set; returns
  // whether the decrease test passed.
  bool lineSearch(int kind, double dd, double* fPrev) {
    double alpha = 0;
    savePoint();
    if (kind != 0 && dd > 0) uphillSearches++;
    if (kind == 0) {
      *fPrev = f;
      goldenSection(&alpha);
    } else if (kind == 1) {
      bracketSectionSearch(&alpha, &dd, fPrev);
    } else if (kind == 2) {
      intervalUpdateSearch(&alpha, &dd, fPrev);
    } else if (kind == 3) {
      valueRefinedSearch(&alpha, &dd, fPrev);
    }
    cnls++;
    // A decrease of exactly eps continues the run; NaN fails the comparison and stops it.
    bool goOn = *fPrev - f >= eps;
    // A search can end on a trial without a slope, but the methods need g at the final x for y and
    // beta.
    if (gradValid == 0) {
      evalGrad();
      cng++;
      gradValid = 1;
    }
    return goOn;
  }
  void start() {
    cnls = cnf = cng = 0;
    evalF();
    cnf++;
    evalGrad();
    cng++;
    gradValid = 1;
  }
  int quasiNewton(int kind, bool bfgs) {
    cnls = cnf = cng = 0;
    std::vector<double> y(n), Hy(n);
    std::vector<std::vector<double>> H(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; i++) H[i][i] = 1.0;
    double fPrev = 1.0e30;
    start();
    bool goOn = true;
    while (goOn) {
      for (int i = n - 1; i >= 0; i--) {
        double sum = 0;
        for (int j = n - 1; j >= 0; j--) sum -= H[i][j] * g[j];
        d[i] = sum;
      }
      double dd = dirDeriv();
      goOn = lineSearch(kind, dd, &fPrev);
      for (int i = n - 1; i >= 0; i--) y[i] = g[i] - g0[i];
      double sy = 0;
      for (int i = n - 1; i >= 0; i--) sy += (x[i] - x0[i]) * y[i];
      for (int i = n - 1; i >= 0; i--) {
        double sum = 0;
        for (int j = n - 1; j >= 0; j--) sum += H[i][j] * y[j];
        Hy[i] = sum;
      }
      double yHy = 0;
      for (int i = n - 1; i >= 0; i--) yHy += y[i] * Hy[i];
      if (!bfgs) {
        // The negated comparisons also catch NaN, so the update below never divides by NaN or by a
        // number smaller in size than eps.
        if (!(std::fabs(sy) >= eps) || !(std::fabs(yHy) >= eps)) {
          goOn = false;
          continue;
        }
        for (int i = n - 1; i >= 0; i--)
          for (int j = n - 1; j >= 0; j--)
            H[i][j] = ((x[i] - x0[i]) * (x[j] - x0[j])) / sy - (Hy[i] * Hy[j]) / yHy + H[i][j];
      } else {
        if (!(std::fabs(sy) >= eps)) {
          goOn = false;
          continue;
        }
        double c = yHy / sy + 1.0;
        for (int i = n - 1; i >= 0; i--) {
          for (int j = n - 1; j >= 0; j--) {
            double si = x[i] - x0[i], sj = x[j] - x0[j];
            // Makes the new H satisfy H y = s: in one variable with s = 1, y = 2 and H = 1, c is 3
            // and H becomes 1.5 - 2 + 1 = 0.5 = s / y.
            H[i][j] = c * si * sj / sy - (si * Hy[j] + sj * Hy[i]) / sy + H[i][j];
          }
        }
      }
    }
    return optimality();
  }
  int conjugate(int kind, int restart, bool pr) {
    cnls = cnf = cng = 0;
    double fPrev = 1.0e30;
    start();
    double gg = 0;
    for (int i = n - 1; i >= 0; i--) {
      gg += g[i] * g[i];
      if (restart == 0) d[i] = 0.0;
    }
    double beta = 0.0;
    int k = 0;
    bool goOn = true;
    while (goOn) {
      double dd;
      if (restart == 0) {
        for (int i = n - 1; i >= 0; i--) d[i] = beta * d[i] - g[i];
        dd = dirDeriv();
        // Without restarts an uphill direction is replaced by -g; gg is g.g at this point, so dd
        // needs no new sum.
        if (dd > 0.0) {
          for (int i = n - 1; i >= 0; i--) d[i] = -g[i];
          dd = -gg;
        }
      } else {
        if (k != 0) {
          for (int i = n - 1; i >= 0; i--) d[i] = beta * d[i] - g[i];
        } else {
          for (int i = n - 1; i >= 0; i--) d[i] = -g[i];
        }
        k = k + 1;
        if (k == n) k = 0;
        dd = dirDeriv();
      }
      goOn = lineSearch(kind, dd, &fPrev);
      double newgg = 0, gg0 = 0;
      for (int i = n - 1; i >= 0; i--) {
        newgg += g[i] * g[i];
        gg0 += g[i] * g0[i];
      }
      // gg still belongs to the gradient at the start of the iteration. It is the divisor of beta,
      // so a value below eps ends the run, and it is replaced only after beta is formed.
      if (std::fabs(gg) >= eps) {
        if (pr) beta = (newgg - gg0) / gg;
        else beta = newgg / gg;
        gg = newgg;
      } else {
        goOn = false;
      }
    }
    return optimality();
  }

  Value value_;
  Gradient gradient_;
};

}  // namespace reference

#endif  // TESTS_OPTIM_REFERENCE_OPTIMISER_H
