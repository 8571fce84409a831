// Writing a named file so that it is replaced whole or not at all.
#ifndef MMIO_REPLACE_H
#define MMIO_REPLACE_H

#include <cstdio>
#include <string>

namespace mmio_detail {

// A stream whose bytes take the place of a named file only when commit()
// succeeds: they go to a new file beside it (".<name>.<pid>.<n>.tmp", the
// name cut short where that would pass the folder's longest name) that
// commit() renames onto it, so a failed write (a full disk, a file size
// limit), a failed close, or a program that ends first leaves the old file
// as it was. The new file has the old one's owner, group, extended
// attributes (its POSIX ACL among them) and permission bits, and no
// attribute the old one lacks (such as an ACL inherited from the folder).
//
// The named file is written in place instead (truncated, as fopen "w" does)
// where replacing it would change more than its bytes: a file that is not a
// regular file (a device such as /dev/null, a pipe), a file with further
// hard links (they would keep the old bytes), a file of another owner (the
// new file would be ours), a file whose group or extended attributes the
// new file cannot be given (a group we are not in, an attribute we may not
// set), and a file in a folder that takes no new file. A symbolic link has
// the file it names replaced (the link stays); a link to nothing yet is
// written through.
class ReplacingFile {
 public:
  // On failure stream() is null and error() holds the cause (errno; EISDIR
  // for a folder).
  explicit ReplacingFile(const char *target);
  // Without a successful commit(): closes the stream and removes the new
  // file; the named file is untouched unless it is written in place.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile &operator=(const ReplacingFile &) = delete;

  FILE *stream() const { return stream_; }
  int error() const { return error_; }
  // The new file's name while it exists; empty when written in place.
  const std::string &temporary() const { return temporary_; }

  // Flushes and closes the stream and moves the new file onto the named
  // one. False (the cause in error(), the new file removed) when any step
  // fails or a write failed before.
  bool commit();

 private:
  void write_in_place(const char *target);

  std::string destination_;  // replaced on commit() (with a new file only)
  std::string temporary_;
  FILE *stream_ = nullptr;
  int error_ = 0;
};

}  // namespace mmio_detail

#endif
