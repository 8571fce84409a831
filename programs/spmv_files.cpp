// spmv_files MATRIX X Y
//
// Multiplies the real coordinate Matrix Market matrix A (M x N) in MATRIX by
// the N numbers of the file X and writes y = A*x to the file Y, one "%f"
// value per line. On the way it echoes the matrix in Matrix Market form,
// prints its coordinate handles with index base 0 and 1 and their
// compressed-column forms, x and y. The product is taken with the one-based
// compressed-column handle.
//
// Exit status 0 on success, 1 on every failure. Messages go to standard
// output, except the usage line (standard error). Files that cannot be opened
// or created, and a size line that cannot be read, end the program without a
// message.
//
// The kernels check nothing, so the input is checked before they see it:
//  - an entry that cannot be read, or whose row lies outside 1..M or column
//    outside 1..N, ends the program with
//    "Matrix entry K cannot be read or lies outside the matrix.\n";
//  - negative sizes end it with "Matrix size cannot be used.\n";
//  - an X file holding fewer than N numbers ends it, after the numbers read
//    were printed, with "The x file holds fewer than N numbers.\n", before
//    anything is computed or written to Y;
//  - a failed allocation ends it with "out of memory\n", and a failure to
//    write Y with "Could not write the y file.\n".
#include <mmio/mmio.h>
#include <sparsekern/sparsekern.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *message) {
  std::fputs(message, stdout);
  std::exit(1);
}

template <class T>
T *allocate(int n) {
  T *p = static_cast<T *>(std::malloc(sizeof(T) * (n > 0 ? static_cast<size_t>(n) : 1)));
  if (!p) fail("out of memory\n");
  return p;
}

template <class Handle>
Handle made(Handle h) {
  if (!h) fail("out of memory\n");
  return h;
}

void release_converted(SPARSEMAT_double_CSC A) {
  std::free(A->val_);
  std::free(A->indx_);
  std::free(A->pntrb_);
  destroy_DCSC(A);
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "Usage: %s [martix-market-filename] [x-vector filename] [y-vector filename]\n",
                 argv[0]);
    return 1;
  }
  FILE *matrix_file = std::fopen(argv[1], "r");
  if (!matrix_file) return 1;
  FILE *x_file = std::fopen(argv[2], "r");
  if (!x_file) return 1;
  FILE *y_file = std::fopen(argv[3], "w");
  if (!y_file) return 1;

  MM_typecode matcode;
  if (mm_read_banner(matrix_file, matcode) != 0)
    fail("Could not process Matrix Market banner.\n");
  if (matcode[0] == 'M' && matcode[1] == 'C' && matcode[2] == 'C') {
    char *words = mm_typecode_to_str(matcode);
    std::printf("Sorry, this application does not support ");
    std::printf("Market Market type: [%s]\n", words);
    std::free(words);
    return 1;
  }
  int M, N, nz;
  if (mm_read_mtx_crd_size(matrix_file, &M, &N, &nz) != 0) return 1;
  if (M < 0 || N < 0 || nz < 0) fail("Matrix size cannot be used.\n");

  // Entries are read as "%d %d %lg\n" whatever the field says.
  const MM_typecode real = {'M', 'C', 'R', 'G'};
  int *I = allocate<int>(nz), *J = allocate<int>(nz);
  int *I1 = allocate<int>(nz), *J1 = allocate<int>(nz);
  double *val = allocate<double>(nz);
  for (int i = 0; i < nz; ++i) {
    if (mm_read_mtx_crd_entry(matrix_file, &I[i], &J[i], &val[i], nullptr, real) != 0 ||
        I[i] < 1 || I[i] > M || J[i] < 1 || J[i] > N) {
      std::printf("Matrix entry %d cannot be read or lies outside the matrix.\n", i + 1);
      std::exit(1);
    }
    I1[i] = I[i];
    J1[i] = J[i];
    --I[i];
    --J[i];
  }
  std::fclose(matrix_file);

  mm_write_banner(stdout, matcode);
  mm_write_mtx_crd_size(stdout, M, N, nz);
  for (int i = 0; i < nz; ++i) std::printf("%d %d %20.19g\n", I[i] + 1, J[i] + 1, val[i]);

  SPARSEMAT_double_COO A = made(create_DCOO(M, N, nz, val, I, J, 0));
  SPARSEMAT_double_COO A1 = made(create_DCOO(M, N, nz, val, I1, J1, 1));
  std::printf("\nDCOO A:\n");
  DCOO_print(A);
  std::printf("\nDCOO A1:\n");
  DCOO_print(A1);

  double *x = allocate<double>(N);
  std::printf("\n x= \n");
  for (int i = 0; i < N; ++i) {
    if (std::fscanf(x_file, "%lg\n", &x[i]) != 1) {
      std::printf("The x file holds fewer than %d numbers.\n", N);
      std::exit(1);
    }
    std::printf("%f\n", x[i]);
  }
  std::fclose(x_file);

  double *y = allocate<double>(M);
  for (int i = 0; i < M; ++i) y[i] = 0.0;

  SPARSEMAT_double_CSC CSCA = made(DCOO_2_DCSC(A));
  SPARSEMAT_double_CSC CSCA1 = made(DCOO_2_DCSC(A1));
  std::printf("\nCSCA:\n");
  DCSC_print(CSCA);
  std::printf("\nCSCA1:\n");
  DCSC_print(CSCA1);

  c_dusmv_CSC(blas_no_trans, 1.0, CSCA1, x, 1, 0.0, y, 1);

  std::printf("\ny = \n");
  bool written = true;
  for (int i = 0; i < M; ++i) {
    std::printf("%f\n", y[i]);
    written &= std::fprintf(y_file, "%f\n", y[i]) >= 0;
  }
  written &= std::fclose(y_file) == 0;
  if (!written) fail("Could not write the y file.\n");

  release_converted(CSCA);
  release_converted(CSCA1);
  destroy_DCOO(A);
  destroy_DCOO(A1);
  std::free(I);
  std::free(J);
  std::free(I1);
  std::free(J1);
  std::free(val);
  std::free(x);
  std::free(y);
  return 0;
}
