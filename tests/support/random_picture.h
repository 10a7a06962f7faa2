// A picture of random palette indices (0 to 15) from a seed, the same on
// every machine, for the tests of what is drawn from the kernel's pixels.
// Header-only; include as "tests/support/random_picture.h".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> random_picture(int w, int h, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  for (uint8_t& v : p) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 16 & 15);
  }
  return p;
}

}  // namespace testsupport
