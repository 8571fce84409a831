// Opening an input file that may be gzip-compressed.
#include <mmio/mmio.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <zlib.h>

namespace {

// The compressed stream under a stream of decompressed bytes. Members follow
// each other (a concatenation of gzip files reads as their concatenation);
// anything but a further member after one, a truncated member or corrupt
// data is a read error.
struct Gzip {
  FILE *source;
  z_stream z;
  bool between_members;  // a member ended and no byte of the next was used
  bool finished;
  unsigned char in[1 << 16];
};

ssize_t gzip_read(void *cookie, char *buf, size_t size) {
  Gzip *g = static_cast<Gzip *>(cookie);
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

int gzip_close(void *cookie) {
  Gzip *g = static_cast<Gzip *>(cookie);
  inflateEnd(&g->z);
  int rc = std::fclose(g->source);
  std::free(g);
  return rc;
}

// A stream of the decompressed bytes of source, which it owns and closes;
// null (source closed) when memory is short.
FILE *gunzip_stream(FILE *source) {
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
  // A larger buffer: fewer calls, longer runs for the in-place parsers.
  (void)setvbuf(f, nullptr, _IOFBF, 1 << 18);
  return f;
}

}  // namespace

FILE *mm_fopen_read(const char *fname) {
  FILE *f = std::fopen(fname, "r");
  if (!f) return nullptr;
  // Peek at the first two bytes; both stay in the buffer, so both can be
  // pushed back whatever the kind of file.
  int first = std::getc(f);
  int second = first == 0x1f ? std::getc(f) : EOF;
  if (second != EOF) std::ungetc(second, f);
  if (first != EOF) std::ungetc(first, f);
  std::clearerr(f);
  return first == 0x1f && second == 0x8b ? gunzip_stream(f) : f;
}
