// Snapshots of the screen as indexed-colour PNG files: 8 bits a pixel
// holding the palette entry, the PLTE chunk holding the RGB of each entry.
#pragma once

#include <cstdint>
#include <string>

#include "platform/display/display.h"

namespace platform {

// Writes `pixels` (width * height indices, each below `entries`) to `path`.
// False with `error` when the file cannot be written.
bool write_indexed_png(const std::string& path, const uint8_t* pixels, int width, int height,
                       const Rgb* palette, int entries, std::string* error);

}  // namespace platform
