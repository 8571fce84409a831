// Output files replaced whole or not at all, for callers of the unit.
#include <mmio/mmio.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "error.h"
#include "replace.h"

// Gives callers an owning handle around one ReplacingFile. They open it, write through its stream,
// then end it with exactly one commit or discard. Both delete the handle, even when the commit
// fails, so the stream and the temporary name's pointer must not be used afterwards.
struct mm_output {
  explicit mm_output(const char *fname) : name(fname), file(fname) {}
  std::string name;  // as given, for the record
  mmio_detail::ReplacingFile file;
};

mm_output *mm_open_output(const char *fname) {
  mm_output *out = new (std::nothrow) mm_output(fname);
  if (!out) {
    mmio_detail::set_error(MMIO_NO_MEMORY, ENOMEM, MM_PART_OPEN, 0, fname, "no memory");
    return nullptr;
  }
  if (!out->file.stream()) {
    const int e = out->file.error();
    delete out;
    mmio_detail::set_error(MMIO_WRITE_FAILED, e, MM_PART_OPEN, 0, fname, "cannot be created: %s",
                           std::strerror(e));
    return nullptr;
  }
  mmio_detail::clear_error();
  return out;
}

FILE *mm_output_stream(const mm_output *out) { return out->file.stream(); }

const char *mm_output_temporary(const mm_output *out) { return out->file.temporary().c_str(); }

int mm_commit_output(mm_output *out) {
  // Copied because the handle is gone by the time set_error needs the name.
  const std::string name = out->name;
  const bool done = out->file.commit();
  const int e = out->file.error();
  delete out;
  if (done) return mmio_detail::clear_error();
  // e can be 0 when an earlier write set the stream's error flag but the final flush and close
  // succeed, as commit() zeroes errno first.
  return mmio_detail::set_error(MMIO_WRITE_FAILED, e, MM_PART_WRITE, 0, name.c_str(),
                                "write failed: %s", e != 0 ? std::strerror(e) : "cause unknown");
}

void mm_discard_output(mm_output *out) { delete out; }
