// Opening inputs, telling their kind, their buffers, and the switch of the
// adapter over the C library's stream buffer.
#include "source.h"

#include <mmio/mmio.h>

#include <atomic>
#include <cstdio>
#include <new>

#if defined(__GLIBC__)
#include <stdio_ext.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include "gzip.h"
#include "threads.h"

namespace mmio_detail {
namespace {

#if defined(__GLIBC__)
std::atomic<bool> adapter_on{true};
#else
std::atomic<bool> adapter_on{false};
#endif

}  // namespace

bool stdio_adapter_on() { return adapter_on.load(std::memory_order_relaxed); }

void set_stdio_adapter(bool on) {
#if defined(__GLIBC__)
  adapter_on.store(on, std::memory_order_relaxed);
#else
  (void)on;
#endif
}

InputKind input_kind(FILE *f) {
  struct stat st;
  const int fd = fileno(f);
  if (fd < 0 || fstat(fd, &st) != 0) return InputKind::kOther;
  if (S_ISREG(st.st_mode)) return InputKind::kRegular;
  return S_ISFIFO(st.st_mode) ? InputKind::kPipe : InputKind::kOther;
}

FILE *open_input(const char *fname, bool overlap, std::unique_ptr<char[]> *buffer) {
  FILE *f = std::fopen(fname, "r");
  if (!f) return nullptr;
  if (buffer && input_kind(f) != InputKind::kRegular) {
    buffer->reset(new (std::nothrow) char[kInputBufferBytes]);
    if (*buffer) (void)std::setvbuf(f, buffer->get(), _IOFBF, kInputBufferBytes);
  }
  // Peek at the first two bytes; both stay in the buffer, so both can be
  // pushed back whatever the kind of file.
  int first = std::getc(f);
  int second = first == 0x1f ? std::getc(f) : EOF;
  if (second != EOF) std::ungetc(second, f);
  if (first != EOF) std::ungetc(first, f);
  std::clearerr(f);
  if (first != 0x1f || second != 0x8b) return f;
  return gunzip_stream(f, overlap && max_threads() > 1);
}

void widen_stdin_buffer() {
#if defined(__GLIBC__)
  if (!stdio_adapter_on()) return;
  static char buffer[kInputBufferBytes];
  flockfile(stdin);
  if (__fbufsize(stdin) == 0 && !__flbf(stdin) && input_kind(stdin) != InputKind::kRegular &&
      !isatty(fileno(stdin)))
    (void)std::setvbuf(stdin, buffer, _IOFBF, sizeof buffer);
  funlockfile(stdin);
#endif
}

}  // namespace mmio_detail

FILE *mm_fopen_read(const char *fname) { return mmio_detail::open_input(fname, false); }
