// The Matrix Market calls of each index width under common names, for tests
// that run one case table through both (sktest::Width, support/widths.h).
#ifndef TESTS_MMIO_MM_API_H
#define TESTS_MMIO_MM_API_H

#include <mmio/mmio.h>

#include <cstdint>
#include <vector>

#include "support/widths.h"

// Maps an index type to the library's calls and matrix struct for that width, so that a test body
// written once can name them through MmApi<I>. The template itself has no definition: an index
// type other than int or std::int64_t fails to compile.
template <class I>
struct MmApi;

template <>
struct MmApi<int> {
  // The members are constant pointers to the library's functions, so a call through them needs no
  // object and adds no code of its own.
  static constexpr auto read_crd_size = mm_read_mtx_crd_size;
  static constexpr auto read_array_size = mm_read_mtx_array_size;
  static constexpr auto write_crd_size = mm_write_mtx_crd_size;
  static constexpr auto write_array_size = mm_write_mtx_array_size;
  static constexpr auto read_crd_data = mm_read_mtx_crd_data;
  static constexpr auto read_crd_entry = mm_read_mtx_crd_entry;
  static constexpr auto read_crd = mm_read_mtx_crd;
  static constexpr auto write_crd = mm_write_mtx_crd;
  using Matrix = mm_matrix;
  static constexpr auto read_matrix = mm_read_matrix;
  static constexpr auto read_matrix_memory = mm_read_matrix_memory;
  static constexpr auto free_matrix = mm_free_matrix;
};

// Must offer the same names as the int version, since a generic test body is compiled against
// both.
template <>
struct MmApi<std::int64_t> {
  static constexpr auto read_crd_size = mm_read_mtx_crd_size_64;
  static constexpr auto read_array_size = mm_read_mtx_array_size_64;
  static constexpr auto write_crd_size = mm_write_mtx_crd_size_64;
  static constexpr auto write_array_size = mm_write_mtx_array_size_64;
  static constexpr auto read_crd_data = mm_read_mtx_crd_data_64;
  static constexpr auto read_crd_entry = mm_read_mtx_crd_entry_64;
  static constexpr auto read_crd = mm_read_mtx_crd_64;
  static constexpr auto write_crd = mm_write_mtx_crd_64;
  using Matrix = mm_matrix_64;
  static constexpr auto read_matrix = mm_read_matrix_64;
  static constexpr auto read_matrix_memory = mm_read_matrix_memory_64;
  static constexpr auto free_matrix = mm_free_matrix_64;
};

// The values of v as type I.
template <class I, class T>
std::vector<I> as(const std::vector<T> &v) {
  // Converts element by element without a range check, so the values must fit I.
  return std::vector<I>(v.begin(), v.end());
}

#endif
