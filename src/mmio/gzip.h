// Opening inputs that may be gzip-compressed.
#ifndef MMIO_GZIP_H
#define MMIO_GZIP_H

#include <cstdio>

namespace mmio_detail {

// mm_fopen_read. With overlap, a compressed file is decompressed ahead of
// the reader on a thread of its own, from here to fclose, when the OpenMP
// thread count allows a second thread (not inside a parallel region): for a
// caller that keeps the stream to itself and closes it before it returns,
// so the thread never outlives the call or meets a fork() child.
FILE *open_input(const char *fname, bool overlap);

}  // namespace mmio_detail

#endif
