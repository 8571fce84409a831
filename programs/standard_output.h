/*
 * The last step of every program's main: standard output is flushed and
 * closed, and a loss of anything written to it (a full disk, a closed pipe)
 * turns the exit status into 1 with one line on standard error. Header-only,
 * so that programs outside the sparse family use it without a library.
 */
#ifndef PROGRAMS_STANDARD_OUTPUT_H
#define PROGRAMS_STANDARD_OUTPUT_H

#include <cerrno>
#include <cstdio>
#include <cstring>

// Returns status, or 1 when standard output lost what was written to it.
inline int finish_output(int status = 0) {
  errno = 0;
  bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  int error = errno;
  lost |= std::fclose(stdout) != 0;
  if (error == 0) error = errno;
  if (!lost) return status;
  std::fprintf(stderr, "standard output: cannot write: %s\n",
               error ? std::strerror(error) : "write failed");
  return 1;
}

#endif
