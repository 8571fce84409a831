// The check programs against damaged inputs, full disks, read-only folders
// and a standard output that loses what is written to it: each run ends with
// status 1 and one line naming the file and the cause, and no output file is
// left half written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "check_data_layout.h"
#include "program_runner.h"

namespace {

using namespace checks_test;

std::string last_line(const std::string &out) {
  const size_t end = out.size() - (out.empty() || out.back() != '\n' ? 0 : 1);
  const size_t start = out.rfind('\n', end == 0 ? 0 : end - 1);
  return out.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

class HostileFiles : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(make_check_data(work_).status, 0); }

  ScratchDir scratch_;
  fs::path work_ = scratch_ / "work";
};

// A dense array file put in place of a data file; a null text puts a folder there.
struct DamagedArray {
  const char *what;
  const char *text;
  const char *cause;
};

const DamagedArray kDamagedArrays[] = {
    {"empty", "", "empty file; a dense array is needed"},
    {"garbage", "hello world\n", "the header \"rows columns\" of a block cannot be read"},
    {"negative header", "-30 30\n1 2 3\n", "the header announces a negative size (-30 x 30)"},
    {"short", "30 30\n1 2 3\n", "holds 3 of the 900 numbers its header announces (30 x 30)"},
    {"folder", nullptr, "is a folder"},
};

TEST_F(HostileFiles, DamagedRightHandSideFilesAreRefusedBeforeAnythingIsSolved) {
  using namespace check_data;
  const struct {
    const char *program;
    std::string file;
  } uses[] = {
      {"check_trsm_ld", std::string(kLower.dir) + kRhs},           // read by name
      {"check_trsm_uu", std::string(kUnitUpper.dir) + kLargeRowMajor},
      {"check_spmm_ud", std::string(kUpper.dir) + kRhs},           // read as a stream
      {"check_spmm_ld", std::string(kLower.dir) + kLarge},
  };
  for (const auto &use : uses) {
    const std::string good = read_file(work_ / use.file);
    for (const DamagedArray &d : kDamagedArrays) {
      fs::remove(work_ / use.file);
      if (d.text)
        write_file(work_ / use.file, d.text);
      else
        fs::create_directory(work_ / use.file);

      const Result r = run_program(work_, use.program);

      EXPECT_EQ(r.status, 1) << use.program << ", " << d.what;
      EXPECT_EQ(last_line(r.out), use.file + ": " + d.cause) << use.program << ", " << d.what;
      EXPECT_TRUE(norms(r.out).empty()) << use.program << ", " << d.what;
      EXPECT_EQ(r.out.find("result C"), std::string::npos) << use.program << ", " << d.what;
    }
    fs::remove(work_ / use.file);
    write_file(work_ / use.file, good);
  }
}

TEST_F(HostileFiles, MatrixFilesAreRefusedWithTheirFileAndTheRealCause) {
  const std::string coordinate = "%%MatrixMarket matrix coordinate ";
  const struct {
    const char *what;
    std::string text;  // empty: a folder in place of the file
    const char *cause;
  } cases[] = {
      {"negative count", coordinate + "real general\n3 3 -1\n", "Matrix size cannot be used."},
      {"no size line", coordinate + "real general\n% only a comment\n",
       "the size line cannot be read"},
      {"pattern", coordinate + "pattern general\n2 2 2\n1 1\n2 2\n",
       "a pattern matrix holds no values; a real matrix is needed"},
      {"array", "%%MatrixMarket matrix array real general\n2 2\n1\n0\n0\n1\n",
       "a dense array file; a coordinate matrix is needed"},
      {"hermitian", coordinate + "integer hermitian\n2 2 2\n1 1 1\n2 2 1\n",
       "hermitian matrices are not supported"},
      {"unreadable entry", coordinate + "real general\n2 2 2\n1 1 1\n2 x 1\n",
       "Matrix entry 2 cannot be read."},
      // Narrowed to int, 4294967326 reads as 30 and 4294967297 as 1.
      {"size beyond int", coordinate + "real general\n4294967326 4294967326 1\n1 1 1\n",
       "the size line holds a number beyond the range of int."},
      {"index beyond int", coordinate + "real general\n30 30 1\n4294967297 1 1\n",
       "Matrix entry 1 holds an index beyond the range of int."},
      // Refused before the arrays for them are asked for.
      {"more entries than the file holds", coordinate + "real general\n30 30 2000000000\n1 1 1\n",
       "the file is too small for the 2000000000 entries its size line announces."},
      {"folder", "", "is a folder"},
  };
  const std::string matrices[][2] = {
      {"check_trsm_ud", std::string(check_data::kUpper.dir) + check_data::kUpper.matrix},
      {"check_trsv_file", std::string(check_data::kVectorDir) + check_data::kVectorMatrix}};
  for (const auto &[program, file] : matrices) {
    for (const auto &c : cases) {
      fs::remove(work_ / file);
      if (c.text.empty())
        fs::create_directory(work_ / file);
      else
        write_file(work_ / file, c.text);

      const Result r = run_program(work_, program);

      EXPECT_EQ(r.status, 1) << program << ", " << c.what;
      EXPECT_EQ(r.out, file + ": " + c.cause + "\n") << program << ", " << c.what;
    }
  }
}

// A unit-diagonal matrix needs no entries, so its order is bounded only by
// the blocks it is solved with: an order those files cannot fill is refused
// before memory is asked for the blocks (2000000000 overflowed int products
// of the order, 3000 took 0.5 GB for blocks never filled).
TEST_F(HostileFiles, AUnitDiagonalMatrixOfAnOrderNoBlockFileFillsIsRefused) {
  using namespace check_data;
  for (const TriangleSet *set : {&kUnitUpper, &kUnitLower})
    for (const char *order : {"3000", "2000000000"}) {
      const std::string dir = set->dir;
      const std::string good = read_file(work_ / (dir + set->matrix));
      write_file(work_ / (dir + set->matrix),
                 "%%MatrixMarket matrix coordinate real general\n" + std::string(order) + " " +
                     order + " 0\n");

      const Result r = run_program(work_, set == &kUnitUpper ? "check_trsm_uu" : "check_trsm_lu");

      EXPECT_EQ(r.status, 1) << dir << order;
      EXPECT_EQ(last_line(r.out), dir + kRhs + ": the file is too small for the " + order + " x " +
                                      order + " block of a matrix of order " + order)
          << dir << order;
      write_file(work_ / (dir + set->matrix), good);
    }
}

// A value that is not finite in a matrix makes the norm of every check nan
// or infinite: the program fails, with one line naming it, after printing
// the first such norm.
TEST_F(HostileFiles, ANormThatIsNotFiniteFailsTheCheck) {
  using namespace check_data;
  const std::string matrix = std::string(kLower.dir) + kLower.matrix;
  const std::string good = read_file(work_ / matrix);
  // The value of the first entry: the last number of the line after the
  // size line.
  size_t line = 0;
  while (good[line] == '%') line = good.find('\n', line) + 1;
  line = good.find('\n', line) + 1;
  const size_t value = good.rfind(' ', good.find('\n', line)) + 1;
  for (const char *bad : {"nan", "inf", "1e400"}) {
    write_file(work_ / matrix, good.substr(0, value) + bad + good.substr(good.find('\n', line)));

    const Result r = run_program(work_, "check_trsm_ld");

    EXPECT_EQ(r.status, 1) << bad;
    const std::string last = last_line(r.out);
    EXPECT_EQ(last.rfind(matrix + " and " + kLower.dir + kRhs + ": Norm (C - B0) is ", 0), 0u)
        << bad << ": " << last;
    EXPECT_NE(last.find(": the inputs hold values that are not finite."), std::string::npos) << last;
    EXPECT_EQ(norms(r.out).size(), 1u) << bad;
  }
  write_file(work_ / matrix, good);
}

// The file's text, followed by 2.4 MB of further numbers that no program
// reads, replaced by its gzip form with one byte of the member's trailer
// changed: from_end 8 is the first byte of the check sum, 1 the last byte of
// the length. Everything decompresses as before; the damage shows only once
// the whole member has been read, long after the data the programs use.
void gzip_with_bad_trailer(const fs::path &path, size_t from_end) {
  std::string text = read_file(path);
  for (int k = 0; k < 400000; ++k) text += "1 1 1\n";
  write_file(path, text);
  const std::string p = path.string();
  ASSERT_EQ(std::system(("gzip -n -c '" + p + "' > '" + p + ".gz' && mv '" + p + ".gz' '" + p +
                         "'").c_str()),
            0);
  std::string bytes = read_file(path);
  bytes[bytes.size() - from_end] ^= 1;
  write_file(path, bytes);
}

// Programs that read a matrix or a dense block as far as its last announced
// entry still read the rest of the file, so a compressed file whose check
// sum or length fails is refused, not used.
TEST_F(HostileFiles, CompressedInputsWhoseCheckSumOrLengthFailsAreRefused) {
  using namespace check_data;
  const std::string vectors = kVectorDir;
  write_file(work_ / vectors / "ones", "1\n1\n1\n");
  write_file(work_ / vectors / "m3.mtx",
             "%%MatrixMarket matrix coordinate real general\n3 3 3\n1 1 1\n2 2 1\n3 3 1\n");
  const std::string spmv = "'" + program("spmv_files") + "' " + vectors + "m3.mtx " + vectors +
                           "ones " + vectors + "y";
  const struct {
    std::string command;  // run in the work folder
    std::string file;     // the input damaged
    bool on_stdout;       // the refusal is the last line of standard output, else of stderr
  } uses[] = {
      {"'" + program("check_trsm_ud") + "'", std::string(kUpper.dir) + kUpper.matrix, true},
      {"'" + program("check_trsm_ld") + "'", std::string(kLower.dir) + kRhs, true},
      {spmv, vectors + "ones", true},
      {spmv, vectors + "m3.mtx", true},
      {"'" + program("make-check-data") + "' --from " + vectors + "m3.mtx again",
       vectors + "m3.mtx", false},
  };
  for (const auto &use : uses) {
    const std::string good = read_file(work_ / use.file);
    for (size_t from_end : {8, 1}) {
      SCOPED_TRACE(use.command + ", " + use.file + ", trailer byte " + std::to_string(from_end));
      gzip_with_bad_trailer(work_ / use.file, from_end);

      const Result r = run_in(work_, use.command);

      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(norms(r.out).empty());
      const std::string refusal = use.file + ": read error after the data used: Input/output error";
      if (use.on_stdout)
        EXPECT_EQ(last_line(r.out), refusal);
      else
        EXPECT_NE(r.err.find(refusal + "\n"), std::string::npos) << r.err;
      write_file(work_ / use.file, good);
    }
  }
}

// Every file in `dir` whose name starts with "outB" holds a whole n x n block,
// and no temporary file is left; returns how many there are.
int complete_solutions(const fs::path &dir, int n) {
  int count = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    if (name.rfind("outB", 0) != 0) continue;
    const DenseFile d = read_dense(entry.path());
    EXPECT_EQ(d.values.size(), static_cast<size_t>(n) * n) << name;
    ++count;
  }
  return count;
}

TEST_F(HostileFiles, AFullDiskStopsAtTheFileThatDidNotFitAndLeavesOnlyWholeFiles) {
  // The data folder on a tmpfs with 12 pages to spare: B30rowmaj is
  // rewritten with wider numbers, then the 19 kB solutions fill it.
  const std::string dir = check_data::kLower.dir;
  uintmax_t pages = 12;
  for (const auto &entry : fs::directory_iterator(work_ / dir))
    pages += (fs::file_size(entry.path()) + 4095) / 4096;
  fs::copy(work_ / dir, scratch_ / "saved");

  const std::optional<Result> r = run_with_mounts(
      work_,
      "mount -t tmpfs -o size=" + std::to_string(pages * 4) + "k tmpfs " + dir + " && cp '" +
          (scratch_ / "saved").string() + "'/* " + dir,
      "'" + program("check_trsm_ld") + "'", "cp -r " + dir + " '" + (scratch_ / "after").string() + "'");

  if (!r) GTEST_SKIP() << kNoMounts;
  EXPECT_EQ(r->status, 1);
  const std::string line = last_line(r->out);
  EXPECT_EQ(line.rfind(dir + "outB", 0), 0u) << line;
  EXPECT_NE(line.find(": cannot write: No space left on device"), std::string::npos) << line;
  const int saved = complete_solutions(scratch_ / "after", 30);
  EXPECT_EQ(static_cast<size_t>(saved), norms(r->out).size());
  EXPECT_LT(saved, 6);
}

TEST_F(HostileFiles, AReadOnlyDataFolderIsNamedWithItsCause) {
  const std::string dir = check_data::kLower.dir;

  const std::optional<Result> r =
      run_with_mounts(work_, "mount --bind " + dir + " " + dir + " && mount -o remount,ro,bind " +
                                 dir + " " + dir,
                      "'" + program("check_trsm_ld") + "'");

  if (!r) GTEST_SKIP() << kNoMounts;
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(last_line(r->out),
            dir + check_data::kRhsRowMajor + ": cannot write: Read-only file system");
}

TEST_F(HostileFiles, AStandardOutputThatLosesTextFailsEveryProgram) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  std::vector<std::string> commands;
  std::istringstream names(read_file(program("check-programs")));
  for (std::string name; std::getline(names, name);) commands.push_back("'" + program(name) + "'");
  ASSERT_EQ(commands.size(), 14u);
  const std::string data = check_data::kVectorDir;
  std::string ones;
  for (int i = 0; i < 30; ++i) ones += "1\n";
  write_file(work_ / data / "ones", ones);
  commands.push_back("'" + program("spmv_files") + "' " + data + check_data::kVectorMatrix + " " +
                     data + "ones " + data + "y");
  commands.push_back("'" + program("make-check-data") + "' again");
  commands.push_back("'" + program("optdemo") + "' </dev/null");

  for (const std::string &command : commands) {
    const Result r = run_in(work_, command, "/dev/full");

    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, "standard output: cannot write: No space left on device\n") << command;
  }
}

}  // namespace
