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

namespace {

std::string write_cause(int error) {
  if (error == ENOENT) return "cannot write: the folder does not exist";
  return "cannot write: " + (error ? cause_of(error) : std::string("write failed"));
}

}  // namespace

OutputFile::OutputFile(std::string target) : target_(std::move(target)), stream_(nullptr) {
  static int counter = 0;
  // Found now rather than when the finished file cannot take its place.
  struct stat info;
  const bool exists = stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) refuse(target_, write_cause(EISDIR));
  // The file a symbolic link names is replaced, not the link; a link to
  // nothing yet, like a device or a pipe, is written in place.
  destination_ = target_;
  char *resolved = nullptr;
  struct stat link;
  const bool is_link = lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (is_link && exists) resolved = realpath(target_.c_str(), nullptr);
  if ((exists && !S_ISREG(info.st_mode)) || (is_link && resolved == nullptr)) {
    stream_ = std::fopen(target_.c_str(), "w");
    if (stream_ == nullptr) refuse(target_, write_cause(errno));
    return;
  }
  if (resolved != nullptr) {
    destination_ = resolved;
    std::free(resolved);
  }
  const size_t slash = destination_.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "" : destination_.substr(0, slash + 1);
  const std::string base =
      slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
  temporary_ = folder + "." + base + "." + std::to_string(getpid()) + "." +
               std::to_string(counter++) + ".tmp";
  // 0666 less the umask: the permissions a plain fopen would give.
  const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) refuse(target_, write_cause(errno));
  pending().push_back(temporary_);
  stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) refuse(target_, write_cause(errno));
}

OutputFile::~OutputFile() {
  if (stream_ == nullptr) return;
  std::fclose(stream_);
  if (temporary_.empty()) return;
  std::remove(temporary_.c_str());
  forget(temporary_);
}

void OutputFile::commit() {
  FILE *f = stream_;
  stream_ = nullptr;
  errno = 0;
  const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
  int error = errno;
  bool done = std::fclose(f) == 0 && flushed;
  if (error == 0) error = errno;
  if (temporary_.empty()) {
    if (!done) refuse(target_, write_cause(error));
    return;
  }
  if (done && std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    std::remove(temporary_.c_str());
    forget(temporary_);
    refuse(target_, write_cause(error));
  }
  forget(temporary_);
}
