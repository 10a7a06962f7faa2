// Integer division rounded down or up, whatever the signs: the rasterizer and
// the text layout both need pixels that do not depend on which side of zero a
// coordinate lies.
#pragma once

#include <cstdint>

namespace graphics::detail {

// n / d rounded towards minus infinity; d != 0.
constexpr int64_t floor_div(int64_t n, int64_t d) {
  const int64_t q = n / d;
  return (n % d != 0 && ((n < 0) != (d < 0))) ? q - 1 : q;
}

// n / d rounded towards plus infinity; d != 0.
constexpr int64_t ceil_div(int64_t n, int64_t d) {
  const int64_t q = n / d;
  return (n % d != 0 && ((n < 0) == (d < 0))) ? q + 1 : q;
}

}  // namespace graphics::detail
