// The session's side of a recording: when it starts, what it is shown, when
// it ends, and its first failure said once.
#include "platform/record.h"

#include <cstdio>
#include <string>

#include "platform/record_worker.h"

namespace platform {

namespace record {

namespace detail {
bool g_on = false;
}  // namespace detail

namespace {

enum class Stage { idle, waiting, recording, done };

struct State {
  Stage stage = Stage::idle;
  GifRecording gif;
  // Packs the pictures into `gif` off the show's time, once it started.
  RecordWorker worker;
  bool real_time = false;
  // The file recorded in this process: the loop's next pass, or a display
  // opened again, does not start it afresh.
  std::string made;
  Settings settings;
  int entries = 0;
  int keys_left = 0;  // keys to be read before the recording starts
  int passes_done = 0;
  bool warned = false;
};

State& state() {
  static State s;
  return s;
}

// The first failure is said once; the run goes on without the recording.
void report(const std::string& error) {
  State& s = state();
  if (s.warned) return;
  s.warned = true;
  std::fprintf(stderr, "noctavel: NOCTAVEL_RECORD: %s\n", error.c_str());
}

void settle(bool ok, const std::string& error) {
  State& s = state();
  if (!ok) report(error);
  if (!s.worker.running()) s.stage = Stage::done;
  detail::g_on = s.stage == Stage::waiting || s.stage == Stage::recording;
}

void begin(const Frame& picture, int64_t at_us) {
  State& s = state();
  s.stage = Stage::recording;
  if (s.gif.start(s.settings.record, s.settings.record_scale, s.entries, picture, at_us)) {
    GifRecording& gif = s.gif;
    s.worker.start({[&gif](const Frame& f, int64_t at) { return gif.add(f, at); },
                    [&gif](int64_t at) { return gif.finish(at); }, [&gif] { return gif.error(); }},
                   picture, s.real_time);
  }
  settle(s.worker.running(), s.gif.error());
}

// The file is completed at `at_us`, once the thread has packed every
// picture handed to it.
void end(int64_t at_us) {
  State& s = state();
  const bool ok = s.worker.finish(at_us);
  settle(ok, s.worker.error());
}

}  // namespace

void display_opened(const Settings& settings, const Frame& picture, int entries, int64_t at_us,
                    bool real_time) {
  State& s = state();
  if (settings.record.empty() || settings.record == s.made || s.stage == Stage::recording ||
      s.stage == Stage::waiting)
    return;
  s.made = settings.record;
  s.settings = settings;
  s.entries = entries;
  s.real_time = real_time;
  s.keys_left = settings.record_after;
  s.passes_done = 0;
  s.warned = false;
  if (s.keys_left > 0) {
    s.stage = Stage::waiting;
    detail::g_on = true;
    return;
  }
  begin(picture, at_us);
}

void shown(const Frame& picture, int64_t at_us) {
  State& s = state();
  if (s.stage == Stage::recording && !s.worker.add(picture, at_us))
    end(at_us);  // the writer failed: its error is said
  else if (s.stage == Stage::waiting && s.keys_left == 0)
    begin(picture, at_us);
}

void key_read() {
  State& s = state();
  if (s.stage == Stage::waiting && s.keys_left > 0) --s.keys_left;
}

void pass_ended(int64_t at_us) {
  State& s = state();
  if (s.stage == Stage::recording && s.settings.record_passes != 0 &&
      ++s.passes_done >= s.settings.record_passes)
    end(at_us);
}

void display_closed(int64_t at_us) {
  State& s = state();
  if (s.stage == Stage::waiting) {
    report("the run ended before " + std::to_string(s.settings.record_after) +
           " keys were read: nothing was recorded");
    s.stage = Stage::done;
    detail::g_on = false;
  } else if (s.stage == Stage::recording) {
    end(at_us);
  }
}

}  // namespace record

}  // namespace platform
