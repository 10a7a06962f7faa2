// The web display: the picture on the page's canvas and the keyboard from the
// page's key events, in the program compiled to WebAssembly.
//
// The page (web/page.js) hands every run a device, Module.noctavelDevice,
// that owns the canvas, queues the key events and wakes a waiting program.
// Everything else is done here as the window does it: the rows whose colours
// changed are converted (into RGBA, the canvas's own order), the 4:3 layout
// and its scalings are the window's, and a wait suspends the program through
// Asyncify until a key, a change of the canvas's size or the deadline wakes
// it: no processor time is spent waiting.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console/key_script.h"
#include "platform/display/display.h"
#include "platform/display/web_keys.h"
#include "platform/display/window_convert.h"
#include "platform/display/window_layout.h"
#include "platform/exits.h"

// The device's side. A wait's timeout is in milliseconds, negative for none.

EM_JS(int, noctavel_device_open, (int width, int height),
      { return Module.noctavelDevice.open(width, height); });

EM_JS(int, noctavel_device_output_width, (), { return Module.noctavelDevice.outputSize()[0]; });

EM_JS(int, noctavel_device_output_height, (), { return Module.noctavelDevice.outputSize()[1]; });

EM_JS(void, noctavel_device_put_rows, (const uint8_t* rgba, int width, int top, int rows), {
  Module.noctavelDevice.putRows(HEAPU8.subarray(rgba, rgba + width * rows * 4), width, top, rows);
});

EM_JS(void, noctavel_device_draw, (int x, int y, int w, int h, int step_w, int step_h, int smooth),
      { Module.noctavelDevice.draw(x, y, w, h, step_w, step_h, smooth != 0); });

// The next queued key event: its key value into `key` (UTF-8, NUL-ended) and
// its modifiers as the result, or -1 when none waits.
EM_JS(int, noctavel_device_next_key, (char* key, int size), {
  const event = Module.noctavelDevice.takeKey();
  if (!event) return -1;
  stringToUTF8(event.key, key, size);
  return event.modifiers;
});

EM_JS(int, noctavel_device_take_resized, (),
      { return Module.noctavelDevice.takeResized() ? 1 : 0; });

EM_ASYNC_JS(void, noctavel_device_wait, (double timeout_ms, int pause),
            { await Module.noctavelDevice.wait(timeout_ms, pause != 0); });

EM_ASYNC_JS(void, noctavel_device_yield, (), { await Module.noctavelDevice.yieldToPage(); });

EM_JS(void, noctavel_device_close, (), { Module.noctavelDevice.close(); });

namespace platform {
namespace {

// Start statuses of the web display, reported as "Graphics error (N)".
namespace status {
constexpr int canvas = 30;  // the page has no canvas that can be drawn on
}  // namespace status

// Room for a key value: every key name that has a PC code ("ArrowRight") and
// any one character; longer values, cut short, map to no key as they would.
constexpr int kMaxKeyValueBytes = 32;

// The page has its turn at least this often: once a frame at 60 Hz.
constexpr int64_t kTurnIntervalUs = 16667;

class WebDisplay final : public Display {
 public:
  explicit WebDisplay(const DisplayOptions& options)
      : scaling_(options.scale),
        script_(options.keys),
        scripted_(!options.keys.events.empty()),
        end_with_esc_(options.keys_end_with_esc),
        keyboard_(script_, end_with_esc_) {}
  ~WebDisplay() override { close(); }

  int open(const ModeInfo& mode) override {
    close();
    error_.clear();
    if (mode.width <= 0 || mode.height <= 0 || noctavel_device_open(mode.width, mode.height) != 0) {
      error_ = "web display: the page has no canvas that can be drawn on";
      return status::canvas;
    }
    opened_ = true;
    width_ = mode.width;
    height_ = mode.height;
    const size_t pixels = static_cast<size_t>(width_) * height_;
    kept_.assign(pixels, 0);
    rgba_.assign(pixels * 4, 0);
    row_uses_.assign(static_cast<size_t>(height_), 0);
    std::fill(std::begin(lut_), std::end(lut_), 0xFF000000u);
    shown_any_ = false;
    // As on the headless display, each opening plays the script from its start.
    keyboard_ = ScriptKeyboard(script_, end_with_esc_);
    return 0;
  }

  std::string open_error() const override { return error_; }

  void present(const Frame& frame) override {
    if (!opened_ || frame.pixels == nullptr || frame.width != width_ || frame.height != height_)
      return;
    upload(frame);
    draw();
    give_page_its_turn();
  }

  void poll(TypeAhead& keys, bool block) override {
    // A kbhit loop whose pictures are held back (the calm palette) still
    // lets the page take its events.
    if (!block && monotonic_us() - turn_us_ >= kTurnIntervalUs) give_page_its_turn();
    take_keys(keys);
    if (scripted_) keyboard_.poll(keys, block);
    while (block && !keys.has_code() && exit_pending() == 0) wait(-1, keys);
  }

  void poll_until(TypeAhead& keys, int64_t deadline_us) override {
    take_keys(keys);
    if (scripted_) keyboard_.poll(keys, true);
    while (!keys.has_code() && exit_pending() == 0) {
      const int64_t left_us = deadline_us - monotonic_us();
      if (left_us <= 0) return;
      wait(left_us, keys);
    }
  }

  void sleep(int ms, TypeAhead& keys) override {
    const int64_t deadline = monotonic_us() + int64_t{ms} * 1000;
    take_keys(keys);
    while (exit_pending() == 0) {
      const int64_t left_us = deadline - monotonic_us();
      if (left_us <= 0) return;
      wait(left_us, keys);
    }
  }

  void close() override {
    if (!opened_) return;
    opened_ = false;
    noctavel_device_close();
  }

  bool real_time() const override { return true; }

 private:
  // Drawing flat out, the program gives the page its turn once a picture,
  // and at least once a frame, so that the picture is shown and key events
  // are taken: the page runs only while the program waits.
  void give_page_its_turn() {
    noctavel_device_yield();
    turn_us_ = monotonic_us();
  }

  // Suspends the program until the device wakes it (a key, a change of the
  // canvas's size) or `timeout_us` has passed (never, when negative), then
  // takes the keys and draws the picture again at a new size. A wait without
  // a timeout is a pause, which the page tells.
  void wait(int64_t timeout_us, TypeAhead& keys) {
    noctavel_device_wait(timeout_us < 0 ? -1.0 : static_cast<double>(timeout_us) / 1000.0,
                         timeout_us < 0 ? 1 : 0);
    turn_us_ = monotonic_us();
    take_keys(keys);
  }

  // The key events that the device queued, into the type-ahead buffer (keys
  // beyond its room are dropped, as the PC did); a new canvas size is drawn.
  void take_keys(TypeAhead& keys) {
    char value[kMaxKeyValueBytes];
    for (int modifiers; (modifiers = noctavel_device_next_key(value, sizeof value)) >= 0;)
      deliver_key(key_for_web(value, static_cast<unsigned>(modifiers)), keys);
    if (noctavel_device_take_resized() != 0 && shown_any_) draw();
  }

  // The rows of `frame` that differ from the picture kept, and the rows
  // that use a palette entry whose colour changed, converted and handed to
  // the device as one band.
  void upload(const Frame& frame) {
    uint32_t lut[kPaletteEntries];
    unsigned recoloured = 0;  // bit i: entry i shows in another colour
    for (int i = 0; i < kPaletteEntries; ++i) {
      const Rgb& c = frame.palette[i];
      lut[i] = 0xFF000000u | uint32_t{c.b} << 16 | uint32_t{c.g} << 8 | uint32_t{c.r};
      if (lut[i] != lut_[i] || !shown_any_) recoloured |= 1u << i;
    }
    std::memcpy(lut_, lut, sizeof lut);
    int first = height_, last = -1;
    const int top = shown_any_ ? std::max(frame.changed_top, 0) : 0;
    const int bottom = shown_any_ ? std::min(frame.changed_bottom, height_ - 1) : height_ - 1;
    for (int y = top; y <= bottom; ++y) {
      const uint8_t* src = frame.pixels + static_cast<size_t>(y) * width_;
      uint8_t* kept = kept_.data() + static_cast<size_t>(y) * width_;
      if (shown_any_ && std::memcmp(kept, src, static_cast<size_t>(width_)) == 0) continue;
      std::memcpy(kept, src, static_cast<size_t>(width_));
      first = std::min(first, y);
      last = y;
    }
    for (int y = 0; y < height_ && recoloured != 0; ++y) {
      if ((row_uses_[y] & recoloured) == 0 && shown_any_) continue;
      first = std::min(first, y);
      last = std::max(last, y);
    }
    shown_any_ = true;
    if (first > last) return;
    TexturePalette palette;
    make_texture_palette(lut_, palette);
    const size_t row_bytes = static_cast<size_t>(width_) * 4;
    for (int y = first; y <= last; ++y)
      row_uses_[y] = convert_row(kept_.data() + static_cast<size_t>(y) * width_, width_, palette,
                                 rgba_.data() + y * row_bytes);
    noctavel_device_put_rows(rgba_.data() + first * row_bytes, width_, first, last - first + 1);
  }

  // The picture into the canvas's 4:3 rectangle, as the window lays it out.
  void draw() {
    const ScaledLayout layout = scaled_layout(
        scaling_, width_, height_, noctavel_device_output_width(), noctavel_device_output_height());
    // Smoothing a picture enlarged by 1 is smoothing the picture itself.
    const bool smooth_directly = layout.intermediate == PixelSize{width_, height_};
    const PixelSize step = smooth_directly ? PixelSize{} : layout.intermediate;
    noctavel_device_draw(layout.dest.x, layout.dest.y, layout.dest.w, layout.dest.h, step.w, step.h,
                         smooth_directly || step.w > 0 ? 1 : 0);
  }

  const Scaling scaling_;
  const KeyScript script_;
  const bool scripted_;
  const bool end_with_esc_;
  ScriptKeyboard keyboard_;
  bool opened_ = false;
  std::string error_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> kept_;           // the picture last handed over, as indices
  std::vector<uint8_t> rgba_;           // and as the canvas's pixels
  uint32_t lut_[kPaletteEntries] = {};  // the colours it was converted in
  std::vector<uint16_t> row_uses_;      // the indices in each row of kept_, bit i for i
  bool shown_any_ = false;
  int64_t turn_us_ = 0;  // when the page last had its turn
};

}  // namespace

bool web_display_available() { return true; }

std::unique_ptr<Display> make_web_display(const DisplayOptions& options) {
  return std::make_unique<WebDisplay>(options);
}

}  // namespace platform
