// The decompressed stream of a gzip file.
#ifndef MMIO_GZIP_H
#define MMIO_GZIP_H

#include <cstdio>

namespace mmio_detail {

// A stream of the decompressed bytes of source, positioned at the start of a
// gzip member; the stream owns source and closes it with itself. Members
// follow each other (a concatenation of gzip files reads as their
// concatenation); anything but a further member after one, a truncated
// member or corrupt data is a read error (EIO). Null (source closed, errno
// ENOMEM) when memory is short. With ahead, decompression runs on a thread
// of its own, from here to fclose, when one can be had.
FILE *gunzip_stream(FILE *source, bool ahead);

}  // namespace mmio_detail

#endif
