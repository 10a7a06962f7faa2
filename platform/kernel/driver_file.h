// The kernel's device driver file: a small text file beside the program that
// describes the adapters the kernel can drive (their modes, aspect and
// palettes). Its format is documented in the file itself (noctavel.drv).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

namespace graphics::detail {

constexpr const char* kDriverFileName = "noctavel.drv";

struct AdapterMode {
  std::string name;  // the NOCTAVEL_ADAPTER value that selects it
  int driver = 0;    // driver number reported by detection
  int mode = 0;      // its best (and only) mode
  int width = 0;
  int height = 0;
  int colors = 0;        // 2, 4 or 16
  int aspect_x = 10000;  // x aspect against a y aspect of 10000
  uint8_t palette[kPaletteEntries] = {};
};

struct DriverFile {
  std::vector<AdapterMode> adapters;
  const AdapterMode* find_name(std::string_view name) const;
  const AdapterMode* find_driver(int driver) const;
};

// The path of the kernel's file `name` in `dir` (the current directory when
// `dir` is empty), as initgraph's path argument names it.
std::string kernel_file_path(const std::string& dir, const char* name);

// Parses the file's text: 0, or -4 when it is malformed in any way.
int16_t parse_driver_file(std::string_view text, DriverFile* out);

// Reads and parses the file at `path`: 0, -3 missing, -12 unreadable, -4
// malformed.
int16_t load_driver_file(const std::string& path, DriverFile* out);

}  // namespace graphics::detail
