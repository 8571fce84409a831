#include "program_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <mmio/mmio.h>

namespace {

FILE *refusal_stream = nullptr;  // null: standard output
const char *refusal_prefix = "";

void remove_pending();

// Temporary files not yet committed, removed at exit. Never destroyed, so
// that the exit handler can still read it whatever the order of teardown.
std::vector<std::string> &pending() {
  static std::vector<std::string> *names = [] {
    std::atexit(remove_pending);
    return new std::vector<std::string>;
  }();
  return *names;
}

void remove_pending() {
  for (const std::string &name : pending()) std::remove(name.c_str());
}

void forget(const std::string &name) {
  std::vector<std::string> &names = pending();
  for (auto it = names.begin(); it != names.end(); ++it)
    if (*it == name) {
      names.erase(it);
      return;
    }
}

}  // namespace

void set_refusal_stream(FILE *stream, const char *prefix) {
  refusal_stream = stream;
  refusal_prefix = prefix;
}

// The program ends at once: what it allocated is left to the system (a leak
// checker run at exit would report every block whose last pointer was
// already dead), after the streams are flushed and the temporary files
// removed.
void refuse(const std::string &file, const std::string &cause) {
  FILE *out = refusal_stream ? refusal_stream : stdout;
  std::fprintf(out, "%s%s: %s\n", refusal_prefix, file.c_str(), cause.c_str());
  end_program(1);
}

void end_program(int status) {
  std::fflush(nullptr);
  remove_pending();
  _exit(status);
}

std::string cause_of(int error) {
  if (error == ENOENT) return "file not found";
  if (error == EISDIR) return "is a folder";
  return std::strerror(error);
}

FILE *checked_input(FILE *f, const std::string &path) {
  if (f == nullptr) refuse(path, cause_of(errno));
  struct stat info;
  if (fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode)) refuse(path, "is a folder");
  return f;
}

FILE *open_input(const std::string &path) {
  return checked_input(mm_fopen_read(path.c_str()), path);
}

void close_input(FILE *f, const std::string &path) {
  if (f == stdin) return;
  char buf[4096];
  errno = 0;
  while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
  }
  if (std::ferror(f)) refuse(path, "read error after the data used: " + cause_of(errno ? errno : EIO));
  std::fclose(f);
}

namespace {

// The most characters of text the file at path can give, or a negative
// number where that is not bounded.
double text_capacity(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  unsigned char magic[2] = {0, 0};
  double capacity = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    capacity = static_cast<double>(info.st_size);
    if (pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1f && magic[1] == 0x8b) capacity *= 1032;
  }
  close(fd);
  return capacity;
}

}  // namespace

void require_room(const std::string &path, double count, int chars, const std::string &what) {
  if (count < 1 << 20) return;
  const double capacity = text_capacity(path);
  if (capacity >= 0 && count * chars - 1 > capacity)
    refuse(path, "the file is too small for " + what);
}

namespace {

std::string write_cause(int error) {
  if (error == ENOENT) return "cannot write: the folder does not exist";
  return "cannot write: " + (error ? cause_of(error) : std::string("write failed"));
}

}  // namespace

OutputFile::OutputFile(std::string target)
    : target_(std::move(target)), file_(mm_open_output(target_.c_str())) {
  if (file_ == nullptr) refuse(target_, write_cause(mm_last_error()->sys_errno));
  temporary_ = mm_output_temporary(file_);
  if (!temporary_.empty()) pending().push_back(temporary_);
}

OutputFile::~OutputFile() {
  mm_discard_output(file_);
  if (!temporary_.empty()) forget(temporary_);
}

FILE *OutputFile::stream() const { return mm_output_stream(file_); }

void OutputFile::commit() {
  mm_output *file = file_;
  file_ = nullptr;
  const bool done = mm_commit_output(file) == 0;
  if (!temporary_.empty()) forget(temporary_);
  temporary_.clear();
  if (!done) refuse(target_, write_cause(mm_last_error()->sys_errno));
}
