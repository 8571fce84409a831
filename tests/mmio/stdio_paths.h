// The two ways the unit reads a stream: through the adapter over the C
// library's stream buffer (where the library has one) and by portable means
// alone. The reading tests run their cases through both.
#ifndef TESTS_MMIO_STDIO_PATHS_H
#define TESTS_MMIO_STDIO_PATHS_H

#include <ostream>
#include <string>

#include "mmio/source.h"

enum class StdioPath { kAdapter, kPortable };

inline const StdioPath kStdioPaths[] = {StdioPath::kAdapter, StdioPath::kPortable};

// Suffix of a case name: none for the adapter, so that the names of the
// cases that existed before the portable path stay as they were.
inline std::string path_suffix(StdioPath p) { return p == StdioPath::kPortable ? "Portable" : ""; }

// The name of a case that is a path alone.
inline std::string path_name(StdioPath p) {
  return p == StdioPath::kPortable ? "Portable" : "Adapter";
}

inline void PrintTo(StdioPath p, std::ostream *os) { *os << path_name(p); }

// Reads through path p while it lives; the adapter is back on afterwards.
class OnStdioPath {
 public:
  explicit OnStdioPath(StdioPath p) { mmio_detail::set_stdio_adapter(p == StdioPath::kAdapter); }
  ~OnStdioPath() { mmio_detail::set_stdio_adapter(true); }
  OnStdioPath(const OnStdioPath &) = delete;
  OnStdioPath &operator=(const OnStdioPath &) = delete;
};

#endif
