// The kernel's own files when what stands at their path changes under it: a
// driver file swapped for a FIFO between any two steps of loading it must
// never stall the load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/kernel/driver_file.h"
#include "tests/support/run.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(KernelFiles, ADriverFileSwappedForAFifoNeverStallsTheLoad) {
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.copy_from_build("noctavel.drv"));
  const std::string path = dir.file("noctavel.drv");
  const std::string regular = dir.file("regular");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(link(path.c_str(), regular.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  std::atomic<bool> done{false};
  std::atomic<long> loads{0};
  std::atomic<int> stalls{0};
  // Swaps the path between the regular file and the FIFO, each swap atomic.
  std::thread swapper([&] {
    const std::string next = dir.file("next");
    for (bool to_fifo = true; !done; to_fifo = !to_fifo) {
      if (link(to_fifo ? fifo.c_str() : regular.c_str(), next.c_str()) == 0)
        rename(next.c_str(), path.c_str());
    }
  });
  // A load that stalls is opening the FIFO for reading and waiting for a
  // writer: one comes after a while, so that the test ends and counts it.
  std::thread rescuer([&] {
    long seen = -1;
    auto since = Clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (loads != seen) {
        seen = loads;
        since = Clock::now();
      } else if (Clock::now() - since > std::chrono::seconds(5)) {
        const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) {
          ++stalls;
          close(w);
        }
        since = Clock::now();
      }
    }
  });

  const auto end = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < end && loads < 50000) {
    graphics::detail::DriverFile drivers;
    const int16_t c = graphics::detail::load_driver_file(path, &drivers);
    EXPECT_TRUE(c == 0 || c == -12) << "result " << c;
    ++loads;
  }
  done = true;
  swapper.join();
  rescuer.join();
  EXPECT_EQ(stalls, 0) << "of " << loads << " loads";
  EXPECT_GT(loads, 100);
}

}  // namespace
