/*
 * sparsekern public constants.
 *
 * Every enumeration the kernels take as an argument, and the ones that belong
 * to the same interface for callers, with their published values. Kernels
 * compare arguments against these values only; see each kernel for how an
 * unrecognised value is treated.
 */
#ifndef SPARSEKERN_CONSTANTS_H
#define SPARSEKERN_CONSTANTS_H

typedef enum blas_order_type {
  blas_rowmajor = 2,
  blas_colmajor = 4
} blas_order_type;

typedef enum blas_trans_type {
  blas_no_trans = 17408,
  blas_trans = 17409,
  blas_conj_trans = 17410
} blas_trans_type;

typedef enum blas_diag_type {
  blas_non_unit_diag = 8,
  blas_unit_diag = 16
} blas_diag_type;

typedef enum blas_uplo_type {
  blas_upper = 32,
  blas_lower = 64
} blas_uplo_type;

typedef enum sparse_blas_order_type {
  sparse_blas_rowmajor = 2,
  sparse_blas_colmajor = 4
} sparse_blas_order_type;

/* The properties word of a handle carries its index base. */
typedef enum sparse_blas_base_type {
  sparse_blas_zero_base = 0,
  sparse_blas_one_base = 1
} sparse_blas_base_type;

typedef enum sparse_blas_diag_type {
  sparse_blas_non_unit_diag = 8,
  sparse_blas_unit_diag = 16
} sparse_blas_diag_type;

typedef enum sparse_blas_uplo_type {
  sparse_blas_upper = 32,
  sparse_blas_lower = 64
} sparse_blas_uplo_type;

typedef enum sparse_blas_symmetry_type {
  sparse_blas_general = 128,
  sparse_blas_symmetric = 256,
  sparse_blas_hermitian = 272
} sparse_blas_symmetry_type;

typedef enum sparse_blas_repeated_indices_type {
  sparse_blas_no_repeated_indices = 4608,
  sparse_blas_repeated_indices = 5120
} sparse_blas_repeated_indices_type;

typedef enum blas_cmach_type {
  blas_base = 16384,
  blas_t = 16385,
  blas_rnd = 16386,
  blas_ieee = 16387,
  blas_emin = 16388,
  blas_emax = 16389,
  blas_eps = 16390,
  blas_prec = 16391,
  blas_underflow = 16392,
  blas_overflow = 16393,
  blas_sfmin = 16394
} blas_cmach_type;

typedef enum blas_norm_type {
  blas_one_norm = 16640,
  blas_real_one_norm = 16641,
  blas_two_norm = 16642,
  blas_frobenius_norm = 16643,
  blas_inf_norm = 16644,
  blas_real_inf_norm = 16645,
  blas_max_norm = 16646,
  blas_real_max_norm = 16647
} blas_norm_type;

typedef enum blas_sort_type {
  blas_increasing_order = 16896,
  blas_decreasing_order = 16897
} blas_sort_type;

typedef enum blas_side_type {
  blas_left_side = 17152,
  blas_right_side = 17153
} blas_side_type;

typedef enum blas_conj_type {
  blas_conj = 17664,
  blas_no_conj = 17665
} blas_conj_type;

typedef enum blas_jrot_type {
  blas_jrot_inner = 17920,
  blas_jrot_outer = 17921,
  blas_jrot_sorted = 17922
} blas_jrot_type;

typedef enum blas_prec_type {
  blas_single = 18176,
  blas_double = 18177,
  blas_indigenous = 18178,
  blas_extra = 18179
} blas_prec_type;

#endif /* SPARSEKERN_CONSTANTS_H */
