// Opening inputs that may be gzip-compressed, and their buffers.
#ifndef MMIO_GZIP_H
#define MMIO_GZIP_H

#include <cstddef>
#include <cstdio>
#include <memory>

namespace mmio_detail {

// mm_fopen_read. With overlap, a compressed file is decompressed ahead of
// the reader on a thread of its own, from here to fclose, when the OpenMP
// thread count allows a second thread (not inside a parallel region): for a
// caller that keeps the stream to itself and closes it before it returns,
// so the thread never outlives the call or meets a fork() child.
//
// With buffer, a file that is not a regular file (a pipe, a FIFO, a device)
// reads through a buffer of kInputBufferBytes allocated into *buffer, which
// must outlive the stream: through the stream's own few KiB, each refill is
// a system call and cuts the reader's in-place parsing.
inline constexpr size_t kInputBufferBytes = size_t{1} << 20;
FILE *open_input(const char *fname, bool overlap, std::unique_ptr<char[]> *buffer = nullptr);

// Standard input that is not a regular file (a pipe, say) and has not been
// read from yet gets a buffer of kInputBufferBytes, kept for the rest of the
// process, as open_input gives the files it opens; the stream stays the
// caller's in every other respect. Whether it has been used is known only to
// the C library (glibc: it has no buffer yet, which it makes at the first
// read or a setvbuf); elsewhere, for a terminal, and for a stream the caller
// made line-buffered, nothing changes.
void widen_stdin_buffer();

}  // namespace mmio_detail

#endif
