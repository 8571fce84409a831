// A reader whose block buffer cannot be allocated reads through the
// stream's own buffer instead: the same entries, result and position, and no
// exception through the C interface.
#include <mmio/mmio.h>
#include <sparsekern/threads.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "mmio/temp_files.h"
#include "mmio/whole_read.h"
#include "sparsekern/detail/threads.h"

namespace {
bool refuse_large_blocks = false;
}

// Every non-throwing array allocation of this program, failing for blocks of
// a megabyte or more while the flag is set.
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  if (refuse_large_blocks && size >= (1u << 20)) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

struct Outcome {
  int result;
  std::vector<int> I, J;
  std::vector<double> val;
  std::string rest;
};

Outcome read_entries(FILE *f, int nz) {
  const MM_typecode code = {'M', 'C', 'R', 'G'};
  Outcome o{0, std::vector<int>(nz), std::vector<int>(nz), std::vector<double>(nz), ""};
  o.result = mm_read_mtx_crd_data(f, 0, 0, nz, o.I.data(), o.J.data(), o.val.data(), code);
  for (int c; (c = std::fgetc(f)) != EOF;) o.rest += static_cast<char>(c);
  std::fclose(f);
  return o;
}

TEST_F(TempFiles, ReaderWithoutItsBlockBufferReadsTheSame) {
  std::string text;
  for (int k = 1; k <= 5000; ++k)
    text += std::to_string(k) + " " + std::to_string(k % 7) + " " + std::to_string(k * 0.37) +
            (k % 3 ? "\n" : "  ");
  text += "1 2 x tail";
  for (int nz : {5000, 5001}) {
    Outcome want = read_entries(stream(text), nz);
    refuse_large_blocks = true;
    Outcome got = read_entries(stream(text), nz);
    refuse_large_blocks = false;
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.I, want.I);
    EXPECT_EQ(got.J, want.J);
    EXPECT_EQ(got.val, want.val);
    EXPECT_EQ(got.rest, want.rest);
  }
}

// A whole-file read whose threads took all but the last entry reads that
// entry through the stream's buffer when its block cannot be had: the same
// arrays and code as with the block, not a short file.
TEST_F(TempFiles, ThreadedReadWithoutItsBlockBufferReadsTheRest) {
  std::string text = "%%MatrixMarket matrix coordinate real general\n60000 60000 60000\n";
  for (int k = 1; k <= 60000; ++k)
    text += std::to_string(k) + " " + std::to_string(60001 - k) + " " +
            std::to_string(k * 1.0000001) + "\n";
  const std::string path = file("threaded.mtx", text);
  sparsekern_set_num_threads(2);
  const Read want = read_file(path);
  refuse_large_blocks = true;
  sparsekern::detail::last_call() = {};
  const Read got = read_file(path);
  refuse_large_blocks = false;
  sparsekern_set_num_threads(0);
  EXPECT_EQ(got.code, 0);
  EXPECT_TRUE(got == want);
#ifdef _OPENMP
  EXPECT_EQ(sparsekern::detail::last_call().threaded_entries, 59999);
#endif
}

}  // namespace
