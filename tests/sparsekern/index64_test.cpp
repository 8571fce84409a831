// The 64-bit twins past the reach of int: positions above 2^31 and row and
// column numbers near 3e9.
//
// The arrays are private anonymous mappings made with MAP_NORESERVE: they
// reserve address space only, untouched pages read as zeros, and a kernel
// costs only the pages it touches. Each case stores a small matrix far out in
// such arrays and must give the bits the 32-bit kernel gives for the same
// matrix stored from position 0 with small numbers. A case whose mapping
// cannot be had (a limit on address space such as ulimit -v, or a sanitizer
// runtime that reserves too much of it) is skipped, saying so.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sparsekern/sparsekern.h"
#include "support/dense_reference.h"
#include "support/triangular.h"

namespace {

using sktest::Triplet;

// A private mapping of n elements of T, all reading as zero until written.
template <class T>
class Reserved {
 public:
  explicit Reserved(std::int64_t n) : bytes_(std::size_t(n) * sizeof(T)) {
    void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    p_ = p == MAP_FAILED ? nullptr : static_cast<T *>(p);
  }
  Reserved(const Reserved &) = delete;
  Reserved &operator=(const Reserved &) = delete;
  ~Reserved() {
    if (p_) munmap(p_, bytes_);
  }
  T *get() const { return p_; }
  std::string failure() const {
    return "cannot map " + std::to_string(bytes_ >> 20) +
           " MiB of address space (an address-space limit or a sanitizer "
           "runtime refuses it)";
  }

 private:
  std::size_t bytes_;
  T *p_ = nullptr;
};

// Positions from here on lie above 2^31 (and not on a page boundary).
constexpr std::int64_t kFar = (std::int64_t(1) << 31) + 4093;
// Value and index arrays of kFar + 4096 entries: 17 GB each.
constexpr std::int64_t kFarLength = kFar + 4096;
// Numbers near 3e9, and a vector that reaches them: 24 GB.
constexpr std::int64_t kHigh = 3000000000;
constexpr std::int64_t kHighLength = kHigh + 64;

// 4 x 4 lower triangle with its diagonal stored last in each row, so the same
// arrays serve the lower CSR solve and (read as columns) the upper CSC one.
const std::vector<Triplet> kLower = {{0, 0, 2.0},  {1, 0, -0.5}, {1, 1, 4.0},
                                     {2, 1, 0.25}, {2, 2, 3.0},  {3, 0, 1.5},
                                     {3, 2, -1.0}, {3, 3, 5.0}};
const int kN = 4;

// The compressed arrays of m moved to positions at .. of val and indx, the
// pointers raised by at; the handle is a record over them.
template <class Handle, class Record>
Record far_record(const sktest::CompressedMatrix<Handle> &m, double *val,
                  std::int64_t *indx, std::vector<std::int64_t> &pntr,
                  std::int64_t at = kFar) {
  std::memcpy(val + at, m.val.data(), m.val.size() * sizeof(double));
  std::memcpy(indx + at, m.indx.data(), m.indx.size() * sizeof(*indx));
  pntr.assign(m.pntr.begin(), m.pntr.end());
  for (std::int64_t &p : pntr) p += at;
  Record r{};
  r.M_ = m.h->M_;
  r.N_ = m.h->N_;
  r.nz_ = m.h->nz_;
  r.prop_ = m.h->prop_;
  r.val_ = val;
  r.indx_ = indx;
  r.pntrb_ = pntr.data();
  r.pntre_ = pntr.data() + 1;
  return r;
}

class FarPositions : public testing::Test {
 protected:
  void SetUp() override {
    if (!val_.get() || !indx_.get()) GTEST_SKIP() << val_.failure();
  }
  Reserved<double> val_{kFarLength};
  Reserved<std::int64_t> indx_{kFarLength};
};

// Products in both storages, plain and transposed, vector and block, with
// zero- and one-based handles, entries at positions above 2^31.
TEST_F(FarPositions, ProductsGiveTheBitsOfThe32BitKernels) {
  for (int prop : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "prop " << prop);
    const auto csr = sktest::make_csr(kN, kN, kLower, prop);
    const auto csc = sktest::make_csc(kN, kN, kLower, prop);
    const auto csr64 = sktest::make_csr<std::int64_t>(kN, kN, kLower, prop);
    const auto csc64 = sktest::make_csc<std::int64_t>(kN, kN, kLower, prop);
    std::vector<std::int64_t> pntr;
    for (blas_trans_type T : {blas_no_trans, blas_trans}) {
      const std::vector<double> x = {0.5, -1.25, 2.0, 0.75};
      std::vector<double> want(kN, 0.3), got(kN, 0.3);
      c_dusmv_CSR(T, 0.7, csr.h, const_cast<double *>(x.data()), 1, -1.1,
                  want.data(), 1);
      DCSR_struct_64 A = far_record<SPARSEMAT_double_CSR_64, DCSR_struct_64>(
          csr64, val_.get(), indx_.get(), pntr);
      c_dusmv_CSR_64(T, 0.7, &A, const_cast<double *>(x.data()), 1, -1.1,
                     got.data(), 1);
      EXPECT_TRUE(sktest::exactly_equal(got, want)) << "CSR vector " << T;

      std::fill(want.begin(), want.end(), 0.3);
      std::fill(got.begin(), got.end(), 0.3);
      c_dusmv_CSC(T, 0.7, csc.h, const_cast<double *>(x.data()), 1, -1.1,
                  want.data(), 1);
      DCSC_struct_64 C = far_record<SPARSEMAT_double_CSC_64, DCSC_struct_64>(
          csc64, val_.get(), indx_.get(), pntr);
      c_dusmv_CSC_64(T, 0.7, &C, const_cast<double *>(x.data()), 1, -1.1,
                     got.data(), 1);
      EXPECT_TRUE(sktest::exactly_equal(got, want)) << "CSC vector " << T;

      const int k = 3;
      std::vector<double> B(kN * k), Cw(kN * k, -0.2), Cg(kN * k, -0.2);
      for (int e = 0; e < kN * k; ++e) B[e] = 0.1 * e - 0.35;
      c_dusmm_CSR(blas_rowmajor, T, k, 1.3, csr.h, B.data(), k, 0.5,
                  Cw.data(), k);
      A = far_record<SPARSEMAT_double_CSR_64, DCSR_struct_64>(
          csr64, val_.get(), indx_.get(), pntr);
      c_dusmm_CSR_64(blas_rowmajor, T, k, 1.3, &A, B.data(), k, 0.5,
                     Cg.data(), k);
      EXPECT_TRUE(sktest::exactly_equal(Cg, Cw)) << "CSR block " << T;

      std::fill(Cw.begin(), Cw.end(), -0.2);
      std::fill(Cg.begin(), Cg.end(), -0.2);
      c_dusmm_CSC(blas_colmajor, T, k, 1.3, csc.h, B.data(), kN, 0.5,
                  Cw.data(), kN);
      C = far_record<SPARSEMAT_double_CSC_64, DCSC_struct_64>(
          csc64, val_.get(), indx_.get(), pntr);
      c_dusmm_CSC_64(blas_colmajor, T, k, 1.3, &C, B.data(), kN, 0.5,
                     Cg.data(), kN);
      EXPECT_TRUE(sktest::exactly_equal(Cg, Cw)) << "CSC block " << T;
    }
  }
}

// The one- and many-vector solves of both storages whose triangle the arrays
// hold (lower rows, upper columns), plain and transposed.
TEST_F(FarPositions, SolvesGiveTheBitsOfThe32BitKernels) {
  const auto csr = sktest::make_csr(kN, kN, kLower, 1);
  const auto csc = sktest::make_csc(kN, kN, sktest::transposed(kLower), 1);
  const auto csr64 = sktest::make_csr<std::int64_t>(kN, kN, kLower, 1);
  const auto csc64 =
      sktest::make_csc<std::int64_t>(kN, kN, sktest::transposed(kLower), 1);
  std::vector<std::int64_t> pntr;
  DCSR_struct_64 A = far_record<SPARSEMAT_double_CSR_64, DCSR_struct_64>(
      csr64, val_.get(), indx_.get(), pntr);
  std::vector<std::int64_t> pntr_c;
  DCSC_struct_64 U = far_record<SPARSEMAT_double_CSC_64, DCSC_struct_64>(
      csc64, val_.get(), indx_.get(), pntr_c, kFar + 1024);
  for (blas_trans_type T : {blas_no_trans, blas_trans}) {
    SCOPED_TRACE(testing::Message() << "T " << T);
    std::vector<double> want = {1.0, -2.0, 0.5, 3.0}, got = want;
    c_dussvLD_CSR(T, 0.9, csr.h, want.data(), 1);
    c_dussvLD_CSR_64(T, 0.9, &A, got.data(), 1);
    EXPECT_TRUE(sktest::exactly_equal(got, want)) << "LD_CSR";

    const int k = 2;
    std::vector<double> bw = {1.0, -2.0, 0.5, 3.0, 0.25, 0.0, -1.5, 2.5},
                        bg = bw;
    c_dussmLD_CSR(blas_colmajor, T, 0.9, csr.h, k, bw.data(), kN);
    c_dussmLD_CSR_64(blas_colmajor, T, 0.9, &A, k, bg.data(), kN);
    EXPECT_TRUE(sktest::exactly_equal(bg, bw)) << "LD_CSR block";

    std::vector<double> vw = {1.0, -2.0, 0.5, 3.0}, vg = vw;
    c_dussvUD_CSC(T, 0.9, csc.h, vw.data(), 1);
    c_dussvUD_CSC_64(T, 0.9, &U, vg.data(), 1);
    EXPECT_TRUE(sktest::exactly_equal(vg, vw)) << "UD_CSC";
    std::vector<double> mw = {1.0, -2.0, 0.5, 3.0, 0.25, 0.0, -1.5, 2.5},
                        mg = mw;
    c_dussmUD_CSC(blas_rowmajor, T, 0.9, csc.h, k, mw.data(), k);
    c_dussmUD_CSC_64(blas_rowmajor, T, 0.9, &U, k, mg.data(), k);
    EXPECT_TRUE(sktest::exactly_equal(mg, mw)) << "UD_CSC block";
  }
}

// Column numbers near 3e9 over a vector of 3e9 elements (24 GB of address
// space): the CSR product and the coordinate product read only the elements
// the entries name, and give the bits of the 32-bit kernels over the same
// matrix with small column numbers. The coordinate conversions copy such
// numbers unchanged.
TEST(HighNumbers, ProductsAndConversionsReachColumnsNear3e9) {
  Reserved<double> x(kHighLength);
  if (!x.get()) GTEST_SKIP() << x.failure();
  // 3 x 4 with columns 0..3 standing for kHigh + 0, 7, 30, 63.
  const std::int64_t far_col[] = {kHigh, kHigh + 7, kHigh + 30, kHigh + 63};
  const std::vector<Triplet> small = {{0, 3, 1.5}, {0, 0, -2.0}, {1, 1, 0.5},
                                      {2, 2, 4.0}, {2, 3, -0.25}};
  const std::vector<double> xs = {0.75, -1.5, 2.25, 0.125};
  for (int c = 0; c < 4; ++c) x.get()[far_col[c]] = xs[c];

  const auto csr = sktest::make_csr(3, 4, small, 0);
  auto csr64 = sktest::make_csr<std::int64_t>(3, 4, small, 0);
  for (std::int64_t &c : csr64.indx) c = far_col[c];
  csr64.h->N_ = kHighLength;
  std::vector<double> want(3, 1.0), got(3, 1.0);
  c_dusmv_CSR(blas_no_trans, -0.6, csr.h, const_cast<double *>(xs.data()), 1,
              0.5, want.data(), 1);
  c_dusmv_CSR_64(blas_no_trans, -0.6, csr64.h, x.get(), 1, 0.5, got.data(),
                 1);
  EXPECT_TRUE(sktest::exactly_equal(got, want)) << "CSR";
  const std::vector<double> csr_want = want;

  const auto coo = sktest::make_coo(3, 4, small, 0);
  auto coo64 = sktest::make_coo<std::int64_t>(3, 4, small, 0);
  for (std::int64_t &c : coo64.col) c = far_col[c];
  coo64.h->N_ = kHighLength;
  std::fill(want.begin(), want.end(), 1.0);
  std::fill(got.begin(), got.end(), 1.0);
  c_dusmv_COO(blas_no_trans, -0.6, coo.h, const_cast<double *>(xs.data()), 1,
              0.5, want.data(), 1);
  c_dusmv_COO_64(blas_no_trans, -0.6, coo64.h, x.get(), 1, 0.5, got.data(), 1);
  EXPECT_TRUE(sktest::exactly_equal(got, want)) << "COO";

  // Rows grouped, the numbers near 3e9 kept as they are.
  SPARSEMAT_double_CSR_64 converted = DCOO_2_DCSR_64(coo64.h);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(std::vector<std::int64_t>(converted->indx_, converted->indx_ + 5),
            (std::vector<std::int64_t>{far_col[3], far_col[0], far_col[1],
                                       far_col[2], far_col[3]}));
  std::fill(got.begin(), got.end(), 1.0);
  c_dusmv_CSR_64(blas_no_trans, -0.6, converted, x.get(), 1, 0.5, got.data(),
                 1);
  EXPECT_TRUE(sktest::exactly_equal(got, csr_want)) << "converted CSR";
  std::free(converted->val_);
  std::free(converted->indx_);
  std::free(converted->pntrb_);
  destroy_DCSR_64(converted);
}

// Numbers past int in the block expansion and in the 64-bit print.
TEST(HighNumbers, BlockExpansionAndPrintingKeepNumbersPastInt) {
  std::int64_t indi[] = {kHigh}, indj[] = {std::int64_t(1) << 33};
  std::vector<std::int64_t> I(4), J(4);
  dblockexpand_64(blas_rowmajor, 1, 2, nullptr, indi, indj, I.data(),
                  J.data());
  EXPECT_EQ(I, (std::vector<std::int64_t>{kHigh, kHigh, kHigh + 1, kHigh + 1}));
  EXPECT_EQ(J, (std::vector<std::int64_t>{indj[0], indj[0] + 1, indj[0],
                                          indj[0] + 1}));

  double val = 0.5;
  DCOO_struct_64 A{kHigh + 1, kHigh + 1, 1, 0, &val, indi, indi, 0};
  testing::internal::CaptureStdout();
  DCOO_print_64(&A);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "       0.5   3000000000 3000000000 \n");
}

// The twins the case tables of other files do not reach: every output of the
// symmetric coordinate product, the sparse micro kernels, the block row
// kernels and products, and the block expansion, over small inputs of index
// type I, one after the other into one list.
template <class I>
std::vector<double> remaining_kernels() {
  using Api = sktest::Api<I>;
  std::vector<double> out;
  const auto keep = [&](const std::vector<double> &v) {
    out.insert(out.end(), v.begin(), v.end());
  };
  auto sym = sktest::make_coo<I>(kN, kN, kLower, 1);
  std::vector<double> x = {0.5, -1.25, 2.0, 0.75}, y = {0.3, -0.1, 2.0, 1.0};
  Api::mv_coo_symm(0.7, sym.h, x.data(), 1, -1.1, y.data(), 1);
  keep(y);

  std::vector<I> ind = {3, 0, 2};
  std::vector<double> v = {1.5, -0.25, 0.125}, r = {0.9};
  Api::spdotab(1.3, I(0), I(3), v.data(), ind.data(), x.data(), I(1), -0.4,
               r.data());
  keep(r);
  std::vector<double> z(8, 0.5);
  Api::spdaxpby(I(4), I(0), I(3), 1.3, v.data(), ind.data(), -0.4, z.data(),
                I(2));
  keep(z);

  // Two block rows of 2 x 2 blocks over block columns {1, 0} and {1}.
  const I nb = 2, Mnb = 2, k = 3;
  std::vector<I> ptr = {0, 2, 3}, col = {1, 0, 1};
  std::vector<double> blocks = {1, 2, 3, 4, -1, 0.5, 2, -3, 0.25, 1, -2, 4};
  std::vector<double> B(12), C0(12);
  for (int e = 0; e < 12; ++e) {
    B[e] = 0.3 * e - 1.0;
    C0[e] = 0.1 * e;
  }
  for (blas_order_type order : {blas_rowmajor, blas_colmajor}) {
    const I ld = order == blas_rowmajor ? k : nb * Mnb;
    std::vector<double> C = C0;
    Api::blockmul(nb, sparse_blas_zero_base, blas_no_trans, order, Mnb, Mnb,
                  k, 0.7, ptr.data(), ptr.data() + 1, blocks.data(), col.data(),
                  B.data(), ld, 0.5, C.data(), ld);
    keep(C);
    C = C0;
    (order == blas_rowmajor ? Api::blockmul_row : Api::blockmul_col)(
        nb, blas_no_trans, Mnb, k, ptr.data(), ptr.data() + 1, blocks.data(),
        col.data(), 0.7, B.data(), ld, 0.5, C.data(), ld);
    keep(C);
    C = C0;
    (order == blas_rowmajor ? Api::bspdotab_row : Api::bspdotab_col)(
        nb, blas_no_trans, Mnb, k, 0.7, I(0), I(2), blocks.data(), col.data(),
        B.data(), ld, 0.5, C.data(), ld);
    keep(C);
  }
  typename Api::Bsr A{};
  A.nb_ = nb;
  A.Mnb_ = A.Nnb_ = Mnb;
  A.val_ = blocks.data();
  A.indx_ = col.data();
  A.pntrb_ = ptr.data();
  A.pntre_ = ptr.data() + 1;
  std::vector<double> C = C0;
  Api::mm_bsr(blas_colmajor, blas_no_trans, k, 0.7, &A, B.data(), nb * Mnb,
              0.5, C.data(), nb * Mnb);
  keep(C);
  C = C0;
  Api::mv_bsr(blas_no_trans, 0.7, &A, B.data(), 2, 0.5, C.data(), 3);
  keep(C);

  std::vector<I> bi = {1, 5}, bj = {3, 0}, ei(8), ej(8);
  Api::blockexpand(blas_colmajor, I(2), I(2), nullptr, bi.data(), bj.data(),
                   ei.data(), ej.data());
  for (std::size_t e = 0; e < ei.size(); ++e) out.push_back(double(ei[e]));
  for (std::size_t e = 0; e < ej.size(); ++e) out.push_back(double(ej[e]));
  return out;
}

TEST(BothWidths, RemainingKernelsGiveTheSameBits) {
  const std::vector<double> narrow = remaining_kernels<int>();
  const std::vector<double> wide = remaining_kernels<std::int64_t>();
  ASSERT_EQ(narrow.size(), wide.size());
  EXPECT_EQ(std::memcmp(narrow.data(), wide.data(),
                        narrow.size() * sizeof(double)),
            0);
}

}  // namespace
