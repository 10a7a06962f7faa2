// A run recorded as an animated GIF (NOCTAVEL_RECORD): every picture that
// the display shows becomes a frame, with the time until the next picture as
// its delay. The frames hold the framebuffer's own palette indices with the
// palette in force as their colour table, so the file is exact to the pixel;
// each frame holds only the rectangle that changed, and a palette change is
// a new colour table over the same indices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/display/display.h"
#include "platform/settings.h"

namespace platform {

// The writer behind a recording: pictures in, GIF frames out, each packed
// once (see gif_frame.h). Times are microseconds on any one clock.
class GifRecording {
 public:
  // Pictures closer together than this many hundredths of a second are
  // merged into one frame: browsers and most viewers show a delay of one
  // hundredth or less as a tenth of a second.
  static constexpr int kShortestDelayCs = 2;

  GifRecording();
  ~GifRecording();
  GifRecording(const GifRecording&) = delete;
  GifRecording& operator=(const GifRecording&) = delete;

  // Starts writing `path`, under a temporary name beside it, with `first`
  // (the picture as it stands, whole) shown from `at_us`; `entries` is the
  // mode's palette size. False, with error(), when the file cannot be made.
  bool start(const std::string& path, const RecordScale& scale, int entries, const Frame& first,
             int64_t at_us);
  // The picture that the display shows from `at_us` on. False, with
  // error(), when the file could not be written: the recording is then
  // abandoned and its temporary file removed.
  bool add(const Frame& picture, int64_t at_us);
  // Ends the last picture at `at_us`, completes the file and gives it its
  // name. False, with error(), when that failed (nothing is left behind).
  bool finish(int64_t at_us);

  bool active() const { return writer_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  struct Writer;
  bool write_pending(int64_t delay_cs);
  bool fail();

  std::unique_ptr<Writer> writer_;
  std::string error_;
};

// The session's side: one recording a run, started when the display first
// opens (or with the first picture after NOCTAVEL_RECORD_AFTER keys read)
// and finished when it closes or the passes asked for are over. The first
// failure is reported once on standard error and the run goes on.
namespace record {

namespace detail {
extern bool g_on;
}  // namespace detail

// True while pictures are recorded or waited for: the paced show then shows
// them to the recording.
inline bool on() { return detail::g_on; }

// The display opened on `picture`, the kernel's cleared screen, at `at_us`:
// starts the recording that the settings ask for, unless one was made.
// `real_time`: the display shows pictures on the wall's clock, and the
// recording must never hold it up.
void display_opened(const Settings& settings, const Frame& picture, int entries, int64_t at_us,
                    bool real_time);

// The display was shown `picture` at `at_us`.
void shown(const Frame& picture, int64_t at_us);

// getch read a key.
void key_read();

// closegraph at `at_us`: a pass of the run ended.
void pass_ended(int64_t at_us);

// The display is closing at `at_us`: the file is finished, once every
// picture shown is packed.
void display_closed(int64_t at_us);

}  // namespace record

}  // namespace platform
