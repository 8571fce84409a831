/* The README's example: each rank gives its rows of the tridiagonal
 * matrix tridiag(-1, 2, -1) of order n, multiplies it by x = 1 and writes
 * y to the file named by its argument. Exits 1 unless every y element is
 * 1 at the two ends and 0 inside. */
#include <sparsekern_mpi/sparsekern_mpi.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int rank, size, bad = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int64_t n = 1000;
  const int64_t first = n * rank / size, end = n * (rank + 1) / size, rows = end - first;
  int64_t *ptr = malloc((size_t)(rows + 1) * sizeof *ptr);
  int64_t *col = malloc((size_t)(3 * rows + 1) * sizeof *col);
  double *val = malloc((size_t)(3 * rows + 1) * sizeof *val);
  int64_t k = 0;
  for (int64_t i = first; i < end; ++i) {
    ptr[i - first] = k;
    for (int64_t j = i - 1; j <= i + 1; ++j)
      if (j >= 0 && j < n) {
        col[k] = j;
        val[k++] = j == i ? 2.0 : -1.0;
      }
  }
  ptr[rows] = k;

  skm_matrix *A;
  int rc = skm_matrix_from_csr(MPI_COMM_WORLD, n, n, rows, ptr, col, val, 0, &A);
  if (rc != SKM_SUCCESS) {
    if (rank == 0) fprintf(stderr, "%s\n", skm_error_message());
    MPI_Finalize();
    return 1;
  }
  /* y is read even when beta is 0 (y*beta): it must hold numbers. */
  double *x = malloc((size_t)rows * sizeof *x), *y = calloc((size_t)rows, sizeof *y);
  for (int64_t i = 0; i < rows; ++i) x[i] = 1.0;
  rc = skm_mv(1.0, A, x, 0.0, y); /* y <- A x */
  for (int64_t i = first; i < end && rc == SKM_SUCCESS; ++i)
    bad |= y[i - first] != ((i == 0 || i == n - 1) ? 1.0 : 0.0);
  if (rc == SKM_SUCCESS && argc > 1) rc = skm_write_array(A, 0, argv[1], y);
  if (rc != SKM_SUCCESS && rank == 0) fprintf(stderr, "%s\n", skm_error_message());
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  skm_matrix_destroy(A);
  free(ptr), free(col), free(val), free(x), free(y);
  MPI_Finalize();
  return rc != SKM_SUCCESS || bad;
}
