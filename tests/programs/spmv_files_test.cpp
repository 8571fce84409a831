// End-to-end runs of spmv_files in a scratch folder.
#include <mmio/mmio.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using namespace checks_test;

// Starts the spmv_files program as a separate process on small Matrix Market files and compares
// its exit status, printed text and y file with exact expected text. A test hands run() the matrix
// and x as text; run() writes them into the test's own scratch folder, starts the program there
// and reads y.txt back. Tests that need links, pipes, compressed files or a full disk prepare the
// folder themselves and call the runner helpers directly. Refused inputs come mainly from a table,
// one test per row. The last tests use real matrices from SK_MATRIX_DIR and skip when these cannot
// be found.
const std::string kBanner = "%%MatrixMarket matrix coordinate ";
// The size line gives rows, columns and stored entries, so "2 2 2" must be followed by exactly two
// entries. This constant is built from kBanner and has to stay below it, because globals in one
// source file are initialised from top to bottom.
const std::string kIdentity = kBanner + "real general\n2 2 2\n1 1 1\n2 2 1\n";

// compare() clamps the length to what s holds, so an s shorter than the prefix simply compares
// unequal and no size check is needed.
bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
// The size test has to come first: the sizes are unsigned, so for a shorter s the subtraction
// would wrap around and compare() would throw out_of_range.
bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// y is the text of y.txt after the run. It is empty both when the file is missing and when it is
// empty, so a test that must tell these apart has to look at the folder too.
struct Outcome {
  int status;
  std::string out, err, y;
};

// GoogleTest builds a new fixture object for each test, so no test sees files left by another.
// Within one test the folder is shared by successive runs.
class SpmvFiles : public testing::Test {
 protected:
  // Runs the program on a matrix text and an x text (files m.mtx and x.txt)
  // with the given arguments after the program name.
  Outcome run(const std::string &matrix, const std::string &x,
              const std::string &args = "m.mtx x.txt y.txt") {
    // Both inputs are rewritten on each call, even when args names other files. An existing y.txt
    // is not removed, so a second run in the same test can find the first one's output, or text
    // the test put there on purpose.
    write_file(dir_ / "m.mtx", matrix);
    write_file(dir_ / "x.txt", x);
    // The program runs inside the scratch folder, so args can use bare file names, and the
    // expected messages contain those same bare names.
    const Result r = run_program(dir_.path(), "spmv_files", args);
    return {r.status, r.out, r.err, read_file(dir_ / "y.txt")};
  }

  ScratchDir dir_;
};

TEST_F(SpmvFiles, IdentityGivesXBackAndEchoesTheMatrixOneBased) {
  Outcome r = run(kIdentity, "3 4\n");

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.y, "3.000000\n4.000000\n");
  EXPECT_TRUE(starts_with(r.out,
                          "%%MatrixMarket matrix coordinate real general\n2 2 2\n"
                          "1 1                    1\n2 2                    1\n\nDCOO A:\n"))
      << r.out;
  // The DCOO and CSCA1 listings are only searched for their headings; their contents are not
  // pinned down here. The y text is checked at the very end of the output.
  EXPECT_NE(r.out.find("\n x= \n3.000000\n4.000000\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nCSCA1:\n"), std::string::npos);
  EXPECT_TRUE(ends_with(r.out, "\ny = \n3.000000\n4.000000\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(SpmvFiles, ReadsGzipCompressedMatrixAndVectorFiles) {
  write_file(dir_ / "m.mtx", kIdentity);
  write_file(dir_ / "x.txt", "3 4\n");
  // gzip replaces each plain file by its .gz file, so the run below cannot succeed by reading an
  // uncompressed copy.
  ASSERT_EQ(std::system(("gzip -n '" + (dir_ / "m.mtx").string() + "' '" +
                         (dir_ / "x.txt").string() + "'")
                            .c_str()),
            0);

  const Result r = run_program(dir_.path(), "spmv_files", "m.mtx.gz x.txt.gz y.txt");

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir_ / "y.txt"), "3.000000\n4.000000\n");
}

TEST_F(SpmvFiles, YThatIsALinkOrAPipeIsWrittenThroughNotReplaced) {
  write_file(dir_ / "m.mtx", kIdentity);
  write_file(dir_ / "x.txt", "3 4\n");
  write_file(dir_ / "real_y.txt", "old\n");
  // A relative link target is resolved from the link's own folder, so both links point into the
  // scratch folder. The target of dangling_y does not exist yet, and the program has to create it
  // through the link.
  fs::create_symlink("real_y.txt", dir_ / "link_y");
  fs::create_symlink("new_y.txt", dir_ / "dangling_y");
  // Opening a pipe for writing normally waits for a reader, which is why cat is started in the
  // background first. The program's status is saved in s before wait, and wait lets cat finish
  // got_y before the test reads it.
  ASSERT_EQ(mkfifo((dir_ / "pipe_y").c_str(), 0600), 0);

  const Result linked = run_program(dir_.path(), "spmv_files", "m.mtx x.txt link_y");
  const Result dangling = run_program(dir_.path(), "spmv_files", "m.mtx x.txt dangling_y");
  // The pipe's reader runs beside the program; it gives up after a while if
  // the program never opens the pipe.
  const Result piped = run_in(dir_.path(), "{ timeout 20 cat pipe_y > got_y & } ; '" +
                                               program("spmv_files") +
                                               "' m.mtx x.txt pipe_y; s=$?; wait; exit $s");

  EXPECT_EQ(linked.status, 0) << linked.err;
  // is_symlink looks at the link itself, so it catches a program that renames a finished file over
  // the link. Reading real_y.txt then shows that the data went to the target.
  EXPECT_TRUE(fs::is_symlink(dir_ / "link_y"));
  EXPECT_EQ(read_file(dir_ / "real_y.txt"), "3.000000\n4.000000\n");
  EXPECT_EQ(dangling.status, 0) << dangling.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling_y"));
  EXPECT_EQ(read_file(dir_ / "new_y.txt"), "3.000000\n4.000000\n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(fs::is_fifo(dir_ / "pipe_y"));
  EXPECT_EQ(read_file(dir_ / "got_y"), "3.000000\n4.000000\n");
}

// With 2 rows and 3 columns, swapped dimensions would show. The entries are deliberately out of
// row order: y1 = 1*1 + 2*3 = 7 and y2 = 3*2 = 6.
TEST_F(SpmvFiles, RectangularMatrixTimesVector) {
  // A = | 1  0  2 |     x = (1, 2, 3)     y = (7, 6)
  //     | 0  3  0 |
  Outcome r = run(kBanner + "integer general\n% ints read as reals\n2 3 3\n1 3 2\n2 2 3\n1 1 1\n",
                  "1\n2\n3\n");

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.y, "7.000000\n6.000000\n");
}

// Each off-diagonal entry counts twice, the second time mirrored, and with its sign changed in the
// skew case. The symmetric y1 is 2*1 + 1*2 = 4, where the second term is the mirror of entry (2,
// 1). The skew y1 is -1*2 + 2*3 = 4 and comes from mirrored entries alone.
TEST_F(SpmvFiles, SymmetricAndSkewSymmetricFilesMultiplyByTheWholeMatrix) {
  // Stored lower triangles and the matrices they stand for, times x = (1, 2, 3):
  //   symmetric | 2 1 0 |  y = (4, 7, 13)    skew | 0 -1  2 |  y = (4, 1, -2)
  //             | 1 0 2 |                         | 1  0  0 |
  //             | 0 2 3 |                         |-2  0  0 |
  const struct {
    const char *kind;
    // Starts with the size line, whose last number counts the stored entries only: 4 for the
    // symmetric matrix, though the whole matrix has 5 nonzeros.
    std::string entries;
    std::string y;
  } cases[] = {
      {"symmetric", "3 3 4\n1 1 2\n2 1 1\n3 2 2\n3 3 3\n", "4.000000\n7.000000\n13.000000\n"},
      {"skew-symmetric", "3 3 2\n2 1 1\n3 1 -2\n", "4.000000\n1.000000\n-2.000000\n"},
  };
  for (const auto &c : cases) {
    Outcome r = run(kBanner + "real " + c.kind + "\n" + c.entries, "1 2 3\n");

    EXPECT_EQ(r.status, 0) << c.kind << r.out;
    EXPECT_EQ(r.y, c.y) << c.kind;
    // The echo shows the file as stored.
    EXPECT_TRUE(starts_with(r.out, kBanner + "real " + c.kind + "\n" +
                                       c.entries.substr(0, c.entries.find('\n') + 1)))
        << r.out;
  }
}

// A skew-symmetric matrix equals minus its transpose, so its diagonal must be zero. Entries are
// counted from 1 in file order, which makes "2 2 5" entry 2.
TEST_F(SpmvFiles, ASkewSymmetricFileWithADiagonalEntryIsRefused) {
  Outcome r = run(kBanner + "real skew-symmetric\n2 2 2\n2 1 1\n2 2 5\n", "1 1");

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "m.mtx: Matrix entry 2 lies on the diagonal of a skew-symmetric matrix.\n");
}

// The name becomes part of the test's name, so it must be unique and hold only letters and digits.
// The matrix and x texts always go to m.mtx and x.txt, whatever args says.
struct Refusal {
  const char *name;
  std::string matrix, x, args;
  // The usage text is expected on standard error, and the other refusals on standard output.
  std::string out, err;  // exact texts
};

// GoogleTest finds this overload by argument type and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

// Rows about a missing file or a folder use the valid kIdentity, so that the file name is the only
// fault. In XCannotHoldN, x has three characters, which cannot hold 3000000 numbers. In
// OutsideBeforeUnreadable, entry 1 has row 3 in a 2 x 2 matrix and is reported before the
// unreadable entry 2.
const Refusal kRefusals[] = {
    {"TwoFileNames", kIdentity, "3 4", "m.mtx x.txt", "",
     "Usage: " + program("spmv_files") +
         " [martix-market-filename] [x-vector filename] [y-vector filename]\n"},
    {"MissingMatrixFile", kIdentity, "3 4", "none.mtx x.txt y.txt", "none.mtx: file not found\n",
     ""},
    {"MatrixIsAFolder", kIdentity, "3 4", "sub x.txt y.txt", "sub: is a folder\n", ""},
    {"MissingXFile", kIdentity, "3 4", "m.mtx none.txt y.txt", "none.txt: file not found\n", ""},
    {"YFileCannotBeCreated", kIdentity, "3 4", "m.mtx x.txt no/such/y.txt",
     "no/such/y.txt: cannot write: the folder does not exist\n", ""},
    {"YIsAFolder", kIdentity, "3 4", "m.mtx x.txt sub", "sub: cannot write: is a folder\n", ""},
    {"NoBanner", kBanner + "real\n2 2 0\n", "", "m.mtx x.txt y.txt",
     "m.mtx: Could not process Matrix Market banner.\n", ""},
    {"EmptyMatrixFile", "", "", "m.mtx x.txt y.txt",
     "m.mtx: Could not process Matrix Market banner.\n", ""},
    {"ComplexMatrix", kBanner + "complex general\n1 1 1\n1 1 1 0\n", "1", "m.mtx x.txt y.txt",
     "m.mtx: Sorry, this application does not support Market Market type: "
     "[matrix coordinate complex general]\n",
     ""},
    // Read as coordinates, a 3 x 3 array was a 2 x 2 matrix of one entry.
    {"ArrayFile", "%%MatrixMarket matrix array real general\n3 3\n1\n2\n3\n4\n5\n6\n7\n8\n9\n",
     "1 1 1", "m.mtx x.txt y.txt", "m.mtx: a dense array file; a coordinate matrix is needed\n",
     ""},
    {"PatternMatrix", kBanner + "pattern general\n2 2 2\n1 1\n2 2\n", "1 1", "m.mtx x.txt y.txt",
     "m.mtx: a pattern matrix holds no values; a real matrix is needed\n", ""},
    {"HermitianMatrix", kBanner + "integer hermitian\n2 2 1\n1 1 1\n", "1 1", "m.mtx x.txt y.txt",
     "m.mtx: hermitian matrices are not supported\n", ""},
    {"NoSizeLine", kBanner + "real general\n% nothing else\n", "1", "m.mtx x.txt y.txt",
     "m.mtx: the size line cannot be read\n", ""},
    {"NegativeSize", kBanner + "real general\n2 -2 1\n1 1 1\n", "1", "m.mtx x.txt y.txt",
     "m.mtx: Matrix size cannot be used.\n", ""},
    {"EntryOutsideMatrix", kBanner + "real general\n2 2 2\n1 1 1\n3 1 1\n", "1 1",
     "m.mtx x.txt y.txt", "m.mtx: Matrix entry 2 lies outside the matrix.\n", ""},
    {"ZeroIndex", kBanner + "real general\n2 2 1\n0 1 1\n", "1 1", "m.mtx x.txt y.txt",
     "m.mtx: Matrix entry 1 lies outside the matrix.\n", ""},
    {"UnreadableEntry", kBanner + "real general\n2 2 2\n1 1 1\n2 2\n", "1 1", "m.mtx x.txt y.txt",
     "m.mtx: Matrix entry 2 cannot be read.\n", ""},
    // Narrowed to int, 4294967298 would read as 2 and 4294967297 as 1.
    {"SizeBeyondInt", kBanner + "real general\n2 4294967298 1\n1 1 1\n", "1 1",
     "m.mtx x.txt y.txt", "m.mtx: the size line holds a number beyond the range of int.\n", ""},
    // Refused before memory is asked for x.
    {"XCannotHoldN", kBanner + "real general\n2 3000000 1\n1 1 1\n", "1 1", "m.mtx x.txt y.txt",
     "x.txt: the file is too small for the 3000000 numbers of x\n", ""},
    {"IndexBeyondInt", kBanner + "real general\n2 2 2\n1 1 1\n4294967297 1 1\n", "1 1",
     "m.mtx x.txt y.txt", "m.mtx: Matrix entry 2 holds an index beyond the range of int.\n", ""},
    // Its mirror (1, 3) would lie outside the 3 x 2 matrix.
    {"SymmetricNotSquare", kBanner + "real symmetric\n3 2 1\n3 1 1\n", "1 1",
     "m.mtx x.txt y.txt",
     "m.mtx: Matrix must be square: its file stores one triangle of a symmetric matrix.\n", ""},
    // The first fault in the file is named, whatever its kind.
    {"OutsideBeforeUnreadable", kBanner + "real general\n2 2 3\n3 1 1\n1 x\n", "1 1",
     "m.mtx x.txt y.txt", "m.mtx: Matrix entry 1 lies outside the matrix.\n", ""},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time beside the one from SpmvFiles.
class SpmvFilesRefusal : public SpmvFiles, public testing::WithParamInterface<Refusal> {};

TEST_P(SpmvFilesRefusal, EndsWithStatusOneAndItsMessage) {
  const Refusal &c = GetParam();
  // Two rows name this folder as the matrix or as y. It is made for every row so that the file
  // count below is the same for all.
  fs::create_directory(dir_ / "sub");

  Outcome r = run(c.matrix, c.x, c.args);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.y, "");
  // The three are m.mtx, x.txt and sub; run_in has already deleted its own capture files. The
  // count therefore also proves that no empty y.txt was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3)
      << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Inputs, SpmvFilesRefusal, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SpmvFiles, ShortOrDamagedXFilesStopBeforeComputing) {
  // The matrix has three columns, so x needs three numbers, although only the second is ever
  // multiplied.
  const std::string matrix = kBanner + "real general\n1 3 1\n1 2 5\n";

  Outcome r = run(matrix, "1.5 2.5\n");
  EXPECT_EQ(r.status, 1);
  // The numbers read before the fault are echoed, and the message ends the output, so no y listing
  // follows. Eight characters could hold three numbers, so this x is not refused as too small.
  EXPECT_TRUE(ends_with(r.out,
                        "\n x= \n1.500000\n2.500000\nx.txt: The x file holds fewer than 3 numbers.\n"))
      << r.out;
  EXPECT_EQ(r.y, "");

  r = run(matrix, "1.5 two 3\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "\n x= \n1.500000\nx.txt: number 2 cannot be read\n")) << r.out;
}

TEST_F(SpmvFiles, ARefusedRunLeavesTheYFileAsItWas) {
  // The matrix file named as y too: it used to be emptied before its banner
  // was refused.
  const std::string array = "%%MatrixMarket matrix array real general\n1 1\n5\n";
  write_file(dir_ / "victim.mtx", array);
  write_file(dir_ / "y.txt", "kept\n");

  // run() still writes m.mtx, but args uses victim.mtx as both input and output.
  Outcome r = run(kIdentity, "1", "victim.mtx x.txt victim.mtx");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir_ / "victim.mtx"), array);

  r = run(kIdentity, "1", "m.mtx x.txt y.txt");  // x too short
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.y, "kept\n");
}

TEST_F(SpmvFiles, AYFileOnAFullDiskIsRefusedAndLeftAsItWas) {
  write_file(dir_ / "m.mtx", kIdentity);
  write_file(dir_ / "x.txt", "3 4\n");
  // The mount point must exist before the setup commands mount the tmpfs on it.
  fs::create_directory(dir_ / "disk");

  // A tmpfs of one page holding a one-page file: the new y cannot be added.
  const std::optional<Result> r = run_with_mounts(
      dir_.path(),
      "mount -t tmpfs -o size=4k tmpfs disk && head -c 4096 /dev/zero | tr '\\\\0' y > disk/y",
      "'" + program("spmv_files") + "' m.mtx x.txt disk/y",
      "wc -c < disk/y > size; ls -a disk | wc -l > entries");

  if (!r) GTEST_SKIP() << kNoMounts;
  EXPECT_EQ(r->status, 1);
  EXPECT_TRUE(ends_with(r->out, "disk/y: cannot write: No space left on device\n")) << r->out;
  // Both counts were written outside the tmpfs, because it disappears together with the mount
  // namespace. A size of 4096 shows that the old y was not cut short.
  EXPECT_EQ(read_file(dir_ / "size"), "4096\n");
  EXPECT_EQ(read_file(dir_ / "entries"), "3\n");  // ., .. and y
}

// A real matrix times a vector of ones: each y value against the sum of its
// row's values, added column by column in file order as the product adds
// them; a symmetric file stands for the whole matrix.
TEST_F(SpmvFiles, RealMatrixRowSums) {
  for (const char *name : {"pores_1.mtx", "494_bus.mtx"}) {
    const std::string path = std::string(SK_MATRIX_DIR) + "/" + name;
    int M, N, nz, *I, *J;
    double *val;
    MM_typecode code;
    // A skip leaves the whole test, so if the first matrix is missing the second is not tried
    // either.
    if (mm_read_mtx_crd(path.c_str(), &M, &N, &nz, &I, &J, &val, code) != 0)
      GTEST_SKIP() << "no " << path;
    std::vector<double> y(M, 0.0);
    // Floating-point sums depend on the order of addition, and the result is compared as text, so
    // the order matters. A stored entry (3, 1) adds to row 3 in column 1, and its mirror adds to
    // row 1 in column 3. Diagonal entries have no mirror and count once.
    for (int col = 1; col <= N; ++col) {
      for (int k = 0; k < nz; ++k)
        if (J[k] == col) y[I[k] - 1] += val[k] * 1.0;
      // Mirrored entries come after the stored ones.
      for (int k = 0; k < nz; ++k)
        if (code[3] == 'S' && I[k] == col && I[k] != J[k]) y[J[k] - 1] += val[k] * 1.0;
    }
    std::string expected;
    char line[64];
    for (double v : y) {
      // The same six-decimal form as the y file, so the two texts can be compared directly.
      std::snprintf(line, sizeof line, "%f\n", v);
      expected += line;
    }
    // mmio allocates these arrays with malloc, so they are released with free.
    std::free(I);
    std::free(J);
    std::free(val);
    // x needs one number per column, hence N and not M.
    std::string ones;
    for (int i = 0; i < N; ++i) ones += "1\n";

    Outcome r = run(read_file(path), ones);

    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.y, expected) << name;
  }
}

TEST_F(SpmvFiles, TheSymmetric494BusFileGivesTheFullProduct) {
  const std::string path = std::string(SK_MATRIX_DIR) + "/494_bus.mtx";
  if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
  std::string ones;
  // 494 is the order of this matrix, so x gets one number per column.
  for (int i = 0; i < 494; ++i) ones += "1\n";

  Outcome r = run(read_file(path), ones);

  // Its stored triangle alone gives 2220.874000.
  EXPECT_EQ(r.y.substr(0, r.y.find('\n')), "2198.665256");
}

}  // namespace
