// The recording's own thread: the pictures that the display shows are
// handed over in a bounded queue and packed into the file there, so that
// the show never waits for the packing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/display/display.h"

namespace platform {

// What the thread drives: the writer's add and finish (GifRecording's, or
// a test's), each returning false with `error` once the file failed.
struct RecordingSink {
  std::function<bool(const Frame& picture, int64_t at_us)> add;
  std::function<bool(int64_t at_us)> finish;
  std::function<std::string()> error;
};

class RecordWorker {
 public:
  // Pictures waiting at most; past that a real-time show's newest picture
  // takes the place of the last one waiting, and a show on the virtual
  // clock waits for room, so that its recording stays exact.
  static constexpr size_t kQueued = 32;

  RecordWorker() = default;
  ~RecordWorker();
  RecordWorker(const RecordWorker&) = delete;
  RecordWorker& operator=(const RecordWorker&) = delete;

  // Starts the thread on `sink`, whose file already holds `first` (the
  // picture as it stands). `real_time`: the pictures come on the clock of
  // the wall, and a full queue must not hold the show.
  void start(RecordingSink sink, const Frame& first, bool real_time);
  // The picture shown from `at_us` on. False once the writer has failed
  // (the thread then takes no more).
  bool add(const Frame& picture, int64_t at_us);
  // Ends the last picture at `at_us` and waits for the thread to write all
  // that was handed over and complete the file. False, with error(), when
  // that or an earlier write failed.
  bool finish(int64_t at_us);

  bool running() const { return thread_.joinable(); }
  // The writer's error, once it failed.
  std::string error() const;
  // Pictures that took a waiting one's place, for tests and benchmarks.
  int64_t merged() const;

 private:
  // One picture waiting: the rows top to bottom that changed since the
  // picture before (none when bottom < top), what in them changed, and the
  // palette it is shown with.
  struct Job {
    int64_t at_us = 0;
    int top = 0, bottom = -1;
    std::vector<uint8_t> rows;
    graphics::Damage damage;
    Rgb palette[kPaletteEntries] = {};
  };

  // `picture`'s rows top to bottom and its palette into `job`, and what
  // changed in it; with `merged`, on top of what changed in the job's own
  // picture, which it takes the place of.
  void take(Job* job, const Frame& picture, int top, int bottom, bool merged) const;
  void run();

  RecordingSink sink_;
  int width_ = 0, height_ = 0;
  bool real_time_ = false;
  std::thread thread_;
  std::vector<uint8_t> picture_;  // the thread's: the pictures handed over, in turn

  // Guards everything below; the only lock, so there is no order to keep.
  mutable std::mutex mutex_;
  std::condition_variable work_, room_;
  std::vector<Job> queue_;  // oldest first
  std::vector<Job> spare_;  // jobs done, whose rows are used again
  bool finishing_ = false;
  int64_t finish_us_ = 0;
  bool failed_ = false;
  std::string error_;
  int64_t merged_ = 0;
};

}  // namespace platform
