// The cursors the readers take their characters from (the interface is
// described in scan.h): a text in memory, a stream through its own buffer,
// blocks of a seekable stream, blocks of a pipe, one line of another
// cursor, and a count of what another cursor consumed. Each one leaves its stream where
// a character-wise read of the same text would have left it.
#ifndef MMIO_CURSORS_H
#define MMIO_CURSORS_H

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

#include <sys/types.h>

#if defined(__linux__) && defined(__GLIBC__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "source.h"

namespace mmio_detail {

// The characters [p, e) of a text in memory, as the character-wise forms
// of the grammar read them (one token of a line, say).
class TokenCursor {
 public:
  static constexpr bool kWindow = false;
  TokenCursor(const char *p, const char *e) : p_(p), e_(e) {}
  int get() { return p_ < e_ ? static_cast<unsigned char>(*p_++) : EOF; }
  void unget(int) { --p_; }
  bool done() const { return p_ == e_; }

 private:
  const char *p_, *e_;
};

// Reads a stream through its own stdio buffer: one character at a time, or
// in place over the characters the buffer holds (begin() to end(), a window
// that may be empty, and is where the adapter of source.h is off),
// advancing the stream past what was parsed there. Exact for every kind of
// stream (pipes, terminals and custom streams included); holds the stream
// lock for its lifetime.
class StreamCursor {
 public:
  static constexpr bool kWindow = true;
  explicit StreamCursor(FILE *f) : f_(f), window_(f) { flockfile(f_); }
  ~StreamCursor() { funlockfile(f_); }
  StreamCursor(const StreamCursor &) = delete;
  StreamCursor &operator=(const StreamCursor &) = delete;

  int get() { return getc_unlocked(f_); }
  void unget(int c) { ungetc(c, f_); }

  const char *begin() const { return window_.begin(); }
  const char *end() const { return window_.end(); }
  void skip_to(const char *p) { window_.skip_to(p); }

 private:
  FILE *f_;
  StdioWindow window_;
};

// The window over a block of input that the block cursors share: the
// characters p_ .. end_ - 1 are unread. When they run out, get() asks
// Cursor::refill() for the next block (false: the input ended, or a read
// failed) and remembers that the input's end was met (saw_end_), which
// the cursor's finish() then passes on to the stream.
template <class Cursor>
class BlockWindow {
 public:
  static constexpr bool kWindow = true;
  int get() {
    if (p_ == end_ && !static_cast<Cursor *>(this)->refill()) {
      saw_end_ = true;
      return EOF;
    }
    return static_cast<unsigned char>(*p_++);
  }
  void unget(int) { --p_; }

  // The unread part of the current block, for parsing in place, and the
  // step past text parsed there.
  const char *begin() const { return p_; }
  const char *end() const { return end_; }
  void skip_to(const char *p) { p_ = const_cast<char *>(p); }

 protected:
  char *p_ = nullptr;
  char *end_ = nullptr;
  bool saw_end_ = false;
};

// Reads a seekable stream in large blocks into its own buffer; finish()
// seeks the stream back to just after the last character consumed, so the
// caller sees the position a character-wise read would have left.
class ChunkCursor : public BlockWindow<ChunkCursor> {
 public:
  // ok() tells whether the buffer could be allocated; nothing may be read
  // otherwise.
  ChunkCursor(FILE *f, off_t start)
      : f_(f), start_(start), buf_(new (std::nothrow) char[kSize]) {
    p_ = end_ = buf_.get();
  }
  bool ok() const { return buf_ != nullptr; }
  ChunkCursor(const ChunkCursor &) = delete;
  ChunkCursor &operator=(const ChunkCursor &) = delete;

  // Repositions the stream after the consumed text. A read that ended at
  // the end of the input leaves the end-of-file indicator set, as a
  // character-wise read does.
  void finish() {
    fseeko(f_, start_ + before_ + (p_ - buf_.get()), SEEK_SET);
    if (saw_end_) (void)getc(f_);
  }

 private:
  friend class BlockWindow<ChunkCursor>;
  static constexpr size_t kSize = size_t{1} << 20;

  bool refill() {
    if (at_eof_) return false;
    before_ += end_ - buf_.get();
    size_t n = fread(buf_.get(), 1, kSize, f_);
    p_ = buf_.get();
    end_ = p_ + n;
    at_eof_ = n < kSize;
    return n > 0;
  }

  FILE *f_;
  off_t start_;
  std::unique_ptr<char[]> buf_;
  off_t before_ = 0;
  bool at_eof_ = false;
};

// Characters of a line that a line read takes at most when the line holds
// a NUL character (see skip_line).
constexpr std::size_t kBinaryLineChars = 1024;

// Consumes the rest of a line of which `taken` characters were consumed
// already: up to and including its line feed, or to the end of the input. A
// line that holds a NUL character (`nul`: one was among those taken) is not
// text: of it, no more than kBinaryLineChars characters are consumed in all,
// as a line read into a buffer of that size would take, so that NUL
// characters without end (a device such as /dev/zero) cannot hold a reader
// forever. A text line is consumed whole, however long.
template <class Cursor>
void skip_line(Cursor &in, std::size_t taken, bool nul) {
  while (!(nul && taken >= kBinaryLineChars)) {
    const int c = in.get();
    if (c == EOF || c == '\n') return;
    nul = nul || c == '\0';
    ++taken;
  }
}

// Presents one line of an underlying cursor as the whole input: the line
// feed, a NUL character (which ends a C string) or the end of the stream
// reads as EOF. finish() consumes whatever is left of the line (skip_line).
template <class Cursor>
class LineCursor {
 public:
  static constexpr bool kWindow = false;
  explicit LineCursor(Cursor &in) : in_(in) {}

  int get() {
    if (ended_) return EOF;
    int c = in_.get();
    if (c == EOF || c == '\n' || c == '\0') {
      ended_ = true;
      cut_ = c == '\0';
      taken_ += cut_;
      return EOF;
    }
    ++taken_;
    return c;
  }
  void unget(int c) {
    --taken_;
    in_.unget(c);
  }

  void finish() {
    if (ended_ && !cut_) return;
    skip_line(in_, taken_, cut_);
    ended_ = true;
    cut_ = false;
  }

 private:
  Cursor &in_;
  bool ended_ = false;
  bool cut_ = false;
  std::size_t taken_ = 0;  // characters of the line consumed
};

// Counts the characters consumed through it, so a caller can tell whether a
// failed read moved the input at all.
template <class Cursor>
class CountingCursor {
 public:
  static constexpr bool kWindow = false;
  explicit CountingCursor(Cursor &in) : in_(in) {}
  int get() {
    int c = in_.get();
    if (c != EOF) ++consumed_;
    else saw_eof_ = true;
    return c;
  }
  void unget(int c) {
    in_.unget(c);
    --consumed_;
  }
  long consumed() const { return consumed_; }
  bool saw_eof() const { return saw_eof_; }

 private:
  Cursor &in_;
  long consumed_ = 0;
  bool saw_eof_ = false;
};

#if defined(__linux__) && defined(__GLIBC__)
// Bytes of a pipe block at most; the fuzz target makes them tiny, so that
// small inputs cross many blocks.
#ifndef MMIO_PIPE_BLOCK_BYTES
#define MMIO_PIPE_BLOCK_BYTES (1 << 20)
#endif

// Reads a pipe behind a stdio stream in large blocks, yet takes from the
// pipe no more than the parse consumes, so the caller finds the stream where
// a character-wise read leaves it. Each block is first copied out of the
// pipe without being removed from it (tee(2) into a private pipe, then read
// from there) and removed only once parsed past, or at finish() as far as
// parsed. The characters the stream's buffer already holds are parsed in
// place first. The stream's own buffer would take the pipe 4 KiB at a time,
// a system call and a wake-up of the writer each (mmio_read_bench's rows
// EntryArrayReaderFromPipe and EntryArrayReader, bench/decisions/reading.md);
// a block is at most half of what the pipe can hold, so that the writer
// refills one half while the other is parsed, and a pipe smaller than kSize
// is enlarged to kSize (F_SETPIPE_SZ: its contents stay; where the system
// refuses, it keeps its size). ok() is false, and nothing was read, where the stream is not a
// pipe, holds characters pushed back beyond its buffer, has met the end of
// its input (it then reads nothing more, even where a FIFO has a new writer
// since), or the private pipe or the block cannot be had: the caller then
// reads through the stream's buffer; so it does where the adapter of
// source.h is off. Holds the stream lock for its lifetime.
class PipeCursor : public BlockWindow<PipeCursor> {
 public:
  explicit PipeCursor(FILE *f) : f_(f), fd_(fileno(f)), window_(f) {
    flockfile(f_);
    if (!window_.on() || input_kind(f_) != InputKind::kPipe || window_.pushed_back() ||
        feof_unlocked(f_))
      return;
    if (pipe2(copy_, O_CLOEXEC) != 0) {
      copy_[0] = copy_[1] = -1;
      return;
    }
    (void)fcntl(copy_[1], F_SETPIPE_SZ, static_cast<int>(kSize));  // 64 KiB when refused
    null_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int capacity = fcntl(fd_, F_GETPIPE_SZ);
    if (capacity > 0 && static_cast<size_t>(capacity) < kSize &&
        fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(kSize)) > 0)
      capacity = fcntl(fd_, F_GETPIPE_SZ);
    if (capacity > 0) block_ = std::min(kSize, static_cast<size_t>(capacity) / 2);
    buf_.reset(new (std::nothrow) char[kSize]);
    p_ = const_cast<char *>(window_.begin());
    end_ = const_cast<char *>(window_.end());
  }
  ~PipeCursor() {
    for (int fd : {copy_[0], copy_[1], null_})
      if (fd >= 0) close(fd);
    funlockfile(f_);
  }
  PipeCursor(const PipeCursor &) = delete;
  PipeCursor &operator=(const PipeCursor &) = delete;
  bool ok() const { return buf_ != nullptr; }

  // Removes from the pipe what was parsed of the current block. Where the
  // parse met the end of the input (or a failed read), the stream itself
  // then reads on, so that its end-of-file or error indicator is set as a
  // character-wise read sets it.
  void finish() {
    if (in_stream_buffer_) {
      window_.skip_to(p_);
    } else {
      take(p_ - buf_.get());
    }
    if (saw_end_) {
      const int c = getc_unlocked(f_);
      if (c != EOF) ungetc(c, f_);
    }
  }

 private:
  friend class BlockWindow<PipeCursor>;
  static constexpr size_t kSize = MMIO_PIPE_BLOCK_BYTES;

  // Removes n characters, already copied into the block, from the pipe:
  // moved to /dev/null without copying them where that can be opened,
  // otherwise read (again) into the block.
  void take(ptrdiff_t n) {
    while (n > 0) {
      const size_t want = static_cast<size_t>(n);
      ssize_t r = null_ >= 0 ? splice(fd_, nullptr, null_, nullptr, want, 0)
                             : read(fd_, buf_.get(), want);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && null_ >= 0) {
        close(null_);
        null_ = -1;
        continue;
      }
      if (r <= 0) return;
      n -= r;
    }
  }

  bool refill() {
    if (in_stream_buffer_) {
      window_.skip_to(window_.end());
      in_stream_buffer_ = false;
    } else {
      take(end_ - buf_.get());
    }
    p_ = end_ = buf_.get();
    ssize_t n;
    do n = tee(fd_, copy_[1], block_, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    for (ssize_t got = 0; got < n;) {
      const ssize_t r = read(copy_[0], buf_.get() + got, static_cast<size_t>(n - got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += r;
    }
    end_ = buf_.get() + n;
    return true;
  }

  FILE *f_;
  int fd_;
  StdioWindow window_;
  int copy_[2] = {-1, -1};
  int null_ = -1;
  size_t block_ = kSize;
  std::unique_ptr<char[]> buf_;
  bool in_stream_buffer_ = true;
};
#endif

}  // namespace mmio_detail

#endif
