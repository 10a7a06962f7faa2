// The single-pixel calls in a batch. On a display that keeps virtual time
// (headless) a putpixel or getpixel only draws or reads and is counted here;
// the paced show charges the counted calls to the virtual clock together, before
// its next other call, the same total as one by one. The pixel scatter screen
// makes thousands of these calls a pass, and the benchmarks and the tests'
// whole runs take this path for every one of them.
#pragma once

#include <cstdint>

#include "platform/exits.h"
#include "platform/kernel/kernel.h"

namespace platform {

class PixelBatch {
 public:
  // Set by the paced show whenever what the batch depends on changes: whether
  // the calls are batched (the display keeps virtual time), and whether they
  // may also take the short way (the kernel open and no call log written).
  void set(bool batched, bool short_way) {
    batched_ = batched;
    long_way_ = batched && short_way ? 0 : 1;
  }

  // putpixel the short way: false, with nothing done, when the call must go
  // the long way (logged, charged one by one, on a closed kernel, or with an
  // exit to carry out). One branch for all of those.
  bool put(int x, int y, int color) {
    if ((long_way_ | exit_pending()) != 0) return false;
    ++calls_;
    graphics::detail::kernel().put_pixel(x, y, color);
    return true;
  }
  // getpixel the short way: the pixel's value, or -1 when the call must go
  // the long way.
  int get(int x, int y) {
    if ((long_way_ | exit_pending()) != 0) return -1;
    ++calls_;
    return graphics::detail::kernel().get_pixel(x, y);
  }
  // A single-pixel call that went the long way: true when it is counted
  // with the batch, false when the caller must charge it now.
  bool count() {
    if (!batched_ || exit_pending() != 0) return false;
    ++calls_;
    return true;
  }

  bool batched() const { return batched_; }
  // Whether counted calls wait to be charged; the pixels they wrote are the
  // kernel's written pixels since the paced show last looked, so every other
  // drawing call has them charged first.
  bool pending() const { return calls_ != 0; }
  // The counted calls, handed over to be charged.
  int64_t take() {
    const int64_t n = calls_;
    calls_ = 0;
    return n;
  }

 private:
  int64_t calls_ = 0;
  bool batched_ = false;
  int long_way_ = 1;  // an int, to be or-ed with the exit status
};

// The one batch of the process, of namespace scope for the reason the kernel
// is (no static's guard on every call's path).
extern PixelBatch g_pixel_batch;
inline PixelBatch& pixel_batch() { return g_pixel_batch; }

}  // namespace platform
