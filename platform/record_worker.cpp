#include "platform/record_worker.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

RecordWorker::~RecordWorker() {
  if (!running()) return;
  int64_t last = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_.empty()) last = queue_.back().at_us;
  }
  finish(last);
}

void RecordWorker::start(RecordingSink sink, const Frame& first, bool real_time) {
  sink_ = std::move(sink);
  width_ = first.width;
  height_ = first.height;
  real_time_ = real_time;
  queue_.clear();
  queue_.reserve(kQueued);
  finishing_ = failed_ = false;
  error_.clear();
  merged_ = 0;
  std::vector<uint8_t> picture(first.pixels,
                               first.pixels + static_cast<size_t>(first.width) * first.height);
  // The thread takes no signal: they are the program's thread's to carry
  // out, and a write beyond the file size limit then fails with EFBIG
  // instead of ending the process by SIGXFSZ.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  thread_ = std::thread([this, p = std::move(picture)]() mutable {
    picture_ = std::move(p);
    run();
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void RecordWorker::take(Job* job, const Frame& picture, int top, int bottom, bool merged) const {
  job->top = top;
  job->bottom = bottom;
  const size_t w = static_cast<size_t>(width_);
  if (top <= bottom)
    job->rows.assign(picture.pixels + top * w, picture.pixels + (bottom + 1) * w);
  else
    job->rows.clear();
  std::copy(picture.palette, picture.palette + kPaletteEntries, job->palette);
  graphics::Damage& d = job->damage;
  if (d.width() != width_ || d.height() != height_)
    d.reset(width_, height_);
  else if (!merged)
    d.clear();
  if (picture.damage != nullptr)
    d.add(*picture.damage);
  else
    d.add_rows(top, bottom, 0, width_ - 1);
}

bool RecordWorker::add(const Frame& picture, int64_t at_us) {
  if (!running()) return false;
  const int top = std::max(picture.changed_top, 0);
  const int bottom = std::min(picture.changed_bottom, height_ - 1);
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_) return false;
  if (queue_.size() >= kQueued && real_time_) {
    // The newest picture takes the place of the last one waiting, from its
    // time on: the rows that either changed are taken from the newest,
    // which holds both pictures' changes.
    Job& last = queue_.back();
    take(&last, picture, last.top <= last.bottom ? std::min(last.top, top) : top,
         last.top <= last.bottom ? std::max(last.bottom, bottom) : bottom, true);
    ++merged_;
    return true;
  }
  room_.wait(lock, [this] { return queue_.size() < kQueued || failed_; });
  if (failed_) return false;
  Job job;
  if (!spare_.empty()) {
    job = std::move(spare_.back());
    spare_.pop_back();
  }
  job.at_us = at_us;
  take(&job, picture, top, bottom, false);
  queue_.push_back(std::move(job));
  work_.notify_one();
  return true;
}

bool RecordWorker::finish(int64_t at_us) {
  if (!running()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
    finish_us_ = at_us;
  }
  work_.notify_one();
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

std::string RecordWorker::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

int64_t RecordWorker::merged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return merged_;
}

// The thread: each picture in turn into the worker's own copy and on to the
// writer, then the file's end.
void RecordWorker::run() {
  const size_t w = static_cast<size_t>(width_);
  bool ok = true;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.erase(queue_.begin());
    }
    room_.notify_one();
    if (job.top <= job.bottom)
      std::memcpy(picture_.data() + job.top * w, job.rows.data(), job.rows.size());
    Frame f;
    f.pixels = picture_.data();
    f.width = width_;
    f.height = height_;
    f.palette = job.palette;
    f.changed_top = job.top;
    f.changed_bottom = job.bottom;
    f.damage = &job.damage;
    ok = sink_.add(f, job.at_us);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) break;
    spare_.push_back(std::move(job));
  }
  if (ok) ok = sink_.finish(finish_us_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ok) {
    failed_ = true;
    error_ = sink_.error();
    queue_.clear();
  }
  room_.notify_all();
}

}  // namespace platform
