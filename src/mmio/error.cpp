// The per-thread error record.
#include "error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// One record per thread needs no lock; the pointer from mm_last_error lasts as long as its thread,
// but later calls overwrite the contents.
thread_local mm_error record;

}  // namespace

const mm_error *mm_last_error(void) { return &record; }

int mmio_detail::set_error(int code, int sys_errno, int part, long long entry, const char *file,
                           const char *format, ...) {
  if (code == 0) return clear_error();
  record.code = code;
  record.sys_errno = sys_errno;
  record.part = part;
  record.entry = entry;
  record.line = 0;
  const int n = std::snprintf(record.text, sizeof record.text, "%s: ", file ? file : "");
  // snprintf returns the length it wanted, so for a prefix that was cut, used stops at the final
  // NUL and the cause adds nothing.
  const size_t used = n > 0 && static_cast<size_t>(n) < sizeof record.text ? static_cast<size_t>(n)
                                                                            : sizeof record.text - 1;
  va_list args;
  va_start(args, format);
  std::vsnprintf(record.text + used, sizeof record.text - used, format, args);
  va_end(args);
  return code;
}

int mmio_detail::read_errno(FILE *f) {
  // EIO replaces a zero errno, so a read error never looks like plain end of input.
  return std::ferror(f) ? (errno != 0 ? errno : EIO) : 0;
}

// Must follow set_error, which resets the line.
void mmio_detail::set_error_line(long long line) { record.line = line; }

int mmio_detail::clear_error() {
  record = mm_error{};
  return 0;
}
