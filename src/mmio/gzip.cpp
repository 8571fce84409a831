// The decompressed stream of a gzip file.
#include "gzip.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include <sys/types.h>
#include <zlib.h>

#include "threads.h"

namespace {

struct Ahead;

// The compressed stream under a stream of decompressed bytes. Members follow
// each other (a concatenation of gzip files reads as their concatenation);
// anything but a further member after one, a truncated member or corrupt
// data is a read error.
struct Gzip {
  FILE *source;
  z_stream z;
  bool between_members;  // a member ended and no byte of the next was used
  bool finished;
  Ahead *ahead;  // null, or the thread that decompresses ahead of the reader
  unsigned char in[1 << 16];
  // The decompressed stream's buffer: larger than the C library's own, for
  // fewer calls and longer runs for the in-place parsers. The library
  // leaves a buffer given to it alone once the stream's close function (the
  // last use of this structure) has run.
  char out[1 << 18];
};

// Decompresses at least one byte (fewer only at the end) into buf.
ssize_t inflate_some(Gzip *g, char *buf, size_t size) {
  uInt room = size < UINT_MAX ? static_cast<uInt>(size) : UINT_MAX;
  g->z.next_out = reinterpret_cast<Bytef *>(buf);
  g->z.avail_out = room;
  while (g->z.avail_out == room && !g->finished) {
    if (g->z.avail_in == 0) {
      size_t n = std::fread(g->in, 1, sizeof g->in, g->source);
      if (n == 0) {
        if (g->between_members && !std::ferror(g->source)) {
          g->finished = true;
          break;
        }
        errno = EIO;
        return -1;
      }
      g->z.next_in = g->in;
      g->z.avail_in = static_cast<uInt>(n);
    }
    int rc = inflate(&g->z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      g->between_members = true;
      inflateReset(&g->z);
    } else if (rc == Z_OK) {
      g->between_members = false;
    } else if (rc != Z_BUF_ERROR) {
      errno = EIO;
      return -1;
    }
  }
  return static_cast<ssize_t>(room - g->z.avail_out);
}

// Decompressed slots handed from a thread of their own to the reader: the
// thread fills a slot whole before it publishes it; a slot filled short is
// the last and tells, by its error number, whether the stream ended or
// failed there. At most kSlots slots exist, so memory stays bounded.
struct Ahead {
  static constexpr int kSlots = 4;
  static constexpr size_t kSlotBytes = size_t{1} << 18;
  std::mutex m;
  std::condition_variable cv;
  char *data = nullptr;  // kSlots * kSlotBytes
  size_t len[kSlots] = {};
  int error[kSlots] = {};
  long filled = 0, taken = 0;  // slots published, slots given back
  size_t offset = 0;           // bytes of slot `taken` already read
  bool stop = false;
  std::thread worker;
};

void decompress_ahead(Gzip *g) {
  Ahead &a = *g->ahead;
  for (;;) {
    long slot;
    {
      std::unique_lock<std::mutex> lock(a.m);
      a.cv.wait(lock, [&] { return a.stop || a.filled - a.taken < Ahead::kSlots; });
      if (a.stop) return;
      slot = a.filled % Ahead::kSlots;
    }
    char *buf = a.data + static_cast<size_t>(slot) * Ahead::kSlotBytes;
    size_t got = 0;
    int error = 0;
    while (got < Ahead::kSlotBytes) {
      ssize_t n = inflate_some(g, buf + got, Ahead::kSlotBytes - got);
      if (n < 0) error = errno != 0 ? errno : EIO;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    {
      std::lock_guard<std::mutex> lock(a.m);
      a.len[slot] = got;
      a.error[slot] = error;
      ++a.filled;
    }
    a.cv.notify_all();
    if (got < Ahead::kSlotBytes) return;
  }
}

// The reader's side: bytes of the oldest slot, waiting for it if needed.
ssize_t read_ahead(Ahead &a, char *buf, size_t size) {
  std::unique_lock<std::mutex> lock(a.m);
  a.cv.wait(lock, [&] { return a.filled > a.taken; });
  const long slot = a.taken % Ahead::kSlots;
  const size_t left = a.len[slot] - a.offset;
  if (left == 0) {  // only the last slot is kept once read
    if (a.error[slot] == 0) return 0;
    errno = a.error[slot];
    return -1;
  }
  const size_t n = std::min(size, left);
  const char *from = a.data + static_cast<size_t>(slot) * Ahead::kSlotBytes + a.offset;
  lock.unlock();  // the thread leaves a published slot alone until it is given back
  std::memcpy(buf, from, n);
  lock.lock();
  a.offset += n;
  if (a.offset == Ahead::kSlotBytes) {
    a.offset = 0;
    ++a.taken;
    lock.unlock();
    a.cv.notify_all();
  }
  return static_cast<ssize_t>(n);
}

ssize_t gzip_read(void *cookie, char *buf, size_t size) {
  Gzip *g = static_cast<Gzip *>(cookie);
  return g->ahead ? read_ahead(*g->ahead, buf, size) : inflate_some(g, buf, size);
}

// Starts the thread that decompresses ahead; false (nothing changed) when
// its memory or the thread cannot be had.
bool start_ahead(Gzip *g) {
  Ahead *a = new (std::nothrow) Ahead;
  if (a) a->data = static_cast<char *>(std::malloc(Ahead::kSlots * Ahead::kSlotBytes));
  if (!a || !a->data) {
    delete a;
    return false;
  }
  g->ahead = a;
  try {
    a->worker = std::thread(decompress_ahead, g);
    return true;
  } catch (...) {  // no thread or no memory for it: decompress in place
    g->ahead = nullptr;
    std::free(a->data);
    delete a;
    return false;
  }
}

int gzip_close(void *cookie) {
  Gzip *g = static_cast<Gzip *>(cookie);
  if (Ahead *a = g->ahead) {
    {
      std::lock_guard<std::mutex> lock(a->m);
      a->stop = true;
    }
    a->cv.notify_all();
    a->worker.join();
    std::free(a->data);
    delete a;
  }
  inflateEnd(&g->z);
  int rc = std::fclose(g->source);
  std::free(g);
  return rc;
}

}  // namespace

FILE *mmio_detail::gunzip_stream(FILE *source, bool ahead) {
  Gzip *g = static_cast<Gzip *>(std::calloc(1, sizeof(Gzip)));
  if (g && inflateInit2(&g->z, 15 + 16) != Z_OK) {  // 15 + 16: gzip wrapper only
    std::free(g);
    g = nullptr;
  }
  FILE *f = nullptr;
  if (g) {
    g->source = source;
    cookie_io_functions_t io = {gzip_read, nullptr, nullptr, gzip_close};
    f = fopencookie(g, "r", io);
    if (!f) {
      inflateEnd(&g->z);
      std::free(g);
    }
  }
  if (!f) {
    std::fclose(source);
    errno = ENOMEM;
    return nullptr;
  }
  (void)setvbuf(f, g->out, _IOFBF, sizeof g->out);
  mmio_detail::last_call().read_ahead = ahead && start_ahead(g);
  return f;
}
