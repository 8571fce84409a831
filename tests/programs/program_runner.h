// Running the check programs in scratch folders, and reading what they write.
#ifndef TESTS_PROGRAMS_PROGRAM_RUNNER_H
#define TESTS_PROGRAMS_PROGRAM_RUNNER_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace checks_test {

namespace fs = std::filesystem;

// A folder under the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device device;
    path_ = fs::temp_directory_path() /
            ("checks-test-" + std::to_string(device()) + std::to_string(device()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct Result {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

#ifdef CHECKS_BIN_DIR
inline std::string program(const std::string &name) {
  return std::string(CHECKS_BIN_DIR) + "/" + name;
}

// Runs `command` (a program path and its arguments, already quoted) in cwd,
// its standard output going to stdout_path when one is given.
inline Result run_in(const fs::path &cwd, const std::string &command,
                     const std::string &stdout_path = "") {
  const fs::path out = cwd / ".stdout";
  const fs::path err = cwd / ".stderr";
  const std::string to = stdout_path.empty() ? out.string() : stdout_path;
  const std::string line = "cd '" + cwd.string() + "' && " + command + " >'" + to +
                           "' 2>'" + err.string() + "'";
  const int raw = std::system(line.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Runs `command` in cwd inside a private mount namespace: first the shell
// commands `setup` (mount a small tmpfs, a read-only bind mount, fill it),
// then the command, then `after` (copy out what the test looks at), so that
// nothing stays mounted after the run. The status is the command's. Nothing
// (no result) when the machine cannot provide it: not root, no unshare, or
// the mounts refused.
inline std::optional<Result> run_with_mounts(const fs::path &cwd, const std::string &setup,
                                             const std::string &command,
                                             const std::string &after = "") {
  const fs::path script = cwd.parent_path() / (cwd.filename().string() + ".mounts.sh");
  write_file(script, "cd '" + cwd.string() + "' || exit 97\n" + setup + " || exit 97\n" +
                         command + "\nstatus=$?\n" + after + "\nexit $status\n");
  Result r = run_in(cwd, "unshare -m sh '" + script.string() + "'");
  fs::remove(script);
  if (r.status == 97 || (r.status != 0 && r.err.find("unshare") != std::string::npos))
    return std::nullopt;
  return r;
}

// The reason to give when run_with_mounts cannot run.
inline const char *kNoMounts =
    "this machine cannot mount a tmpfs in a private mount namespace (needs root and unshare)";

inline Result run_program(const fs::path &cwd, const std::string &name,
                          const std::string &args = "") {
  return run_in(cwd, "'" + program(name) + "' " + args);
}

inline Result make_check_data(const fs::path &dir, const std::string &args = "") {
  return run_in(dir.parent_path(), "'" + program("make-check-data") + "' '" +
                                       dir.string() + "' " + args);
}

#endif  // CHECKS_BIN_DIR

// The values of the "Norm (C - Bk):" lines, in order, with their k.
struct Norm {
  int label;
  double value;
};
inline std::vector<Norm> norms(const std::string &out) {
  std::vector<Norm> found;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int label = 0;
    double value = 0.0;
    if (std::sscanf(line.c_str(), "Norm (C - B%d): %lg", &label, &value) == 2)
      found.push_back({label, value});
  }
  return found;
}

// A dense array file: its header and its values in file order.
struct DenseFile {
  int rows = 0;
  int cols = 0;
  std::vector<double> values;
  std::vector<std::string> lines;  // the lines after the header
};
inline DenseFile read_dense(const fs::path &path) {
  DenseFile d;
  std::istringstream in(read_file(path));
  std::string line;
  std::getline(in, line);
  std::sscanf(line.c_str(), "%d %d", &d.rows, &d.cols);
  while (std::getline(in, line)) {
    d.lines.push_back(line);
    std::istringstream numbers(line);
    double v;
    while (numbers >> v) d.values.push_back(v);
  }
  return d;
}

// A square coordinate matrix file read as a dense column-major array, by the
// test's own plain parser (comment lines skipped, entries summed).
struct DenseMatrix {
  int n = 0;
  std::vector<double> a;  // a[i + j*n]
  double operator()(int i, int j) const { return a[i + static_cast<size_t>(j) * n]; }
};
inline DenseMatrix read_matrix(const fs::path &path) {
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line) && !line.empty() && line[0] == '%') {
  }
  DenseMatrix m;
  int cols = 0;
  int nz = 0;
  std::istringstream(line) >> m.n >> cols >> nz;
  m.a.assign(static_cast<size_t>(m.n) * m.n, 0.0);
  for (int k = 0; k < nz; ++k) {
    int i = 0;
    int j = 0;
    double v = 0.0;
    in >> i >> j >> v;
    m.a[(i - 1) + static_cast<size_t>(j - 1) * m.n] += v;
  }
  return m;
}

// The entries of a coordinate file in file order (1-based).
struct FileEntry {
  int row;
  int col;
  double value;
};
inline std::vector<FileEntry> read_entries(const fs::path &path) {
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line) && !line.empty() && line[0] == '%') {
  }
  int n = 0;
  int cols = 0;
  int nz = 0;
  std::istringstream(line) >> n >> cols >> nz;
  std::vector<FileEntry> entries(nz);
  for (FileEntry &e : entries) in >> e.row >> e.col >> e.value;
  return entries;
}

// Solves op(T) x = b for a dense triangular T by plain substitution;
// unit_diagonal takes the diagonal as 1 whatever T holds there.
inline std::vector<double> substitute(const DenseMatrix &t, bool lower,
                                      bool unit_diagonal, bool transposed,
                                      std::vector<double> b) {
  const int n = t.n;
  auto op = [&](int i, int j) { return transposed ? t(j, i) : t(i, j); };
  const bool forward = lower != transposed;
  for (int s = 0; s < n; ++s) {
    const int i = forward ? s : n - 1 - s;
    double z = b[i];
    for (int j = 0; j < n; ++j)
      if (j != i && (forward ? j < i : j > i)) z -= op(i, j) * b[j];
    b[i] = unit_diagonal ? z : z / op(i, i);
  }
  return b;
}

}  // namespace checks_test

#endif
