// Several threads parse the entries of a regular file, block by block. A
// block is cut into a few shares per thread, each taken by whichever thread
// is free (a thread slowed by the system, or by the first touch of output
// pages, then holds the others back by one share at most): the thread that
// takes a share reads it, cuts it at white space and counts its tokens,
// which fixes the entry and the position of every token; then the shares
// are parsed in place, again by whichever thread is free. Every token must
// be a plain decimal number ended by white space, parsed by the same
// conversions the serial reader uses, so the values are those of the serial
// reader whatever the number of threads.
#include "threaded.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

#include "scan.h"
#include "threads.h"

namespace mmio_detail {
namespace {

// Bytes of file from which several threads are used, and bytes of a share
// (kSharesPerThread shares per thread make a block). The threshold was
// measured on two free cores with one share of 512 KB per thread
// (whole-file reads of 17-digit real entries, best of 41): at 0.5 MB a
// second thread only added its start (1.4 ms on one thread, 1.5 on two); at
// 1 MB two threads took 1.6 ms against 3.0, at 4 MB 10.1 against 13.8. With
// sixteen shares of 128 KB per thread, a 1.2 MB file takes 1.13 ms on two
// threads against 1.71 on one (medians of 9), and 10M entries 351 ms
// against 551 (medians of 7); four shares per thread were about 5% slower
// there, 32 or 64 about 3-8% slower. The fuzz target makes all of them
// tiny, so that small inputs are split at many places.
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

// Tokens that start in [p, end), p being just after white space (or the
// start of the input): a token starts at each character that is not white
// space and follows one that is. It must cost far less than parsing (about
// fifteen instructions per character): with SSE2 (every x86-64 processor)
// it takes about two.
size_t count_tokens(const char *p, const char *end) {
  if (p == end) return 0;
  size_t n = !is_space(static_cast<unsigned char>(*p));
  size_t i = 1;
  const size_t len = static_cast<size_t>(end - p);
#if defined(__SSE2__) && defined(__x86_64__)
  const auto spaces = [](__m128i c) {  // 0xFF where c is white space
    const __m128i tab_based = _mm_sub_epi8(c, _mm_set1_epi8('\t'));
    return _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(' ')),
                        _mm_cmpeq_epi8(_mm_min_epu8(tab_based, _mm_set1_epi8('\r' - '\t')),
                                       tab_based));
  };
  // Per-byte counts of token starts, summed every 255 steps before a byte
  // could overflow.
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  while (i + 16 <= len) {
    __m128i counts = zero;
    for (int step = 0; step < 255 && i + 16 <= len; ++step, i += 16) {
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i - 1));
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      counts = _mm_sub_epi8(counts, _mm_andnot_si128(spaces(here), spaces(before)));
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(counts, zero));
  }
  n += static_cast<size_t>(_mm_cvtsi128_si64(total)) +
       static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
  for (; i < len; ++i)
    n += static_cast<size_t>(is_space(static_cast<unsigned char>(p[i - 1])) &&
                             !is_space(static_cast<unsigned char>(p[i])));
  return n;
}

struct Share {
  const char *begin, *end;  // in the thread's own buffer
  off_t begin_at, end_at;   // their offsets in the file
  bool cut;                 // begin and end were found
  size_t first_token;       // index in the block of its first token
  const char *stop;         // where the token `limit` starts, if in this share
  bool clean;
};

// The first position at or after p (p > the buffer's start) that follows
// white space, or null when there is none before end.
const char *after_space(const char *p, const char *end) {
  for (; p != end; ++p)
    if (is_space(static_cast<unsigned char>(p[-1]))) return p;
  return is_space(static_cast<unsigned char>(end[-1])) ? end : nullptr;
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
// to kSlack bytes past its nominal end. Its share runs from the
// first position after white space at its nominal start to the same
// position at its nominal end; the last share that reaches the end of the
// file ends after its last white space. The shares of neighbours meet
// where the file is not changed meanwhile; the caller checks that.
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
  s.begin = t == 0 ? first : after_space(first, data_end);
  if (got == want) {
    s.end = after_space(first + kShare, data_end);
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

// Parses the tokens of a share with block indices below limit into the
// arrays, token g of the block being number g % k of entry first + g / k.
void parse_share(Share &s, size_t limit, int k, size_t first, char field, int *I, int *J,
                 double *val) {
  const char *p = s.begin;
  size_t g = s.first_token;
  // Entry and slot of token g, advanced together (no division per token).
  size_t entry = first + g / static_cast<size_t>(k);
  int slot = static_cast<int>(g % static_cast<size_t>(k));
  s.stop = nullptr;
  s.clean = true;
  const bool extended = extended_precision_in_force();  // this thread's
  for (;; ++g) {
    p = skip_space(p, s.end);
    if (p == s.end) return;
    if (g >= limit) {
      if (g == limit) s.stop = p;
      return;
    }
    const char *q;
    switch (slot) {
      case 0: q = parse_int(p, s.end, &I[entry]); break;
      case 1: q = parse_int(p, s.end, &J[entry]); break;
      case 2: q = parse_double(p, s.end, &val[field == 'C' ? 2 * entry : entry], extended); break;
      default: q = parse_double(p, s.end, &val[2 * entry + 1], extended); break;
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
void touch_ahead(size_t from, size_t to, size_t nz, char field, int *I, int *J, double *val) {
  if (to > nz) to = nz;
  constexpr size_t kPage = 4096;
  const auto touch = [&](auto *a, size_t per) {
    constexpr size_t step = kPage / sizeof *a;
    for (size_t k = from * per; k < to * per; k += step) a[k] = 0;
  };
  touch(I, 1);
  touch(J, 1);
  if (field != 'P') touch(val, field == 'C' ? 2 : 1);
}

}  // namespace

int read_threaded_run(FILE *f, off_t start, int nz, char field, int *I, int *J, double *val,
                      off_t *resume) {
  *resume = start;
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
  while (done < wanted) {
    size_t entries = 0;
    int used = 0;  // shares that meet end to end from at
    MMIO_OMP(omp parallel num_threads(threads))
    {
      MMIO_OMP(omp for schedule(dynamic, 1))
      for (int t = 0; t < share_count; ++t) {
        Share &s = shares[t];
        cut_share(s, fd, buf + room * static_cast<size_t>(t), at, t);
        s.first_token = s.cut ? count_tokens(s.begin, s.end) : 0;
      }
      MMIO_OMP(omp single)
      {
        size_t total = 0;
        for (off_t edge = at; used < share_count; ++used) {
          Share &u = shares[used];
          if (!u.cut || u.begin_at != edge || u.end_at == edge) break;
          edge = u.end_at;
          const size_t n = u.first_token;
          u.first_token = total;
          total += n;
        }
        entries = total / static_cast<size_t>(k);
        if (entries > wanted - done) entries = wanted - done;
      }
      // Step 0 prepares the pages of as many entries again after the block's,
      // while the other threads parse, so that the next block's parsing does
      // not stop for them; step t > 0 parses share t - 1.
      MMIO_OMP(omp for schedule(dynamic, 1))
      for (int t = 0; t <= used; ++t) {
        if (t == 0)
          touch_ahead(done + entries, done + 2 * entries, static_cast<size_t>(nz), field, I, J,
                      val);
        else
          parse_share(shares[t - 1], entries * static_cast<size_t>(k), k, done, field, I, J, val);
      }
    }
    if (used == 0) break;
    off_t next = shares[used - 1].end_at;
    bool clean = true;
    for (int t = used - 1; t >= 0; --t) {
      clean = clean && shares[t].clean;
      if (shares[t].stop) next = shares[t].begin_at + (shares[t].stop - shares[t].begin);
    }
    if (!clean || entries == 0) {
      // The serial reader reads this block from its start; what was stored
      // of it goes back to the zeros it replaced.
      std::memset(I + done, 0, entries * sizeof(int));
      std::memset(J + done, 0, entries * sizeof(int));
      if (field != 'P') {
        size_t per = field == 'C' ? 2 : 1;
        std::memset(val + per * done, 0, per * entries * sizeof(double));
      }
      break;
    }
    done += entries;
    at = next;
  }
  std::free(buf);
  delete[] shares;
  *resume = at;
  return static_cast<int>(done);
}

}  // namespace mmio_detail
