// The error record of the calling thread (mm_last_error): set by the calls
// that promise it, read by callers through the public header.
#ifndef MMIO_ERROR_H
#define MMIO_ERROR_H

#include <mmio/mmio.h>

namespace mmio_detail {

// Sets the record: code (0 clears it: part, entry and text emptied too),
// the system's error number (0 for none), the part and entry, and a text
// made of "<file>: " and the printf-style cause. Returns code.
int set_error(int code, int sys_errno, int part, long long entry, const char *file,
              const char *format, ...) __attribute__((format(printf, 6, 7)));

// The 1-based line of the recorded failure (set_error leaves 0).
void set_error_line(long long line);

// Clears the record (a success) and returns 0.
int clear_error();

// The system's error number of a failed read of f, 0 where f met no read
// error (the input ended, or its text did not fit).
int read_errno(FILE *f);

}  // namespace mmio_detail

#endif
