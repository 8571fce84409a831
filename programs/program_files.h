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

struct mm_output;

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

// Closes an input of which the program read what it needed (standard input
// stays open). The rest is read first: damage that shows only at the end of
// the data, such as the check sum and length that end a gzip member, refuses
// the file ("read error after the data used: <cause>") as a read error met
// earlier would.
void close_input(FILE *f, const std::string &path);

// Refuses path ("the file is too small for <what>") when it cannot hold
// `count` items of at least `chars` characters each (separators included):
// checked before memory is asked for the items, so that a size no input can
// fill costs nothing. A regular file holds at most its size in characters, a
// gzip-compressed one at most 1032 times its size (the largest ratio of its
// compression); other files (pipes, devices) are not bounded. Fewer than
// 2^20 items are not checked: they take little memory, and reading the file
// then names its fault more precisely.
void require_room(const std::string &path, double count, int chars, const std::string &what);

// An output file that replaces its target only when complete (see
// mm_open_output: a new file beside the target, moved onto it by commit(); a
// device, a pipe, a file with further hard links or of another
// owner is written in place, and a symbolic link has the file it names
// replaced). commit() checks every write, the flush and the close; any
// failure refuses with the target's name, and a replaced target is left as
// it was. A new file that was never committed (the program ended first) is
// removed when the program exits.
class OutputFile {
 public:
  explicit OutputFile(std::string target);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  FILE *stream() const;
  void commit();

 private:
  std::string target_;     // the name given, for messages
  mm_output *file_;        // null once committed
  std::string temporary_;  // the new file's name while it exists
};

#endif
