// Runs the installed-style optdemo binary and checks the shape of its output.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Output {
  std::vector<std::string> lines;
  int status;
};

Output runDemo(const std::string& input) {
  const std::string command = input + " \"" OPTDEMO_PATH "\"";
  Output out{{}, -1};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      out.lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) out.lines.push_back(line);
  out.status = pclose(pipe);
  return out;
}

TEST(Optdemo, PrintsSixResultPairsAndEndsOnAnyInput) {
  // Empty input, a closed standard input and one typed character all end the
  // final wait.
  for (const char* input : {"</dev/null", "exec 0<&-;", "printf 'x\\n' |"}) {
    const Output out = runDemo(input);

    ASSERT_EQ(out.status, 0) << input;
    ASSERT_EQ(out.lines.size(), 18u) << input;
    const char* labels[] = {"DFP:   ", "BFGS:  ", "FR:    ", "FR:    ", "PR:    ", "PR:    "};
    const std::regex first(
        R"(^(DFP|BFGS|FR|PR): +x1 = (\S+)   x2 = (\S+)   F = (\S+)$)");
    const std::regex second(R"(^     cnls = \d+   cnf = \d+   cng = \d+   optimality = (\d+)$)");
    for (int run = 0; run < 6; ++run) {
      const std::string& values = out.lines[3 * run];
      std::smatch m;
      ASSERT_TRUE(std::regex_match(values, m, first)) << values;
      EXPECT_EQ(values.rfind(labels[run], 0), 0u) << values;
      const double f = std::stod(m[4]);
      EXPECT_GE(f, 0.0) << values;
      EXPECT_LT(f, 1e-4) << values;  // every run ends near the minimum 0
      std::smatch counts;
      ASSERT_TRUE(std::regex_match(out.lines[3 * run + 1], counts, second))
          << out.lines[3 * run + 1];
      EXPECT_LE(std::stoi(counts[1]), 2);
      EXPECT_EQ(out.lines[3 * run + 2], "");
    }
  }
}

}  // namespace
