/*
 * Checks how Matrix Market banner lines are decoded, rendered, judged and written, and how much
 * input the banner and size readers consume. The table of first lines runs once for each stdio
 * path; each run compares the result, the four-letter code and what is left in the stream. The
 * remaining tests cover an empty file, lines holding NUL characters, and the text, validity and
 * write functions.
 */
#include <mmio/mmio.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include <unistd.h>

#include "mmio/stdio_paths.h"
#include "mmio/temp_files.h"

namespace {

// The code is four characters without a terminator, so the length must be passed.
std::string code_text(const MM_typecode code) { return std::string(code, 4); }

struct BannerCase {
  const char *name;
  std::string first_line;  // the test appends a second line "5 5 3\n"
  int result;
  // The four letters expected even on failure. Words decoded before the bad one keep their
  // letters: an unknown format leaves "M  G", an unknown field "MC G".
  const char *code;
};
// Found by GoogleTest through the argument's namespace, so a failing parameter is shown by its
// case name.
void PrintTo(const BannerCase &c, std::ostream *os) { *os << c.name; }

// Must stay above kBanners, whose strings are built from it during the same in-order
// initialization. With the 14-character keyword it makes a token of 114 characters.
const std::string kLongTail(100, 'y');

// An input with an embedded NUL needs the std::string constructor that takes a length, as in the
// last case (47 characters); a plain literal would be cut at the NUL.
const BannerCase kBanners[] = {
    {"GeneralReal", "%%MatrixMarket matrix coordinate real general\n", 0, "MCRG"},
    {"WordsInAnyCase", "%%MatrixMarket MATRIX Coordinate ReAl GENERAL\n", 0, "MCRG"},
    {"KeywordIsCaseSensitive", "%%matrixmarket matrix coordinate real general\n",
     MMIO_NO_BANNER, "   G"},
    {"KeywordFollowedByMore", "%%MatrixMarketXYZ matrix array complex hermitian\n", 0, "MACH"},
    {"OtherWhiteSpaceAndExtraTokens",
     "\t%%MatrixMarket\tmatrix  coordinate pattern skew-symmetric extra words\r\n", 0, "MCPK"},
    {"FourTokensAreShort", "%%MatrixMarket matrix coordinate real\n", MMIO_SHORT_INPUT, "   G"},
    {"EmptyFirstLine", "\n", MMIO_SHORT_INPUT, "   G"},
    {"NoKeywordComesBeforeBadWords", "MatrixMarket tensor sparse double any\n",
     MMIO_NO_BANNER, "   G"},
    {"BadObject", "%%MatrixMarket tensor coordinate real general\n", MMIO_BAD_TYPE, "   G"},
    {"BadFormat", "%%MatrixMarket matrix sparse real general\n", MMIO_BAD_TYPE, "M  G"},
    {"BadFieldKeepsObjectAndFormat", "%%MatrixMarket matrix coordinate double general\n",
     MMIO_BAD_TYPE, "MC G"},
    {"BadSymmetry", "%%MatrixMarket matrix array integer unsymmetric\n", MMIO_BAD_TYPE, "MAIG"},
    {"DensePatternIsDecoded", "%%MatrixMarket matrix array pattern general\n", 0, "MAPG"},
    // Tokens longer than 63 characters are judged as if read in full, and
    // their rest does not count as a further token.
    {"LongKeywordTokenAccepted",
     "%%MatrixMarket" + kLongTail + " matrix coordinate real symmetric\n", 0, "MCRS"},
    {"LongWordRefused", "%%MatrixMarket matrix coordinate real general" + kLongTail + "\n",
     MMIO_BAD_TYPE, "MCRG"},
    {"RestOfLongTokenIsNoToken",
     "%%MatrixMarket" + kLongTail + " matrix coordinate real\n", MMIO_SHORT_INPUT, "   G"},
    // A line longer than 1024 characters is scanned and consumed whole.
    {"LineLongerThan1024",
     "%%MatrixMarket matrix coordinate real" + std::string(1100, ' ') + "hermitian\n", 0,
     "MCRH"},
    // A NUL character ends what is scanned of the line.
    {"NulEndsTheLine", std::string("%%MatrixMarket matrix\0 coordinate real general\n", 47),
     MMIO_SHORT_INPUT, "   G"},
};

class BannerRead : public TempFiles,
                   public ::testing::WithParamInterface<std::tuple<BannerCase, StdioPath>> {
 protected:
  // Constructed before the test body and destroyed after it, so it spans the whole read.
  OnStdioPath path_{std::get<1>(GetParam())};
};

TEST_P(BannerRead, DecodesFirstLineAndLeavesStreamOnTheNext) {
  const BannerCase &c = std::get<0>(GetParam());
  FILE *f = stream(c.first_line + "5 5 3\n");
  // No expected code contains an x, so a letter the reader fails to set shows up in the
  // comparison.
  MM_typecode code = {'x', 'x', 'x', 'x'};

  int result = mm_read_banner(f, code);

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(code_text(code), c.code);
  // Holds for failures too: a refused banner line is still consumed up to its line feed and no
  // further.
  EXPECT_EQ(rest(f), "5 5 3\n");
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Lines, BannerRead,
                         ::testing::Combine(::testing::ValuesIn(kBanners),
                                            ::testing::ValuesIn(kStdioPaths)),
                         [](const auto &info) {
                           // GoogleTest needs unique names of letters, digits and underscores, so
                           // a new case name must keep to that.
                           return std::string(std::get<0>(info.param).name) +
                                  path_suffix(std::get<1>(info.param));
                         });

TEST_F(TempFiles, EmptyFileHasNoBanner) {
  FILE *f = stream("");
  // Starts as a complete symmetric code, to show that a failed read clears it and resets the last
  // letter to G.
  MM_typecode code = {'M', 'C', 'R', 'S'};

  EXPECT_EQ(mm_read_banner(f, code), MMIO_SHORT_INPUT);
  EXPECT_EQ(code_text(code), "   G");
  std::fclose(f);
}

// A line that holds a NUL character is not text: the banner and size
// readers consume no more than its first 1024 characters (as a line read
// into a buffer of that size takes), so that NUL characters without end, a
// device such as /dev/zero, cannot hold them. A text line, or one that ends
// sooner, is consumed whole with its line feed.
TEST_F(TempFiles, LinesHoldingNulAreConsumedOnlyToTheir1024thCharacter) {
  // The leading line feed ends the line under test, so "7\n" alone remains when that line is
  // consumed whole.
  const std::string nuls(3000, '\0'), next = "\n7\n";
  const std::string banner = "%%MatrixMarket matrix coordinate real general";
  const struct {
    const char *name;
    std::string input;
    bool size;  // the size reader (else the banner reader)
    int result;
    // For the comment case, the first 1024 characters are the % and 1023 NULs, and the size line
    // takes 1024 more NULs. That is 2047 of the 3000, which leaves 953 and then the next line.
    std::string left;  // what the reader leaves of the input
  } cases[] = {
      {"banner of NULs", nuls + next, false, MMIO_SHORT_INPUT, nuls.substr(1024) + next},
      {"banner then NULs", banner + nuls + next, false, 0,
       (banner + nuls).substr(1024) + next},
      {"short line with a NUL", banner + std::string(10, '\0') + "x" + next, false, 0, "7\n"},
      {"long text line", banner + " " + std::string(3000, 'x') + next, false, 0, "7\n"},
      // The comment's first 1024 characters, then the size line's.
      {"comment of NULs", "%" + nuls + next, true, MMIO_SHORT_INPUT,
       nuls.substr(2 * 1024 - 1) + next},
      {"size line of NULs", nuls + next, true, MMIO_SHORT_INPUT, nuls.substr(1024) + next},
  };
  for (const auto &c : cases) {
    FILE *f = stream(c.input);
    MM_typecode code;
    int M, N, nz;
    EXPECT_EQ(c.size ? mm_read_mtx_crd_size(f, &M, &N, &nz) : mm_read_banner(f, code), c.result)
        << c.name;
    // Compared inside EXPECT_TRUE, so a failure prints the case name and not thousands of NULs.
    EXPECT_TRUE(rest(f) == c.left) << c.name;
    std::fclose(f);
  }
}

TEST_F(TempFiles, ReadingADeviceOfEndlessNulCharactersEnds) {
  if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
  int M, N, nz, *I, *J;
  double *val;
  MM_typecode code;
  // The input has no line feed and no end, so a reader without the 1024-character limit would hang
  // here instead of failing an expectation.
  EXPECT_EQ(mm_read_mtx_crd("/dev/zero", &M, &N, &nz, &I, &J, &val, code), MMIO_SHORT_INPUT);
}

TEST(TypecodeText, RendersWordsOrNullForUnlistedLetters) {
  const struct {
    MM_typecode code;
    const char *text;
  } cases[] = {
      {{'M', 'A', 'I', 'K'}, "matrix array integer skew-symmetric"},
      {{'M', 'C', 'C', 'H'}, "matrix coordinate complex hermitian"},
      {{'M', 'C', 'P', 'S'}, "matrix coordinate pattern symmetric"},
      {{' ', ' ', ' ', 'G'}, nullptr},
      {{'M', 'C', 'R', 'X'}, nullptr},
      {{'M', 'c', 'R', 'G'}, nullptr},
  };
  for (const auto &c : cases) {
    char *text = mm_typecode_to_str(c.code);

    if (c.text) {
      ASSERT_NE(text, nullptr) << code_text(c.code);
      EXPECT_STREQ(text, c.text);
    } else {
      EXPECT_EQ(text, nullptr) << code_text(c.code);
    }
    // The caller owns the returned text. Freeing null does nothing, so both kinds of case can
    // share this call.
    std::free(text);
  }
}

// Validity is looser than having a text: MZZZ passes although its letters name nothing. It is also
// separate from decoding, since the banner reader accepts the dense pattern code MAPG that is
// refused here.
TEST(TypecodeValidity, RefusesOnlyTheListedCombinations) {
  const struct {
    MM_typecode code;
    int valid;
  } cases[] = {
      {{'M', 'C', 'R', 'G'}, 1}, {{'M', 'A', 'R', 'S'}, 1}, {{'M', 'C', 'C', 'H'}, 1},
      {{'M', 'C', 'I', 'H'}, 1}, {{'M', 'C', 'P', 'S'}, 1}, {{'M', 'Z', 'Z', 'Z'}, 1},
      {{' ', 'C', 'R', 'G'}, 0}, {{'M', 'A', 'P', 'G'}, 0}, {{'M', 'C', 'R', 'H'}, 0},
      {{'M', 'C', 'P', 'H'}, 0}, {{'M', 'C', 'P', 'K'}, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(mm_is_valid(c.code), c.valid) << code_text(c.code);
}

TEST_F(TempFiles, WritesBannerLineOrRefusesCodeWithoutText) {
  std::string path = file("banner.mtx", "");
  FILE *f = std::fopen(path.c_str(), "w");
  const MM_typecode pattern = {'M', 'C', 'P', 'S'};
  const MM_typecode cleared = {' ', ' ', ' ', 'G'};

  EXPECT_EQ(mm_write_banner(f, pattern), 0);
  // The refused code must add nothing to the file, which the comparison with a single line below
  // confirms.
  EXPECT_EQ(mm_write_banner(f, cleared), MMIO_BAD_TYPE);
  // Closing flushes the buffered banner, so it has to come before the file is read back.
  std::fclose(f);

  EXPECT_EQ(contents(path), "%%MatrixMarket matrix coordinate pattern symmetric\n");
}

TEST_F(TempFiles, BannerWriteToReadOnlyStreamFails) {
  FILE *f = stream("");
  // This code has a text, so the failure can only come from the stream and must not be reported as
  // MMIO_BAD_TYPE.
  const MM_typecode real = {'M', 'C', 'R', 'G'};

  EXPECT_EQ(mm_write_banner(f, real), MMIO_WRITE_FAILED);
  std::fclose(f);
}

}  // namespace
