// Forced into every source of an earlier version of the Matrix Market unit,
// so that it links beside the current one: each public name gets the prefix
// base_, and its internal namespace another name.
#ifndef BENCH_MMIO_BASELINE_NAMES_H
#define BENCH_MMIO_BASELINE_NAMES_H

#define mm_read_banner base_mm_read_banner
#define mm_typecode_to_str base_mm_typecode_to_str
#define mm_is_valid base_mm_is_valid
#define mm_write_banner base_mm_write_banner
#define mm_read_mtx_crd_size base_mm_read_mtx_crd_size
#define mm_read_mtx_array_size base_mm_read_mtx_array_size
#define mm_write_mtx_crd_size base_mm_write_mtx_crd_size
#define mm_write_mtx_array_size base_mm_write_mtx_array_size
#define mm_read_mtx_crd_data base_mm_read_mtx_crd_data
#define mm_read_mtx_crd_entry base_mm_read_mtx_crd_entry
#define mm_read_mtx_crd base_mm_read_mtx_crd
#define mm_write_mtx_crd base_mm_write_mtx_crd
#define mm_read_unsymmetric_sparse base_mm_read_unsymmetric_sparse
#define mm_fopen_read base_mm_fopen_read
#define mmio_detail mmio_base_detail

#endif
