// The whole-matrix read on files a careful reader refuses or must read in
// a particular way, and the error record of the reads and the writer.
#include <mmio/mmio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mmio/gzip_bytes.h"
#include "mmio/mm_api.h"
#include "mmio/temp_files.h"
#include "mmio/whole_read.h"

namespace {

// Gives Matrix Market texts, written to temporary files or held in memory, to the readers and
// checks three things together: the returned code, the matrix that comes back and the record
// behind mm_last_error(). Where both index widths are tested by one body, with_width calls a
// generic lambda whose argument serves only for its type, and that type picks the MmApi calls. The
// record belongs to the thread and the next call rewrites it, so it is checked or copied before
// another read. Checks that limit memory or change the user run in a child process.
const std::string kReal = "%%MatrixMarket matrix coordinate real ";

// What a read should report: its return code, the part of the file at fault and the entry. Entries
// count from 1, and 0 stands where the fault lies in no single entry.
struct Outcome {
  int code, part;
  long long entry;
};

// One case and its expected outcome. The table fills it by position, so a new field belongs at the
// end with a default, or the existing rows change their meaning.
struct Hostile {
  const char *name;
  std::string text;
  int code, part;
  long long entry;
  bool stored_only = false;
  bool ignore_rest = false;
  // An index of 4294967297 in a 3 x 3 file shows the need: it does not fit an int, so the 32-bit
  // read gives MMIO_OUT_OF_RANGE, while the 64-bit read holds it and gives MMIO_BAD_INDEX. Left
  // empty, both widths must agree.
  std::optional<Outcome> wide = {};  // the 64-bit read's, where it differs
  bool strict = false;               // read with strict_lines
  // 0 means that the record names no line, as for the loose reads and for the strict skew case,
  // whose fault is still placed by its entry.
  long long line = 0;                // the line the strict read's record names
};

// A case of the strict line rules.
Hostile strict(const char *name, std::string text, int code, int part, long long entry,
               long long line, std::optional<Outcome> wide = {}) {
  // The two false values are stored_only and ignore_rest, which the strict cases leave off; the
  // true switches strict_lines on.
  return {name, std::move(text), code, part, entry, false, false, wide, true, line};
}

TEST_F(TempFiles, HostileFilesAreRefusedAtTheirFirstFault) {
  // The huge arrays pass different limits. 4294967296 x 1073741824 is 2^62 values, a count that
  // fits 64 bits though its 2^65 bytes do not. 4294967296 squared is 2^64, too large even as a
  // count. The symmetric side of 3037000499 has a square just below 2^63, and its triangle of
  // about 4.6e18 values still needs more bytes than 64 bits can count.
  const std::vector<Hostile> cases = {
      {"row past the size line", kReal + "general\n3 3 2\n1 1 1\n4 1 1\n", MMIO_BAD_INDEX,
       MM_PART_ENTRY, 2},
      {"column past the size line", kReal + "general\n3 2 2\n1 1 1\n1 3 1\n", MMIO_BAD_INDEX,
       MM_PART_ENTRY, 2},
      {"index 0", kReal + "general\n3 3 1\n0 1 1\n", MMIO_BAD_INDEX, MM_PART_ENTRY, 1},
      {"negative index", kReal + "general\n3 3 1\n1 -2 1\n", MMIO_BAD_INDEX, MM_PART_ENTRY, 1},
      {"bad index before an unreadable entry", kReal + "general\n3 3 3\n1 1 1\n9 9 1\n1 x\n",
       MMIO_BAD_INDEX, MM_PART_ENTRY, 2},
      {"unreadable entry before a bad index", kReal + "general\n3 3 3\n1 1 x\n9 9 1\n1 1 1\n",
       MMIO_SHORT_INPUT, MM_PART_ENTRY, 1},
      {"fewer entries than announced", kReal + "general\n3 3 3\n1 1 1\n2 2 2\n",
       MMIO_SHORT_INPUT, MM_PART_ENTRY, 3},
      {"index beyond int", kReal + "general\n3 3 2\n1 1 1\n4294967297 1 1\n", MMIO_OUT_OF_RANGE,
       MM_PART_ENTRY, 2, false, false, Outcome{MMIO_BAD_INDEX, MM_PART_ENTRY, 2}},
      {"size line beyond int", kReal + "general\n3 2147483648 1\n1 2147483648 1\n",
       MMIO_OUT_OF_RANGE, MM_PART_SIZE, 0, false, false, Outcome{0, MM_PART_NONE, 0}},
      {"size line beyond int64_t", kReal + "general\n3 9223372036854775808 1\n1 1 1\n",
       MMIO_OUT_OF_RANGE, MM_PART_SIZE, 0},
      {"index beyond int64_t", kReal + "general\n3 3 1\n9223372036854775808 1 1\n",
       MMIO_OUT_OF_RANGE, MM_PART_ENTRY, 1},
      {"array beyond what memory addresses",
       "%%MatrixMarket matrix array real general\n4294967296 1073741824\n1\n", MMIO_OUT_OF_RANGE,
       MM_PART_SIZE, 0},
      {"array whose count passes long long",
       "%%MatrixMarket matrix array real general\n4294967296 4294967296\n1\n", MMIO_OUT_OF_RANGE,
       MM_PART_SIZE, 0},
      {"symmetric array whose triangle passes memory",
       "%%MatrixMarket matrix array real symmetric\n3037000499 3037000499\n1\n",
       MMIO_OUT_OF_RANGE, MM_PART_SIZE, 0, true},
      {"more entries than announced", kReal + "general\n3 3 1\n1 1 1\n2 2 2\n", MMIO_SHORT_INPUT,
       MM_PART_REST, 0},
      {"more entries than announced, rest ignored", kReal + "general\n3 3 1\n1 1 1\n2 2 2\n", 0,
       MM_PART_NONE, 0, false, true},
      {"white space after the entries", kReal + "general\n3 3 1\n1 1 1\n\n \t\n", 0,
       MM_PART_NONE, 0},
      {"skew file with a diagonal entry", kReal + "skew-symmetric\n3 3 2\n2 1 1\n2 2 5\n",
       MMIO_BAD_SYMMETRY, MM_PART_ENTRY, 2},
      {"skew file with a diagonal entry, stored only",
       kReal + "skew-symmetric\n3 3 2\n2 1 1\n2 2 5\n", 0, MM_PART_NONE, 0, true},
      {"skew file with a zero on the diagonal", kReal + "skew-symmetric\n3 3 2\n2 1 1\n2 2 0\n",
       0, MM_PART_NONE, 0},
      {"hermitian diagonal with an imaginary part",
       "%%MatrixMarket matrix coordinate complex hermitian\n2 2 2\n2 1 1 1\n1 1 3 0.5\n",
       MMIO_BAD_SYMMETRY, MM_PART_ENTRY, 2},
      {"symmetric file that is not square", kReal + "symmetric\n3 4 1\n1 1 1\n",
       MMIO_BAD_SYMMETRY, MM_PART_SIZE, 0},
      {"negative size", kReal + "general\n-3 3 0\n", MMIO_SHORT_INPUT, MM_PART_SIZE, 0},
      {"no size line", kReal + "general\n% only a comment\n", MMIO_SHORT_INPUT, MM_PART_SIZE, 0},
      {"inadmissible type", kReal + "hermitian\n2 2 0\n", MMIO_BAD_TYPE, MM_PART_TYPE, 0},
      {"no banner", "%%Matrix matrix coordinate real general\n", MMIO_NO_BANNER, MM_PART_BANNER, 0},
      {"array with fewer values", "%%MatrixMarket matrix array real general\n2 2\n1 2 3\n",
       MMIO_SHORT_INPUT, MM_PART_ENTRY, 4},
      {"symmetric array that is not square",
       "%%MatrixMarket matrix array real symmetric\n2 3\n1 2 3\n", MMIO_BAD_SYMMETRY,
       MM_PART_SIZE, 0},
      {"array with more values", "%%MatrixMarket matrix array real general\n1 1\n1 2\n",
       MMIO_SHORT_INPUT, MM_PART_REST, 0},
      strict("strict: comments and blank lines anywhere, no final line feed",
             kReal + "general\n% c\n\n3 3 2\n% c\n1 1 -1.5e3\n \t\n%\n3 3 +inf", 0,
             MM_PART_NONE, 0, 0),
      strict("strict: a missing value shifts nothing",
             kReal + "general\n3 3 3\n1 1\n2 2 2.5\n3 3 3.5\n", MMIO_SHORT_INPUT,
             MM_PART_ENTRY, 1, 3),
      strict("strict: an extra number", kReal + "general\n3 3 2\n1 1 1\n2 2 2 5\n",
             MMIO_BAD_LINE, MM_PART_ENTRY, 2, 4),
      strict("strict: trailing characters", kReal + "general\n3 3 1\n1 1 1.5abc\n",
             MMIO_BAD_LINE, MM_PART_ENTRY, 1, 3),
      strict("strict: a Fortran exponent", kReal + "general\n3 3 1\n1 1 1.5D+01\n",
             MMIO_BAD_LINE, MM_PART_ENTRY, 1, 3),
      strict("strict: hexadecimal text", kReal + "general\n3 3 1\n1 1 0x1p3\n", MMIO_BAD_LINE,
             MM_PART_ENTRY, 1, 3),
      strict("strict: a real index", kReal + "general\n3 3 1\n1.0 1 1\n", MMIO_BAD_LINE,
             MM_PART_ENTRY, 1, 3),
      strict("strict: a negative index", kReal + "general\n3 3 1\n1 -1 1\n", MMIO_BAD_LINE,
             MM_PART_ENTRY, 1, 3),
      strict("strict: a real value in an integer file",
             "%%MatrixMarket matrix coordinate integer general\n3 3 1\n1 1 2.5\n",
             MMIO_BAD_LINE, MM_PART_ENTRY, 1, 3),
      strict("strict: an entry beyond the count",
             kReal + "general\n3 3 1\n1 1 1\n% c\n2 2 2\n", MMIO_BAD_LINE, MM_PART_REST, 0, 5),
      strict("strict: fewer entries", kReal + "general\n3 3 3\n1 1 1\n% c\n2 2 2\n",
             MMIO_SHORT_INPUT, MM_PART_ENTRY, 3, 5),
      strict("strict: a size line of four", kReal + "general\n3 3 1 4\n1 1 1\n", MMIO_BAD_LINE,
             MM_PART_SIZE, 0, 2),
      strict("strict: a size line of two", kReal + "general\n3 3\n1 1 1\n", MMIO_SHORT_INPUT,
             MM_PART_SIZE, 0, 2),
      strict("strict: a negative size", kReal + "general\n-3 3 0\n", MMIO_BAD_LINE,
             MM_PART_SIZE, 0, 2),
      strict("strict: an array size line of three",
             "%%MatrixMarket matrix array real general\n1 1 1\n1\n", MMIO_BAD_LINE, MM_PART_SIZE,
             0, 2),
      strict("strict: an array value of two numbers",
             "%%MatrixMarket matrix array real general\n1 2\n1 2\n", MMIO_BAD_LINE,
             MM_PART_ENTRY, 1, 3),
      strict("strict: a bad index after comments, named by its line",
             kReal + "general\n3 3 3\n1 1 1\n% c\n\n2 2 2\n4 1 1\n", MMIO_BAD_INDEX,
             MM_PART_ENTRY, 3, 7),
      strict("strict: an index beyond int", kReal + "general\n3 3 1\n4294967297 1 1\n",
             MMIO_OUT_OF_RANGE, MM_PART_ENTRY, 1, 3, Outcome{MMIO_BAD_INDEX, MM_PART_ENTRY, 1}),
      strict("strict: a size beyond int", kReal + "general\n2147483648 3 0\n",
             MMIO_OUT_OF_RANGE, MM_PART_SIZE, 0, 2, Outcome{0, MM_PART_NONE, 0}),
      strict("strict: a comment before the banner", "% c\n" + kReal + "general\n1 1 0\n",
             MMIO_SHORT_INPUT, MM_PART_BANNER, 0, 1),
      strict("strict: an empty file", "", MMIO_SHORT_INPUT, MM_PART_BANNER, 0, 1),
      strict("strict: a skew file with a diagonal entry",
             kReal + "skew-symmetric\n3 3 2\n2 1 1\n2 2 5\n", MMIO_BAD_SYMMETRY,
             MM_PART_ENTRY, 2, 0),
      strict("strict: a non-square symmetric array",
             "%%MatrixMarket matrix array real symmetric\n2 3\n1\n", MMIO_BAD_SYMMETRY,
             MM_PART_SIZE, 0, 2),
  };
  // Both widths go through the whole table, so a row without a wide outcome also states that the
  // index width makes no difference to its result.
  for (const Hostile &c : cases)
    for (sktest::Width w : sktest::kWidths) {
      SCOPED_TRACE(std::string(c.name) + (w == sktest::Width::k64 ? ", 64-bit" : ""));
      const std::string path = file("hostile.mtx", c.text);
      // The empty braces zero the options that are not set below, which leaves them off.
      mm_read_options options{};
      options.stored_only = c.stored_only;
      options.ignore_rest = c.ignore_rest;
      options.strict_lines = c.strict;
      // Only the 64-bit run looks at wide; the 32-bit run takes the row's own code, part and
      // entry.
      const Outcome x =
          w == sktest::Width::k64 && c.wide ? *c.wide : Outcome{c.code, c.part, c.entry};
      const long long line = x.code != 0 ? c.line : 0;
      sktest::with_width(w, [&](auto index) {
        using Api = MmApi<decltype(index)>;
        typename Api::Matrix m;
        EXPECT_EQ(Api::read_matrix(path.c_str(), &options, &m), x.code);
        // A copy of the whole record, not the pointer, because the read from memory further down
        // writes this thread's record anew and its text is compared with this one.
        const mm_error file_record = *mm_last_error();
        const mm_error *e = &file_record;
        EXPECT_EQ(e->code, x.code);
        EXPECT_EQ(e->part, x.part);
        EXPECT_EQ(e->entry, x.entry);
        EXPECT_EQ(e->line, line);
        if (line != 0) {
          EXPECT_NE(std::string(e->text).find(": line " + std::to_string(line) + ": "),
                    std::string::npos) << e->text;
        }
        // A failed read hands out no arrays, even if the fault lay in a late entry and earlier
        // ones had been read.
        if (x.code != 0) {
          EXPECT_EQ(m.I, nullptr);
          EXPECT_EQ(m.J, nullptr);
          EXPECT_EQ(m.val, nullptr);
          // rfind with start position 0 can match only at the beginning, so this asks whether the
          // text starts with the path.
          EXPECT_EQ(std::string(e->text).rfind(path + ": ", 0), 0u) << e->text;
        }
        // Called after failures too, where the pointers are null, and needed before m is filled
        // again by the next read.
        Api::free_matrix(&m);
        // The same text from memory, named as the file: the same record.
        EXPECT_EQ(Api::read_matrix_memory(c.text.data(), c.text.size(), path.c_str(), &options, &m),
                  x.code);
        const mm_error *r = mm_last_error();
        EXPECT_EQ(r->part, x.part);
        EXPECT_EQ(r->entry, x.entry);
        EXPECT_EQ(r->line, line);
        // The texts can be equal in full only because the path was passed as the name of the
        // memory block, so both begin with the same prefix.
        EXPECT_STREQ(r->text, file_record.text);
        Api::free_matrix(&m);
      });
    }
}

// Where both widths hold a file, the 64-bit read gives the 32-bit one's
// record text too.
TEST_F(TempFiles, BothWidthsGiveTheSameRecordText) {
  const std::string path = file("outside.mtx", kReal + "symmetric\n2 2 2\n1 1 1\n3 1 1\n");
  mm_matrix m;
  mm_matrix_64 m64;
  EXPECT_EQ(mm_read_matrix(path.c_str(), nullptr, &m), MMIO_BAD_INDEX);
  // Held as a string of its own, since the 64-bit read below replaces the record that the pointer
  // leads to.
  const std::string text = mm_last_error()->text;
  EXPECT_EQ(text, path + ": entry 2: index (3, 1) lies outside the 2 x 2 matrix");
  EXPECT_EQ(mm_read_matrix_64(path.c_str(), nullptr, &m64), MMIO_BAD_INDEX);
  EXPECT_EQ(mm_last_error()->text, text);
}

// Sizes and indices past int: read exactly by the 64-bit call, expanded
// when symmetric, and refused by the 32-bit one.
TEST_F(TempFiles, SizesAndIndicesBeyondIntAreReadByThe64BitCallOnly) {
  // Both lie past the largest int, 2147483647. The second is 2^32 + 3, which would turn into a
  // believable 3 if it were cut to 32 bits anywhere on the way.
  constexpr std::int64_t big = 3000000000, wide = 4294967299;
  const std::string general = file(
      "general.mtx", kReal + "general\n3000000000 4294967299 3\n3000000000 4294967299 1.5\n"
                             "1 2147483648 -2\n2999999999 1 0.25\n");
  // The second entry lies on the diagonal, so it must not be mirrored; the other two must be.
  const std::string symmetric = file(
      "symmetric.mtx", kReal + "symmetric\n3000000000 3000000000 3\n3000000000 2147483648 1.5\n"
                               "2147483648 2147483648 -2\n2999999999 1 0.25\n");
  for (bool zero_based : {false, true}) {
    SCOPED_TRACE(zero_based ? "0-based" : "1-based");
    mm_read_options options{};
    options.zero_based = zero_based;
    // What zero_based takes off each index of the file: row 3000000000 is expected as 2999999999
    // when it is set and unchanged when it is not.
    const std::int64_t b = zero_based ? 1 : 0;
    mm_matrix_64 m;
    ASSERT_EQ(mm_read_matrix_64(general.c_str(), &options, &m), 0) << mm_last_error()->text;
    EXPECT_EQ(m.M, big);
    EXPECT_EQ(m.N, wide);
    // stored counts the entries in the file and nz those in the arrays. They agree here, as a
    // general file is not expanded.
    EXPECT_EQ(m.stored, 3);
    ASSERT_EQ(m.nz, 3);
    EXPECT_EQ(std::vector<std::int64_t>(m.I, m.I + 3),
              (std::vector<std::int64_t>{big - b, 1 - b, big - 1 - b}));
    EXPECT_EQ(std::vector<std::int64_t>(m.J, m.J + 3),
              (std::vector<std::int64_t>{wide - b, 2147483648 - b, 1 - b}));
    EXPECT_EQ(std::vector<double>(m.val, m.val + 3), (std::vector<double>{1.5, -2, 0.25}));
    mm_free_matrix_64(&m);

    ASSERT_EQ(mm_read_matrix_64(symmetric.c_str(), &options, &m), 0) << mm_last_error()->text;
    EXPECT_EQ(m.stored, 3);
    // Three stored entries plus the mirrors of the two off the diagonal make five.
    ASSERT_EQ(m.nz, 5);
    // The stored entries come first in file order, then the mirrors in the same order. The last
    // two rows are therefore the columns of entries 1 and 3.
    EXPECT_EQ(std::vector<std::int64_t>(m.I, m.I + 5),
              (std::vector<std::int64_t>{big - b, 2147483648 - b, big - 1 - b, 2147483648 - b,
                                         1 - b}));
    // The last two columns are the rows of entries 1 and 3, which completes the swap.
    EXPECT_EQ(std::vector<std::int64_t>(m.J, m.J + 5),
              (std::vector<std::int64_t>{2147483648 - b, 2147483648 - b, 1 - b, big - b,
                                         big - 1 - b}));
    EXPECT_EQ(std::vector<double>(m.val, m.val + 5),
              (std::vector<double>{1.5, -2, 0.25, 1.5, 0.25}));
    mm_free_matrix_64(&m);
  }
  // In both files the size line alone is too large for int, so the 32-bit read must stop there and
  // never reach an entry.
  for (const std::string &path : {general, symmetric}) {
    mm_matrix m;
    EXPECT_EQ(mm_read_matrix(path.c_str(), nullptr, &m), MMIO_OUT_OF_RANGE);
    EXPECT_EQ(mm_last_error()->part, MM_PART_SIZE);
    EXPECT_EQ(m.I, nullptr);
    EXPECT_EQ(std::string(mm_last_error()->text),
              path + ": the size line holds a number beyond the range of int");
  }
  // The index is one past the last row. Both large numbers must appear in full in the message, so
  // its formatting has to be 64 bits wide as well.
  const std::string outside =
      file("outside.mtx", kReal + "general\n3000000000 3 1\n3000000001 1 1\n");
  mm_matrix_64 m;
  EXPECT_EQ(mm_read_matrix_64(outside.c_str(), nullptr, &m), MMIO_BAD_INDEX);
  EXPECT_EQ(std::string(mm_last_error()->text),
            outside + ": entry 1: index (3000000001, 1) lies outside the 3000000000 x 3 matrix");
}

// The whole-file readers of both widths and mm_read_unsymmetric_sparse
// leave the record of their failure (code, cause, place, file) beside the
// result they always gave, and clear it on success.
TEST_F(TempFiles, WholeFileReadersLeaveTheRecordOfTheirFailure) {
  std::string text = kReal + "general\n3000 3000 3000\n";
  for (int k = 1; k <= 3000; ++k) text += std::to_string(k) + " 1 0.5\n";
  // A gzip stream ends with four bytes of check sum and four of length. Cutting the last four, as
  // the table does, leaves the compressed entries whole, so the damage shows only after the last
  // of them.
  const std::string packed = gzip(text);
  const struct {
    const char *name;
    std::string path;
    // sys_errno is 0 where the text itself is at fault and no system call failed; the missing file
    // and the cut one carry a cause.
    int code, sys_errno, part;
    long long entry;
  } cases[] = {
      {"missing file", dir_ + "/missing.mtx", MMIO_OPEN_FAILED, ENOENT, MM_PART_OPEN, 0},
      {"no banner", file("a.mtx", "%%Matrix matrix coordinate real general\n"), MMIO_NO_BANNER, 0,
       MM_PART_BANNER, 0},
      {"array file", file("b.mtx", "%%MatrixMarket matrix array real general\n1 1\n1\n"),
       MMIO_BAD_TYPE, 0, MM_PART_TYPE, 0},
      {"no size line", file("c.mtx", kReal + "general\n% only a comment\n"), MMIO_SHORT_INPUT,
       0, MM_PART_SIZE, 0},
      {"size beyond int64_t", file("d.mtx", kReal + "general\n9223372036854775808 1 1\n1 1 1\n"),
       MMIO_OUT_OF_RANGE, 0, MM_PART_SIZE, 0},
      {"index beyond int64_t",
       file("e.mtx", kReal + "general\n3 3 2\n1 1 1\n9223372036854775808 1 1\n"),
       MMIO_OUT_OF_RANGE, 0, MM_PART_ENTRY, 2},
      {"unreadable entry", file("f.mtx", kReal + "general\n3 3 2\n1 1 1\n2 2 x\n"),
       MMIO_SHORT_INPUT, 0, MM_PART_ENTRY, 2},
      {"fewer entries", file("g.mtx", kReal + "general\n3 3 3\n1 1 1\n"), MMIO_SHORT_INPUT, 0,
       MM_PART_ENTRY, 2},
      {"check sum cut off", file("h.mtx.gz", packed.substr(0, packed.size() - 4)),
       MMIO_SHORT_INPUT, EIO, MM_PART_REST, 0},
      {"good file", file("i.mtx", kReal + "general\n3 3 1\n1 1 1\n"), 0, 0, MM_PART_NONE, 0},
  };
  // Takes its case as auto because the struct of the table has no name. It reads the calling
  // thread's record, so it must run straight after the call it judges.
  const auto expect_record = [](const auto &c) {
    const mm_error *e = mm_last_error();
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->sys_errno, c.sys_errno);
    EXPECT_EQ(e->part, c.part);
    EXPECT_EQ(e->entry, c.entry);
    // For a success the prefix is empty and matches any text, so the check below is the one that
    // asks for an empty message.
    EXPECT_EQ(std::string(e->text).rfind(c.code != 0 ? c.path + ": " : "", 0), 0u) << e->text;
    if (c.code == 0) {
      EXPECT_EQ(e->text[0], '\0');
    }
  };
  // Has no banner, so reading it fails and leaves a record. Without that, a success that forgot to
  // clear the record could pass unnoticed after another success.
  const std::string bad = file("bad.mtx", "nothing\n");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (sktest::Width w : sktest::kWidths)
      sktest::with_width(w, [&](auto index) {
        using I = decltype(index);
        SCOPED_TRACE(sizeof(I) == 8 ? "mm_read_mtx_crd_64" : "mm_read_mtx_crd");
        if (c.code == 0) (void)read_file<I>(bad);  // a record to clear
        EXPECT_EQ(read_file<I>(c.path).code, c.code);
        expect_record(c);
      });
    SCOPED_TRACE("mm_read_unsymmetric_sparse");
    if (c.code == 0) (void)read_file(bad);
    int M, N, nz, *I, *J;
    double *val;
    // Keeps whatever the call prints out of the test's own output. Each capture has to be ended
    // before the next case begins one, as gtest allows one per stream at a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result tells only success from failure, 0 or -1, so the exact code can be learnt from
    // the record alone.
    EXPECT_EQ(mm_read_unsymmetric_sparse(c.path.c_str(), &M, &N, &nz, &val, &I, &J),
              c.code == 0 ? 0 : -1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    expect_record(c);
    // The caller frees the arrays. The pointers start without a value, so this relies on the call
    // setting them when it fails as well.
    std::free(I);
    std::free(J);
    std::free(val);
  }
}

// Integer values past 2^53 come exactly where asked for (strict lines
// only); a skew mirror that int64_t cannot hold is refused, not wrapped.
TEST_F(TempFiles, IntegerValuesComeExactlyWhenAskedFor) {
  const std::string integer = "%%MatrixMarket matrix coordinate integer ";
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. The other two
  // values are the ends of the int64_t range.
  const std::string general = file(
      "general.mtx", integer + "general\n3 3 3\n1 1 9007199254740993\n"
                               "2 2 -9223372036854775808\n3 3 9223372036854775807\n");
  // The mirror of entry 1 is 9223372036854775807, which just fits. That of entry 2 would be
  // 9223372036854775808, one too many, so the refusal must name entry 2.
  const std::string skew =
      file("skew.mtx", integer + "skew-symmetric\n3 3 2\n2 1 -9223372036854775807\n"
                                 "3 1 -9223372036854775808\n");
  mm_read_options options{};
  options.strict_lines = 1;
  options.integer_values = 1;
  for (sktest::Width w : sktest::kWidths)
    sktest::with_width(w, [&](auto index) {
      using Api = MmApi<decltype(index)>;
      typename Api::Matrix m;
      ASSERT_EQ(Api::read_matrix(general.c_str(), &options, &m), 0) << mm_last_error()->text;
      // The values come in one array or the other: ival when integers are asked for, val when not.
      // The pointer not used is null.
      EXPECT_EQ(m.val, nullptr);
      ASSERT_EQ(m.nz, 3);
      EXPECT_EQ(std::vector<std::int64_t>(m.ival, m.ival + 3),
                (std::vector<std::int64_t>{9007199254740993, INT64_MIN, INT64_MAX}));
      Api::free_matrix(&m);
      EXPECT_EQ(Api::read_matrix(skew.c_str(), &options, &m), MMIO_OUT_OF_RANGE);
      EXPECT_EQ(mm_last_error()->entry, 2);
      EXPECT_EQ(m.ival, nullptr);
      mm_read_options rounded = options;
      rounded.integer_values = 0;
      ASSERT_EQ(Api::read_matrix(general.c_str(), &rounded, &m), 0);
      EXPECT_EQ(m.ival, nullptr);
      // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53.
      EXPECT_EQ(m.val[0], 9007199254740992.0);
      Api::free_matrix(&m);
      // Asking for integer values without strict lines is refused with a code, although the file
      // itself is good, and not quietly answered with doubles.
      mm_read_options loose = options;
      loose.strict_lines = 0;
      EXPECT_EQ(Api::read_matrix(general.c_str(), &loose, &m), MMIO_BAD_TYPE);
    });
}

// A file that another process shortens and rewrites while the strict read
// holds it ends that read with a code or a whole matrix, never the
// process (a mapped file would: SIGBUS at the first page past its end).
TEST_F(TempFiles, AFileShortenedDuringTheStrictReadEndsOnlyThatRead) {
  std::string text = kReal + "general\n1000 1000 200000\n";
  // Rows run through 1 to 1000 and columns reach 199999 / 200 + 1 = 1000, so the indices all lie
  // inside the matrix and a full read has no reason to fail.
  for (int k = 0; k < 200000; ++k)
    text += std::to_string(k % 1000 + 1) + " " + std::to_string(k / 200 + 1) + " 0.5\n";
  const std::string path = file("shrinking.mtx", text);
  std::atomic<bool> stop{false};
  const int fd = open(path.c_str(), O_WRONLY);
  // Checked before the thread starts, because an ASSERT leaves the test at once and destroying a
  // thread that was not joined ends the process. Past that point only EXPECT is used.
  ASSERT_GE(fd, 0);
  const off_t half = static_cast<off_t>(text.size() / 2);
  std::thread rewriter([&] {  // the second half cut off and written back, over and over
    while (!stop.load()) {
      EXPECT_EQ(ftruncate(fd, half), 0);
      // pwrite names its offset and leaves the file position alone, so each round puts the same
      // bytes back in the same place and the file is whole again between cuts.
      EXPECT_EQ(pwrite(fd, text.data() + half, text.size() - size_t(half), half),
                static_cast<ssize_t>(text.size()) - half);
    }
  });
  mm_read_options options{};
  options.strict_lines = 1;
  // Depends on timing, so it is only recorded and no number is expected of it.
  int whole = 0;
  for (int round = 0; round < 300; ++round) {
    mm_matrix m;
    const int code = mm_read_matrix(path.c_str(), &options, &m);
    if (code == 0) {
      ++whole;
      // A read that reports success must hold all entries; a shorter matrix with code 0 would hide
      // the cut.
      EXPECT_EQ(m.nz, 200000);
    } else {
      EXPECT_EQ(m.I, nullptr);
    }
    mm_free_matrix(&m);
  }
  // Set before the join, or the rewriter would never leave its loop. The descriptor is closed
  // after the join, since the thread uses it until then.
  stop = true;
  rewriter.join();
  close(fd);
  RecordProperty("whole_reads", whole);
}

// sizes_only reads the banner and the size line and nothing after them,
// even sizes whose arrays could never be had.
TEST_F(TempFiles, SizesOnlyReadsNoEntries) {
  // The product of these sizes overflows 64 bits and the value is unreadable. An ordinary read
  // would refuse either, so success shows that neither was looked at.
  const std::string array = file(
      "array.mtx", "%%MatrixMarket matrix array real general\n"
                   "9223372036854775807 9223372036854775807\nnot a value\n");
  const std::string coordinate =
      file("crd.mtx", kReal + "symmetric\n% c\n5 5 7\nnot an entry\n");
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "loose");
    mm_read_options options{};
    options.sizes_only = 1;
    options.strict_lines = strict;
    mm_matrix_64 m;
    ASSERT_EQ(mm_read_matrix_64(array.c_str(), &options, &m), 0) << mm_last_error()->text;
    EXPECT_EQ(m.M, INT64_MAX);
    EXPECT_EQ(m.N, INT64_MAX);
    // An array file's size line gives no entry count, so stored stays 0.
    EXPECT_EQ(m.stored, 0);
    EXPECT_EQ(m.val, nullptr);
    ASSERT_EQ(mm_read_matrix_64(coordinate.c_str(), &options, &m), 0) << mm_last_error()->text;
    EXPECT_EQ(m.M, 5);
    // 7 is what the size line announces; nz is 0 because no entry was read into memory.
    EXPECT_EQ(m.stored, 7);
    EXPECT_EQ(m.nz, 0);
    EXPECT_EQ(m.I, nullptr);
  }
}

// An entry above the diagonal of a symmetric file is mirrored like any
// other, so a file that stores (1, 2) and (2, 1) gives both twice.
TEST_F(TempFiles, SymmetricEntriesAboveTheDiagonalAreMirroredToo) {
  const std::string path =
      file("upper.mtx", kReal + "symmetric\n3 3 3\n1 2 5\n3 3 7\n2 1 6\n");
  mm_matrix m;
  ASSERT_EQ(mm_read_matrix(path.c_str(), nullptr, &m), 0);
  ASSERT_EQ(m.nz, 5);
  // The stored entries (1, 2), (3, 3), (2, 1) are followed by the mirrors (2, 1) and (1, 2).
  // Duplicates are kept apart, not summed: (1, 2) holds 5 and later 6.
  EXPECT_EQ(std::vector<int>(m.I, m.I + 5), (std::vector<int>{1, 3, 2, 2, 1}));
  EXPECT_EQ(std::vector<int>(m.J, m.J + 5), (std::vector<int>{2, 3, 1, 1, 2}));
  EXPECT_EQ(std::vector<double>(m.val, m.val + 5), (std::vector<double>{5, 7, 6, 5, 6}));
  mm_free_matrix(&m);
}

// Damage to a compressed file is a read error with its cause, at the entry
// it cut short or after the entries when only the check sum is lost.
TEST_F(TempFiles, TruncatedCompressedFilesFailWithTheirCause) {
  std::string text = kReal + "general\n3000 3000 3000\n";
  // 7919 shares no factor with 3000, so the columns are 1 to 3000 in scattered order; k = 1 gives
  // 7919 % 3000 + 1 = 1920.
  for (int k = 1; k <= 3000; ++k)
    text += std::to_string(k) + " " + std::to_string(k * 7919 % 3000 + 1) + " " +
            std::to_string(k * 0.37) + "\n";
  const std::string packed = gzip(text);
  const struct {
    size_t cut;
    // The part the loose read must report. It parses as it unpacks, so a cut in the middle stops
    // it inside the entries, while a cut in the last four bytes is met after them.
    int part;
  } cases[] = {{packed.size() - 4, MM_PART_REST}, {packed.size() / 2, MM_PART_ENTRY}};
  for (const auto &c : cases)
    for (int strict : {0, 1}) {
      const std::string path = file("cut.mtx.gz", packed.substr(0, c.cut));
      mm_read_options options{};
      options.strict_lines = strict;
      mm_matrix m;
      EXPECT_EQ(mm_read_matrix(path.c_str(), &options, &m), MMIO_SHORT_INPUT) << c.cut;
      // The strict read fails while it takes in the text, before any entry.
      EXPECT_EQ(mm_last_error()->part, strict ? MM_PART_ENTRY : c.part) << c.cut;
      // The code is the same as for a text that is merely too short; EIO in the record is what
      // tells a damaged file from that.
      EXPECT_EQ(mm_last_error()->sys_errno, EIO) << c.cut;
      EXPECT_NE(std::strstr(mm_last_error()->text, std::strerror(EIO)), nullptr)
          << mm_last_error()->text;
      EXPECT_EQ(m.val, nullptr);
    }
}

// Reads path with the address space limited to 1 GB, at index width I;
// ends the process with status 0 where that gives MMIO_NO_MEMORY and its
// record.
template <class I>
[[noreturn]] void read_with_little_memory(const std::string &path) {
  rlimit limit;
  // Lowers the hard limit together with the soft one, which an ordinary process cannot raise
  // again. This function therefore belongs in a child process.
  limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
  setrlimit(RLIMIT_AS, &limit);
  typename MmApi<I>::Matrix m;
  const int code = MmApi<I>::read_matrix(path.c_str(), nullptr, &m);
  const mm_error *e = mm_last_error();
  // The part and errno are checked with the code, so a failure in some other step does not count
  // as success.
  const bool own_code = code == MMIO_NO_MEMORY && e->part == MM_PART_MATRIX && e->sys_errno == ENOMEM;
  // Leaves without running destructors or exit handlers, which in a forked child would act on
  // state copied from the parent.
  std::_Exit(own_code ? 0 : 1);
}

// Arrays that cannot be had give their own code, not "short input".
TEST_F(TempFiles, ArraysThatCannotBeAllocatedGiveTheirOwnCode) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address space limits do not work under sanitizers";
#endif
  // 2000000000 entries fit an int, but take 32 GB at 16 bytes each, or 48 GB with 64-bit indices,
  // far beyond the 1 GB limit. Only one entry follows, so a read that went on to the entries would
  // report short input instead.
  const std::string path = file("huge.mtx", kReal + "general\n9 9 2000000000\n1 1 1\n");
  EXPECT_EXIT(read_with_little_memory<int>(path), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(read_with_little_memory<std::int64_t>(path), ::testing::ExitedWithCode(0), "");
  // 2^62 entries of 8 bytes are 2^65 bytes, which wraps to 0 in 64 bits. A size computed without a
  // check would ask for almost nothing and succeed. Only the 64-bit read is tried, as the count
  // does not fit an int.
  const std::string beyond_int = file("beyond.mtx", kReal + "general\n9 9 4611686018427387904\n");
  EXPECT_EXIT(read_with_little_memory<std::int64_t>(beyond_int), ::testing::ExitedWithCode(0), "");
}

// Writes target in a folder this process may not write (the superuser
// first becomes an ordinary user, for whom no folder is open); ends the
// process with status 0 where the write fails with the record's cause.
[[noreturn]] void write_into_read_only_folder(const std::string &target) {
  // The group has to change first, because after setuid the process no longer has the right to
  // change it. Status 2 keeps a failed switch apart from a wrong record, which gives 1.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(2);
  const int I[] = {1}, J[] = {1};
  const double val[] = {2.0};
  const MM_typecode real = {'M', 'C', 'R', 'G'};
  const int code = mm_write_mtx_crd(target.c_str(), 1, 1, 1, I, J, val, real);
  const mm_error *e = mm_last_error();
  // MM_PART_OPEN and not MM_PART_WRITE, as the file could not even be created.
  const bool said = code == MMIO_WRITE_FAILED && e->sys_errno == EACCES &&
                    e->part == MM_PART_OPEN &&
                    std::string(e->text) == target + ": cannot be created: " + std::strerror(EACCES);
  std::_Exit(said ? 0 : 1);
}

TEST_F(TempFiles, TheRecordNamesTheFileAndTheSystemsCause) {
  mm_matrix m;
  const std::string missing = dir_ + "/missing.mtx";
  EXPECT_EQ(mm_read_matrix(missing.c_str(), nullptr, &m), MMIO_OPEN_FAILED);
  EXPECT_EQ(mm_last_error()->sys_errno, ENOENT);
  EXPECT_EQ(mm_last_error()->part, MM_PART_OPEN);
  EXPECT_EQ(std::string(mm_last_error()->text), missing + ": cannot be opened: " + std::strerror(ENOENT));

  // A success clears it.
  const std::string good = file("good.mtx", kReal + "general\n1 1 1\n1 1 2\n");
  ASSERT_EQ(mm_read_matrix(good.c_str(), nullptr, &m), 0);
  EXPECT_EQ(mm_last_error()->code, 0);
  EXPECT_EQ(mm_last_error()->text[0], '\0');
  mm_free_matrix(&m);
  // This failure also sets up the check of threads below: the main thread now holds
  // MMIO_BAD_INDEX.
  const std::string outside = file("outside.mtx", kReal + "general\n2 2 1\n3 1 1\n");
  EXPECT_EQ(mm_read_matrix(outside.c_str(), nullptr, &m), MMIO_BAD_INDEX);
  EXPECT_EQ(std::string(mm_last_error()->text),
            outside + ": entry 1: index (3, 1) lies outside the 2 x 2 matrix");

  // Each thread has its own record.
  std::thread([&] {
    // A new thread starts with an empty record, whatever the thread that made it holds.
    EXPECT_EQ(mm_last_error()->code, 0);
    mm_matrix other;
    EXPECT_EQ(mm_read_matrix(good.c_str(), nullptr, &other), 0);
    mm_free_matrix(&other);
  }).join();
  // The successful read in the other thread cleared that thread's record and left this one
  // untouched.
  EXPECT_EQ(mm_last_error()->code, MMIO_BAD_INDEX);

  const int I[] = {1}, J[] = {1};
  const double val[] = {2.0};
  const MM_typecode real = {'M', 'C', 'R', 'G'};
  // /dev/full opens normally but fails each write with ENOSPC, which gives a write error without
  // filling a disk. Systems without it skip this block.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(mm_write_mtx_crd("/dev/full", 1, 1, 1, I, J, val, real), MMIO_WRITE_FAILED);
    EXPECT_EQ(mm_last_error()->sys_errno, ENOSPC);
    EXPECT_EQ(mm_last_error()->part, MM_PART_WRITE);
    EXPECT_EQ(std::string(mm_last_error()->text),
              std::string("/dev/full: write failed: ") + std::strerror(ENOSPC));
  }
  const std::string locked = dir_ + "/locked";
  // Mode 0500 lets the owner list and enter the folder but create nothing in it. The superuser is
  // not bound by this, hence the change of user in the child.
  ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
  EXPECT_EXIT(write_into_read_only_folder(locked + "/out.mtx"), ::testing::ExitedWithCode(0), "");
  // Gives the owner write permission back, without which entries in the folder could not be
  // created or removed.
  chmod(locked.c_str(), 0700);
  const std::string written = dir_ + "/written.mtx";
  // The record still holds an earlier failure here, as the child process left the parent's
  // untouched, so code 0 shows that a successful write clears it too.
  EXPECT_EQ(mm_write_mtx_crd(written.c_str(), 1, 1, 1, I, J, val, real), 0);
  EXPECT_EQ(mm_last_error()->code, 0);
}

}  // namespace
