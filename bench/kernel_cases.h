// The matrices the kernel benchmarks run on, each in every form the kernels
// and Eigen take, with its dense operands; and the matrices' Eigen views,
// which map the very same arrays (nothing is copied).
#ifndef BENCH_KERNEL_CASES_H
#define BENCH_KERNEL_CASES_H

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mmio/mmio.h"
#include "sparsekern/sparsekern.h"
#include "support/generated_matrices.h"

constexpr int kRhs = 8;  // right-hand sides of the block products and solves
// Right-hand sides of the wider threaded solves: with only kRhs, each of two
// threads sweeps the triangle for half a panel, so the sweep's fixed cost
// (reading the matrix) is paid twice and no split can reach twice the speed.
constexpr int kManyRhs = 32;

using sktest::Compressed;

inline int stored(const Compressed &s) { return static_cast<int>(s.idx.size()); }

using SpRow = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::RowMajor, int>>;
using SpCol = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::ColMajor, int>>;
using Vec = Eigen::Map<Eigen::VectorXd>;
using BlkCol = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>>;
using BlkRow = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

// One square test matrix, zero-based, in every form the kernels take.
struct Case {
  std::string name;
  Compressed a;                // CSR of A
  Compressed at;               // CSR of A^T = CSC of A
  std::vector<int> coo_i;      // A's triplets in row order (values: a.val)
  Compressed low;              // lower triangle, diagonal last in each row
  Compressed low_t;            // its CSC form, diagonal first in each column
  std::vector<double> x, y, b, c, rhs, rhs_block, work;
  std::vector<double> rhs_many, work_many;  // kManyRhs columns, threaded rows only

  int n() const { return a.n; }
  DCSR_struct csr() { return sktest::csr(a); }
  DCSC_struct csc() { return sktest::csc(at); }
  DCOO_struct coo() {
    return {a.n, a.n, stored(a), 0, a.val.data(), coo_i.data(), a.idx.data(), 0};
  }
  DCSR_struct low_csr() { return sktest::csr(low); }
  DCSC_struct low_csc() { return sktest::csc(low_t); }
  SpRow eigen_row() const { return eigen_map<SpRow>(a); }
  SpCol eigen_col() const { return eigen_map<SpCol>(at); }
  SpRow eigen_low_row() const { return eigen_map<SpRow>(low); }
  SpCol eigen_low_col() const { return eigen_map<SpCol>(low_t); }

 private:
  template <class Map>
  static Map eigen_map(const Compressed &s) {
    return Map(s.n, s.n, stored(s), s.ptr.data(), s.idx.data(), s.val.data());
  }
};

inline std::unique_ptr<Case> make_case(std::string name, Compressed a, unsigned seed) {
  auto k = std::make_unique<Case>();
  const std::size_t n = a.n;
  k->name = std::move(name);
  k->at = sktest::transpose(a);
  k->coo_i.resize(a.idx.size());
  for (int i = 0; i < a.n; ++i)
    std::fill(k->coo_i.begin() + a.ptr[i], k->coo_i.begin() + a.ptr[i + 1], i);
  k->low = sktest::dominant_lower(a);
  k->low_t = sktest::transpose(k->low);
  k->x = sktest::seeded_values(n, seed + 1);
  k->y.assign(n, 0.0);
  k->b = sktest::seeded_values(n * kRhs, seed + 2);
  k->c.assign(n * kRhs, 0.0);
  k->rhs = sktest::seeded_values(n, seed + 3);
  k->rhs_block = sktest::seeded_values(n * kRhs, seed + 4);
  k->work.assign(n * kRhs, 0.0);
  k->a = std::move(a);
  return k;
}

// A square real, integer or pattern coordinate file read whole by the
// library (pattern values 1; symmetric and skew-symmetric files expanded:
// the stored entries, then their mirrors). False for anything else.
inline bool read_square_matrix(const std::string &path, Compressed &out) {
  mm_read_options options{};
  options.zero_based = 1;
  options.pattern_ones = 1;
  options.refuse_complex = 1;
  mm_matrix m;
  if (mm_read_matrix(path.c_str(), &options, &m) != 0) return false;
  const bool ok = m.M == m.N && m.type[1] == 'C';
  std::vector<sktest::Triplet> t;
  for (int k = 0; ok && k < m.nz; ++k) t.push_back({m.I[k], m.J[k], m.val[k]});
  if (ok) out = sktest::from_triplets(m.M, std::move(t));
  mm_free_matrix(&m);
  return ok;
}

#endif
