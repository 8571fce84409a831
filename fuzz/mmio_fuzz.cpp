// Fuzz target for the Matrix Market reader: the banner, size and entry
// readers on an in-memory stream, the whole-file readers on a file, and a
// comparison of the entry readers with a loop of formatted reads on the same
// bytes (same result, numbers, stream position and end-of-file state), which
// traps on any difference.
//
// Entry counts above kMaxEntries are not read: they would only exercise the
// allocator.
#include <mmio/mmio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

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

int formatted_reads(FILE *f, char field, int nz, Entries &e) {
  for (int i = 0; i < nz; ++i) {
    int *r = &e.I[i], *c = &e.J[i];
    bool ok = field == 'R'   ? std::fscanf(f, "%d %d %lg\n", r, c, &e.val[i]) == 3
              : field == 'C' ? std::fscanf(f, "%d %d %lg %lg", r, c, &e.val[2 * i],
                                           &e.val[2 * i + 1]) == 4
                             : std::fscanf(f, "%d %d", r, c) == 2;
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
}

const std::string &scratch_path() {
  static const std::string path = "/tmp/mmio_fuzz_" + std::to_string(getpid()) + ".mtx";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);  // fmemopen wants a non-empty buffer

  MM_typecode code;
  int M = 0, N = 0, nz = -1;
  int banner = -1, sizes = -1;
  long after_size = 0;
  if (!bytes.empty()) {
    FILE *f = memory_stream(bytes);
    banner = mm_read_banner(f, code);
    sizes = mm_read_mtx_crd_size(f, &M, &N, &nz);
    after_size = std::ftell(f);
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
  FILE *out = std::fopen(scratch_path().c_str(), "w");
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  int *I, *J;
  double *val;
  mm_read_mtx_crd(scratch_path().c_str(), &M, &N, &nz, &I, &J, &val, code);
  std::free(I);
  std::free(J);
  std::free(val);
  if (mm_read_unsymmetric_sparse(scratch_path().c_str(), &M, &N, &nz, &val, &I, &J) == 0) {
    std::free(I);
    std::free(J);
    std::free(val);
  }
  return 0;
}
