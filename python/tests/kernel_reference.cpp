// Runs one kernel of the library on arrays read from files, for the Python
// tests to compare the module's results with, bit for bit.
//
//   kernel_reference OP FORMAT ROWS COLS K TRANS LOWER UNIT ORDER ALPHA BETA DIR
//
// OP is mv, mm (products) or sv, sm (triangular solves); FORMAT csr, csc or
// coo; TRANS, LOWER, UNIT are 0 or 1; ORDER is C (row-major) or F
// (column-major) for the blocks of mm and sm, whose leading dimension is
// their natural one; ALPHA and BETA are numbers strtod reads (hexadecimal
// floats keep every bit). DIR holds raw native arrays: p.bin (int32 indptr,
// or the row numbers of coo), i.bin (int32 indices, or the column numbers),
// v.bin (float64 values), in.bin (x or B; not read by the solves) and
// out.bin (y, C or the right-hand sides), which receives the result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sparsekern/sparsekern.h"

namespace {

template <class T>
std::vector<T> load(const std::string& path) {
  std::vector<T> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  T v;
  while (std::fread(&v, sizeof v, 1, f) == 1) data.push_back(v);
  std::fclose(f);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 13) {
    std::fprintf(stderr, "usage: %s OP FORMAT ROWS COLS K TRANS LOWER UNIT ORDER ALPHA BETA DIR\n", argv[0]);
    return 2;
  }
  const std::string op = argv[1], format = argv[2], dir = argv[12];
  const int rows = std::atoi(argv[3]), cols = std::atoi(argv[4]), k = std::atoi(argv[5]);
  const blas_trans_type T = std::atoi(argv[6]) ? blas_trans : blas_no_trans;
  const bool lower = std::atoi(argv[7]), unit = std::atoi(argv[8]);
  const bool row_major = argv[9][0] == 'C';
  const double alpha = std::strtod(argv[10], nullptr), beta = std::strtod(argv[11], nullptr);

  std::vector<int> p = load<int>(dir + "/p.bin"), i = load<int>(dir + "/i.bin");
  std::vector<double> v = load<double>(dir + "/v.bin"), in = load<double>(dir + "/in.bin");
  std::vector<double> out = load<double>(dir + "/out.bin");
  const int nz = static_cast<int>(v.size());
  p.push_back(0), i.push_back(0), v.push_back(0), in.push_back(0), out.push_back(0);

  DCSR_struct csr{rows, cols, nz, 0, v.data(), i.data(), p.data(), p.data() + 1, 0};
  DCSC_struct csc{rows, cols, nz, 0, v.data(), i.data(), p.data(), p.data() + 1, 0};
  DCOO_struct coo{rows, cols, nz, 0, v.data(), p.data(), i.data(), 0};
  const bool trans = T == blas_trans;
  const int in_rows = trans ? rows : cols, out_rows = trans ? cols : rows;
  const blas_order_type order = row_major ? blas_rowmajor : blas_colmajor;
  const int ld_in = row_major ? k : in_rows, ld_out = row_major ? k : out_rows;
  const int ld_solve = row_major ? k : rows;

  if (op == "mv") {
    if (format == "csr") c_dusmv_CSR(T, alpha, &csr, in.data(), 1, beta, out.data(), 1);
    if (format == "csc") c_dusmv_CSC(T, alpha, &csc, in.data(), 1, beta, out.data(), 1);
    if (format == "coo") c_dusmv_COO(T, alpha, &coo, in.data(), 1, beta, out.data(), 1);
  } else if (op == "mm") {
    if (format == "csr") c_dusmm_CSR(order, T, k, alpha, &csr, in.data(), ld_in, beta, out.data(), ld_out);
    if (format == "csc") c_dusmm_CSC(order, T, k, alpha, &csc, in.data(), ld_in, beta, out.data(), ld_out);
    if (format == "coo") c_dusmm_COO(order, T, k, alpha, &coo, in.data(), ld_in, beta, out.data(), ld_out);
  } else if (op == "sv" && format == "csr") {
    auto* f = lower ? (unit ? c_dussvLU_CSR : c_dussvLD_CSR) : (unit ? c_dussvUU_CSR : c_dussvUD_CSR);
    f(T, alpha, &csr, out.data(), 1);
  } else if (op == "sv" && format == "csc") {
    auto* f = lower ? (unit ? c_dussvLU_CSC : c_dussvLD_CSC) : (unit ? c_dussvUU_CSC : c_dussvUD_CSC);
    f(T, alpha, &csc, out.data(), 1);
  } else if (op == "sm" && format == "csr") {
    auto* f = lower ? (unit ? c_dussmLU_CSR : c_dussmLD_CSR) : (unit ? c_dussmUU_CSR : c_dussmUD_CSR);
    f(order, T, alpha, &csr, k, out.data(), ld_solve);
  } else if (op == "sm" && format == "csc") {
    auto* f = lower ? (unit ? c_dussmLU_CSC : c_dussmLD_CSC) : (unit ? c_dussmUU_CSC : c_dussmUD_CSC);
    f(order, T, alpha, &csc, k, out.data(), ld_solve);
  } else {
    std::fprintf(stderr, "unknown operation %s on %s\n", op.c_str(), format.c_str());
    return 2;
  }

  FILE* f = std::fopen((dir + "/out.bin").c_str(), "wb");
  if (!f || std::fwrite(out.data(), sizeof(double), out.size() - 1, f) != out.size() - 1 ||
      std::fclose(f) != 0) {
    std::perror("out.bin");
    return 1;
  }
  return 0;
}
