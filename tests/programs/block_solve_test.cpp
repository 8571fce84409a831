// The block triangular-solve checks and the multiply checks, run on data
// from make-check-data in scratch folders. Solutions are compared with the
// test's own dense substitution, never with the programs' own printouts.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "check_data_layout.h"
#include "program_runner.h"

namespace {

using namespace checks_test;

// op(T)^-1 * alpha * block for an n x n column-major block.
std::vector<double> solve_block(const DenseMatrix &t, bool lower, bool unit,
                                bool transposed, const std::vector<double> &block,
                                double alpha = 1.0) {
  const int n = t.n;
  std::vector<double> out;
  // Works column by column because substitute takes a single right-hand side; column col occupies
  // elements col*n up to (col+1)*n of the block.
  for (int col = 0; col < n; ++col) {
    std::vector<double> b(block.begin() + col * n, block.begin() + (col + 1) * n);
    // Scaling the finished solution by alpha gives the same result as scaling the right-hand side
    // first, since the solve is linear.
    for (double v : substitute(t, lower, unit, transposed, b)) out.push_back(alpha * v);
  }
  return out;
}

// The n x n block of a larger array at `offset`, element (i, l) at
// offset + i*row_step + l*col_step, as a column-major block.
std::vector<double> sub_block(const std::vector<double> &a, int n, long offset,
                              long row_step, long col_step) {
  std::vector<double> out;
  // The column loop is outermost, so the result is column-major whatever the steps are. Swapping
  // row_step and col_step reads a row-major array instead. Nothing checks bounds: the caller must
  // keep offset + (n-1)*(row_step + col_step) inside the array.
  for (int l = 0; l < n; ++l)
    for (int i = 0; i < n; ++i) out.push_back(a[offset + i * row_step + l * col_step]);
  return out;
}

// Extraction stops at the first token that is not a number, so stray text in a line lowers the
// count instead of raising an error.
int count_values(const std::string &line) {
  std::istringstream in(line);
  int count = 0;
  for (double v; in >> v;) ++count;
  return count;
}

// Reads element (i, l) from position i*n + l, the row-major place. With n = 2, {1, 2, 3, 4}
// becomes {1, 3, 2, 4}.
std::vector<double> transpose(const std::vector<double> &a, int n) {
  return sub_block(a, n, 0, n, 1);
}

// Values printed with 15 significant digits after a solve of a
// well-conditioned system.
void expect_near_all(const std::vector<double> &got, const std::vector<double> &want,
                     double tolerance, const std::string &what) {
  // The sizes must match before the loop indexes both vectors. A fatal failure here returns from
  // this helper only; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], tolerance * (1.0 + std::fabs(want[i])))
        << what << " element " << i;
}

// Takes the first n*n values of a file that may hold more. The resize would fill a shorter file up
// with zeros, so a lack of data appears as wrong values and not as an error here.
std::vector<double> first_block(const fs::path &file, int n) {
  std::vector<double> v = read_dense(file).values;
  v.resize(static_cast<size_t>(n) * n);
  return v;
}

void replace_first_line(const fs::path &file, const std::string &line) {
  std::string text = read_file(file);
  // The kept text starts at the old newline, so `line` is passed without one. A file with no
  // newline at all would make substr throw.
  write_file(file, line + text.substr(text.find('\n')));
}

// Tells the tests where a program's files are and how to work out its answers: lower and unit go
// straight to solve_block, and case2_reads_random picks the expected result of case 2 and whether
// B30rowmaj has to exist beforehand.
struct SolveProgram {
  const char *name;
  const char *dir;           // with its trailing '/'
  const char *matrix;        // the file it solves with
  const char *second;        // the file it multiplies back with, if any
  bool lower;
  bool unit;
  bool case2_reads_random;   // treats B30random as a row-major block
};

// GoogleTest finds this by argument-dependent lookup and shows the program's name in messages
// instead of the bytes of the struct.
void PrintTo(const SolveProgram &p, std::ostream *os) { *os << p.name; }

// Generates a new set of data in a scratch folder for each test, so a test may delete or overwrite
// input files without affecting the others.
class BlockSolveCheck : public testing::TestWithParam<SolveProgram> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on incomplete
    // data.
    ASSERT_EQ(make_check_data(work_).status, 0);
  }
  fs::path data(const std::string &name) const {
    return work_ / GetParam().dir / name;
  }
  Result run() const { return run_program(work_, GetParam().name); }

  ScratchDir scratch_;
  // Members are initialised in declaration order, so scratch_ has to stay above work_, which is
  // built from it.
  fs::path work_ = scratch_ / "work";
};

TEST_P(BlockSolveCheck, SolvesEveryCaseAndMultipliesBackToTheRightHandSide) {
  const SolveProgram &p = GetParam();
  const Result r = run();

  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Norm> found = norms(r.out);
  // Fatal because the loop below indexes six elements.
  ASSERT_EQ(found.size(), 6u);
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(found[c].label, c);
    EXPECT_LT(found[c].value, 1e-10) << "case " << c;
  }

  const DenseMatrix t = read_matrix(data(p.matrix));
  const int n = t.n;
  const std::vector<double> b = first_block(data("B30random"), n);
  const std::vector<double> bb = read_dense(data("BB60random")).values;
  const std::vector<double> bb2 = read_dense(data("BB60rowmaj")).values;
  // The large arrays have 2n elements per column (or row), and the block used starts at row n/2,
  // column n/2. For n = 30, ld is 60 and the offset is 60*30/2 + 15 = 915.
  const long ld = 2L * n;
  // Entry c is the answer for outB<c>. Cases 4 and 5 share one offset because the block starts on
  // the diagonal, where row and column index are equal; only the steps swap, (1, ld) for
  // column-major and (ld, 1) for row-major.
  const std::vector<std::vector<double>> expected = {
      solve_block(t, p.lower, p.unit, false, b),
      solve_block(t, p.lower, p.unit, false, b),
      solve_block(t, p.lower, p.unit, false, p.case2_reads_random ? transpose(b, n) : b),
      solve_block(t, p.lower, p.unit, true, b),
      solve_block(t, p.lower, p.unit, false, sub_block(bb, n, ld * n / 2 + n / 2, 1, ld),
                  3.25),
      solve_block(t, p.lower, p.unit, false, sub_block(bb2, n, ld * n / 2 + n / 2, ld, 1),
                  -2.75)};
  for (int c = 0; c < 6; ++c) {
    const DenseFile saved = read_dense(data("outB" + std::to_string(c)));
    EXPECT_EQ(saved.rows, n);
    EXPECT_EQ(saved.cols, n);
    // Checking the line count and then the values per line pins the layout of the file, which a
    // comparison of the flat list of values would miss.
    ASSERT_EQ(saved.lines.size(), static_cast<size_t>(n));
    for (const std::string &line : saved.lines)
      EXPECT_EQ(count_values(line), n);
    expect_near_all(saved.values, expected[c], 1e-10, "outB" + std::to_string(c));
  }
}

TEST_P(BlockSolveCheck, NeedsTheRowMajorFileOnlyWhereItReadsIt) {
  fs::remove(data("B30rowmaj"));

  const Result r = run();

  if (GetParam().case2_reads_random) {
    EXPECT_EQ(r.status, 0);
    // The file was removed above, so its presence now shows that the run wrote it.
    EXPECT_TRUE(fs::exists(data("B30rowmaj")));
  } else {
    EXPECT_EQ(r.status, 1);
    // Before any matrix was read.
    EXPECT_EQ(r.out, std::string(GetParam().dir) + "B30rowmaj: file not found\n");
  }
}

TEST_P(BlockSolveCheck, ADamagedBannerIsRefusedAndAComplexMatrixNamed) {
  const std::string file = std::string(GetParam().dir) + GetParam().matrix + ": ";
  // Only the first line changes; sizes and entries stay valid, so the refusal can come from the
  // banner alone.
  replace_first_line(data(GetParam().matrix), "%%MatrixMarkt matrix coordinate real general");
  Result r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, file + "Could not process Matrix Market banner.\n");

  // Replaces the damaged line from the first half, so this run sees a well-formed banner whose
  // type is not supported.
  replace_first_line(data(GetParam().matrix),
                     "%%MatrixMarket matrix coordinate complex general");
  r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, file +
                       "Sorry, this application does not support Market Market type: "
                       "[matrix coordinate complex general]\n");
}

// Inputs that would send the conversions or solvers outside their arrays.
TEST_P(BlockSolveCheck, RefusesMatricesThatDoNotFitTheirBlocks) {
  const fs::path matrix = data(GetParam().matrix);
  const std::string file = std::string(GetParam().dir) + GetParam().matrix + ": ";
  const std::string banner = "%%MatrixMarket matrix coordinate real general\n";
  // Indices in the files are one-based, so for a 30 x 30 matrix both row 31 and row 0 are outside.
  // The last text announces two entries but holds one. Messages count entries from one.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {banner + "3 4 1\n1 1 1\n", "Matrix must be square with at least one row.\n"},
      {banner + "30 30 2\n1 1 1\n31 1 1\n", "Matrix entry 2 lies outside the matrix.\n"},
      {banner + "30 30 2\n1 1 1\n0 3 1\n", "Matrix entry 2 lies outside the matrix.\n"},
      {banner + "30 30 2\n1 1 1\n", "Matrix entry 2 cannot be read.\n"},
  };
  for (const auto &c : cases) {
    write_file(matrix, c.text);
    const Result r = run();
    EXPECT_EQ(r.status, 1) << c.text;
    EXPECT_EQ(r.out, file + c.message) << c.text;
  }
}

// Takes folder and file names from the layout constants, so that only the program name and the
// flags are spelled out in the table.
SolveProgram solve_program(const char *name, const check_data::TriangleSet &set, bool lower,
                           bool unit, bool case2_reads_random) {
  return {name, set.dir, set.matrix, set.second_matrix, lower, unit, case2_reads_random};
}

// The order matters: SecondMatrixCheck is instantiated with elements 0 and 1, the two
// unit-diagonal programs.
const SolveProgram kSolvePrograms[] = {
    solve_program("check_trsm_uu", check_data::kUnitUpper, false, true, false),
    solve_program("check_trsm_lu", check_data::kUnitLower, true, true, false),
    solve_program("check_trsm_ld", check_data::kLower, true, false, false),
    solve_program("check_trsm_ud", check_data::kUpper, false, false, true),
};
INSTANTIATE_TEST_SUITE_P(Programs, BlockSolveCheck, testing::ValuesIn(kSolvePrograms),
                         [](const auto &info) { return std::string(info.param.name); });

// The programs with a second matrix file.
using SecondMatrixCheck = BlockSolveCheck;

// SecondMatrixCheck is an alias of the fixture, but TEST_P names the suite after the word it is
// given, so these tests run for the programs of their own instantiation below and not for all
// four.
TEST_P(SecondMatrixCheck, MissingLargeBlockStopsOnlyAfterTheSecondMatrixIsListed) {
  fs::remove(data("BB60random"));

  const Result r = run();

  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("A_1\n"), std::string::npos);
  EXPECT_NE(r.out.find("CSCA_11\n pntrb[]   pntre[]: \n"), std::string::npos);
  const std::string said = std::string(GetParam().dir) + "BB60random: file not found\n";
  // The message has to be the very end of the output, after the listings checked above.
  EXPECT_EQ(r.out.substr(r.out.size() - said.size()), said);
  // No norm may appear, so the missing file has to stop the program before it reports any case.
  EXPECT_TRUE(norms(r.out).empty());
}

TEST_P(SecondMatrixCheck, SecondBannerIsSkippedLikeAComment) {
  // The same misspelling in the first matrix file ends the run with status 1; in the second file
  // it must change nothing.
  replace_first_line(data(GetParam().second), "%%MatrixMarkt matrix coordinate real general");

  const Result r = run();

  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(norms(r.out).size(), 6u);
  for (const Norm &n : norms(r.out)) EXPECT_LT(n.value, 1e-10);
}

TEST_P(SecondMatrixCheck, AProductMatrixOtherThanTheSolvedOneShowsInEveryNorm) {
  // The strict triangle without its unit diagonal.
  fs::copy_file(data(GetParam().matrix), data(GetParam().second),
                fs::copy_options::overwrite_existing);

  const Result r = run();

  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(norms(r.out).size(), 6u);
  for (const Norm &n : norms(r.out)) EXPECT_GT(n.value, 1e-4);
}

TEST_P(SecondMatrixCheck, ASecondMatrixOfAnotherSizeIsRefused) {
  // A well-formed file with one entry inside its bounds, so that the size, 31 against 30, is the
  // only reason to refuse it.
  write_file(data(GetParam().second),
             "%%MatrixMarket matrix coordinate real general\n31 31 1\n31 31 1\n");

  const Result r = run();

  EXPECT_EQ(r.status, 1);
  // Cuts out the last line: the search starts at size - 2 to step over the final newline. For
  // "a\nbc\n" it starts at 3, finds 1 and yields "bc\n". With a single line rfind gives npos, and
  // npos + 1 wraps to 0, which keeps the whole output.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
            std::string(GetParam().dir) + GetParam().second +
                ": Second matrix must have the size of the first.\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, SecondMatrixCheck,
                         testing::Values(kSolvePrograms[0], kSolvePrograms[1]),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StoredDiagonalCheck, AnEmptyColumnIsRefusedBeforeTheSolverLooksForItsDiagonal) {
  ScratchDir scratch;
  const fs::path work = scratch / "work";
  ASSERT_EQ(make_check_data(work).status, 0);
  // Entries at (1,1) and (3,3) leave both row 2 and column 2 empty. A diagonal matrix is lower and
  // upper triangular at once, so one text serves all three files.
  const std::string text =
      "%%MatrixMarket matrix coordinate real general\n3 3 2\n1 1 2\n3 3 2\n";
  for (const char *file : {"LD_Data/pores_1_LD.mtx", "UD_Data/pores_1_UD.mtx",
                           "Data/pores_1.mtx"})
    write_file(work / file, text);

  for (const char *name : {"check_trsm_ld", "check_trsm_ud", "check_spmm_ld",
                           "check_trsv_file"}) {
    const Result r = run_program(work, name);
    EXPECT_EQ(r.status, 1) << name;
    // Looks from the last "Matrix" onwards, which ignores earlier output and whatever precedes the
    // message on its line.
    EXPECT_EQ(r.out.substr(r.out.rfind("Matrix")), "Matrix column 2 holds no entry.\n")
        << name;
  }
  // This program reports the empty row where the others report the empty column.
  const Result r = run_program(work, "check_spmm_ud");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(r.out.rfind("Matrix")), "Matrix row 2 holds no entry.\n");
}

// ---------------------------------------------------------------------------
// Multiply checks

// A block printed by ArrayPrint under `heading`, starting the search at *from.
std::vector<double> printed_block(const std::string &out, const std::string &heading,
                                  size_t *from, std::string *text = nullptr) {
  // A missing heading gives an empty result and leaves *from alone. On success *from moves just
  // past the heading, not past the block, so the next search starts at the block's size line.
  const size_t at = out.find(heading, *from);
  if (at == std::string::npos) return {};
  std::istringstream in(out.substr(at + heading.size()));
  std::string line;
  std::getline(in, line);
  int outer = 0;
  int inner = 0;
  // The first number is how many lines to read. If the line does not parse, outer stays 0 and the
  // block comes back empty.
  std::sscanf(line.c_str(), "%d %d", &outer, &inner);
  std::vector<double> values;
  std::string lines;
  for (int o = 0; o < outer && std::getline(in, line); ++o) {
    lines += line + "\n";
    std::istringstream numbers(line);
    double v;
    while (numbers >> v) values.push_back(v);
  }
  *from = at + heading.size();
  if (text) *text = lines;
  return values;
}

// Has no unit flag: both programs solve with the stored diagonal, so the tests pass false for it.
struct MultiplyProgram {
  const char *name;
  const char *dir;
  const char *matrix;
  bool lower;
};

void PrintTo(const MultiplyProgram &p, std::ostream *os) { *os << p.name; }

// Leaves data generation to the tests, since one of them needs a different source matrix.
class MultiplyCheck : public testing::TestWithParam<MultiplyProgram> {
 protected:
  fs::path data(const std::string &name) const { return work_ / GetParam().dir / name; }

  // Runs the program and checks that every case prints a product equal to
  // the block it started from.
  Result run_and_check_products(int n) const {
    const Result r = run_program(work_, GetParam().name);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 400);
    // Carried through all the searches, so that the product heading, which is the same text in
    // each case, is matched to the case just found.
    size_t from = 0;
    for (const char *heading :
         {"\nCase 0\noriginal B:\n", "\nCase 1\noriginal B:\n", "\nCase 2\noriginal B:\n",
          "\ncase 3\noriginal B:\n", "\ncase 4\noriginal B:\n", "\ncase 5\noriginal B:\n"}) {
      const std::vector<double> original = printed_block(r.out, heading, &from);
      const std::vector<double> product =
          printed_block(r.out, "\nresult C, should equal original B:\n", &from);
      // Two empty blocks would compare as equal below, so this size check is what catches a
      // missing heading.
      EXPECT_EQ(original.size(), static_cast<size_t>(n) * n) << heading;
      expect_near_all(product, original, 2e-6, heading);
    }
    return r;
  }

  ScratchDir scratch_;
  fs::path work_ = scratch_ / "work";
};

TEST_P(MultiplyCheck, EchoesTheMatrixAndMultipliesEverySolutionBack) {
  ASSERT_EQ(make_check_data(work_).status, 0);
  const MultiplyProgram &p = GetParam();

  const Result r = run_and_check_products(30);

  // Rebuilds the expected echo from the entries in the file, in the order read_entries returns
  // them, and requires the output to begin with exactly that text.
  std::vector<FileEntry> entries = read_entries(data(p.matrix));
  std::string echo = "%%MatrixMarket matrix coordinate real general\n30 30 " +
                     std::to_string(entries.size()) + "\n";
  for (const FileEntry &e : entries) {
    char line[80];
    std::snprintf(line, sizeof line, "%d %d %20.19g\n", e.row, e.col, e.value);
    echo += line;
  }
  EXPECT_EQ(r.out.substr(0, echo.size()), echo);

  // The first solution against the test's own substitution.
  const DenseMatrix t = read_matrix(data(p.matrix));
  expect_near_all(read_dense(data("outB0")).values,
                  solve_block(t, p.lower, false, false, first_block(data("B30random"), 30)),
                  1e-6, "outB0");
}

TEST_P(MultiplyCheck, WithOneBlockOfRightHandSidesCaseOneSolvesCaseZerosSolution) {
  ASSERT_EQ(make_check_data(work_).status, 0);
  const DenseFile all = read_dense(data("B30random"));
  // Keeps the first 30 lines under a matching size line, leaving a single 30 x 30 block in the
  // file.
  std::string one = "30 30\n";
  for (int l = 0; l < 30; ++l) one += all.lines[l] + "\n";
  write_file(data("B30random"), one);

  const Result r = run_and_check_products(30);

  size_t from = 0;
  std::string solved0;
  std::string original1;
  printed_block(r.out, "\nresult B:\n", &from, &solved0);
  printed_block(r.out, "\nCase 1\noriginal B:\n", &from, &original1);
  // Compares printed text, not numbers, so case 1 must start from the very values case 0 printed
  // as its solution. The shared position makes the first "result B" the one of case 0.
  EXPECT_EQ(original1, solved0);
}

TEST_P(MultiplyCheck, TakesItsSizesFromTheMatrix) {
  // A 12 x 12 tridiagonal matrix.
  std::string text = "%%MatrixMarket matrix coordinate real general\n12 12 34\n";
  // Gives 12 diagonal, 11 lower and 11 upper entries, the 34 announced in the size line.
  for (int i = 1; i <= 12; ++i) {
    text += std::to_string(i) + " " + std::to_string(i) + " 4\n";
    if (i < 12) {
      text += std::to_string(i + 1) + " " + std::to_string(i) + " -1\n";
      text += std::to_string(i) + " " + std::to_string(i + 1) + " 0.5\n";
    }
  }
  write_file(scratch_ / "small.mtx", text);
  ASSERT_EQ(make_check_data(work_, "--from '" + (scratch_ / "small.mtx").string() + "'").status,
            0);

  const Result r = run_and_check_products(12);

  EXPECT_NE(r.out.find("\ncase 4\noriginal B:\n12 12\n"), std::string::npos);
  // 144 is 12 * 12, so the saved file follows the matrix size as well.
  EXPECT_EQ(read_dense(data("outB5")).values.size(), 144u);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, MultiplyCheck,
    testing::Values(MultiplyProgram{"check_spmm_ld", check_data::kLower.dir,
                                    check_data::kLower.matrix, true},
                    MultiplyProgram{"check_spmm_ud", check_data::kUpper.dir,
                                    check_data::kUpper.matrix, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The one-vector file check

TEST(TrsvFileCheck, SolvesTheLowerTriangleForOnesAndSavesTheSolution) {
  ScratchDir scratch;
  const fs::path work = scratch / "work";
  ASSERT_EQ(make_check_data(work).status, 0);

  const Result r = run_program(work, "check_trsv_file");

  ASSERT_EQ(r.status, 0);
  const DenseFile x = read_dense(work / "Data/outX0");
  EXPECT_EQ(x.rows, 30);
  EXPECT_EQ(x.cols, 1);
  // The solution is one column of 30 values, and the file holds that column on a single line.
  EXPECT_EQ(x.lines.size(), 1u);
  const DenseMatrix l = read_matrix(work / "Data/pores_1.mtx");
  expect_near_all(x.values, substitute(l, true, false, false, std::vector<double>(30, 1.0)),
                  1e-6, "outX0");
  EXPECT_NE(r.out.find("\nX:\n1 30\n1.000000 1.000000 "), std::string::npos);
}

TEST(TrsvFileCheck, TheVectorFileMustExistAlthoughItIsNotRead) {
  ScratchDir scratch;
  const fs::path work = scratch / "work";
  ASSERT_EQ(make_check_data(work).status, 0);
  fs::remove(work / "Data/X30random");

  const Result r = run_program(work, "check_trsv_file");

  EXPECT_EQ(r.status, 1);
  // The complaint is the entire output, so the file is looked for before anything is printed.
  EXPECT_EQ(r.out, "Data/X30random: file not found\n");
}

}  // namespace
