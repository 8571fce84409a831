#include "replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace mmio_detail {

ReplacingFile::ReplacingFile(const char *target) {
  static std::atomic<unsigned> counter{0};
  struct stat info;
  const bool exists = stat(target, &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error_ = EISDIR;
    return;
  }
  // Refused where fopen would refuse: the new file could be made in the
  // folder even when the old one may not be written.
  if (exists && faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
    error_ = errno;
    return;
  }
  struct stat link;
  const bool is_link = lstat(target, &link) == 0 && S_ISLNK(link.st_mode);
  char *resolved = is_link && exists ? realpath(target, nullptr) : nullptr;
  if ((is_link && resolved == nullptr) ||
      (exists && (!S_ISREG(info.st_mode) || info.st_nlink > 1 || info.st_uid != geteuid()))) {
    std::free(resolved);
    write_in_place(target);
    return;
  }
  destination_ = resolved != nullptr ? resolved : target;
  std::free(resolved);
  const size_t slash = destination_.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const std::string prefix = destination_.substr(0, base) + "." + destination_.substr(base) +
                             "." + std::to_string(getpid()) + ".";
  // 0666 less the umask, as fopen creates a file; an old file's own bits. A
  // name taken already (left by a killed program that had the same process
  // number, as programs started alike in containers have) is passed over.
  int fd;
  do {
    temporary_ = prefix + std::to_string(counter++) + ".tmp";
    fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0 && errno == EACCES && exists) {
    // A folder that takes no new file, holding a file that may be written.
    temporary_.clear();
    write_in_place(target);
    return;
  }
  if (fd >= 0 && (!exists || fchmod(fd, info.st_mode & 07777) == 0))
    stream_ = fdopen(fd, "w");
  if (stream_ == nullptr) {
    error_ = errno;
    if (fd >= 0) {
      close(fd);
      std::remove(temporary_.c_str());
    }
    temporary_.clear();
  }
}

void ReplacingFile::write_in_place(const char *target) {
  stream_ = std::fopen(target, "w");
  if (stream_ == nullptr) error_ = errno;
}

ReplacingFile::~ReplacingFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool ReplacingFile::commit() {
  FILE *f = stream_;
  stream_ = nullptr;
  if (f == nullptr) return false;
  errno = 0;
  const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
  int error = errno;
  bool done = std::fclose(f) == 0 && flushed;
  if (error == 0) error = errno;
  if (done && !temporary_.empty() && std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    done = false;
    error = errno;
  }
  if (!done) {
    error_ = error;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
  }
  temporary_.clear();
  return done;
}

}  // namespace mmio_detail
