#include "replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace mmio_detail {

namespace {

// The names of the extended attributes of path (or, when path is null, of
// fd); none where the file system keeps none. False when they cannot be
// listed.
bool attribute_names(const char *path, int fd, std::vector<std::string> *names) {
  names->clear();
  std::vector<char> list;
  for (;;) {
    ssize_t size = path ? listxattr(path, nullptr, 0) : flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    list.resize(static_cast<size_t>(size));
    size = path ? listxattr(path, list.data(), list.size())
                : flistxattr(fd, list.data(), list.size());
    if (size >= 0) {
      list.resize(static_cast<size_t>(size));
      break;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
  }
  for (size_t at = 0; at < list.size(); at += names->back().size() + 1)
    names->emplace_back(list.data() + at);
  return true;
}

// Gives the new file fd what the file at path has besides its bytes: its
// owner and group, its extended attributes (a POSIX ACL among them, as
// system.posix_acl_access) and its permission bits, and takes from it the
// attributes the old file lacks (an ACL inherited from the folder). False,
// with errno set, where any of that cannot be done (a group we may not give
// a file, an attribute we may not set).
bool copy_metadata(const std::string &path, const struct stat &info, int fd) {
  if (fchown(fd, info.st_uid, info.st_gid) != 0) return false;
  std::vector<std::string> old_names, new_names;
  if (!attribute_names(path.c_str(), -1, &old_names) || !attribute_names(nullptr, fd, &new_names))
    return false;
  for (const std::string &name : new_names)
    if (std::find(old_names.begin(), old_names.end(), name) == old_names.end() &&
        fremovexattr(fd, name.c_str()) != 0)
      return false;
  std::vector<char> value;
  for (const std::string &name : old_names) {
    ssize_t size;
    while ((size = getxattr(path.c_str(), name.c_str(), nullptr, 0)) >= 0) {
      value.resize(static_cast<size_t>(size));
      size = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
      if (size >= 0 || errno != ERANGE) break;
    }
    if (size < 0 || fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0)
      return false;
  }
  // After the ACL: the group bits of a file with one are its mask.
  return fchmod(fd, info.st_mode & 07777) == 0;
}

}  // namespace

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
  const std::string folder = destination_.substr(0, base);
  const std::string name = destination_.substr(base);
  // The new file's name fits the folder whenever the old one does: the
  // target's name is cut short where the whole would be too long.
  const long name_max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const size_t limit = name_max > 0 ? static_cast<size_t>(name_max) : NAME_MAX;
  // 0666 less the umask, as fopen creates a file; an old file's own bits. A
  // name taken already (left by a killed program that had the same process
  // number, as programs started alike in containers have) is passed over.
  int fd;
  do {
    const std::string suffix =
        "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
    const size_t room = limit > suffix.size() + 1 ? limit - suffix.size() - 1 : 0;
    temporary_ = folder + "." + name.substr(0, room) + suffix;
    fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EEXIST);
  if (fd < 0 && errno == EACCES && exists) {
    // A folder that takes no new file, holding a file that may be written.
    temporary_.clear();
    write_in_place(target);
    return;
  }
  if (fd >= 0 && exists && !copy_metadata(destination_, info, fd)) {
    // The new file would be more open, or owned otherwise, than the old.
    close(fd);
    std::remove(temporary_.c_str());
    temporary_.clear();
    destination_.clear();
    write_in_place(target);
    return;
  }
  if (fd >= 0) stream_ = fdopen(fd, "w");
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
