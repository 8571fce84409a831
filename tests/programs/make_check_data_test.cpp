// make-check-data: what it writes, in which order, and what it refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check_data_layout.h"
#include "program_runner.h"

namespace {

using namespace checks_test;

// Every file of a data set.
std::vector<std::string> data_files() {
  using namespace check_data;
  // Each set gives a matrix and four dense files, plus a second matrix where it has one, and the
  // vector folder adds two. A total of 24 thus means four sets, two of them with a second matrix:
  // 4 * 5 + 2 + 2.
  std::vector<std::string> files;
  for (const TriangleSet *set : kTriangleSets) {
    const std::string dir = set->dir;
    files.push_back(dir + set->matrix);
    // A null pointer marks a set without a second matrix, and appending it to a string would be
    // undefined behaviour.
    if (set->second_matrix) files.push_back(dir + set->second_matrix);
    for (const char *name : {kRhs, kRhsRowMajor, kLarge, kLargeRowMajor})
      files.push_back(dir + name);
  }
  files.push_back(std::string(kVectorDir) + kVectorMatrix);
  files.push_back(std::string(kVectorDir) + kVectorFile);
  return files;
}

TEST(MakeCheckData, WritesEveryFileTheSameWayForTheSameSeed) {
  ScratchDir scratch;
  ASSERT_EQ(make_check_data(scratch / "a", "--seed 7").status, 0);
  ASSERT_EQ(make_check_data(scratch / "b", "--seed 7").status, 0);
  ASSERT_EQ(make_check_data(scratch / "c", "--seed 8").status, 0);

  const std::vector<std::string> files = data_files();
  // The count is checked first, because the loop below would pass without comparing anything if
  // the list came back empty.
  ASSERT_EQ(files.size(), 24u);
  for (const std::string &file : files) {
    ASSERT_TRUE(fs::exists(scratch / "a" / file)) << file;
    EXPECT_EQ(read_file(scratch / "a" / file), read_file(scratch / "b" / file)) << file;
  }
  // Seeds 7 and 8 must give the same matrix and different blocks: the seed reaches the random
  // right-hand sides but not this matrix.
  EXPECT_EQ(read_file(scratch / "a/LD_Data/pores_1_LD.mtx"),
            read_file(scratch / "c/LD_Data/pores_1_LD.mtx"));
  EXPECT_NE(read_file(scratch / "a/UU_Data/B30random"),
            read_file(scratch / "c/UU_Data/B30random"));
}

TEST(MakeCheckData, DenseFilesHoldTheBlocksTheProgramsRead) {
  ScratchDir scratch;
  ASSERT_EQ(make_check_data(scratch / "w").status, 0);
  const fs::path w = scratch / "w";

  // This file holds a single block of 900 values. The file of the same name in LD_Data holds four,
  // and the headers of its last three blocks, two numbers each, are counted as values there: 3600
  // + 6 = 3606.
  const DenseFile b = read_dense(w / "UU_Data/B30random");
  EXPECT_EQ(b.rows, 30);
  EXPECT_EQ(b.values.size(), 900u);
  const DenseFile rowmaj = read_dense(w / "UU_Data/B30rowmaj");
  // The row-major file lists the transpose of the other one. For i = 1 and j = 2, its value 32
  // must equal value 61 of the column-major file. The assertion stops at the first mismatch
  // instead of reporting up to 900.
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
    // The insertion succeeds only for the first entry met in a column, so the diagonal is demanded
    // of that entry alone and later ones need only lie below it.
    if (seen.insert(j).second) {
      EXPECT_EQ(i, j) << "column " << j;
    }
  }
  // Together with the check in the loop, 30 columns seen means that no diagonal entry is absent.
  EXPECT_EQ(seen.size(), 30u);
  EXPECT_EQ(read_file(w / "Data/pores_1.mtx"), read_file(w / "LD_Data/pores_1_LD.mtx"));

  // Stored diagonal, upper: first in each row, last in each column.
  std::map<int, std::pair<int, int>> first_in_row;  // row -> first (i, j)
  std::map<int, std::pair<int, int>> last_in_col;
  for (const auto &[i, j] : positions(w / "UD_Data/pores_1_UD.mtx")) {
    EXPECT_LE(i, j);
    // Inserting keeps the first entry of a row, whereas the assignment below overwrites and so
    // ends with the last entry of a column. For the entries (0, 0), (0, 1), (1, 1) row 0 keeps (0,
    // 0) and column 1 ends with (1, 1).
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
  // The matrices are held by reference, so u and l must outlive this table.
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
        // Each row is divided by its own diagonal entry: a 1 beside a diagonal of 4 becomes 0.25.
        // The comparison is exact, so the file must carry enough digits for the quotient to be
        // read back as the same double.
        EXPECT_EQ(strict(i, j), inside ? unit.a(i, j) / unit.a(i, i) : 0.0);
        EXPECT_EQ(full(i, j), strict(i, j));
      }
    }
    // A zero stored explicitly on the diagonal would pass the value check above, so the entries
    // themselves are searched for a diagonal position.
    for (const auto &[i, j] : positions(w / unit.strict)) EXPECT_NE(i, j);
  }
}

// The file lists the lower triangle only, so the upper matrix can come out right only if (2, 1)
// and (3, 2) are mirrored. The entry (3, 3) appears twice, as 3 and 1, and must add up to 4.
TEST(MakeCheckData, ExpandsASymmetricFileAndSumsRepeatedEntriesPlainOrGzipped) {
  for (const bool gzipped : {false, true}) {
    ScratchDir scratch;
    write_file(scratch / "s.mtx",
               "%%MatrixMarket matrix coordinate real symmetric\n3 3 6\n"
               "1 1 4\n2 1 1\n2 2 4\n3 2 -1\n3 3 3\n3 3 1\n");
    // A compressed file keeps the plain name: it is known by its content.
    if (gzipped) {
      // gzip replaces the file by one with the suffix .gz, and the move gives it its old name
      // back. Joining the two with && passes a failure of either on to the assertion.
      ASSERT_EQ(std::system(("gzip -n '" + (scratch / "s.mtx").string() + "' && mv '" +
                             (scratch / "s.mtx.gz").string() + "' '" +
                             (scratch / "s.mtx").string() + "'")
                                .c_str()),
                0);
    }

    ASSERT_EQ(make_check_data(scratch / "w", "--from '" + (scratch / "s.mtx").string() + "'")
                  .status,
              0)
        << gzipped;

    const DenseMatrix u = read_matrix(scratch / "w/UD_Data/pores_1_UD.mtx");
    // The values are listed column by column: 4, then 1 4, then 0 -1 4, with zeros below the
    // diagonal.
    EXPECT_EQ(u.a, (std::vector<double>{4, 0, 0, 1, 4, 0, 0, -1, 4})) << gzipped;
    const DenseMatrix l = read_matrix(scratch / "w/LD_Data/pores_1_LD.mtx");
    EXPECT_EQ(l.a, (std::vector<double>{4, 1, 0, 0, 4, -1, 0, 0, 4})) << gzipped;
  }
}

// Entries count from 1, as the file format requires: diagonal(2) gives the lines "1 1 1" and "2 2
// 1". The size line is left to the caller.
std::string diagonal(int n) {
  std::string entries;
  for (int i = 1; i <= n; ++i) entries += std::to_string(i) + " " + std::to_string(i) + " 1\n";
  return entries;
}

TEST(MakeCheckData, RefusesAMatrixThatCannotServeWithOneLine) {
  const std::string coordinate = "%%MatrixMarket matrix coordinate ";
  // In the ill-conditioned case the 23 entries are 12 ones on the diagonal and 11 entries of 1000
  // below it. Forward substitution can thus grow a value by 1000^11 = 1e33 from the first row to
  // the last.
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
      // A skew-symmetric matrix has zeros on its diagonal.
      {"skew diagonal", coordinate + "real skew-symmetric\n2 2 2\n1 1 1\n2 2 1\n",
       "entry 1 lies on the diagonal of a skew-symmetric matrix"},
      {"missing diagonal", coordinate + "real general\n2 2 2\n1 1 1\n2 1 1\n",
       "(2, 2) is missing"},
      {"zero diagonal", coordinate + "real general\n2 2 2\n1 1 1\n2 2 0\n", "(2, 2) is zero"},
      // A valid diagonal matrix whose dense blocks would need 1.4 TB: it used
      // to end with an uncaught std::bad_alloc.
      {"too large", coordinate + "real general\n200000 200000 200000\n" + diagonal(200000),
       "GB of memory for its data sets"},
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
    // The cases share one input name and one output folder. The last check of the loop, that the
    // folder does not exist, therefore also ensures that the next case starts without it.
    write_file(scratch / "m.mtx", c.text);

    const Result r =
        make_check_data(scratch / "w", "--from '" + (scratch / "m.mtx").string() + "'");

    EXPECT_EQ(r.status, 1) << c.what;
    // A result of 0 from rfind with start 0 means that the text begins with this prefix.
    EXPECT_EQ(r.err.rfind("make-check-data: ", 0), 0u) << c.what;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    // The first newline must be the last character, which makes the message exactly one line. An
    // empty text would satisfy this too, since npos equals size() - 1 there, but the prefix check
    // above fails on it.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what;
    EXPECT_FALSE(fs::exists(scratch / "w")) << c.what;
  }
}

TEST(MakeCheckData, RejectsAMissingDirectoryOrUnknownOption) {
  ScratchDir scratch;
  // Status 2 stands for a command line that cannot be used, such as no folder or an unknown
  // option. Status 1 is for a well-formed command whose input is refused, like the absent file
  // below.
  EXPECT_EQ(run_program(scratch.path(), "make-check-data").status, 2);
  EXPECT_EQ(run_program(scratch.path(), "make-check-data", "w --bogus").status, 2);
  const Result r = run_program(scratch.path(), "make-check-data", "w --from missing.mtx");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "make-check-data: missing.mtx: file not found\n");
}

TEST(MakeCheckData, TheMemoryEstimateHonoursTheProcessLimit) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  ScratchDir scratch;
  // A dense 5000 x 5000 block of doubles takes 5000 * 5000 * 8 bytes = 0.2 GB, so 0.9 GB amounts
  // to about four and a half such blocks. The matrix itself has only 5000 entries and is small.
  write_file(scratch / "d.mtx",
             "%%MatrixMarket matrix coordinate real general\n5000 5000 5000\n" + diagonal(5000));

  // About 0.9 GB of blocks under a limit of 0.3 GB of address space.
  const Result r = run_in(scratch.path(), "ulimit -v 300000 && '" + program("make-check-data") +
                                              "' w --from d.mtx");

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("make-check-data: d.mtx: a 5000 x 5000 matrix needs about 0.9", 0), 0u)
      << r.err;
  // ulimit -v counts in units of 1024 bytes: 300000 * 1024 = 307200000 bytes, which the message
  // gives as 0.307 GB.
  EXPECT_NE(r.err.find("GB of memory for its data sets; 0.307 GB can be used\n"),
            std::string::npos)
      << r.err;
}

TEST(MakeCheckData, AReadOnlyFolderIsNamedWithItsCause) {
  ScratchDir scratch;
  fs::create_directory(scratch / "ro");

  // The folder is first bound onto itself because only a mount point can be remounted read-only.
  // Such a mount refuses writes even from root, which permission bits would not do.
  const std::optional<Result> r = run_with_mounts(
      scratch.path(), "mount --bind ro ro && mount -o remount,ro,bind ro ro",
      "'" + program("make-check-data") + "' ro/w");

  // No result means the mounts could not be set up on this machine, so the test is skipped instead
  // of failed.
  if (!r) GTEST_SKIP() << kNoMounts;
  EXPECT_EQ(r->status, 1);
  // It used to blame "No such file or directory" on the first file.
  EXPECT_EQ(r->err, "make-check-data: ro/w/UU_Data: cannot create the folder: "
                    "Read-only file system\n");
}

TEST(MakeCheckData, AFullDiskLeavesOnlyWholeFiles) {
  ScratchDir scratch;
  // The reference set is made with the default seed, as is the run on the small disk, so the files
  // of both can be compared byte for byte.
  ASSERT_EQ(make_check_data(scratch / "reference").status, 0);
  // The mount point has to exist before the mount. The files are copied out by the same call that
  // mounts the disk, because the contents of a tmpfs vanish with it.
  fs::create_directory(scratch / "disk");

  // 64 kB hold the matrices and a few blocks, not the whole data set.
  const std::optional<Result> r = run_with_mounts(
      scratch.path(), "mount -t tmpfs -o size=64k tmpfs disk",
      "'" + program("make-check-data") + "' disk/w", "cp -r disk/w copied");

  if (!r) GTEST_SKIP() << kNoMounts;
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->err.rfind("make-check-data: disk/w/", 0), 0u) << r->err;
  EXPECT_NE(r->err.find(": cannot write: No space left on device\n"), std::string::npos) << r->err;
  EXPECT_EQ(r->err.find('\n'), r->err.size() - 1);
  int whole = 0;
  for (const auto &entry : fs::recursive_directory_iterator(scratch / "copied")) {
    if (entry.is_directory()) continue;
    const fs::path relative = fs::relative(entry.path(), scratch / "copied");
    // A file cut off when the space ran out would differ from the file at the same relative path
    // in the reference set.
    EXPECT_EQ(read_file(entry.path()), read_file(scratch / "reference" / relative)) << relative;
    ++whole;
  }
  // Without this, a run that saved nothing at all would pass, since the loop would have no file to
  // compare.
  EXPECT_GT(whole, 0);
}

TEST(MakeCheckData, TakesOnlyADecimalSeedThatFitsSixtyFourBits) {
  ScratchDir scratch;
  // strtoull alone took "-1" as 2^64 - 1 and clamped the others.
  for (const char *seed : {"x", "-1", "+5", " 5", "0x10", "18446744073709551616",
                           "99999999999999999999"}) {
    // The quotes keep the seed " 5" one argument with its leading space, which would otherwise be
    // lost in the shell. The value 18446744073709551616 is 2^64, one more than the largest seed
    // allowed.
    const Result r = run_program(scratch.path(), "make-check-data",
                                 std::string("w --seed '") + seed + "'");

    EXPECT_EQ(r.status, 2) << seed;
    EXPECT_EQ(r.err.rfind(std::string("make-check-data: --seed ") + seed + ": ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(scratch / "w")) << seed;
  }
  // The upper bound itself, 2^64 - 1, is accepted. The refused runs have left no folder w, so this
  // one creates it.
  EXPECT_EQ(run_program(scratch.path(), "make-check-data", "w --seed 18446744073709551615").status,
            0);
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
  // The map keeps one entry per name, so 15 means 15 different programs. Reading stops at the
  // first line that does not fit name, number and word, which would also show up here as a smaller
  // count.
  ASSERT_EQ(listed.size(), 15u) << r.out;
  for (const auto &[program, result] : listed) {
    // This program is left out of the checks on logs and norms; its status is tested after the
    // loop and its result by the file it writes.
    if (program == "spmv_files") continue;
    EXPECT_EQ(result.first, 0) << program;
    EXPECT_TRUE(fs::exists(scratch / "work/logs" / (program + ".out"))) << program;
    // Norms are expected only from the solve checks that work on data files. The others, the fixed
    // solve included, are listed with "-", which is why the norm is read as text and converted
    // only here.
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
  // The expected text is built from the matrix file itself. For a lower triangle with the rows 4,
  // then 1 4, then 0 -1 4, the lines would be 4.000000, 5.000000 and 3.000000.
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
