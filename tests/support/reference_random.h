// The program's random generator written out again, apart from the console
// services' own: 32-bit state starting at 1, multiplier 22695477, increment
// 1, rand = bits 16 to 30, random(n) = rand * n / 32768 truncated, low 16
// bits. Header-only; include as "tests/support/reference_random.h".
#pragma once

#include <cstdint>

namespace testsupport {

class ReferenceGenerator {
 public:
  // The start state is 1, as the program's; any other seed as srand sets it.
  explicit ReferenceGenerator(uint16_t seed = 1) : state_(seed) {}
  void seed(uint16_t s) { state_ = s; }
  int16_t rand() {
    state_ = state_ * 22695477u + 1u;
    return static_cast<int16_t>((state_ >> 16) & 0x7FFF);
  }
  int16_t random(int16_t num) {
    const int32_t product = static_cast<int32_t>(rand()) * num;
    return static_cast<int16_t>(static_cast<uint16_t>(product / 32768));
  }

 private:
  uint32_t state_ = 1;
};

}  // namespace testsupport
