// Compressed files: mm_fopen_read gives the decompressed bytes of a gzip
// file (recognised by its first bytes, not its name) and the plain bytes of
// any other; the whole-file readers read compressed files directly and
// refuse damaged ones.
#include <mmio/mmio.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "mmio/gzip_bytes.h"
#include "mmio/stdio_paths.h"
#include "mmio/temp_files.h"

namespace {

// A real coordinate file of n entries, large enough to cross every buffer.
std::string real_matrix(int n) {
  // The fixed seed makes the text a function of n alone, so repeated runs read the same bytes.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::string text = "%%MatrixMarket matrix coordinate real general\n% comment\n" +
                     std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(n) +
                     "\n";
  char line[80];
  for (int k = 0; k < n; ++k) {
    // Entries run down the anti-diagonal, 1-based: n = 3 gives (1,3), (2,2), (3,1). Seventeen
    // digits let each value read back exactly, and the exponents from -25 to 24 vary the line
    // lengths.
    std::snprintf(line, sizeof line, "%d %d %.17g\n", k + 1, n - k, std::ldexp(unit(rng), k % 50 - 25));
    text += line;
  }
  return text;
}

std::string read_all(FILE *f) {
  std::string s;
  // c must be an int, or a 0xff byte could pass for EOF. The loop also stops on a read error, so
  // callers check ferror.
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

// One read's result, copied into vectors so that two reads can be compared after the C arrays are
// freed.
struct Read {
  int code, M, N, nz;
  std::vector<int> I, J;
  std::vector<double> val;
};

Read read_file(const std::string &path) {
  Read r{};
  int *I, *J;
  double *val;
  MM_typecode code;
  // I, J and val start unset, so the null tests and frees below rely on this call writing them
  // even when it fails.
  r.code = mm_read_mtx_crd(path.c_str(), &r.M, &r.N, &r.nz, &I, &J, &val, code);
  if (I) r.I.assign(I, I + r.nz);
  if (J) r.J.assign(J, J + r.nz);
  if (val) r.val.assign(val, val + r.nz);
  std::free(I);
  std::free(J);
  std::free(val);
  return r;
}

// Values are compared bit for bit, so 0.0 and -0.0 differ. The sizes are compared first, which
// keeps memcmp within both arrays.
bool same(const Read &a, const Read &b) {
  return a.code == b.code && a.M == b.M && a.N == b.N && a.nz == b.nz && a.I == b.I &&
         a.J == b.J && a.val.size() == b.val.size() &&
         std::memcmp(a.val.data(), b.val.data(), a.val.size() * sizeof(double)) == 0;
}

TEST_F(TempFiles, OpenGivesDecompressedBytesOfGzipFilesAndPlainBytesOfOthers) {
  std::string text = real_matrix(20000);
  const std::string kinds[][2] = {
      {"plain.mtx", text},
      {"named.mtx", gzip(text)},  // the name does not matter
      {"members.gz", gzip(text.substr(0, 1000)) + gzip(text.substr(1000))},
      {"one_byte", "\x1f"},
      {"magic_only_first", std::string("\x1f\x8c rest")},
      {"empty", ""},
  };
  // Same order as kinds. The last three files lack the full gzip mark 1f 8b, so their bytes must
  // come through unchanged.
  const std::string want[] = {text, text, text, "\x1f", "\x1f\x8c rest", ""};
  for (size_t k = 0; k < 6; ++k) {
    FILE *f = mm_fopen_read(file(kinds[k][0], kinds[k][1]).c_str());
    ASSERT_NE(f, nullptr) << kinds[k][0];
    EXPECT_EQ(read_all(f), want[k]) << kinds[k][0];
    EXPECT_FALSE(std::ferror(f)) << kinds[k][0];
    EXPECT_EQ(std::fclose(f), 0);
  }
  // Cleared so that the ENOENT below can only come from this failed open.
  errno = 0;
  EXPECT_EQ(mm_fopen_read((dir_ + "/missing").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(TempFiles, OpenReadsCompressedDataFromAPipe) {
  // A pipe cannot be rewound, so the bytes examined to recognise gzip must still reach the caller.
  std::string text = real_matrix(3000);
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string packed = file("m.gz", gzip(text));
  // The shell opens the fifo for writing, which blocks until a reader opens it. Without the
  // trailing & std::system would never return.
  std::string command = "cat '" + packed + "' > '" + fifo + "' &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  FILE *f = mm_fopen_read(fifo.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), text);
  std::fclose(f);
}

// The whole-file readers over compressed files, through both ways of reading
// a stream.
class CompressedRead : public TempFiles, public ::testing::WithParamInterface<StdioPath> {
 protected:
  // A member, so it is set up before the test body and lasts until the fixture is destroyed.
  OnStdioPath path_{GetParam()};
};

TEST_P(CompressedRead, GivesWhatThePlainFileGives) {
  std::string text = real_matrix(20000);
  Read plain = read_file(file("plain.mtx", text));
  ASSERT_EQ(plain.code, 0);
  EXPECT_TRUE(same(read_file(file("one.gz", gzip(text))), plain));
  EXPECT_TRUE(same(read_file(file("two.gz", gzip(text.substr(0, 77777)) +
                                                gzip(text.substr(77777)))),
                   plain));

  int M, N, nz, *I, *J;
  double *val;
  ASSERT_EQ(mm_read_unsymmetric_sparse(file("u.gz", gzip(text)).c_str(), &M, &N, &nz, &val, &I,
                                       &J),
            0);
  ASSERT_EQ(nz, plain.nz);
  for (int k = 0; k < nz; ++k) {
    // This reader counts indices from 0 and mm_read_mtx_crd from 1: the file's row 1 is 0 here.
    EXPECT_EQ(I[k], plain.I[k] - 1);
    EXPECT_EQ(J[k], plain.J[k] - 1);
    EXPECT_EQ(std::memcmp(&val[k], &plain.val[k], sizeof(double)), 0);
  }
  std::free(I);
  std::free(J);
  std::free(val);
}

TEST_P(CompressedRead, RefusesDamagedFiles) {
  std::string text = real_matrix(20000);
  std::string packed = gzip(text);
  std::string flipped_middle = packed, flipped_check_sum = packed;
  flipped_middle[packed.size() / 2] ^= 0x10;
  // The trailer is four bytes of CRC and four of length, so the sixth byte from the end lies in
  // the CRC. The compressed data stays intact, and only comparing the check sum can reveal the
  // change.
  flipped_check_sum[packed.size() - 6] ^= 0x01;
  const std::string damaged[] = {
      packed.substr(0, packed.size() / 2),  // truncated in the middle
      packed.substr(0, packed.size() - 4),  // truncated in the trailer
      flipped_middle,
      flipped_check_sum,
      packed + "garbage after the member",
  };
  for (const std::string &bytes : damaged) {
    std::string path = file("damaged.gz", bytes);
    EXPECT_NE(read_file(path).code, 0);
    int M, N, nz, *I, *J;
    double *val;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mm_read_unsymmetric_sparse(path.c_str(), &M, &N, &nz, &val, &I, &J), -1);
    // The reader must report the failure on stderr as well as return -1; capturing also keeps the
    // expected messages out of the test log.
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(I, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CompressedRead, ::testing::ValuesIn(kStdioPaths),
                         [](const auto &info) { return path_name(info.param); });

}  // namespace
