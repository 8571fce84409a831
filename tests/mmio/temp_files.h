// Small files in a private temporary folder, removed with the fixture.
#ifndef TESTS_MMIO_TEMP_FILES_H
#define TESTS_MMIO_TEMP_FILES_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mmio_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Writes text to a new file in the folder and returns its path.
  std::string file(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The same text as an open stream positioned at its start.
  FILE *stream(const std::string &text) {
    FILE *f = std::fopen(file("stream" + std::to_string(next_++), text).c_str(), "r");
    EXPECT_NE(f, nullptr);
    return f;
  }

  static std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // What is left of a stream, read to its end.
  static std::string rest(FILE *f) {
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
  }

  std::string dir_;
  int next_ = 0;
};

#endif
