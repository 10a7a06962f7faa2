// The recording's thread: a writer that is slow never holds up a show on the
// wall's clock, a show on the virtual clock still has every picture
// recorded exactly, a failed writer stops the hand-over, and the thread
// takes none of the program's signals.
#include "platform/record_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Frame;
using platform::RecordingSink;
using platform::RecordWorker;
using platform::Rgb;

constexpr int kWidth = 16, kHeight = 12;

// The pictures of a show: picture n has row n % kHeight set to n and entry
// 1 of its palette coloured n.
struct Show {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, 0);
  Rgb palette[platform::kPaletteEntries] = {};

  Frame next(int n) {
    const int row = n % kHeight;
    std::memset(pixels.data() + row * kWidth, n & 0xFF, kWidth);
    palette[1] = {static_cast<uint8_t>(n), 0, 0};
    Frame f;
    f.pixels = pixels.data();
    f.width = kWidth;
    f.height = kHeight;
    f.palette = palette;
    f.changed_top = row;
    f.changed_bottom = row;
    return f;
  }
  Frame first() {
    Frame f;
    f.pixels = pixels.data();
    f.width = kWidth;
    f.height = kHeight;
    f.palette = palette;
    return f;
  }
};

// What a writer was given: each picture whole, its red of entry 1, its time.
struct Received {
  std::vector<uint8_t> pixels;
  int red = 0;
  int64_t at_us = 0;
};

// A writer that keeps what it is given, on whichever thread calls it.
struct Writer {
  std::mutex mutex;
  std::vector<Received> got;
  std::vector<std::thread::id> threads;
  int64_t finished_at = -1;
  std::function<bool(int)> before_add = [](int) { return true; };

  RecordingSink sink() {
    return {[this](const Frame& f, int64_t at) {
              int count;
              {
                std::lock_guard<std::mutex> lock(mutex);
                count = static_cast<int>(got.size());
                threads.push_back(std::this_thread::get_id());
              }
              if (!before_add(count)) return false;
              std::lock_guard<std::mutex> lock(mutex);
              got.push_back({std::vector<uint8_t>(f.pixels, f.pixels + kWidth * kHeight),
                             f.palette[1].r, at});
              return true;
            },
            [this](int64_t at) {
              finished_at = at;
              return true;
            },
            [] { return std::string("the disk is full"); }};
  }
};

// The pictures that the show had at each time, to compare with.
struct Shown {
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<int> red;
};

// On the wall's clock, a writer stuck on its first picture does not stop
// the show from handing over hundreds more, none of them written on the
// show's thread; when the writer goes on, the newest picture is the last
// one written and every picture written is one that was shown, at a time
// no later than it was shown.
TEST(RecordWorker, ASlowWriterNeverHoldsUpAShowOnTheWallsClock) {
  Show show;
  Writer writer;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> waited_out{false};
  writer.before_add = [&](int count) {
    if (count == 0 && released.wait_for(std::chrono::seconds(20)) == std::future_status::timeout)
      waited_out = true;
    return true;
  };
  RecordWorker worker;
  worker.start(writer.sink(), show.first(), true);
  constexpr int kPictures = 250;  // below 256: each its own red
  Shown shown;
  for (int n = 1; n <= kPictures; ++n) {
    ASSERT_TRUE(worker.add(show.next(n), n * 1000));
    shown.pixels.push_back(show.pixels);
    shown.red.push_back(n);
  }
  release.set_value();
  ASSERT_TRUE(worker.finish(kPictures * 1000 + 500));
  EXPECT_FALSE(waited_out) << "the show waited for the writer";
  EXPECT_GT(worker.merged(), 0);
  ASSERT_FALSE(writer.got.empty());
  for (const std::thread::id& id : writer.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(writer.got.back().pixels, show.pixels) << "the newest picture is written last";
  EXPECT_EQ(writer.got.back().red, kPictures);
  int64_t last_at = 0;
  for (const Received& r : writer.got) {
    EXPECT_GT(r.at_us, last_at) << "in the order shown";
    last_at = r.at_us;
    ASSERT_GE(r.red, 1);
    ASSERT_LE(r.red, kPictures);
    EXPECT_GE(int64_t{r.red} * 1000, r.at_us) << "never a picture before its time";
    EXPECT_EQ(r.pixels, shown.pixels[r.red - 1]) << "picture " << r.red << " whole";
  }
  EXPECT_EQ(writer.finished_at, kPictures * 1000 + 500);
}

// On the virtual clock the show waits for room instead: every picture is
// written, exactly, at its own time, however slow the writer.
TEST(RecordWorker, OnTheVirtualClockEveryPictureIsWrittenExactly) {
  Show show;
  Writer writer;
  writer.before_add = [](int count) {
    if (count < 3) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return true;
  };
  RecordWorker worker;
  worker.start(writer.sink(), show.first(), false);
  constexpr int kPictures = 3 * RecordWorker::kQueued;
  Shown shown;
  for (int n = 1; n <= kPictures; ++n) {
    ASSERT_TRUE(worker.add(show.next(n), n * 1000));
    shown.pixels.push_back(show.pixels);
  }
  ASSERT_TRUE(worker.finish(kPictures * 1000 + 1));
  EXPECT_EQ(worker.merged(), 0);
  ASSERT_EQ(writer.got.size(), static_cast<size_t>(kPictures));
  for (int n = 1; n <= kPictures; ++n) {
    EXPECT_EQ(writer.got[n - 1].at_us, n * 1000);
    EXPECT_EQ(writer.got[n - 1].red, n);
    EXPECT_EQ(writer.got[n - 1].pixels, shown.pixels[n - 1]) << "picture " << n;
  }
}

// A picture whose changed rows reach past the picture, and one that
// changes nothing but the palette, are handed over as they are.
TEST(RecordWorker, ChangedRowsAreClampedAndAPaletteAloneIsKept) {
  Show show;
  Writer writer;
  RecordWorker worker;
  worker.start(writer.sink(), show.first(), false);
  Frame f = show.next(5);
  f.changed_top = -3;
  f.changed_bottom = 1 << 30;
  ASSERT_TRUE(worker.add(f, 1000));
  Frame palette_only = show.first();
  show.palette[1].r = 99;
  palette_only.changed_top = 1;
  palette_only.changed_bottom = 0;
  ASSERT_TRUE(worker.add(palette_only, 2000));
  ASSERT_TRUE(worker.finish(3000));
  ASSERT_EQ(writer.got.size(), 2u);
  EXPECT_EQ(writer.got[0].pixels, show.pixels);
  EXPECT_EQ(writer.got[1].pixels, show.pixels);
  EXPECT_EQ(writer.got[1].red, 99);
}

// A writer that fails stops the hand-over: the show is told, the file is
// not finished, and the writer's error is the worker's.
TEST(RecordWorker, AFailedWriterStopsTheHandOver) {
  for (bool real_time : {false, true}) {
    Show show;
    Writer writer;
    bool finished = false;
    writer.before_add = [](int count) { return count < 4; };
    RecordingSink sink = writer.sink();
    sink.finish = [&](int64_t) { return finished = true; };
    RecordWorker worker;
    worker.start(sink, show.first(), real_time);
    int n = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (worker.add(show.next(n), n * 1000) && std::chrono::steady_clock::now() < deadline) {
      ++n;
      if (real_time) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_FALSE(worker.add(show.next(n), n * 1000)) << "nothing after a failure";
    EXPECT_FALSE(worker.finish(n * 1000));
    EXPECT_FALSE(finished);
    EXPECT_EQ(worker.error(), "the disk is full");
    EXPECT_EQ(writer.got.size(), 4u);
    EXPECT_FALSE(worker.running());
  }
}

// A worker let go without being finished (the process ending on another
// way out) completes the file all the same, the last picture ending at the
// time of the last one waiting.
TEST(RecordWorker, OneLetGoUnfinishedCompletesTheFile) {
  Show show;
  Writer writer;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  writer.before_add = [&](int count) {
    if (count == 0) released.wait();
    return true;
  };
  auto worker = std::make_unique<RecordWorker>();
  worker->start(writer.sink(), show.first(), false);
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(worker->add(show.next(n), n * 1000));
  // The writer holds the first picture while the worker is let go.
  std::thread let_go([&] { worker.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release.set_value();
  let_go.join();
  EXPECT_EQ(writer.got.size(), 5u);
  EXPECT_EQ(writer.finished_at, 5000);
}

// The thread holds back every signal, the program's and SIGXFSZ.
TEST(RecordWorker, TheThreadTakesNoSignal) {
  Show show;
  Writer writer;
  sigset_t seen;
  sigemptyset(&seen);
  writer.before_add = [&](int) {
    pthread_sigmask(SIG_BLOCK, nullptr, &seen);
    return true;
  };
  RecordWorker worker;
  worker.start(writer.sink(), show.first(), true);
  ASSERT_TRUE(worker.add(show.next(1), 1000));
  ASSERT_TRUE(worker.finish(2000));
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ, SIGPIPE, SIGALRM})
    EXPECT_EQ(sigismember(&seen, sig), 1) << "signal " << sig;
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_EQ(sigismember(&own, SIGTERM), 0) << "the show's thread keeps its signals";
}

}  // namespace
