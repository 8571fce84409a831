// Several threads parse the entries of a regular file, block by block. A
// block is cut into a few shares per thread, each taken by whichever thread
// is free (a thread slowed by the system, or by the first touch of output
// pages, then holds the others back by one share at most): the thread that
// takes a share reads it, cuts it at line ends and counts its lines, which
// fixes the entry and the position of every token where each line holds one
// entry; then the shares are parsed in place, again by whichever thread is
// free, each checking that its lines held exactly one entry each. Where one
// did not (blank lines, several entries on a line, an entry over two lines),
// the block is read again with its tokens counted instead of its lines, and
// so is the rest of the file. Every token must be a plain decimal number
// ended by white space, parsed by the same conversions the serial reader
// uses, so the values are those of the serial reader whatever the number of
// threads. One team reads the whole run; its threads wait for each other
// twice a block, sleeping rather than spinning (see SleepingBarrier).
#include "threaded.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "scan.h"
#include "sink.h"
#include "threads.h"

namespace mmio_detail {
namespace {

// Bytes of file from which several threads are used, and bytes of a share
// (kSharesPerThread shares per thread make a block). Below the threshold a
// second thread adds little more than its start; sixteen shares per thread
// balance the work where fewer leave a thread idle and more cost more
// cutting. Measured by mmio_read_bench's rows SmallFileReader (a file near
// the threshold) and WholeFileReader (bench/decisions/reading.md). The fuzz
// target makes all of them tiny, so that small inputs are split at many
// places.
#ifndef MMIO_THREADED_BYTES
#define MMIO_THREADED_BYTES (1 << 20)
#endif
#ifndef MMIO_SHARE_BYTES
#define MMIO_SHARE_BYTES (128 << 10)
#endif
constexpr int kSharesPerThread = 16;
constexpr off_t kThreadedBytes = MMIO_THREADED_BYTES;
constexpr size_t kShare = MMIO_SHARE_BYTES;
// Bytes a thread reads past its share to find where the share ends: a token
// longer than this ends the threaded run, and the serial reader takes over.
#ifndef MMIO_SLACK_BYTES
#define MMIO_SLACK_BYTES 4096
#endif
constexpr size_t kSlack = MMIO_SLACK_BYTES;
constexpr int kMaxThreads = 256;
// Shares of a block at most (their buffers: 33 MB): with many threads, fewer
// shares per thread.
constexpr int kMaxShares = 256;

#if defined(__SSE2__) && defined(__x86_64__)
// Sum over i = 0, 16, 32, ... (i + 16 <= len) of the number of 0xFF bytes in
// marks(i), a vector of 0x00 and 0xFF bytes; sets *done to the first i not
// taken. Per-byte counts are summed every 255 steps before a byte could
// overflow.
template <class Marks>
size_t count_marked(size_t len, size_t *done, Marks marks) {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  size_t i = 0;
  while (i + 16 <= len) {
    __m128i counts = zero;
    for (int step = 0; step < 255 && i + 16 <= len; ++step, i += 16)
      counts = _mm_sub_epi8(counts, marks(i));
    total = _mm_add_epi64(total, _mm_sad_epu8(counts, zero));
  }
  *done = i;
  return static_cast<size_t>(_mm_cvtsi128_si64(total)) +
         static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
}

__m128i load16(const char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
#endif

// Tokens that start in [p, end), p being just after white space (or the
// start of the input): a token starts at each character that is not white
// space and follows one that is. It must cost far less than parsing (about
// fifteen instructions per character): with SSE2 (every x86-64 processor)
// it takes about two.
size_t count_tokens(const char *p, const char *end) {
  if (p == end) return 0;
  size_t n = !is_space(static_cast<unsigned char>(*p));
  size_t i = 1;
#if defined(__SSE2__) && defined(__x86_64__)
  const auto spaces = [](__m128i c) {  // 0xFF where c is white space
    const __m128i tab_based = _mm_sub_epi8(c, _mm_set1_epi8('\t'));
    return _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
                        _mm_cmpeq_epi8(_mm_min_epu8(tab_based, _mm_set1_epi8('\r' - '\t')),
                                       tab_based));
  };
  n += count_marked(static_cast<size_t>(end - p) - 1, &i, [&](size_t at) {
    return _mm_andnot_si128(spaces(load16(p + at + 1)), spaces(load16(p + at)));
  });
  ++i;
#endif
  for (; p + i < end; ++i)
    n += static_cast<size_t>(is_space(static_cast<unsigned char>(p[i - 1])) &&
                             !is_space(static_cast<unsigned char>(p[i])));
  return n;
}

// Line ends ('\n') in [p, end): about a quarter of the work of counting
// tokens.
size_t count_lines(const char *p, const char *end) {
  size_t n = 0, i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  n = count_marked(static_cast<size_t>(end - p), &i, [&](size_t at) {
    return _mm_cmpeq_epi8(load16(p + at), _mm_set1_epi8('\n'));
  });
#endif
  for (; p + i < end; ++i) n += p[i] == '\n';
  return n;
}

struct Share {
  const char *begin, *end;  // in the thread's own buffer
  off_t begin_at, end_at;   // their offsets in the file
  bool cut;                 // begin and end were found
  size_t count;             // its lines (by lines) or tokens
  size_t first_token;       // index in the block of its first token
  const char *stop;         // where the token `limit` starts, if in this share
  bool clean;
  bool whole;     // its parse went to its end
  size_t reached;  // then: the index of the token after its last
};

// The first position at or after p (p > the buffer's start) that follows
// white space, or null when there is none before end.
const char *after_space(const char *p, const char *end) {
  for (; p != end; ++p)
    if (is_space(static_cast<unsigned char>(p[-1]))) return p;
  return is_space(static_cast<unsigned char>(end[-1])) ? end : nullptr;
}

// Where shares meet near p (p > the buffer's start): just after the first
// line end at or after p - 1 within kSlack bytes, else just after the first
// white space at or after p - 1 (null when there is none before end). The
// two neighbours find the same place: each has the kSlack bytes from p - 1
// unless the end of the file comes first.
const char *share_edge(const char *p, const char *end) {
  const size_t window = std::min(kSlack, static_cast<size_t>(end - (p - 1)));
  if (const void *line_end = std::memchr(p - 1, '\n', window))
    return static_cast<const char *>(line_end) + 1;
  return after_space(p, end);
}

// Reads up to n bytes at offset at; returns how many (fewer only at the end
// of the file or on an error).
size_t read_at(int fd, char *buf, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got, at + static_cast<off_t>(got));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Share t of the block that starts at offset at (just after white space or
// at the start of the entries): the thread that takes it reads the file
// into the share's buffer, so that the text is in its own core's caches,
// from the byte before its nominal start (kShare bytes from at + t kShare)
// to kSlack bytes past its nominal end. Its share runs from the share edge
// at its nominal start to the one at its nominal end; the last share that
// reaches the end of the file ends after its last white space. The shares
// of neighbours meet where the file is not changed meanwhile; the caller
// checks that.
void cut_share(Share &s, int fd, char *mine, off_t at, int t) {
  const off_t nominal = at + static_cast<off_t>(kShare) * t;
  const off_t from = t == 0 ? at : nominal - 1;
  const size_t want = static_cast<size_t>(nominal - from) + kShare + kSlack;
  const size_t got = read_at(fd, mine, want, from);
  const char *data_end = mine + got;
  const char *first = mine + (nominal - from);
  s.cut = false;
  s.begin = s.end = first;
  if (first >= data_end) return;
  s.begin = t == 0 ? first : share_edge(first, data_end);
  if (got == want) {
    s.end = share_edge(first + kShare, data_end);
  } else {  // the end of the file is near
    const char *e = data_end;
    while (e != first && !is_space(static_cast<unsigned char>(e[-1]))) --e;
    s.end = e;
  }
  if (!s.begin || !s.end || s.end < s.begin) return;
  s.begin_at = from + (s.begin - mine);
  s.end_at = from + (s.end - mine);
  s.cut = true;
}

// Parses the tokens of a share with block indices below limit and below
// own_end into the sink, token g of the block being number g % k of entry
// first + g / k (k numbers an entry). own_end: where the next share's
// tokens begin if this share's count is right; no token at or past it is
// stored, so that two shares never store into the same place, even where a
// count was wrong.
template <class I>
void parse_share(Share &s, size_t limit, size_t own_end, size_t first, EntrySink<I> &sink) {
  const size_t k = static_cast<size_t>(sink.numbers());
  const char *p = s.begin;
  size_t g = s.first_token;
  // Entry and slot of token g, advanced together (no division per token).
  size_t entry = first + g / k;
  int slot = static_cast<int>(g % k);
  s.stop = nullptr;
  s.clean = true;
  s.whole = false;
  const size_t bound = std::min(limit, own_end);
  for (;; ++g) {
    p = skip_space(p, s.end);
    if (p == s.end) {
      s.whole = true;
      s.reached = g;
      return;
    }
    if (g >= bound) {
      if (g == limit) s.stop = p;
      return;
    }
    const char *q = sink.parse_number(entry, slot, p, s.end);
    if (!q || !is_space(static_cast<unsigned char>(*q))) {
      s.clean = false;
      return;
    }
    p = q;
    if (++slot == static_cast<int>(k)) {
      slot = 0;
      ++entry;
    }
  }
}

// Writes a zero into every 4 KiB page of the slots of entries from .. to-1
// (clipped to nz) in the sink's arrays, which hold zeros already: their
// first touch, which costs far more than the store (the system supplies and
// zeroes the page, 2 MB at once where huge pages are granted), is made
// here, ahead of the parsing. Nothing else reads or writes those slots
// until the next block, which starts after a barrier.
template <class I>
void touch_ahead(size_t from, size_t to, size_t nz, const EntrySink<I> &sink) {
  if (to > nz) to = nz;
  constexpr size_t kPage = 4096;
  sink.for_each_array([&](auto *a, size_t per) {
    constexpr size_t step = kPage / sizeof *a;
    for (size_t k = from * per; k < to * per; k += step) a[k] = 0;
  });
}

// One threaded run, stage by stage. Each block of the file from `at` on is
// cut into shares that are counted (count_share, by any free thread), then
// placed (place, by one thread), parsed (parse_share_of, by any free
// thread) and verified (verify, by one thread), which takes the block, has
// it read again counted by tokens, or ends the run before it.
template <class I>
class ThreadedRun {
 public:
  ThreadedRun(int fd, off_t start, I nz, const EntrySink<I> &sink)
      : fd_(fd), at_(start), nz_(static_cast<size_t>(nz)), wanted_(nz_ - 1), sink_(sink),
        k_(static_cast<size_t>(sink.numbers())) {}

  // Plans the shares of a run over the file_bytes bytes from the start:
  // how many threads, how many shares a block has, their buffers. False
  // (nothing to run) where one thread would do or memory is short.
  bool plan_shares(size_t file_bytes) {
    threads_ = thread_count(file_bytes, kThreadedBytes);
    if (threads_ < 2) return false;
    if (threads_ > kMaxThreads) threads_ = kMaxThreads;
    share_count_ = std::min(threads_ * kSharesPerThread, std::max(threads_, kMaxShares));
    buf_.reset(static_cast<char *>(std::malloc(kRoom * static_cast<size_t>(share_count_))));
    shares_.reset(new (std::nothrow) Share[share_count_]);
    return buf_ && shares_;
  }

  // Reads blocks until the entries wanted are read or a block is left to
  // the serial reader. One team reads the whole run: in each block, shares
  // are taken from a counter by whichever thread is free, first to be
  // counted, then to be parsed; the last thread to reach the end of either
  // round places the shares (or verifies the block) alone, then lets the
  // others on.
  void run() {
    SleepingBarrier barrier;
    run_threads(threads_, [&](int, int team) {
      while (!finished_) {
        for (int t; (t = next_.fetch_add(1, std::memory_order_relaxed)) < share_count_;)
          count_share(t);
        barrier.arrive_and_wait(team, [&] { place(); });
        for (int t; (t = next_.fetch_add(1, std::memory_order_relaxed)) <= used_;)
          parse_share_of(t);
        barrier.arrive_and_wait(team, [&] { verify(); });
      }
    });
  }

  size_t entries_read() const { return done_; }
  off_t resume() const { return at_; }
  int shares_parsed() const { return parsed_; }
  int blocks() const { return blocks_; }

 private:
  // Tokens a share's count stands for.
  size_t tokens(size_t count) const { return by_lines_ ? count * k_ : count; }

  // Cuts share t of the block and counts its lines (or tokens).
  void count_share(int t) {
    Share &u = shares_[t];
    cut_share(u, fd_, buf_.get() + kRoom * static_cast<size_t>(t), at_, t);
    u.count = !u.cut     ? 0
              : by_lines_ ? count_lines(skip_space(u.begin, u.end), u.end)
                          : count_tokens(u.begin, u.end);
  }

  // Places the counted shares of the block: those that meet end to end
  // from its start, their first tokens and the entries they hold.
  void place() {
    size_t total = 0;
    used_ = 0;
    for (off_t edge = at_; used_ < share_count_; ++used_) {
      Share &u = shares_[used_];
      if (!u.cut || u.begin_at != edge || u.end_at == edge) break;
      edge = u.end_at;
      u.first_token = total;
      total += tokens(u.count);
    }
    entries_ = std::min(total / k_, wanted_ - done_);
    next_.store(0, std::memory_order_relaxed);
  }

  // Step 0 prepares the pages of as many entries again after the block's,
  // while the other threads parse, so that the next block's parsing does
  // not stop for them; step t > 0 parses share t - 1.
  void parse_share_of(int t) {
    if (t == 0) {
      touch_ahead(done_ + entries_, done_ + 2 * entries_, nz_, sink_);
      return;
    }
    Share &u = shares_[t - 1];
    parse_share(u, entries_ * k_, u.first_token + tokens(u.count), done_, sink_);
  }

  // Verifies the parsed block: taken (the run goes on after it), read again
  // by tokens, or left to the serial reader (the run ends before it).
  void verify() {
    next_.store(0, std::memory_order_relaxed);
    if (used_ == 0) {
      finished_ = true;
      return;
    }
    if (by_lines_) {
      // Every token was stored where it belongs if each share held as many
      // tokens as its lines stand for; a share whose parse stopped early is
      // counted again.
      bool placed = true;
      for (int t = 0; t < used_ && placed; ++t) {
        const Share &u = shares_[t];
        placed = (u.whole ? u.reached - u.first_token : count_tokens(u.begin, u.end)) ==
                 tokens(u.count);
      }
      if (!placed) {
        sink_.clear(done_, entries_);
        by_lines_ = false;
        return;
      }
    }
    off_t after = shares_[used_ - 1].end_at;
    bool clean = true;
    for (int t = used_ - 1; t >= 0; --t) {
      clean = clean && shares_[t].clean;
      if (shares_[t].stop) after = shares_[t].begin_at + (shares_[t].stop - shares_[t].begin);
    }
    if (!clean || entries_ == 0) {
      // The serial reader reads this block from its start.
      sink_.clear(done_, entries_);
      finished_ = true;
      return;
    }
    done_ += entries_;
    parsed_ += used_;
    ++blocks_;
    at_ = after;
    finished_ = done_ >= wanted_;
  }

  struct Free {
    void operator()(char *p) const { std::free(p); }
  };
  static constexpr size_t kRoom = kShare + kSlack + 1;  // bytes of a share's buffer

  const int fd_;
  off_t at_;             // where the next block starts
  const size_t nz_;
  const size_t wanted_;  // the last entry is left over
  EntrySink<I> sink_;
  const size_t k_;       // numbers an entry
  int threads_ = 0;
  int share_count_ = 0;
  std::unique_ptr<char[], Free> buf_;
  std::unique_ptr<Share[]> shares_;
  std::atomic<int> next_{0};
  bool by_lines_ = true;  // until a block's lines do not hold one entry each
  bool finished_ = false;
  size_t done_ = 0;       // entries read
  size_t entries_ = 0;    // entries of the current block
  int used_ = 0;          // shares that meet end to end from at_
  int parsed_ = 0;        // shares parsed
  int blocks_ = 0;        // and their blocks
};

}  // namespace

template <class I>
I read_threaded_run(FILE *f, off_t start, I nz, const EntrySink<I> &sink, off_t *resume) {
  *resume = start;
  last_call().shares = 0;
  last_call().blocks = 0;
  last_call().threaded_entries = 0;
  int fd = fileno(f);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || nz < 2) return 0;
  ThreadedRun<I> run(fd, start, nz, sink);
  if (!run.plan_shares(static_cast<size_t>(st.st_size - start))) return 0;
  run.run();
  *resume = run.resume();
  last_call().shares = run.shares_parsed();
  last_call().blocks = run.blocks();
  last_call().threaded_entries = static_cast<long>(run.entries_read());
  return static_cast<I>(run.entries_read());
}

template int read_threaded_run(FILE *, off_t, int, const EntrySink<int> &, off_t *);
template std::int64_t read_threaded_run(FILE *, off_t, std::int64_t,
                                        const EntrySink<std::int64_t> &, off_t *);

}  // namespace mmio_detail
