// make-check-data: what it writes, in which order, and what it refuses.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program_runner.h"

namespace {

using namespace checks_test;

const char *const kFiles[] = {
    "UU_Data/out.mtx",         "UU_Data/out1.mtx",        "UU_Data/B30random",
    "UU_Data/B30rowmaj",       "UU_Data/BB60random",      "UU_Data/BB60rowmaj",
    "LU_Data/pores_1_LU.mtx",  "LU_Data/pores_1_LU1.mtx", "LU_Data/B30random",
    "LU_Data/B30rowmaj",       "LU_Data/BB60random",      "LU_Data/BB60rowmaj",
    "LD_Data/pores_1_LD.mtx",  "LD_Data/B30random",       "LD_Data/B30rowmaj",
    "LD_Data/BB60random",      "LD_Data/BB60rowmaj",      "UD_Data/pores_1_UD.mtx",
    "UD_Data/B30random",       "UD_Data/B30rowmaj",       "UD_Data/BB60random",
    "UD_Data/BB60rowmaj",      "Data/pores_1.mtx",        "Data/X30random"};

TEST(MakeCheckData, WritesEveryFileTheSameWayForTheSameSeed) {
  ScratchDir scratch;
  ASSERT_EQ(make_check_data(scratch / "a", "--seed 7").status, 0);
  ASSERT_EQ(make_check_data(scratch / "b", "--seed 7").status, 0);
  ASSERT_EQ(make_check_data(scratch / "c", "--seed 8").status, 0);

  for (const char *file : kFiles) {
    ASSERT_TRUE(fs::exists(scratch / "a" / file)) << file;
    EXPECT_EQ(read_file(scratch / "a" / file), read_file(scratch / "b" / file)) << file;
  }
  EXPECT_EQ(read_file(scratch / "a/LD_Data/pores_1_LD.mtx"),
            read_file(scratch / "c/LD_Data/pores_1_LD.mtx"));
  EXPECT_NE(read_file(scratch / "a/UU_Data/B30random"),
            read_file(scratch / "c/UU_Data/B30random"));
}

TEST(MakeCheckData, DenseFilesHoldTheBlocksTheProgramsRead) {
  ScratchDir scratch;
  ASSERT_EQ(make_check_data(scratch / "w").status, 0);
  const fs::path w = scratch / "w";

  const DenseFile b = read_dense(w / "UU_Data/B30random");
  EXPECT_EQ(b.rows, 30);
  EXPECT_EQ(b.values.size(), 900u);
  const DenseFile rowmaj = read_dense(w / "UU_Data/B30rowmaj");
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 30; ++j)
      ASSERT_EQ(rowmaj.values[i * 30 + j], b.values[j * 30 + i]);
  const DenseFile bb = read_dense(w / "LU_Data/BB60random");
  EXPECT_EQ(bb.rows, 60);
  EXPECT_EQ(bb.cols, 60);
  EXPECT_EQ(bb.values.size(), 3600u);
  // One block per case that reads the stream of the multiply checks (and
  // the header of each further block).
  EXPECT_EQ(read_dense(w / "LD_Data/B30random").values.size(), 4 * 900u + 6);
  EXPECT_EQ(read_dense(w / "Data/X30random").values.size(), 30u);
}

// Row and column of every entry of a file, in file order (0-based).
std::vector<std::pair<int, int>> positions(const fs::path &file) {
  std::vector<std::pair<int, int>> out;
  for (const FileEntry &e : read_entries(file)) out.push_back({e.row - 1, e.col - 1});
  return out;
}

TEST(MakeCheckData, ListsEachTriangleInTheOrderItsSolverReads) {
  ScratchDir scratch;
  ASSERT_EQ(make_check_data(scratch / "w").status, 0);
  const fs::path w = scratch / "w";

  // Stored diagonal, lower: each column's first entry is its diagonal.
  std::set<int> seen;
  for (const auto &[i, j] : positions(w / "LD_Data/pores_1_LD.mtx")) {
    EXPECT_GE(i, j);
    if (seen.insert(j).second) {
      EXPECT_EQ(i, j) << "column " << j;
    }
  }
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_EQ(read_file(w / "Data/pores_1.mtx"), read_file(w / "LD_Data/pores_1_LD.mtx"));

  // Stored diagonal, upper: first in each row, last in each column.
  std::map<int, std::pair<int, int>> first_in_row;  // row -> first (i, j)
  std::map<int, std::pair<int, int>> last_in_col;
  for (const auto &[i, j] : positions(w / "UD_Data/pores_1_UD.mtx")) {
    EXPECT_LE(i, j);
    first_in_row.insert({i, {i, j}});
    last_in_col[j] = {i, j};
  }
  for (const auto &[row, pos] : first_in_row) EXPECT_EQ(pos.first, pos.second);
  for (const auto &[col, pos] : last_in_col) EXPECT_EQ(pos.first, pos.second);
  EXPECT_EQ(first_in_row.size(), 30u);

  // Unit diagonal: the strict triangle of D^-1 A to solve with, the same
  // values with an explicit unit diagonal to multiply with.
  const DenseMatrix u = read_matrix(w / "UD_Data/pores_1_UD.mtx");
  const DenseMatrix l = read_matrix(w / "LD_Data/pores_1_LD.mtx");
  const struct {
    const char *strict;
    const char *with_diagonal;
    const DenseMatrix &a;
    bool lower;
  } units[] = {{"UU_Data/out.mtx", "UU_Data/out1.mtx", u, false},
               {"LU_Data/pores_1_LU.mtx", "LU_Data/pores_1_LU1.mtx", l, true}};
  for (const auto &unit : units) {
    const DenseMatrix strict = read_matrix(w / unit.strict);
    const DenseMatrix full = read_matrix(w / unit.with_diagonal);
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(strict(i, i), 0.0);
      EXPECT_EQ(full(i, i), 1.0);
      for (int j = 0; j < 30; ++j) {
        if (i == j) continue;
        const bool inside = unit.lower ? i > j : i < j;
        EXPECT_EQ(strict(i, j), inside ? unit.a(i, j) / unit.a(i, i) : 0.0);
        EXPECT_EQ(full(i, j), strict(i, j));
      }
    }
    for (const auto &[i, j] : positions(w / unit.strict)) EXPECT_NE(i, j);
  }
}

TEST(MakeCheckData, ExpandsASymmetricFileAndSumsRepeatedEntries) {
  ScratchDir scratch;
  write_file(scratch / "s.mtx",
             "%%MatrixMarket matrix coordinate real symmetric\n3 3 6\n"
             "1 1 4\n2 1 1\n2 2 4\n3 2 -1\n3 3 3\n3 3 1\n");

  ASSERT_EQ(make_check_data(scratch / "w", "--from '" + (scratch / "s.mtx").string() + "'")
                .status,
            0);

  const DenseMatrix u = read_matrix(scratch / "w/UD_Data/pores_1_UD.mtx");
  EXPECT_EQ(u.a, (std::vector<double>{4, 0, 0, 1, 4, 0, 0, -1, 4}));
  const DenseMatrix l = read_matrix(scratch / "w/LD_Data/pores_1_LD.mtx");
  EXPECT_EQ(l.a, (std::vector<double>{4, 1, 0, 0, 4, -1, 0, 0, 4}));
}

TEST(MakeCheckData, RefusesAMatrixThatCannotServeWithOneLine) {
  const std::string coordinate = "%%MatrixMarket matrix coordinate ";
  const struct {
    const char *what;
    std::string text;
    const char *reason;
  } cases[] = {
      {"pattern", coordinate + "pattern general\n2 2 2\n1 1\n2 2\n", "pattern matrix"},
      {"integer", coordinate + "integer general\n2 2 2\n1 1 1\n2 2 1\n", "integer matrix"},
      {"complex", coordinate + "complex general\n2 2 2\n1 1 1 0\n2 2 1 0\n",
       "complex matrix"},
      {"array", "%%MatrixMarket matrix array real general\n2 2\n1\n0\n0\n1\n",
       "coordinate matrix is needed"},
      {"no banner", "2 2 2\n1 1 1\n2 2 1\n", "no Matrix Market banner"},
      {"not square", coordinate + "real general\n2 3 2\n1 1 1\n2 2 1\n", "2 x 3"},
      {"outside", coordinate + "real general\n2 2 2\n1 1 1\n3 2 1\n", "outside the matrix"},
      {"short", coordinate + "real general\n2 2 3\n1 1 1\n2 2 1\n", "cannot be read"},
      {"missing diagonal", coordinate + "real general\n2 2 2\n1 1 1\n2 1 1\n",
       "(2, 2) is missing"},
      {"zero diagonal", coordinate + "real general\n2 2 2\n1 1 1\n2 2 0\n", "(2, 2) is zero"},
      // Forward substitution multiplies by -1000 at every step.
      {"ill-conditioned",
       coordinate + "real general\n12 12 23\n1 1 1\n2 2 1\n3 3 1\n4 4 1\n5 5 1\n6 6 1\n"
                    "7 7 1\n8 8 1\n9 9 1\n10 10 1\n11 11 1\n12 12 1\n2 1 1000\n3 2 1000\n"
                    "4 3 1000\n5 4 1000\n6 5 1000\n7 6 1000\n8 7 1000\n9 8 1000\n"
                    "10 9 1000\n11 10 1000\n12 11 1000\n",
       "lower triangle is too ill-conditioned"},
  };
  ScratchDir scratch;
  for (const auto &c : cases) {
    write_file(scratch / "m.mtx", c.text);

    const Result r =
        make_check_data(scratch / "w", "--from '" + (scratch / "m.mtx").string() + "'");

    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err.rfind("make-check-data: ", 0), 0u) << c.what;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what;
    EXPECT_FALSE(fs::exists(scratch / "w")) << c.what;
  }
}

TEST(MakeCheckData, RejectsAMissingDirectoryOrUnknownOption) {
  ScratchDir scratch;
  EXPECT_EQ(run_program(scratch.path(), "make-check-data").status, 2);
  EXPECT_EQ(run_program(scratch.path(), "make-check-data", "w --bogus").status, 2);
  EXPECT_EQ(run_program(scratch.path(), "make-check-data", "w --seed x").status, 2);
  const Result r = run_program(scratch.path(), "make-check-data", "w --from missing.mtx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.mtx: cannot open"), std::string::npos);
}

}  // namespace

namespace {

using namespace checks_test;

TEST(RunChecks, ListsEveryProgramWithItsExitStatusAndLargestNorm) {
  ScratchDir scratch;

  const Result r = run_in(scratch.path(), std::string("bash '") + CHECKS_RUNNER + "' '" +
                                              CHECKS_BIN_DIR + "' work");

  std::istringstream lines(r.out);
  std::map<std::string, std::pair<int, std::string>> listed;
  std::string name;
  int status = 0;
  std::string norm;
  while (lines >> name >> status >> norm) listed[name] = {status, norm};
  ASSERT_EQ(listed.size(), 15u) << r.out;
  for (const auto &[program, result] : listed) {
    if (program == "spmv_files") continue;
    EXPECT_EQ(result.first, 0) << program;
    EXPECT_TRUE(fs::exists(scratch / "work/logs" / (program + ".out"))) << program;
    if (program.rfind("check_trsm_", 0) == 0 && program != "check_trsm_fixed") {
      EXPECT_LT(std::stod(result.second), 1e-10) << program;
    } else {
      EXPECT_EQ(result.second, "-") << program;
    }
  }
  EXPECT_EQ(listed["spmv_files"].first, 0);
  EXPECT_EQ(r.status, 0);
  // The product with a vector of ones: the row sums, one "%f" line each.
  const DenseMatrix l = read_matrix(scratch / "work/Data/pores_1.mtx");
  std::string sums;
  for (int i = 0; i < l.n; ++i) {
    double s = 0.0;
    for (int j = 0; j < l.n; ++j) s += l(i, j);
    char line[40];
    std::snprintf(line, sizeof line, "%f\n", s);
    sums += line;
  }
  EXPECT_EQ(read_file(scratch / "work/Data/y_ones"), sums);
}

}  // namespace
