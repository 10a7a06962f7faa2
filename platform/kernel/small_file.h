// Reading the kernel's own small files (the driver file, the stroked font)
// whole and safely: whatever stands at the path, a FIFO, a device or a
// folder, can neither stall the kernel nor make it read without end.
#pragma once

#include <string>

namespace graphics::detail {

enum class FileRead {
  ok,
  missing,     // nothing at the path
  unreadable,  // there, but not a regular file, or a read failed
  too_large,   // more than the limit
  no_memory,
};

// Reads the regular file at `path` into `out` when it holds at most
// `max_bytes` bytes.
FileRead read_small_file(const std::string& path, size_t max_bytes, std::string* out);

}  // namespace graphics::detail
