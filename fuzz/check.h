// What the fuzz targets share: stopping on a broken invariant, and scans of
// whole pictures kept out of the coverage and sanitizer instrumentation, so
// that the checks do not cost more than the code they check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Stops the run with the broken invariant; libFuzzer keeps the input.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

#define NOCTAVEL_FUZZ_UNINSTRUMENTED \
  __attribute__((no_sanitize("address", "undefined", "coverage")))

// The bits set in any of `n` bytes at `p`: 0 when all are 0, and within a
// mode's largest colour (2^k - 1) when all are.
NOCTAVEL_FUZZ_UNINSTRUMENTED inline uint8_t any_bits(const uint8_t* p, size_t n) {
  uint8_t bits = 0;
  for (size_t i = 0; i < n; ++i) bits |= p[i];
  return bits;
}

// Whether every one of `n` bytes at `p` is `a` or `b`.
NOCTAVEL_FUZZ_UNINSTRUMENTED inline bool only_bytes(const uint8_t* p, size_t n, uint8_t a,
                                                    uint8_t b) {
  bool ok = true;
  for (size_t i = 0; i < n; ++i) ok &= (p[i] == a) | (p[i] == b);
  return ok;
}

// An FNV-1a digest of `n` bytes at `p`, continuing from `h`.
NOCTAVEL_FUZZ_UNINSTRUMENTED inline uint64_t digest(const void* p, size_t n,
                                                    uint64_t h = 1469598103934665603ull) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

}  // namespace fuzz
