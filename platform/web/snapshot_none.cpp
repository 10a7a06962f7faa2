// The web build has no libpng: a snapshot asked for is refused with a reason
// that says so, once, as a snapshot that cannot be written is.
#include "platform/snapshot.h"

namespace platform {

bool write_indexed_png(const std::string&, const uint8_t*, int, int, const Rgb*, int,
                       std::string* error) {
  *error = "the web build writes no snapshots (it has no libpng)";
  return false;
}

}  // namespace platform
