/*
 * The data sets of the check programs: folders and file names, relative to
 * the folder a program runs in. make-check-data writes them, the programs
 * read and write them, the tests look at them; all take the names from here.
 */
#ifndef PROGRAMS_CHECK_DATA_LAYOUT_H
#define PROGRAMS_CHECK_DATA_LAYOUT_H

#include <string>

namespace check_data {

// One folder per kind of triangle. The unit-diagonal sets hold a second
// matrix, the triangle with its unit diagonal written out, to multiply with.
struct TriangleSet {
  const char *dir;            // with its trailing '/'
  const char *matrix;         // the triangle to solve with
  const char *second_matrix;  // null where the program multiplies with the matrix
};

inline constexpr TriangleSet kUnitUpper = {"UU_Data/", "out.mtx", "out1.mtx"};
inline constexpr TriangleSet kUnitLower = {"LU_Data/", "pores_1_LU.mtx", "pores_1_LU1.mtx"};
inline constexpr TriangleSet kLower = {"LD_Data/", "pores_1_LD.mtx", nullptr};
inline constexpr TriangleSet kUpper = {"UD_Data/", "pores_1_UD.mtx", nullptr};
inline constexpr const TriangleSet *kTriangleSets[] = {&kUnitUpper, &kUnitLower, &kLower,
                                                        &kUpper};

// Dense array files in every triangle folder: N x N right-hand sides (in the
// lower and upper folders one block for each case that reads one), their
// row-major listing, and the 2N x 2N blocks with their row-major listing.
inline constexpr const char kRhs[] = "B30random";
inline constexpr const char kRhsRowMajor[] = "B30rowmaj";
inline constexpr const char kLarge[] = "BB60random";
inline constexpr const char kLargeRowMajor[] = "BB60rowmaj";
inline constexpr int kRhsBlocksPerStream = 4;

// The solution of case c of a block program: outB<c>.
inline std::string solution(int c) { return "outB" + std::to_string(c); }

// The one-vector solve: its folder, the lower triangle, a vector file that
// must exist, and the solution it writes.
inline constexpr const char kVectorDir[] = "Data/";
inline constexpr const char kVectorMatrix[] = "pores_1.mtx";
inline constexpr const char kVectorFile[] = "X30random";
inline constexpr const char kVectorSolution[] = "outX0";

}  // namespace check_data

#endif
