// UnconstrainedOptim: minimisation of a smooth function of n variables.
//
// A problem derives from the class, supplies evalF() (objective at x into f)
// and evalGrad() (gradient at x into g), fills x with a starting point and
// calls one of the methods:
//
//   DFP(kind), BFGS(kind)      quasi-Newton, inverse-Hessian update
//   FR(kind, restart)          Fletcher-Reeves conjugate gradients
//   PR(kind, restart)          Polak-Ribiere conjugate gradients
//
// `kind` selects the line search: 0 golden section on [0, 1.05], 1 bracketing
// and sectioning, 2 interval update, 3 interval update with value-only
// refinement. Each method returns the optimality figure of its final f and
// leaves x, f, g (gradient current) and the counters cnls, cnf, cng of the run
// for the caller to read.
//
// Every vector loop runs from the last component down to the first and every
// sum is formed in the order written in the sources: equal inputs give equal
// bits at any optimisation level (the build forbids contraction into fused
// multiply-adds).
//
// Situations without a finite answer end the run instead of hanging it:
//   - A kind outside 0..3 makes no line search. The run stops after one
//     iteration with x unchanged, cnls = 1 (cnf = cng = 1), and returns the
//     figure of the starting point.
//   - An objective or gradient value that is NaN or infinite ends the line
//     search that met it (x and f stay at that trial; a search that starts
//     from such a value or slope makes no trial) and ends the run at the
//     latest after the next line search: the caller finds the non-finite
//     value in f or g, and optimality() returns INT_MAX for a non-finite f.
// Nothing of this changes a run in which every value is finite and the kind
// is valid.
//
// Line searches may also be driven directly (tests do): put the start point in
// x, its value in f and gradient in g, set d, call savePoint(), and call the
// search with dd = dirDeriv() and fPrev = f at the previous start (1e30 when
// there was none).
#pragma once

namespace optim {

class UnconstrainedOptim {
public:
  // Requires n >= 1 (std::invalid_argument otherwise). The five vectors are
  // allocated with undefined contents; the caller fills x before a run.
  UnconstrainedOptim(int n, double fLowerBound, double fOptimal, int lineSearchKind);
  virtual ~UnconstrainedOptim();
  UnconstrainedOptim(const UnconstrainedOptim&) = delete;
  UnconstrainedOptim& operator=(const UnconstrainedOptim&) = delete;

  // Objective at x into f. Must not change x; the caller counts the call.
  virtual void evalF() = 0;
  // Gradient at x into g. The caller counts the call and sets gradValid.
  virtual void evalGrad() = 0;

  int n;
  double* x;
  double f;
  double* g;
  int cnls;
  int cnf;
  int cng;
  int lineSearchKind;
  double fLowerBound;
  double fOptimal;
  double* x0;
  double* d;
  double* g0;
  int gradValid;

  // Tuning parameters; the constructor sets these defaults and nothing else
  // changes them.
  double eps = 1e-8;                 // decrease stop test, guards, optimality scale
  double goldenUpper = 0.61803398875;
  double goldenLower = 0.38196601125;
  double rho = 0.01;                 // sufficient decrease: f(a) <= f(0) + a*rho*f'(0)
  double sigma = 0.2;                // curvature: |f'(a)| <= -sigma*f'(0)
  double tau1 = 9.0;                 // kind 1 bracketing: largest extrapolation
  double tau2 = 0.1;                 // kind 1 sectioning: distance kept from a
  double tau3 = 0.5;                 // kind 1 sectioning: distance kept from b
  double contractLow = 0.05;         // kinds 2, 3 contracting window
  double contractHigh = 0.05;
  double extrapMin = 1.05;           // kinds 2, 3 extrapolating window
  double extrapMax = 10.0;
  double sectionLow = 0.0025;        // kinds 2, 3 sectioning window
  double sectionHigh = 0.5;

  // x[i] = alpha*d[i] + x0[i] for every i; clears gradValid.
  void stepTo(double alpha);
  // g . d, summed from the last component down.
  double dirDeriv() const;
  // x0 = x, g0 = g.
  void savePoint();
  // Pairs of decades by which f misses fOptimal: 0 when |f - fOptimal| < eps,
  // else floor((log10(|f - fOptimal|/eps) + 1)/2); INT_MAX when f is not finite.
  int optimality() const;

  // Line searches along d from x0 (see the calling contract above).
  void goldenSection(double* alpha);
  void bracketSectionSearch(double* alpha, double* dd, double* fPrev);
  void intervalUpdateSearch(double* alpha, double* dd, double* fPrev);
  void valueRefinedSearch(double* alpha, double* dd, double* fPrev);

  int DFP(int kind);
  int BFGS(int kind);
  int FR(int kind, int restart);
  int PR(int kind, int restart);

  // The line-search step shared by all methods: x, f, g hold the start with g
  // current and d is set; performs the search selected by `kind`, counts it in
  // cnls and returns whether the run may go on (the search lowered f by at
  // least eps to a finite value). Afterwards g belongs to x again.
  bool searchAlongD(int kind, double dd, double* fPrev);

private:
  // Trial at alpha: stepTo, evalF, count. Returns whether f is finite.
  bool trial(double alpha);
  // Gradient at x, counted; returns the slope g.d in *slope and whether it
  // is finite.
  bool slopeAt(double* slope);
  int quasiNewton(int kind, bool bfgs);
  int conjugateGradient(int kind, int restart, bool polakRibiere);
};

}  // namespace optim
