/*
 * sparsekern_mpi: a CSR matrix distributed over an MPI communicator and its
 * products y <- alpha*A*x + beta*y and Y <- alpha*A*X + beta*Y.
 *
 * Partition. Rank q owns the rows rows[q] .. rows[q+1]-1 (a contiguous
 * block, ranks in communicator order) and the elements cols[q] ..
 * cols[q+1]-1 of x and X. When the matrix is square the two partitions are
 * the same; otherwise the columns are split evenly by count. y, Y follow the
 * rows. Global sizes and numbers are 64-bit; each rank's part runs through
 * the 32-bit kernels, so its rows, its entries and its owned plus ghost
 * columns must each fit in an int (SKM_ERR_TOO_LARGE otherwise).
 *
 * Bits. Every row is summed in the stored order of the global row over a
 * local vector holding the owned and the ghost elements of x, exactly as
 * c_dusmv_CSR and c_dusmm_CSR sum it on the whole matrix in one process:
 * y and Y are bit-identical to theirs for every number of ranks and of
 * threads per rank. The order of a row's entries is the order of the input:
 * for coordinate arrays the ranks in communicator order, each rank's arrays
 * in array order; for a file, the file's order, with the mirror images of a
 * symmetric or skew-symmetric file after all stored entries (as the
 * one-process programs expand such files).
 *
 * Collectives and errors. Every function taking a communicator or a matrix
 * is collective: all ranks call it with the same scalar arguments. The
 * creators, skm_mm, skm_scatter, skm_gather and skm_write_array agree on
 * the result: every rank returns the same code, and skm_error_message() then
 * gives, on every rank, the same one-line message naming the rank and the
 * cause (the highest code wins; among equal codes the lowest rank's cause).
 * skm_mv checks nothing that could differ between ranks and allocates
 * nothing; it returns SKM_ERR_MPI only if MPI itself fails. The library
 * never calls MPI_Abort and works on its own duplicate of the
 * communicator, whose errors return codes.
 */
#ifndef SPARSEKERN_MPI_H
#define SPARSEKERN_MPI_H

#include <mpi.h>
#include <stdint.h>

#include <sparsekern/constants.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SKM_SUCCESS 0
#define SKM_ERR_ARGUMENT 1  /* a bad argument, or sizes that disagree between ranks */
#define SKM_ERR_NO_MEMORY 2 /* an allocation failed */
#define SKM_ERR_TOO_LARGE 3 /* a rank's part does not fit the 32-bit kernels */
#define SKM_ERR_OPEN 4      /* a file cannot be opened or read */
#define SKM_ERR_FORMAT 5    /* a file's banner, size line or an entry is bad */
#define SKM_ERR_WRITE 6     /* a file cannot be written */
#define SKM_ERR_MPI 7       /* an MPI call failed */

typedef struct skm_matrix skm_matrix;

/* The matrix of M x N from coordinate entries any rank may hold: nz entries
 * I[k], J[k], val[k] with numbers from base (0 or 1). Entries go to the
 * ranks owning their rows. rows: null for a partition balancing the entries
 * (a rank may own no row), or the size+1 row starts rows[0] = 0 <=
 * rows[1] <= ... <= rows[size] = M, the same on every rank. Entries of a
 * row are kept in input order (ranks, then arrays). Duplicates are kept and
 * summed in turn by the products. */
int skm_matrix_from_coo(MPI_Comm comm, int64_t M, int64_t N, const int64_t *rows,
                        int64_t nz, const int64_t *I, const int64_t *J,
                        const double *val, int base, skm_matrix **A);

/* The matrix of M x N from each rank's own block of local_rows rows, ranks
 * in communicator order (the local_rows add up to M): row i holds the
 * entries ptr[i]-ptr[0] .. ptr[i+1]-ptr[0]-1 of col and val, column numbers
 * from base (0 or 1). The arrays are copied. */
int skm_matrix_from_csr(MPI_Comm comm, int64_t M, int64_t N, int64_t local_rows,
                        const int64_t *ptr, const int64_t *col, const double *val,
                        int base, skm_matrix **A);

/* The matrix of a real or pattern (values 1) coordinate Matrix Market file,
 * general, symmetric or skew-symmetric, plain or gzip. Every rank opens the
 * file. A plain file's entries are cut into byte shares at line ends, each
 * rank reading its own; a gzip file is decompressed by every rank, which
 * parses only its share of the entry lines. One entry per line; blank lines
 * are skipped. rows as for skm_matrix_from_coo. */
int skm_matrix_read(MPI_Comm comm, const char *fname, const int64_t *rows,
                    skm_matrix **A);

/* Releases A and its communicator (collective); null does nothing. */
void skm_matrix_destroy(skm_matrix *A);

int64_t skm_rows(const skm_matrix *A);
int64_t skm_cols(const skm_matrix *A);
/* This rank's rows [*first, *end) and elements of x [*first, *end). */
void skm_row_range(const skm_matrix *A, int64_t *first, int64_t *end);
void skm_col_range(const skm_matrix *A, int64_t *first, int64_t *end);
/* This rank's ghost elements of x: distinct columns of its rows owned by
 * other ranks; and the messages one product sends from this rank. */
int skm_ghost_count(const skm_matrix *A);
int skm_message_count(const skm_matrix *A);

/* y <- alpha*A*x + beta*y over this rank's parts of x (cols) and y (rows);
 * x and y must not overlap. As with c_dusmv_CSR, y is read whatever beta
 * is (y*beta: a NaN or infinity in y gives NaN even for beta = 0). */
int skm_mv(double alpha, skm_matrix *A, const double *x, double beta, double *y);

/* Y <- alpha*A*X + beta*Y with k columns in the given order (as for
 * c_dusmm_CSR) over this rank's rows of X (leading dimension ldx) and of Y
 * (ldy). */
int skm_mm(enum blas_order_type order, int k, double alpha, skm_matrix *A,
           const double *X, int ldx, double beta, double *Y, int ldy);

/* whole (read on root only) holds all M (rows) or N (columns) elements;
 * part this rank's share of them. by_columns selects the x partition. */
int skm_scatter(const skm_matrix *A, int by_columns, int root, const double *whole,
                double *part);
int skm_gather(const skm_matrix *A, int by_columns, int root, const double *part,
               double *whole);

/* Writes the vector distributed like the rows ("matrix array real general",
 * M x 1) to fname from root, values in "%.17g" so that they read back to
 * the same bits. */
int skm_write_array(const skm_matrix *A, int root, const char *fname,
                    const double *part);

/* The message of the last failed call of this thread, "" before any. */
const char *skm_error_message(void);

#ifdef __cplusplus
}
#endif

#endif
