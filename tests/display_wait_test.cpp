#include "platform/display/display_wait.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/exits.h"

namespace platform {
namespace {

// A device that records how long it was asked to wait, waits that long,
// and types a key at the pump numbered `key_at`.
struct FakeDevice final : DevicePump {
  int key_at = -1;
  bool gone = false;
  std::vector<int64_t> waits;
  void pump(int64_t timeout_us, TypeAhead& keys) override {
    if (static_cast<int>(waits.size()) == key_at) keys.push(ascii_key('k'));
    waits.push_back(timeout_us);
    std::this_thread::sleep_for(std::chrono::microseconds(timeout_us));
  }
  bool can_wait() const override { return !gone; }
};

// An exit asked for during one test only.
struct PendingExit {
  explicit PendingExit(int status) { detail::g_exit_status = status; }
  ~PendingExit() { detail::g_exit_status = 0; }
};

TEST(DisplayWait, APollThatDoesNotBlockOnlyLooks) {
  FakeDevice device;
  TypeAhead keys;
  wait_on(device, keys, 0, true, 10000);
  EXPECT_EQ(device.waits, std::vector<int64_t>{0});
}

// Waiting for a key ends at the pump that brought it; waiting out a time
// goes on past keys to the deadline, no wait longer than the slice or what
// is left.
TEST(DisplayWait, AKeyEndsAWaitForKeysButNotASleep) {
  FakeDevice device;
  device.key_at = 2;
  TypeAhead keys;
  wait_on(device, keys, kNoDeadline, true, 5000);
  EXPECT_EQ(device.waits, (std::vector<int64_t>{0, 5000, 5000}));

  // The deadline is ten slices away, so that a loaded machine's late
  // wake-ups still leave pumps after the key's.
  FakeDevice sleeper;
  sleeper.key_at = 1;
  TypeAhead more;
  const int64_t start = monotonic_us();
  wait_on(sleeper, more, start + 80000, false, 8000);
  EXPECT_GE(monotonic_us() - start, 80000);
  EXPECT_TRUE(more.has_code());
  EXPECT_GE(sleeper.waits.size(), 3u) << "the wait ended at the key";
  for (size_t i = 1; i < sleeper.waits.size(); ++i) {
    EXPECT_GT(sleeper.waits[i], 0);
    EXPECT_LE(sleeper.waits[i], 8000);
  }
}

// An exit asked for, or a device with nothing left to wait on, ends any
// wait after one look.
TEST(DisplayWait, AnExitOrAGoneDeviceEndsTheWait) {
  TypeAhead keys;
  {
    PendingExit exit(143);
    FakeDevice device;
    wait_on(device, keys, kNoDeadline, true, 5000);
    EXPECT_EQ(device.waits, std::vector<int64_t>{0});
  }
  FakeDevice gone;
  gone.gone = true;
  wait_on(gone, keys, kNoDeadline, false, 5000);
  EXPECT_EQ(gone.waits, std::vector<int64_t>{0});
}

}  // namespace
}  // namespace platform
