/*
 * Files and messages shared by every program: one-line refusals that name
 * the file and the cause, input files opened with a cause when they cannot
 * be read, output files that replace their target only when complete, and
 * (standard_output.h) the final check of standard output.
 *
 * Nothing here throws; every failure ends the program with exit status 1
 * after one line.
 */
#ifndef PROGRAMS_PROGRAM_FILES_H
#define PROGRAMS_PROGRAM_FILES_H

#include <cstdio>
#include <string>

#include "standard_output.h"

// Where refusals go: standard output with no prefix (the check programs'
// convention) unless a program chooses another stream and a prefix.
void set_refusal_stream(FILE *stream, const char *prefix);

// Prints "<file>: <cause>\n" on the refusal stream and ends with status 1.
[[noreturn]] void refuse(const std::string &file, const std::string &cause);

// Ends the program at once with status: flushes every stream, removes the
// temporary files of uncommitted outputs and leaves memory to the system.
[[noreturn]] void end_program(int status);

// The cause of a failed system call in words: "file not found" for a
// missing file, "is a folder" for a folder, else the system's text.
std::string cause_of(int error);

// The one place where the programs open a file for reading: a gzip-compressed
// file reads as its decompressed text; a missing or unreadable file and a
// folder are refused.
FILE *open_input(const std::string &path);

// Refuses path when f is null (with errno's cause) or names a folder;
// otherwise returns f.
FILE *checked_input(FILE *f, const std::string &path);

// An output file written under a temporary name in the target's folder.
// commit() checks every write, the flush and the close and then moves the
// file onto the target; any failure refuses with the target's name, and the
// target is left as it was. A temporary file that was never committed (the
// program ended first) is removed when the program exits. A target that is a
// symbolic link has the file it names replaced, the link is kept. A target
// that exists and is not a regular file (a device such as /dev/null, a pipe)
// is written in place: replacing it would destroy it, and it holds no data
// to lose.
class OutputFile {
 public:
  explicit OutputFile(std::string target);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  FILE *stream() const { return stream_; }
  void commit();

 private:
  std::string target_;       // the name given, for messages
  std::string destination_;  // the file replaced on commit
  std::string temporary_;    // empty: the target is written in place
  FILE *stream_;
};

#endif
