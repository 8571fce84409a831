// The child of fresh_process_bench.py: each call is one fresh process.
//
//   fresh_read write FILE ENTRIES ORDER   writes the generated coordinate file
//   fresh_read read FILE                  one whole-file read (mm_read_mtx_crd)
//                                         at the runtime's thread count; prints
//                                         "<ms of the call> <peak resident kB>"
//   fresh_read read64 FILE                the same by mm_read_mtx_crd_64
//   fresh_read probe                      prints what the pinned multiply-add
//                                         loop finds of the cores
#include <mmio/mmio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core_probe.h"
#include "random_mtx_file.h"

namespace {

long peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// One whole-file read by the reader of index type I.
template <class I>
int read_once(const char *path,
              int (*read)(const char *, I *, I *, I *, I **, I **, double **, char *)) {
  I M, N, nz, *rows, *cols;
  double *val;
  MM_typecode code;
  const auto t0 = std::chrono::steady_clock::now();
  const int result = read(path, &M, &N, &nz, &rows, &cols, &val, code);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (result != 0) {
    std::fprintf(stderr, "fresh_read: %s: code %d\n", path, result);
    return 1;
  }
  std::printf("%.3f %ld\n", ms, peak_kb());
  std::free(rows);
  std::free(cols);
  std::free(val);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "write") == 0)
    return write_random_mtx(argv[2], std::atoi(argv[4]), std::atoi(argv[3])) < 0;
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read_once(argv[2], mm_read_mtx_crd);
  if (argc == 3 && std::strcmp(argv[1], "read64") == 0)
    return read_once(argv[2], mm_read_mtx_crd_64);
  if (argc == 2 && std::strcmp(argv[1], "probe") == 0) {
    std::printf("%s\n", probe_core_speeds().text().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: fresh_read write FILE ENTRIES ORDER | read FILE | read64 FILE | probe\n");
  return 2;
}
