// The entries of a regular file read by several threads.
#ifndef MMIO_THREADED_H
#define MMIO_THREADED_H

#include <cstdio>

#include <sys/types.h>

#include "sink.h"

namespace mmio_detail {

// Reads into the sink a leading run of the nz entries that start at
// offset start of the regular file f (not through f's buffer), on several
// threads when the file is large enough; returns how many entries were read
// and sets *resume to the offset after them, where a serial reader takes
// over. The run never includes the last entry, and it stops before any
// block of the file holding text that is not plain decimal numbers, which
// the serial reader is left to judge. The sink's arrays must be zero-filled:
// the run may store entries of such a block and then sets them back to
// zero. Indices of type I: int or std::int64_t.
template <class I>
I read_threaded_run(FILE *f, off_t start, I nz, const EntrySink<I> &sink, off_t *resume);

}  // namespace mmio_detail

#endif
