// spmv_files MATRIX X Y
//
// Multiplies the real coordinate Matrix Market matrix A (M x N) in MATRIX by
// the N numbers of the file X and writes y = A*x to the file Y, one "%f"
// value per line. On the way it echoes the matrix in Matrix Market form (as
// the file stores it), prints its coordinate handles with index base 0 and 1
// and their compressed-column forms, x and y. The product is taken with the
// one-based compressed-column handle.
//
// A symmetric or skew-symmetric file stores one triangle; the program
// multiplies by the whole matrix it stands for: after the stored entries
// the handles hold the mirror image of each entry off the diagonal (negated
// for skew-symmetric files).
//
// Exit status 0 on success, 1 on every failure. Messages go to standard
// output, except the usage line and a failure of standard output itself
// (standard error); each is one line that names the file and the cause:
// a file that cannot be opened or created, a banner that cannot be decoded,
// a kind of matrix the program does not multiply (complex, dense array,
// pattern, hermitian), a size line that cannot be read or holds negative
// sizes, an entry that cannot be read or lies outside the matrix, an X file
// holding fewer than N numbers (after the numbers read were printed). Y is
// written under a temporary name beside it and replaces Y only once complete,
// so a refused run leaves Y as it was.
#include <mmio/mmio.h>
#include <sparsekern/sparsekern.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check_input.h"

int main(int argc, char *argv[]) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "Usage: %s [martix-market-filename] [x-vector filename] [y-vector filename]\n",
                 argv[0]);
    return 1;
  }
  const std::string matrix_path = argv[1];
  const std::string x_path = argv[2];
  std::fclose(open_input(matrix_path));
  FILE *x_file = open_input(x_path);
  OutputFile y_file(argv[3]);

  MM_typecode matcode;
  MatrixRules rules;
  rules.one_based = true;
  rules.square = false;
  rules.expand = true;
  rules.after_entries = [&](int N) {
    require_room(x_path, N, 2, "the " + std::to_string(N) + " numbers of x");
  };
  Triplets t = read_matrix_or_exit(matrix_path, matcode, rules);
  const int M = t.M;
  const int N = t.N;
  const int stored = t.stored;

  mm_write_banner(stdout, matcode);
  mm_write_mtx_crd_size(stdout, M, N, stored);
  for (int i = 0; i < stored; ++i) std::printf("%d %d %20.19g\n", t.I[i] + 1, t.J[i] + 1, t.val[i]);

  SPARSEMAT_double_COO A = require(create_DCOO(M, N, t.nz, t.val, t.I, t.J, 0));
  SPARSEMAT_double_COO A1 = require(create_DCOO(M, N, t.nz, t.val, t.I1, t.J1, 1));
  std::printf("\nDCOO A:\n");
  DCOO_print(A);
  std::printf("\nDCOO A1:\n");
  DCOO_print(A1);

  double *x = allocate<double>(N);
  std::printf("\n x= \n");
  for (int i = 0; i < N; ++i) {
    errno = 0;
    const int got = std::fscanf(x_file, "%lg\n", &x[i]);
    if (std::ferror(x_file)) refuse(x_path, cause_of(errno));
    if (got == 0) refuse(x_path, "number " + std::to_string(i + 1) + " cannot be read");
    if (got != 1)
      refuse(x_path, "The x file holds fewer than " + std::to_string(N) + " numbers.");
    std::printf("%f\n", x[i]);
  }
  close_input(x_file, x_path);

  double *y = allocate<double>(M);
  SPARSEMAT_double_CSC CSCA = require(DCOO_2_DCSC(A));
  SPARSEMAT_double_CSC CSCA1 = require(DCOO_2_DCSC(A1));
  std::printf("\nCSCA:\n");
  DCSC_print(CSCA);
  std::printf("\nCSCA1:\n");
  DCSC_print(CSCA1);

  c_dusmv_CSC(blas_no_trans, 1.0, CSCA1, x, 1, 0.0, y, 1);

  std::printf("\ny = \n");
  for (int i = 0; i < M; ++i) {
    std::printf("%f\n", y[i]);
    std::fprintf(y_file.stream(), "%f\n", y[i]);
  }
  y_file.commit();

  release_converted(CSCA);
  release_converted(CSCA1);
  destroy_DCOO(A);
  destroy_DCOO(A1);
  release_triplets(t);
  std::free(x);
  std::free(y);
  return finish_output();
}
