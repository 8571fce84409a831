// Test support for the triangular solves: the table of the eight solver
// pairs, random well-conditioned triangles laid out the way each solver (and
// its transposed partner) expects, and a reference sweep that keeps the
// kernels' order of arithmetic.
#ifndef SPARSEKERN_TESTS_SUPPORT_TRIANGULAR_H
#define SPARSEKERN_TESTS_SUPPORT_TRIANGULAR_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/dense_reference.h"
#include "support/widths.h"

namespace sktest {

enum class Storage { csr, csc };

// Where a sweep finds the divisor of unknown i within line i.
enum class DiagRule { unit, by_number, first, last };

// One triangle/diagonal kind in one storage: its one-vector and many-vector
// kernels (the pointers of the other storage are null).
// One solve kernel of one index width: the int kernels fill sv_csr ..
// sm_csc, their _64 twins (width k64) sv_csr_64 .. sm_csc_64.
struct TriSolver {
  std::string name;
  Storage storage;
  bool lower;
  bool unit;
  void (*sv_csr)(blas_trans_type, double, SPARSEMAT_double_CSR, double *, int);
  void (*sv_csc)(blas_trans_type, double, SPARSEMAT_double_CSC, double *, int);
  void (*sm_csr)(blas_order_type, blas_trans_type, double, SPARSEMAT_double_CSR,
                 int, double *, int);
  void (*sm_csc)(blas_order_type, blas_trans_type, double, SPARSEMAT_double_CSC,
                 int, double *, int);
  Width width = Width::k32;
  void (*sv_csr_64)(blas_trans_type, double, SPARSEMAT_double_CSR_64, double *,
                    std::int64_t) = nullptr;
  void (*sv_csc_64)(blas_trans_type, double, SPARSEMAT_double_CSC_64, double *,
                    std::int64_t) = nullptr;
  void (*sm_csr_64)(blas_order_type, blas_trans_type, double,
                    SPARSEMAT_double_CSR_64, std::int64_t, double *,
                    std::int64_t) = nullptr;
  void (*sm_csc_64)(blas_order_type, blas_trans_type, double,
                    SPARSEMAT_double_CSC_64, std::int64_t, double *,
                    std::int64_t) = nullptr;
};

inline void PrintTo(const TriSolver &s, std::ostream *os) { *os << s.name; }

inline const std::vector<TriSolver> &tri_solvers() {
  static const std::vector<TriSolver> solvers = {
      {"LD_CSR", Storage::csr, true, false, c_dussvLD_CSR, nullptr, c_dussmLD_CSR, nullptr},
      {"LU_CSR", Storage::csr, true, true, c_dussvLU_CSR, nullptr, c_dussmLU_CSR, nullptr},
      {"UD_CSR", Storage::csr, false, false, c_dussvUD_CSR, nullptr, c_dussmUD_CSR, nullptr},
      {"UU_CSR", Storage::csr, false, true, c_dussvUU_CSR, nullptr, c_dussmUU_CSR, nullptr},
      {"LD_CSC", Storage::csc, true, false, nullptr, c_dussvLD_CSC, nullptr, c_dussmLD_CSC},
      {"LU_CSC", Storage::csc, true, true, nullptr, c_dussvLU_CSC, nullptr, c_dussmLU_CSC},
      {"UD_CSC", Storage::csc, false, false, nullptr, c_dussvUD_CSC, nullptr, c_dussmUD_CSC},
      {"UU_CSC", Storage::csc, false, true, nullptr, c_dussvUU_CSC, nullptr, c_dussmUU_CSC},
      {"LD_CSR_64", Storage::csr, true, false, nullptr, nullptr, nullptr, nullptr, Width::k64, c_dussvLD_CSR_64, nullptr, c_dussmLD_CSR_64, nullptr},
      {"LU_CSR_64", Storage::csr, true, true, nullptr, nullptr, nullptr, nullptr, Width::k64, c_dussvLU_CSR_64, nullptr, c_dussmLU_CSR_64, nullptr},
      {"UD_CSR_64", Storage::csr, false, false, nullptr, nullptr, nullptr, nullptr, Width::k64, c_dussvUD_CSR_64, nullptr, c_dussmUD_CSR_64, nullptr},
      {"UU_CSR_64", Storage::csr, false, true, nullptr, nullptr, nullptr, nullptr, Width::k64, c_dussvUU_CSR_64, nullptr, c_dussmUU_CSR_64, nullptr},
      {"LD_CSC_64", Storage::csc, true, false, nullptr, nullptr, nullptr, nullptr, Width::k64, nullptr, c_dussvLD_CSC_64, nullptr, c_dussmLD_CSC_64},
      {"LU_CSC_64", Storage::csc, true, true, nullptr, nullptr, nullptr, nullptr, Width::k64, nullptr, c_dussvLU_CSC_64, nullptr, c_dussmLU_CSC_64},
      {"UD_CSC_64", Storage::csc, false, false, nullptr, nullptr, nullptr, nullptr, Width::k64, nullptr, c_dussvUD_CSC_64, nullptr, c_dussmUD_CSC_64},
      {"UU_CSC_64", Storage::csc, false, true, nullptr, nullptr, nullptr, nullptr, Width::k64, nullptr, c_dussvUU_CSC_64, nullptr, c_dussmUU_CSC_64},
  };
  return solvers;
}

inline const TriSolver &tri_solver(const std::string &name) {
  for (const TriSolver &s : tri_solvers())
    if (s.name == name) return s;
  throw std::invalid_argument(name);
}

// The diagonal rule of the kernel that sweeps rows (csr) or columns.
inline DiagRule diag_rule(bool rows, bool lower, bool unit) {
  if (unit) return DiagRule::unit;
  if (rows) return lower ? DiagRule::by_number : DiagRule::first;
  return lower ? DiagRule::first : DiagRule::last;
}

// A triangular system over test-owned arrays in the solver's storage.
// number_shift is added to every stored row/column number after building
// (used to give prop 2 one-based numbers).
// The matrix of a solver in its storage and width; only that one handle is
// made.
struct TriSystem {
  const TriSolver &solver;
  CsrMatrix csr;
  CscMatrix csc;
  CsrMatrixOf<std::int64_t> csr64;
  CscMatrixOf<std::int64_t> csc64;

  TriSystem(const TriSolver &s, int n, const std::vector<Triplet> &entries,
            int prop, int number_shift = 0)
      : solver(s),
        csr(made(s, Storage::csr, Width::k32)
                ? renumbered(make_csr(n, n, entries, prop), number_shift)
                : CsrMatrix()),
        csc(made(s, Storage::csc, Width::k32)
                ? renumbered(make_csc(n, n, entries, prop), number_shift)
                : CscMatrix()),
        csr64(made(s, Storage::csr, Width::k64)
                  ? renumbered(make_csr<std::int64_t>(n, n, entries, prop),
                               number_shift)
                  : CsrMatrixOf<std::int64_t>()),
        csc64(made(s, Storage::csc, Width::k64)
                  ? renumbered(make_csc<std::int64_t>(n, n, entries, prop),
                               number_shift)
                  : CscMatrixOf<std::int64_t>()) {}

  static bool made(const TriSolver &s, Storage storage, Width width) {
    return s.storage == storage && s.width == width;
  }

  template <class Matrix>
  static Matrix renumbered(Matrix m, int shift) {
    for (auto &c : m.indx) c += shift;
    return m;
  }

  void sv(blas_trans_type T, double alpha, double *x, int incx) const {
    const bool rows = solver.storage == Storage::csr;
    if (solver.width == Width::k64) {
      if (rows)
        solver.sv_csr_64(T, alpha, csr64.h, x, incx);
      else
        solver.sv_csc_64(T, alpha, csc64.h, x, incx);
    } else if (rows) {
      solver.sv_csr(T, alpha, csr.h, x, incx);
    } else {
      solver.sv_csc(T, alpha, csc.h, x, incx);
    }
  }

  void sm(blas_order_type order, blas_trans_type T, double alpha, int k,
          double *b, int ldb) const {
    const bool rows = solver.storage == Storage::csr;
    if (solver.width == Width::k64) {
      if (rows)
        solver.sm_csr_64(order, T, alpha, csr64.h, k, b, ldb);
      else
        solver.sm_csc_64(order, T, alpha, csc64.h, k, b, ldb);
    } else if (rows) {
      solver.sm_csr(order, T, alpha, csr.h, k, b, ldb);
    } else {
      solver.sm_csc(order, T, alpha, csc.h, k, b, ldb);
    }
  }
};

// The line (row for CSR, column for CSC) and the other index of an entry.
inline int line_of(Storage s, const Triplet &t) {
  return s == Storage::csr ? t.row : t.col;
}
inline int other_of(Storage s, const Triplet &t) {
  return s == Storage::csr ? t.col : t.row;
}

// A random triangle of order n for solver s, listed in storage order: every
// line holds its off-diagonal entries in shuffled order (about half the
// triangle, occasionally an explicit zero), values in [-0.5, 0.5]; the
// diagonal (|d| in [1, 2], random sign) comes first in the line when the
// solver or its transposed partner takes the first entry, last otherwise, and
// is not stored for a unit solver.
inline std::vector<Triplet> random_triangle(const TriSolver &s, int n,
                                            std::mt19937 &rng) {
  std::uniform_real_distribution<double> off(-0.5, 0.5), mag(1.0, 2.0);
  std::bernoulli_distribution keep(0.5), zero(0.1), negative(0.5);
  const bool diag_first = (s.storage == Storage::csr) != s.lower;
  // A lower row (upper column) holds the smaller other indices.
  const bool before_diagonal = s.lower == (s.storage == Storage::csr);
  std::vector<Triplet> entries;
  for (int line = 0; line < n; ++line) {
    std::vector<int> others;
    for (int o = 0; o < n; ++o)
      if ((before_diagonal ? o < line : o > line) && keep(rng))
        others.push_back(o);
    std::shuffle(others.begin(), others.end(), rng);
    auto add = [&](int o, double v) {
      entries.push_back(s.storage == Storage::csr ? Triplet{line, o, v}
                                                  : Triplet{o, line, v});
    };
    const double d = negative(rng) ? -mag(rng) : mag(rng);
    if (!s.unit && diag_first) add(line, d);
    for (int o : others) add(o, zero(rng) ? 0.0 : off(rng));
    if (!s.unit && !diag_first) add(line, d);
  }
  return entries;
}

// The dense matrix the solver sees: the stored entries plus the implicit
// unit diagonal of a unit solver.
inline Dense solver_matrix(const TriSolver &s, int n,
                           const std::vector<Triplet> &entries) {
  Dense A = Dense::from_triplets(n, n, entries);
  if (s.unit)
    for (int i = 0; i < n; ++i) A(i, i) += 1.0;
  return A;
}

// Reference sweep over entries listed in storage order of `stored` (rows
// for CSR, columns for CSC), solving in place as the kernel that sweeps
// `rows` (gather) or columns (scatter) in the given direction with the given
// rule does: rows sum z from 0 and subtract it once, columns subtract every
// product at once; a line without its diagonal divides by 0.
inline std::vector<double> reference_sweep(Storage stored,
                                           const std::vector<Triplet> &entries,
                                           bool rows, bool forward,
                                           DiagRule rule,
                                           std::vector<double> y) {
  const int n = int(y.size());
  for (int step = 0; step < n; ++step) {
    const int i = forward ? step : n - 1 - step;
    std::vector<Triplet> line;
    for (const Triplet &t : entries)
      if (line_of(stored, t) == i) line.push_back(t);
    double d = 0.0;
    if (!line.empty() && rule == DiagRule::first) {
      d = line.front().val;
      line.erase(line.begin());
    }
    if (!line.empty() && rule == DiagRule::last) {
      d = line.back().val;
      line.pop_back();
    }
    if (rows) {
      double z = 0.0;
      for (const Triplet &t : line) {
        const int o = other_of(stored, t);
        if (rule == DiagRule::by_number && o == i)
          d = t.val;
        else
          z = z + y[o] * t.val;
      }
      y[i] = rule == DiagRule::unit ? y[i] - z : (y[i] - z) / d;
    } else {
      double z = y[i];
      if (rule != DiagRule::unit) {
        z = z / d;
        y[i] = z;
      }
      for (const Triplet &t : line) {
        const int o = other_of(stored, t);
        y[o] = y[o] - z * t.val;
      }
    }
  }
  return y;
}

// The reference of solver s under T: the plain sweep of s, or for
// blas_trans the sweep of its partner (other orientation, other direction,
// the partner's own diagonal rule) over the same arrays; then alpha as the
// kernels apply it (after the sweep, only when alpha != 1).
inline std::vector<double> reference_solve(const TriSolver &s,
                                           const std::vector<Triplet> &entries,
                                           blas_trans_type T, double alpha,
                                           std::vector<double> y) {
  const bool rows_stored = s.storage == Storage::csr;
  const bool trans = T == blas_trans;
  const bool rows = rows_stored != trans;
  const bool lower = s.lower != trans;
  y = reference_sweep(s.storage, entries, rows, lower,
                      diag_rule(rows, lower, s.unit), y);
  if (alpha != 1.0)
    for (double &v : y) v = v * alpha;
  return y;
}

// Scaled residual ||op(A)*x - b||/(||op(A)||*||x|| + ||b||) in the max norm.
inline double scaled_residual(const Dense &opA, const std::vector<double> &x,
                              const std::vector<double> &b) {
  double r = 0.0, a = 0.0, nx = 0.0, nb = 0.0;
  for (int i = 0; i < opA.rows(); ++i) {
    double s = 0.0, row = 0.0;
    for (int j = 0; j < opA.cols(); ++j) {
      s += opA(i, j) * x[j];
      row += std::fabs(opA(i, j));
    }
    r = std::max(r, std::fabs(s - b[i]));
    a = std::max(a, row);
    nx = std::max(nx, std::fabs(x[i]));
    nb = std::max(nb, std::fabs(b[i]));
  }
  return r / (a * nx + nb);
}

inline std::vector<double> random_vector(int n, std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double &e : v) e = u(rng);
  return v;
}

}  // namespace sktest

#endif  // SPARSEKERN_TESTS_SUPPORT_TRIANGULAR_H
