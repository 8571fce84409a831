// Opening inputs that may be gzip-compressed.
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

}  // namespace mmio_detail

#endif
