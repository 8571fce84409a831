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
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "scan.h"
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
// own_end into the arrays, token g of the block being number g % k of entry
// first + g / k. own_end: where the next share's tokens begin if this
// share's count is right; no token at or past it is stored, so that two
// shares never store into the same place, even where a count was wrong.
template <class I>
void parse_share(Share &s, size_t limit, size_t own_end, int k, size_t first, char field,
                 I *rows, I *cols, double *val) {
  const char *p = s.begin;
  size_t g = s.first_token;
  // Entry and slot of token g, advanced together (no division per token).
  size_t entry = first + g / static_cast<size_t>(k);
  int slot = static_cast<int>(g % static_cast<size_t>(k));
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
    const char *q;
    switch (slot) {
      case 0: q = parse_int(p, s.end, &rows[entry]); break;
      case 1: q = parse_int(p, s.end, &cols[entry]); break;
      case 2: q = parse_double(p, s.end, &val[field == 'C' ? 2 * entry : entry]); break;
      default: q = parse_double(p, s.end, &val[2 * entry + 1]); break;
    }
    if (!q || !is_space(static_cast<unsigned char>(*q))) {
      s.clean = false;
      return;
    }
    p = q;
    if (++slot == k) {
      slot = 0;
      ++entry;
    }
  }
}

// Writes a zero into every 4 KiB page of the slots of entries from .. to-1
// (clipped to nz) in the arrays, which hold zeros already: their first
// touch, which costs far more than the store (the system supplies and
// zeroes the page, 2 MB at once where huge pages are granted), is made
// here, ahead of the parsing. Nothing else reads or writes those slots
// until the next block, which starts after a barrier.
template <class I>
void touch_ahead(size_t from, size_t to, size_t nz, char field, I *rows, I *cols, double *val) {
  if (to > nz) to = nz;
  constexpr size_t kPage = 4096;
  const auto touch = [&](auto *a, size_t per) {
    constexpr size_t step = kPage / sizeof *a;
    for (size_t k = from * per; k < to * per; k += step) a[k] = 0;
  };
  touch(rows, 1);
  touch(cols, 1);
  if (field != 'P') touch(val, field == 'C' ? 2 : 1);
}

}  // namespace

template <class I>
I read_threaded_run(FILE *f, off_t start, I nz, char field, I *rows, I *cols, double *val,
                    off_t *resume) {
  *resume = start;
  last_call().shares = 0;
  last_call().blocks = 0;
  last_call().threaded_entries = 0;
  int fd = fileno(f);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || nz < 2) return 0;
  int threads = thread_count(static_cast<size_t>(st.st_size - start), kThreadedBytes);
  if (threads < 2) return 0;
  if (threads > kMaxThreads) threads = kMaxThreads;
  const int share_count = std::min(threads * kSharesPerThread, std::max(threads, kMaxShares));
  const int k = field == 'P' ? 2 : field == 'R' ? 3 : 4;
  const size_t room = kShare + kSlack + 1;
  char *buf = static_cast<char *>(std::malloc(room * static_cast<size_t>(share_count)));
  Share *shares = new (std::nothrow) Share[share_count];
  if (!buf || !shares) {
    std::free(buf);
    delete[] shares;
    return 0;
  }

  size_t done = 0, wanted = static_cast<size_t>(nz) - 1;  // the last entry is left over
  off_t at = start;
  bool by_lines = true;  // until a block's lines do not hold one entry each
  // Tokens a share's count stands for.
  const auto tokens = [&](size_t count) { return by_lines ? count * k : count; };
  // Entries from .. from+n-1 go back to the zeros they replaced.
  const auto unstore = [&](size_t from, size_t n) {
    std::memset(rows + from, 0, n * sizeof(I));
    std::memset(cols + from, 0, n * sizeof(I));
    if (field != 'P') {
      size_t per = field == 'C' ? 2 : 1;
      std::memset(val + per * from, 0, per * n * sizeof(double));
    }
  };
  int parsed = 0, blocks = 0;  // shares parsed and their blocks
  // One team reads the whole run. In each block, shares are taken from a
  // counter by whichever thread is free, first to be cut and counted, then
  // to be parsed; the last thread to reach the end of either round places
  // the shares (or judges the block) alone, then lets the others on.
  std::atomic<int> next{0};
  bool finished = false;
  size_t entries = 0;
  int used = 0;  // shares that meet end to end from at
  // Places the counted shares of the block from at: their first tokens and
  // the entries they hold.
  const auto place = [&] {
    size_t total = 0;
    used = 0;
    for (off_t edge = at; used < share_count; ++used) {
      Share &u = shares[used];
      if (!u.cut || u.begin_at != edge || u.end_at == edge) break;
      edge = u.end_at;
      u.first_token = total;
      total += tokens(u.count);
    }
    entries = std::min(total / static_cast<size_t>(k), wanted - done);
    next.store(0, std::memory_order_relaxed);
  };
  // Judges the parsed block: taken (the run goes on after it), read again by
  // tokens, or left to the serial reader (the run ends before it).
  const auto judge = [&] {
    next.store(0, std::memory_order_relaxed);
    if (used == 0) {
      finished = true;
      return;
    }
    if (by_lines) {
      // Every token was stored where it belongs if each share held as many
      // tokens as its lines stand for; a share whose parse stopped early is
      // counted again.
      bool placed = true;
      for (int t = 0; t < used && placed; ++t) {
        const Share &u = shares[t];
        placed = (u.whole ? u.reached - u.first_token : count_tokens(u.begin, u.end)) ==
                 tokens(u.count);
      }
      if (!placed) {
        unstore(done, entries);
        by_lines = false;
        return;
      }
    }
    off_t after = shares[used - 1].end_at;
    bool clean = true;
    for (int t = used - 1; t >= 0; --t) {
      clean = clean && shares[t].clean;
      if (shares[t].stop) after = shares[t].begin_at + (shares[t].stop - shares[t].begin);
    }
    if (!clean || entries == 0) {
      // The serial reader reads this block from its start.
      unstore(done, entries);
      finished = true;
      return;
    }
    done += entries;
    parsed += used;
    ++blocks;
    at = after;
    finished = done >= wanted;
  };
  SleepingBarrier barrier;
  run_threads(threads, [&](int, int team) {
    while (!finished) {
      for (int t; (t = next.fetch_add(1, std::memory_order_relaxed)) < share_count;) {
        Share &u = shares[t];
        cut_share(u, fd, buf + room * static_cast<size_t>(t), at, t);
        u.count = !u.cut     ? 0
                  : by_lines ? count_lines(skip_space(u.begin, u.end), u.end)
                             : count_tokens(u.begin, u.end);
      }
      barrier.arrive_and_wait(team, place);
      // Step 0 prepares the pages of as many entries again after the block's,
      // while the other threads parse, so that the next block's parsing does
      // not stop for them; step t > 0 parses share t - 1.
      for (int t; (t = next.fetch_add(1, std::memory_order_relaxed)) <= used;) {
        if (t == 0) {
          touch_ahead(done + entries, done + 2 * entries, static_cast<size_t>(nz), field, rows,
                      cols, val);
        } else {
          Share &u = shares[t - 1];
          parse_share(u, entries * static_cast<size_t>(k), u.first_token + tokens(u.count), k,
                      done, field, rows, cols, val);
        }
      }
      barrier.arrive_and_wait(team, judge);
    }
  });
  std::free(buf);
  delete[] shares;
  *resume = at;
  last_call().shares = parsed;
  last_call().blocks = blocks;
  last_call().threaded_entries = static_cast<long>(done);
  return static_cast<I>(done);
}

template int read_threaded_run(FILE *, off_t, int, char, int *, int *, double *, off_t *);
template std::int64_t read_threaded_run(FILE *, off_t, std::int64_t, char, std::int64_t *,
                                        std::int64_t *, double *, off_t *);

}  // namespace mmio_detail
