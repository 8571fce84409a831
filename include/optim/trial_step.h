// Interpolated trial step of the line searches of kinds 1, 2 and 3.
//
// A search models f(alpha) = f(x0 + alpha*d) by a polynomial of degree at most
// three fitted to values and slopes it has seen, and takes the polynomial's
// minimiser over a safeguarding window (the classical safeguarded
// interpolation of R. Fletcher, "Practical Methods of Optimization", the
// chapter on line search algorithms).
// The polynomial is c3*a^3 + c2*a^2 + c1*a in the absolute step a; the
// constant term is never needed. Every formula is evaluated in the order
// written in trial_step.cpp.
#ifndef OPTIM_TRIAL_STEP_H
#define OPTIM_TRIAL_STEP_H

namespace optim {

struct TrialPoly {
  double c3;
  double c2;
  double c1;
};

// Quadratic with value fa and slope dfa at a and value fb at b (c3 = 0).
TrialPoly fitQuadratic(double a, double fa, double dfa, double b, double fb);

// Cubic with values and slopes at a and b.
TrialPoly fitCubicHermite(double a, double fa, double dfa, double b, double fb, double dfb);

// Cubic with value and slope at a and values at b and c. The caller keeps the
// three steps apart (by at least 1e-8); the divisions are not guarded.
TrialPoly fitCubicThreePoint(double a, double fa, double dfa, double b, double fb,
                             double c, double fc);

// The step in the closed window between e1 and e2 (either order) at which the
// polynomial is least, by the rule below, with L/U the lower/upper end:
//   |c3| >= 1e-8, disc = c2^2 - 3 c1 c3 > 0: the lowest of U, the local
//     minimiser r when L < r < U, and L; ties prefer U, then r, then L;
//   |c3| >= 1e-8, disc <= 0 (monotone): L if c3 > 0, else U;
//   |c2| >= 1e-8 (quadratic), convex: the stationary point clamped into the
//     window; concave: the end farther from it, L on a tie;
//   otherwise (linear): U if c1 < 0, else L;
//   but U whenever a coefficient is not finite.
// The result is never NaN when e1 and e2 are not.
double minimiseOnWindow(double c3, double c2, double c1, double e1, double e2);

inline double minimiseOnWindow(const TrialPoly& p, double e1, double e2) {
  return minimiseOnWindow(p.c3, p.c2, p.c1, e1, e2);
}

}  // namespace optim

#endif  // OPTIM_TRIAL_STEP_H
