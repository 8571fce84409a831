// Fuzz target for the Matrix Market reader and writer: the banner, size and
// entry readers on an in-memory stream, the whole-file readers on a file, and
// comparisons that trap on any difference:
//  - the entry readers against a loop of formatted reads on the same bytes
//    (same result, numbers, stream position and end-of-file state), from
//    memory and from a pipe (the build reads pipes in tiny blocks);
//  - the whole-file reader on three threads (the build splits even tiny
//    files into many blocks) against the same reader on one;
//  - the 64-bit entry and whole-file readers the same way, and against the
//    32-bit ones wherever those found no index outside the range of int;
//  - the same bytes gzip-compressed, as one member and as two, against the
//    plain file, decompressed in line or on a thread of its own; compressed
//    and then truncated or with a byte flipped, the file must not read as
//    valid unless the damage left it intact;
//  - the input's bytes taken as values: the writer's fast formatter gives
//    printf's text wherever it gives one, and the values written by the
//    writer read back with the same bits (any NaN reads back as a NaN).
//
// Entry counts above kMaxEntries are not read: they would only exercise the
// allocator.
#include <mmio/mmio.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cmath>

#include <unistd.h>
#include <zlib.h>

#include "../src/mmio/format.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

constexpr int kMaxEntries = 1 << 16;

FILE *memory_stream(std::vector<char> &bytes) {
  return fmemopen(bytes.data(), bytes.size(), "r");
}

struct Entries {
  int result = 0;
  std::vector<int> I, J;
  std::vector<double> val;
  long position = 0;
  bool eof = false;
};

Entries blank(int nz) {
  Entries e;
  e.I.assign(nz, -1);
  e.J.assign(nz, -1);
  e.val.assign(2 * static_cast<size_t>(nz), -1.5);
  return e;
}

// "%d" as the readers take it: a value outside the range of int is
// consumed but refused instead of narrowed.
int formatted_index(FILE *f, int *out) {
  long value;
  if (std::fscanf(f, "%ld", &value) != 1) return MMIO_SHORT_INPUT;
  if (value < INT_MIN || value > INT_MAX) return MMIO_OUT_OF_RANGE;
  *out = static_cast<int>(value);
  return 0;
}

int formatted_reads(FILE *f, char field, int nz, Entries &e) {
  for (int i = 0; i < nz; ++i) {
    int code = formatted_index(f, &e.I[i]);
    if (code == 0) code = formatted_index(f, &e.J[i]);
    if (code != 0) return code;
    bool ok = field == 'R'   ? std::fscanf(f, "%lg\n", &e.val[i]) == 1
              : field == 'C' ? std::fscanf(f, "%lg %lg", &e.val[2 * i], &e.val[2 * i + 1]) == 2
                             : true;
    if (!ok) return MMIO_SHORT_INPUT;
  }
  return 0;
}

bool same(const Entries &a, const Entries &b) {
  return a.result == b.result && a.I == b.I && a.J == b.J && a.position == b.position &&
         a.eof == b.eof &&
         std::memcmp(a.val.data(), b.val.data(), a.val.size() * sizeof(double)) == 0;
}

// Reads the entries after the first `skip` bytes both ways and traps on a
// difference.
void compare_entry_reads(std::vector<char> &bytes, long skip, char field, int nz) {
  const MM_typecode code = {'M', 'C', field, 'G'};
  Entries want = blank(nz), got = blank(nz);
  FILE *f = memory_stream(bytes);
  std::fseek(f, skip, SEEK_SET);
  want.result = formatted_reads(f, field, nz, want);
  want.position = std::ftell(f);
  want.eof = std::feof(f) != 0;
  std::fclose(f);

  f = memory_stream(bytes);
  std::fseek(f, skip, SEEK_SET);
  got.result = mm_read_mtx_crd_data(f, 0, 0, nz, got.I.data(), got.J.data(), got.val.data(), code);
  got.position = std::ftell(f);
  got.eof = std::feof(f) != 0;
  std::fclose(f);
  if (!same(want, got)) __builtin_trap();

  // The 64-bit reader: the same, unless an index passed int.
  if (got.result != MMIO_OUT_OF_RANGE) {
    std::vector<int64_t> I(nz, -1), J(nz, -1);
    std::vector<double> val(2 * static_cast<size_t>(nz), -1.5);
    f = memory_stream(bytes);
    std::fseek(f, skip, SEEK_SET);
    const int result = mm_read_mtx_crd_data_64(f, 0, 0, nz, I.data(), J.data(), val.data(), code);
    const bool same_place = std::ftell(f) == got.position && (std::feof(f) != 0) == got.eof;
    std::fclose(f);
    if (result != got.result || !same_place || !std::equal(I.begin(), I.end(), got.I.begin()) ||
        !std::equal(J.begin(), J.end(), got.J.begin()) ||
        std::memcmp(val.data(), got.val.data(), val.size() * sizeof(double)) != 0)
      __builtin_trap();
  }

  // The same bytes from a pipe that holds them all, its writing end closed;
  // the position is what the reader left of them.
  const size_t length = bytes.size() - static_cast<size_t>(skip);
  int fds[2];
  if (length > 60000 || pipe(fds) != 0) return;
  if (write(fds[1], bytes.data() + skip, length) != static_cast<ssize_t>(length)) __builtin_trap();
  close(fds[1]);
  f = fdopen(fds[0], "r");
  if (!f) __builtin_trap();
  got = blank(nz);
  got.result = mm_read_mtx_crd_data(f, 0, 0, nz, got.I.data(), got.J.data(), got.val.data(), code);
  got.eof = std::feof(f) != 0;
  long left = 0;
  while (std::fgetc(f) != EOF) ++left;
  got.position = static_cast<long>(bytes.size()) - left;
  std::fclose(f);
  if (!same(want, got)) __builtin_trap();
}

// A scratch file of this process's own, made by mkstemp in $TMPDIR (or
// /tmp) on first use and removed when the process exits.
char g_scratch[4096];

void remove_scratch() { std::remove(g_scratch); }

const char *scratch_path() {
  if (!g_scratch[0]) {
    const char *dir = std::getenv("TMPDIR");
    std::snprintf(g_scratch, sizeof g_scratch, "%s/mmio_fuzz_XXXXXX", dir && *dir ? dir : "/tmp");
    int fd = mkstemp(g_scratch);
    if (fd < 0) __builtin_trap();
    close(fd);
    std::atexit(remove_scratch);
  }
  return g_scratch;
}

void set_threads(int n) {
#ifdef _OPENMP
  omp_set_num_threads(n);
#else
  (void)n;
#endif
}

void write_scratch(const std::string &bytes) {
  FILE *out = std::fopen(scratch_path(), "w");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

std::string gzip(const std::string &text) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) __builtin_trap();
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) __builtin_trap();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

template <class Index>
struct Whole {
  int result;
  Index M, N, nz;
  std::vector<Index> I, J;
  std::vector<double> val;
  // Equal, in the values of the indices of either width.
  template <class Other>
  bool operator==(const Whole<Other> &o) const {
    return result == o.result && M == o.M && N == o.N && nz == o.nz &&
           std::equal(I.begin(), I.end(), o.I.begin(), o.I.end()) &&
           std::equal(J.begin(), J.end(), o.J.begin(), o.J.end()) &&
           val.size() == o.val.size() &&
           std::memcmp(val.data(), o.val.data(), val.size() * sizeof(double)) == 0;
  }
};

// mm_read_mtx_crd of the bytes, or mm_read_mtx_crd_64 (Index int64_t),
// through the scratch file.
template <class Index = int>
Whole<Index> read_whole(const std::string &bytes) {
  write_scratch(bytes);
  Whole<Index> w{};
  Index *I, *J;
  double *val;
  MM_typecode code;
  if constexpr (sizeof(Index) == sizeof(int))
    w.result = mm_read_mtx_crd(scratch_path(), &w.M, &w.N, &w.nz, &I, &J, &val, code);
  else
    w.result = mm_read_mtx_crd_64(scratch_path(), &w.M, &w.N, &w.nz, &I, &J, &val, code);
  size_t n = I ? static_cast<size_t>(w.nz) : 0;
  if (I) w.I.assign(I, I + n);
  if (J) w.J.assign(J, J + n);
  if (val) w.val.assign(val, val + (code[2] == 'C' ? 2 * n : n));
  std::free(I);
  std::free(J);
  std::free(val);
  return w;
}

// wide: whether the 64-bit reader may read the bytes (their entry count, as
// it reads it, is not too large).
void compare_whole_file_reads(const uint8_t *data, size_t size, bool wide) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  set_threads(1);
  Whole<int> serial = read_whole(bytes);
  set_threads(3);
  if (!(read_whole(bytes) == serial)) __builtin_trap();
  if (wide) {
    set_threads(1);
    const Whole<int64_t> wide_serial = read_whole<int64_t>(bytes);
    set_threads(3);
    if (!(read_whole<int64_t>(bytes) == wide_serial)) __builtin_trap();
    if (serial.result != MMIO_OUT_OF_RANGE && !(wide_serial == serial)) __builtin_trap();
  }
  // Compressed, decompressed in line (one thread) or ahead on a thread of
  // its own (two), by the parity of the size.
  set_threads(1 + static_cast<int>(size % 2));

  // A compressed input read compressed once more gives its compressed bytes.
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) return set_threads(1);
  std::string packed = gzip(bytes);
  if (!(read_whole(packed) == serial)) __builtin_trap();
  size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  if (!(read_whole(gzip(bytes.substr(0, cut)) + gzip(bytes.substr(cut))) == serial))
    __builtin_trap();
  // Damaged: a valid read must then give what the intact file gives.
  std::string truncated = packed.substr(0, size > 1 ? data[1] % packed.size() : 0);
  if (read_whole(truncated).result == 0) __builtin_trap();
  std::string flipped = packed;
  flipped[size > 2 ? data[2] % packed.size() : 0] ^= static_cast<char>(size > 3 ? data[3] | 1 : 1);
  Whole<int> damaged = read_whole(flipped);
  if (damaged.result == 0 && !(damaged == serial)) __builtin_trap();
  set_threads(1);
}

// The bytes as values (and indices), written and read back.
void write_and_read_back(const uint8_t *data, size_t size) {
  size_t n = size / sizeof(double);
  if (n == 0) return;
  std::vector<double> val(n);
  std::memcpy(val.data(), data, n * sizeof(double));
  std::vector<int> I(n), J(n);
  for (size_t k = 0; k < n; ++k) {
    std::memcpy(&I[k], data + k * sizeof(double), sizeof(int));
    J[k] = static_cast<int>(k) + 1;
  }
  // Where the writer's fast formatter gives a text, it is printf's.
  for (double v : val) {
    char fast[48], text[64];
    if (char *end = mmio_detail::exact_g(fast, v)) {
      std::snprintf(text, sizeof text, "%.16g", v);
      if (std::strtod(text, nullptr) != v) std::snprintf(text, sizeof text, "%.17g", v);
      if (std::string(fast, end) != text) __builtin_trap();
    }
  }
  const MM_typecode code = {'M', 'C', n % 2 ? 'R' : 'C', 'G'};
  int nz = static_cast<int>(code[2] == 'C' ? n / 2 : n);
  if (mm_write_mtx_crd(scratch_path(), 1, 1, nz, I.data(), J.data(), val.data(), code) != 0)
    __builtin_trap();
  int M, N, rnz, *rI, *rJ;
  double *rval;
  MM_typecode rcode;
  if (mm_read_mtx_crd(scratch_path(), &M, &N, &rnz, &rI, &rJ, &rval, rcode) != 0 ||
      rnz != nz)
    __builtin_trap();
  size_t values = code[2] == 'C' ? 2 * static_cast<size_t>(nz) : static_cast<size_t>(nz);
  for (size_t k = 0; k < values; ++k)
    if (std::isnan(val[k]) ? !std::isnan(rval[k])
                           : std::memcmp(&val[k], &rval[k], sizeof(double)) != 0)
      __builtin_trap();
  if (std::memcmp(rI, I.data(), nz * sizeof(int)) != 0) __builtin_trap();
  std::free(rI);
  std::free(rJ);
  std::free(rval);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);  // fmemopen wants a non-empty buffer

  MM_typecode code;
  int M = 0, N = 0, nz = -1;
  int banner = -1, sizes = -1;
  long after_size = 0;
  bool wide = true;  // the entry count read by the 64-bit reader is not too large
  if (!bytes.empty()) {
    FILE *f = memory_stream(bytes);
    banner = mm_read_banner(f, code);
    sizes = mm_read_mtx_crd_size(f, &M, &N, &nz);
    after_size = std::ftell(f);
    std::fclose(f);

    f = memory_stream(bytes);
    MM_typecode code64;
    int64_t M64, N64, nz64;
    mm_read_banner(f, code64);
    wide = mm_read_mtx_crd_size_64(f, &M64, &N64, &nz64) != 0 || nz64 <= kMaxEntries;
    std::fclose(f);

    f = memory_stream(bytes);
    mm_read_banner(f, code);
    mm_read_mtx_array_size(f, &M, &N);
    int i, j;
    double re, im;
    const MM_typecode fields[] = {{'M', 'C', 'R', 'G'}, {'M', 'C', 'C', 'G'},
                                  {'M', 'C', 'P', 'G'}, {'M', 'C', 'I', 'G'}};
    for (int k = 0; k < 8; ++k) mm_read_mtx_crd_entry(f, &i, &j, &re, &im, fields[k % 4]);
    std::fclose(f);

    if (sizes == 0 && nz >= 0 && nz <= kMaxEntries) {
      char field = banner == 0 ? code[2] : "RCP"[size % 3];
      if (field == 'R' || field == 'C' || field == 'P')
        compare_entry_reads(bytes, after_size, field, nz);
    }
  }

  // The whole-file readers, unless the count would only test the allocator.
  if (sizes == 0 && nz > kMaxEntries) return 0;
  compare_whole_file_reads(data, size, wide);
  write_scratch(std::string(reinterpret_cast<const char *>(data), size));
  int *I, *J;
  double *val;
  if (mm_read_unsymmetric_sparse(scratch_path(), &M, &N, &nz, &val, &I, &J) == 0) {
    std::free(I);
    std::free(J);
    std::free(val);
  }
  write_and_read_back(data, size);
  return 0;
}
