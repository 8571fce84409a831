// Where the unit's input comes from: opening a file (plain or
// gzip-compressed), what kind of file a stream reads, the buffers that suit
// each kind, and the one adapter over the C library's stream buffer.
#ifndef MMIO_SOURCE_H
#define MMIO_SOURCE_H

#include <cstddef>
#include <cstdio>
#include <memory>

namespace mmio_detail {

// What a stream reads, told by its descriptor: a regular file, a pipe or
// FIFO, or anything else (a device, a terminal, a stream without a
// descriptor such as the decompressed stream of a gzip file).
enum class InputKind { kRegular, kPipe, kOther };
InputKind input_kind(FILE *f);

// mm_fopen_read. A file that starts with the gzip magic bytes is read as the
// decompressed stream of gzip.h. With overlap, it is decompressed ahead of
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
// caller's in every other respect. Whether it has been used is known only
// through the adapter below (it has no buffer yet, which the C library makes
// at the first read or a setvbuf); without the adapter, for a terminal, and
// for a stream the caller made line-buffered, nothing changes.
void widen_stdin_buffer();

// Whether the adapter over the C library's private stream fields is in
// use: where the library is glibc, unless switched off. Without it every
// reader keeps its promises (results, codes, where the stream is left) by
// portable means only: a seekable stream is read in blocks of the reader's
// own and seeked back, any other one character by character through getc
// and ungetc. The switch exists so that the tests run both ways; the unit
// reads it once per read, so it must not change while a read runs.
bool stdio_adapter_on();
void set_stdio_adapter(bool on);

// The characters a stream's own buffer holds unread (begin() to end()), for
// parsing in place, and skip_to() past what was parsed there. The only code
// that reads or writes the C library's private stream fields. Empty (both
// null, on() false) where the adapter is off: a reader then takes every
// character through the stream.
class StdioWindow {
 public:
#if defined(__GLIBC__)
  explicit StdioWindow(FILE *f) : f_(stdio_adapter_on() ? f : nullptr) {}
  const char *begin() const { return f_ ? f_->_IO_read_ptr : nullptr; }
  const char *end() const { return f_ ? f_->_IO_read_end : nullptr; }
  void skip_to(const char *p) {
    if (f_) f_->_IO_read_ptr = const_cast<char *>(p);
  }
  // Characters pushed back beyond the buffer (ungetc after the buffer was
  // consumed) sit in a side buffer that begin() to end() does not show.
  bool pushed_back() const { return f_ && f_->_IO_save_base; }
#else
  explicit StdioWindow(FILE *) {}
  const char *begin() const { return nullptr; }
  const char *end() const { return nullptr; }
  void skip_to(const char *) {}
  bool pushed_back() const { return false; }
#endif
  bool on() const { return f_ != nullptr; }

 private:
  FILE *f_ = nullptr;
};

}  // namespace mmio_detail

#endif
