// The whole-file reader's steps, for the other whole-file calls of the unit.
#ifndef MMIO_ENTRIES_H
#define MMIO_ENTRIES_H

#include <cstddef>
#include <cstdio>

namespace mmio_detail {

// A zero-filled array of n elements of T (int, std::int64_t or double) as
// the whole-file reader allocates them (huge pages asked for where offered),
// or null.
template <class T>
T *zeroed_array(size_t n);

// Reads nz entries of field 'R', 'C' or 'P' from f, positioned after the
// size line, into zero-filled arrays as mm_read_mtx_crd does (several
// threads for a large regular file). Returns how many entries were read in
// full; *out_of_range tells whether the reading stopped at an index beyond
// the range of I (int or std::int64_t).
template <class I>
I read_whole_entries(FILE *f, I nz, char field, I *rows, I *cols, double *val,
                     bool *out_of_range);

}  // namespace mmio_detail

#endif
