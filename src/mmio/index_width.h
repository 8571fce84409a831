// The whole-file operations over the index type I of their sizes, counts and
// indices: int for the calls of mmio.h, std::int64_t for their _64 twins.
// Each is one template, instantiated for both types where it is defined.
#ifndef MMIO_INDEX_WIDTH_H
#define MMIO_INDEX_WIDTH_H

#include <mmio/mmio.h>

#include <cstdio>

namespace mmio_detail {

// mm_read_mtx_crd and mm_read_mtx_crd_64: fname, or "stdin".
template <class I>
int read_crd_file(const char *fname, I *M, I *N, I *nz, I **rows, I **cols, double **val,
                  MM_typecode matcode);

// The same read from f, a stream positioned at the banner that the caller
// opened and closes (and reads to its end if it wants damage after the
// entries reported); the arrays are handed out as read_crd_file hands them.
// The error record is left as by read_crd_file, naming the file fname.
template <class I>
int read_crd_stream(FILE *f, const char *fname, I *M, I *N, I *nz, I **rows, I **cols,
                    double **val, MM_typecode matcode);

// "M N nz\n", the size line of a coordinate file, for either width: 0 or
// MMIO_WRITE_FAILED.
int write_crd_size(FILE *f, long long M, long long N, long long nz);

}  // namespace mmio_detail

#endif
