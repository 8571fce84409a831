// Runs the installed-style optdemo binary and checks the shape of its output.
#include <cstdio>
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
    for (int run = 0; run < 6; ++run) {
      // "<label>x1 = X   x2 = Y   F = Z": read back the three numbers, then
      // the line must be exactly what they rebuild.
      const std::string& values = out.lines[3 * run];
      char x1[64] = "", x2[64] = "", f_text[64] = "";
      ASSERT_EQ(values.rfind(labels[run], 0), 0u) << values;
      ASSERT_EQ(std::sscanf(values.c_str() + 7, "x1 = %63s x2 = %63s F = %63s", x1, x2, f_text), 3)
          << values;
      EXPECT_EQ(values, std::string(labels[run]) + "x1 = " + x1 + "   x2 = " + x2 + "   F = " + f_text);
      const double f = std::stod(f_text);
      EXPECT_GE(f, 0.0) << values;
      EXPECT_LT(f, 1e-4) << values;  // every run ends near the minimum 0
      // "     cnls = A   cnf = B   cng = C   optimality = D", likewise.
      const std::string& counts = out.lines[3 * run + 1];
      int cnls = -1, cnf = -1, cng = -1, optimality = -1;
      ASSERT_EQ(std::sscanf(counts.c_str(), " cnls = %d cnf = %d cng = %d optimality = %d", &cnls,
                            &cnf, &cng, &optimality),
                4)
          << counts;
      char rebuilt[160];
      std::snprintf(rebuilt, sizeof rebuilt, "     cnls = %d   cnf = %d   cng = %d   optimality = %d",
                    cnls, cnf, cng, optimality);
      EXPECT_EQ(counts, rebuilt);
      EXPECT_LE(optimality, 2);
      EXPECT_EQ(out.lines[3 * run + 2], "");
    }
  }
}

}  // namespace
