// The web display: the picture on the page's canvas and the keyboard from the
// page's key events, in the program compiled to WebAssembly.
//
// The page (web/page.js) hands every run a device, Module.noctavelDevice,
// that owns the canvas, queues the key events and wakes a waiting program.
// Everything else is done here as the window does it: the picture kept with
// the changes not shown yet (PictureCopy), only the pixels that changed or
// whose palette entry changed colour converted (into RGBA, the canvas's own
// order), the 4:3 layout and its scalings the window's, and the displays' one
// wait loop, each wait suspending the program through Asyncify until a key, a
// change of the canvas's size or the deadline wakes it: no processor time is
// spent waiting.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console/key_script.h"
#include "platform/display/display.h"
#include "platform/display/display_wait.h"
#include "platform/display/picture_copy.h"
#include "platform/display/web_keys.h"
#include "platform/display/window_layout.h"

// The device's side. A wait's timeout is in milliseconds, negative for none.

EM_JS(int, noctavel_device_open, (int width, int height),
      { return Module.noctavelDevice.open(width, height); });

EM_JS(int, noctavel_device_output_width, (), { return Module.noctavelDevice.outputSize()[0]; });

EM_JS(int, noctavel_device_output_height, (), { return Module.noctavelDevice.outputSize()[1]; });

// Rows top to top + rows - 1 of the RGBA picture at `rgba` (`width` pixels a
// row), of which columns x0 to x1 changed.
EM_JS(void, noctavel_device_put_rows,
      (const uint8_t* rgba, int width, int top, int rows, int x0, int x1), {
        Module.noctavelDevice.putRows(HEAPU8.subarray(rgba, rgba + width * rows * 4), width, top,
                                      rows, x0, x1);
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

// A wait this long or longer has no deadline: only the device wakes it.
constexpr int64_t kForeverUs = int64_t{86400} * 1000000;

class WebDisplay final : public Display, private DevicePump {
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
    picture_ = PictureCopy{};
    rgba_.assign(static_cast<size_t>(width_) * height_, 0);
    lut_valid_ = false;
    // As on the headless display, each opening plays the script from its start.
    keyboard_ = ScriptKeyboard(script_, end_with_esc_);
    return 0;
  }

  std::string open_error() const override { return error_; }

  void present(const Frame& frame) override {
    if (!opened_ || frame.pixels == nullptr || frame.width != width_ || frame.height != height_)
      return;
    picture_.update(frame);
    show();
    give_page_its_turn();
  }

  void poll(TypeAhead& keys, bool block) override {
    // A kbhit loop whose pictures are held back (the calm palette) still
    // lets the page take its events.
    if (!block && monotonic_us() - turn_us_ >= kTurnIntervalUs) give_page_its_turn();
    take_keys(keys);
    if (scripted_) keyboard_.poll(keys, block);
    if (block) wait_on(*this, keys, kNoDeadline, true, kNoDeadline);
  }

  void poll_until(TypeAhead& keys, int64_t deadline_us) override {
    take_keys(keys);
    if (scripted_) keyboard_.poll(keys, true);
    wait_on(*this, keys, deadline_us, true, kNoDeadline);
  }

  void sleep(int ms, TypeAhead& keys) override {
    wait_on(*this, keys, monotonic_us() + int64_t{ms} * 1000, false, kNoDeadline);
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

  // The displays' wait: suspends the program until the device wakes it (a
  // key, a change of the canvas's size) or `timeout_us` has passed, then takes
  // the keys and draws the picture again at a new size. A wait without a
  // deadline is a pause, which the page tells.
  void pump(int64_t timeout_us, TypeAhead& keys) override {
    if (timeout_us > 0) {
      const bool forever = timeout_us >= kForeverUs;
      noctavel_device_wait(forever ? -1.0 : static_cast<double>(timeout_us) / 1000.0,
                           forever ? 1 : 0);
      turn_us_ = monotonic_us();
    }
    take_keys(keys);
  }

  // The key events that the device queued, into the type-ahead buffer (keys
  // beyond its room are dropped, as the PC did); a new canvas size is drawn.
  void take_keys(TypeAhead& keys) {
    char value[kMaxKeyValueBytes];
    for (int modifiers; (modifiers = noctavel_device_next_key(value, sizeof value)) >= 0;)
      deliver_key(key_for_web(value, static_cast<unsigned>(modifiers)), keys);
    if (noctavel_device_take_resized() != 0 && lut_valid_) draw();
  }

  // Brings the canvas up to the picture: the changed pixels, and those of the
  // entries whose colour changed, converted and handed to the device as one
  // band of rows, then the picture drawn into its rectangle.
  void show() {
    recolour();
    if (picture_.changed()) {
      ColumnSpan columns;
      for (int y = picture_.top(); y <= picture_.bottom(); ++y) {
        const ColumnSpan& span = picture_.span(y);
        if (span.empty()) continue;
        columns.add(span.x0, span.x1);
        const uint8_t* src = picture_.row(y);
        uint32_t* dst = rgba_.data() + static_cast<size_t>(y) * width_;
        for (int x = span.x0; x <= span.x1; ++x) dst[x] = lut_[src[x] & 15];
      }
      const size_t first = static_cast<size_t>(picture_.top()) * width_;
      noctavel_device_put_rows(reinterpret_cast<const uint8_t*>(rgba_.data() + first), width_,
                               picture_.top(), picture_.bottom() - picture_.top() + 1, columns.x0,
                               columns.x1);
      picture_.shown();
    }
    draw();
  }

  // The colours of the palette in force; the pixels of the entries whose
  // colour changed are converted again, though the program drew none of them.
  void recolour() {
    picture_.touch_recoloured();
    for (int i = 0; i < kPaletteEntries; ++i) {
      const Rgb& c = picture_.palette()[i];
      lut_[i] = 0xFF000000u | uint32_t{c.b} << 16 | uint32_t{c.g} << 8 | uint32_t{c.r};
    }
    lut_valid_ = true;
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
  PictureCopy picture_;                 // the picture as last presented
  std::vector<uint32_t> rgba_;          // and as the canvas's pixels (R, G, B, A bytes)
  uint32_t lut_[kPaletteEntries] = {};  // the colours it was converted in
  bool lut_valid_ = false;
  int64_t turn_us_ = 0;  // when the page last had its turn
};

}  // namespace

bool web_display_available() { return true; }

std::unique_ptr<Display> make_web_display(const DisplayOptions& options) {
  return std::make_unique<WebDisplay>(options);
}

}  // namespace platform
