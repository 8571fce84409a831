// The block-solve checks on data made from each real matrix of the shared
// folder (skipped when the folder is absent).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using namespace checks_test;

// Files make-check-data must refuse, and the reason it gives. olm500's lower
// triangle is so ill-conditioned that substitution loses every digit, so no
// solve check on it could print a small distance.
const std::map<std::string, std::string> kRefused = {
    {"GD98_a.mtx", "pattern matrix"},
    {"Ragusa16.mtx", "integer matrix"},
    {"young1c.mtx", "complex matrix"},
    {"olm500.mtx", "lower triangle is too ill-conditioned"}};

// Above this order the data directories grow past a gigabyte of text, which
// is more than a unit test should write.
constexpr int kLargestOrder = 500;

std::vector<std::string> matrix_files() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(SK_MATRIX_DIR, error))
    if (entry.path().extension() == ".mtx") names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int order_of(const fs::path &file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line) && !line.empty() && line[0] == '%') {
  }
  int n = 0;
  std::istringstream(line) >> n;
  return n;
}

class RealMatrix : public testing::TestWithParam<std::string> {};

TEST_P(RealMatrix, IsRefusedWithItsReasonOrSolvedToRoundingLevel) {
  const fs::path file = fs::path(SK_MATRIX_DIR) / GetParam();
  const auto refused = kRefused.find(GetParam());
  if (refused == kRefused.end() && order_of(file) > kLargestOrder)
    GTEST_SKIP() << GetParam() << " is larger than " << kLargestOrder;
  ScratchDir scratch;
  const fs::path work = scratch / "work";

  const Result made = make_check_data(work, "--from '" + file.string() + "'");

  if (refused != kRefused.end()) {
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find(refused->second), std::string::npos) << made.err;
    return;
  }
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char *name : {"check_trsm_uu", "check_trsm_lu", "check_trsm_ld", "check_trsm_ud"}) {
    const Result r = run_program(work, name);
    EXPECT_EQ(r.status, 0) << name;
    const std::vector<Norm> found = norms(r.out);
    EXPECT_EQ(found.size(), 6u) << name;
    for (const Norm &n : found) EXPECT_LT(n.value, 1e-10) << name << " case " << n.label;
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealMatrix);
INSTANTIATE_TEST_SUITE_P(Shared, RealMatrix, testing::ValuesIn(matrix_files()),
                         [](const auto &info) {
                           std::string name = fs::path(info.param).stem();
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
