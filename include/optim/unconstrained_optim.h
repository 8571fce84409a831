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
// Every run ends after bounded work and says why in stopReason (below):
//   - The kind, the parameters and the limits are checked first: a value
//     outside its range (NaN included) throws std::invalid_argument naming the
//     field and the range, before anything is evaluated or changed. Line
//     searches called directly check the parameters too.
//   - maxIterations bounds cnls and maxEvaluations bounds cnf (a search makes
//     no trial once cnf has reached it; cng <= cnf + cnls + 1 follows). The
//     defaults (a million each) stop no run of the demonstration or the tests
//     that would end without them; slow runs, such as Fletcher-Reeves on a
//     six-variable Rosenbrock function (about 19000 line searches), need more
//     than ten thousand line searches.
//   - Trial points stay finite: a search never steps past the point where
//     some |x[i]| would exceed about 4.5e307 (DBL_MAX / 4); a fit that
//     overflows gives no NaN step; a search whose interval can no longer
//     shrink ends instead of repeating a trial.
//   - A value or gradient that is NaN or infinite ends the line search that
//     met it (x and f stay at that trial) and the run (NonFinite); a NaN or
//     infinite slope at the start (from g or from a direction that
//     overflowed) ends it without a search. optimality() is INT_MAX for a
//     non-finite f.
//   - The run ends after a line search that started at or below fLowerBound
//     (LowerBoundReached): the objective was declared not to go lower.
//   - An uphill direction (g.d > 0, which only the restart variants hand to a
//     search) is searched as it comes, by the same rules: the first step and
//     mu are then negative, the curvature test cannot pass, and the search
//     ends by one of its other tests, possibly above f0 or, with a very low
//     fLowerBound, at the edge of the finite range (where f may overflow).
//   - std::bad_alloc leaves the constructor when the five vectors cannot be
//     allocated (nothing leaks), and DFP and BFGS when their n x n matrix
//     cannot be (after the start point was evaluated: cnf = cng = 1).
// On a run with finite values, parameters in range, within the limits and
// with no search from below fLowerBound none of these rules acts: its steps,
// bits and counters are those of the methods alone.
//
// Line searches may also be driven directly (tests do): put the start point in
// x, its value in f and gradient in g, set d, call savePoint(), and call the
// search with dd = dirDeriv() and fPrev = f at the previous start (1e30 when
// there was none).
#ifndef OPTIM_UNCONSTRAINED_OPTIM_H
#define OPTIM_UNCONSTRAINED_OPTIM_H

namespace optim {

// Why the latest run ended. Read stopReason after DFP, BFGS, FR or PR.
enum class StopReason {
  None,               // no run has ended yet
  Converged,          // the last line search lowered f by less than eps (not
                      // upwards; see NoSlope), or g.g fell below eps (FR, PR)
  NoDecrease,         // the last line search ended above the value it started at
  NoCurvature,        // DFP, BFGS: |s.y| < eps (DFP also |y.H.y| < eps), no correction
  LowerBoundReached,  // the last line search started at or below fLowerBound
  Unbounded,          // f still fell when some |x[i]| passed about 2.2e307: the
                      // objective looks unbounded below
  NonFinite,          // f, g or the search direction became NaN or infinite
  IterationLimit,     // cnls reached maxIterations
  EvaluationLimit,    // cnf reached maxEvaluations inside a line search
  NoSlope,            // kinds 1 to 3: |g.d| at the start of the last line search
                      // was below the searches' fixed threshold 1e-10 but not
                      // below eps, so the search made no trial (x stayed) where
                      // eps asks for more: not a converged point (FR, PR: nor
                      // g.g below eps). The threshold does not follow eps; see
                      // eps below. With |g.d| < eps as well the run Converged.
};

// A short lower-case description, e.g. "converged", "evaluation limit reached".
const char* stopReasonText(StopReason reason);

class UnconstrainedOptim {
public:
  // Requires n >= 1 (std::invalid_argument otherwise). The five vectors are
  // allocated with undefined contents (std::bad_alloc when they cannot be);
  // the caller fills x before a run.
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
  // changes them. Every method and line search checks at its start that they
  // lie in the ranges given on the right (std::invalid_argument otherwise).
  double eps = 1e-8;                 // decrease stop test, guards, optimality scale;
                                     //   finite, > 0. Below 1e-10 it does not
                                     //   lower the threshold 1e-10 under which
                                     //   kinds 1 to 3 take a slope g.d for none
                                     //   (NoSlope): for an objective whose slopes
                                     //   are that small before eps is met, scale
                                     //   the objective or use kind 0.
  double goldenUpper = 0.61803398875;  // 0 < goldenLower < goldenUpper < 1
  double goldenLower = 0.38196601125;
  double rho = 0.01;                 // sufficient decrease: f(a) <= f(0) + a*rho*f'(0)
  double sigma = 0.2;                // curvature: |f'(a)| <= -sigma*f'(0);
                                     //   0 < rho < sigma < 1
  double tau1 = 9.0;                 // kind 1 bracketing: largest extrapolation;
                                     //   finite, > 1
  double tau2 = 0.1;                 // kind 1 sectioning: distance kept from a
  double tau3 = 0.5;                 // kind 1 sectioning: distance kept from b;
                                     //   0 < tau2 < tau3 <= 0.5
  double contractLow = 0.05;         // kinds 2, 3 contracting window; both > 0,
  double contractHigh = 0.05;        //   contractLow + contractHigh < 1
  double extrapMin = 1.05;           // kinds 2, 3 extrapolating window;
  double extrapMax = 10.0;           //   1 < extrapMin <= extrapMax, finite
  double sectionLow = 0.0025;        // kinds 2, 3 sectioning window; both > 0,
  double sectionHigh = 0.5;          //   sectionLow + sectionHigh < 1
  // fLowerBound and fOptimal may be any value but NaN (fLowerBound = -infinity
  // declares no bound).

  // Limits of one run, both at least 1: line searches (cnls) and objective
  // evaluations (cnf).
  int maxIterations = 1000000;
  int maxEvaluations = 1000000;
  // Why the latest run ended; None before the first run and while one runs.
  StopReason stopReason = StopReason::None;

  // x[i] = alpha*d[i] + x0[i] for every i; clears gradValid.
  void stepTo(double alpha);
  // g . d, summed from the last component down.
  double dirDeriv() const;
  // x0 = x, g0 = g.
  void savePoint();
  // Pairs of decades by which f misses fOptimal: 0 when |f - fOptimal| < eps,
  // else floor((log10(|f - fOptimal|/eps) + 1)/2); INT_MAX when f is not finite.
  int optimality() const;

  // Line searches along d from x0 (see the calling contract above). Each
  // checks the parameters first, like the methods.
  void goldenSection(double* alpha);
  void bracketSectionSearch(double* alpha, double* dd, double* fPrev);
  void intervalUpdateSearch(double* alpha, double* dd, double* fPrev);
  void valueRefinedSearch(double* alpha, double* dd, double* fPrev);

  // The methods. `kind` must be 0..3 (std::invalid_argument otherwise).
  int DFP(int kind);
  int BFGS(int kind);
  int FR(int kind, int restart);
  int PR(int kind, int restart);

  // The line-search step shared by all methods: x, f, g hold the start with g
  // current and d is set; performs the search selected by `kind` (none when f
  // or dd is not finite), counts it in cnls, sets stopReason when the run must
  // end, and returns whether it may go on. Afterwards g belongs to x again.
  bool searchAlongD(int kind, double dd, double* fPrev);

private:
  void release();
  struct SearchStart;
  // The opening of the searches of kinds 1 to 3: checks the parameters,
  // prepares the trial bookkeeping, and either returns false after *fPrev =
  // f0 (nothing to search) or fills *start with f0, s0, mu and the first step.
  bool openSearch(double dd, double* fPrev, SearchStart* start);
  // The common end of those searches: *alpha = step, *dd = slope, *fPrev = f0.
  void closeSearch(const SearchStart& start, double step, double slope, double* alpha,
                   double* dd, double* fPrev);
  // Throws std::invalid_argument for a parameter or limit out of range.
  void checkParameters() const;
  // Run start shared by the methods: checks the kind and the parameters,
  // resets counters and stopReason, evaluates f and g at x. Returns the
  // initial fPrev, 1e30.
  double startRun(int kind);
  // Loop condition of the methods: ends the run at the iteration limit.
  bool goOn();
  // Prepares trials along d from x0: the largest safe step, no trial yet.
  void openTrials();
  // Trial at *alpha (clamped into the safe range): stepTo, evalF, count.
  // Returns whether f is finite; at the evaluation limit makes no trial, sets
  // *alpha to the step x stands at and returns false.
  bool trial(double* alpha);
  // Gradient at x, counted; returns the slope g.d in *slope and whether it
  // is finite.
  bool slopeAt(double* slope);
  int quasiNewton(int kind, bool bfgs);
  int conjugateGradient(int kind, int restart, bool polakRibiere);

  double stepLimit_ = 0.0;      // |alpha| <= stepLimit_ keeps x finite
  double atStep_ = 0.0;         // the step x stands at in the current search
  bool evaluationLimitHit_ = false;
};

}  // namespace optim

#endif  // OPTIM_UNCONSTRAINED_OPTIM_H
