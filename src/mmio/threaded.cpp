// Several threads parse the entries of a regular file, block by block. Each
// block is cut at a white-space character; the threads count the tokens of
// their shares of it, which fixes the entry and the position of every token;
// then each parses its share in place. Every token must be a plain decimal
// number ended by white space, parsed by the same conversions the serial
// reader uses, so the values are those of the serial reader whatever the
// number of threads.
#include "threaded.h"

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "scan.h"
#include "threads.h"

namespace mmio_detail {
namespace {

// Bytes of file from which several threads are used (measured by the
// reading benchmark), and bytes of a block per thread. The fuzz target
// makes both tiny, so that small inputs are split at many places.
#ifndef MMIO_THREADED_BYTES
#define MMIO_THREADED_BYTES (1 << 20)
#endif
#ifndef MMIO_SHARE_BYTES
#define MMIO_SHARE_BYTES (512 << 10)
#endif
constexpr off_t kThreadedBytes = MMIO_THREADED_BYTES;
constexpr size_t kShare = MMIO_SHARE_BYTES;
constexpr int kMaxThreads = 256;

// Tokens that start in [p, end), p being just after white space (or the
// start of the input): a token starts at each character that is not white
// space and follows one that is. Written without a carried state so that
// the compiler vectorises it; it must stay far cheaper than parsing.
size_t count_tokens(const char *p, const char *end) {
  if (p == end) return 0;
  size_t n = !is_space(static_cast<unsigned char>(*p));
  const size_t len = static_cast<size_t>(end - p);
  for (size_t i = 1; i < len; ++i)
    n += is_space(static_cast<unsigned char>(p[i - 1])) & !is_space(static_cast<unsigned char>(p[i]));
  return n;
}

struct Share {
  const char *begin, *end;
  size_t first_token;  // index in the block of its first token
  const char *stop;    // where the token `limit` starts, if in this share
  bool clean;
};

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
  const int k = field == 'P' ? 2 : field == 'R' ? 3 : 4;
  const size_t block = kShare * static_cast<size_t>(threads);
  char *buf = static_cast<char *>(std::malloc(block));
  if (!buf) return 0;
  Share shares[kMaxThreads];

  size_t done = 0, wanted = static_cast<size_t>(nz) - 1;  // the last entry is left over
  off_t at = start;
  while (done < wanted) {
    ssize_t got = pread(fd, buf, block, at);
    if (got <= 0) break;
    size_t cut = static_cast<size_t>(got);
    while (cut > 0 && !is_space(static_cast<unsigned char>(buf[cut - 1]))) --cut;
    if (cut == 0) break;

    // Shares end just after a white-space character, so no token straddles two.
    const char *prev = buf;
    for (int t = 0; t < threads; ++t) {
      size_t b = cut * static_cast<size_t>(t + 1) / static_cast<size_t>(threads);
      if (b < static_cast<size_t>(prev - buf)) b = static_cast<size_t>(prev - buf);
      while (b > 0 && b < cut && !is_space(static_cast<unsigned char>(buf[b - 1]))) ++b;
      shares[t].begin = prev;
      shares[t].end = buf + b;
      prev = buf + b;
    }
    size_t entries = 0;
    bool clean = true;
#pragma omp parallel num_threads(threads)
    {
#ifdef _OPENMP
      const int t = omp_get_thread_num();
#else
      const int t = 0;
#endif
      shares[t].first_token = count_tokens(shares[t].begin, shares[t].end);
#pragma omp barrier
#pragma omp single
      {
        size_t total = 0;
        for (int u = 0; u < threads; ++u) {
          size_t n = shares[u].first_token;
          shares[u].first_token = total;
          total += n;
        }
        entries = total / static_cast<size_t>(k);
        if (entries > wanted - done) entries = wanted - done;
      }
      parse_share(shares[t], entries * static_cast<size_t>(k), k, done, field, I, J, val);
    }
    const char *stop = buf + cut;
    for (int t = 0; t < threads; ++t) {
      clean = clean && shares[t].clean;
      if (shares[t].stop && stop == buf + cut) stop = shares[t].stop;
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
    at += stop - buf;
  }
  std::free(buf);
  *resume = at;
  return static_cast<int>(done);
}

}  // namespace mmio_detail
