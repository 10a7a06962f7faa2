// The web display: the picture on the page's canvas and the keyboard from the
// page's key events, in the program compiled to WebAssembly.
//
// The page (web/page.js) hands every run a device, Module.noctavelDevice,
// that owns the canvas, queues the key events and wakes a waiting program.
// Everything else is done here as the window does it: the picture kept with
// the changes not shown yet (PictureCopy), grouped into rectangles
// (RectGrouping), and those scaled by the window's own scaler into pixels of
// the canvas's size in its own byte order (RGBA), the palette's colours
// made pixels by the one helper every output uses; the page then puts each
// rectangle on the canvas as it stands, one canvas operation each and
// nothing drawn twice. The displays' one wait loop suspends the program
// through Asyncify until a key, a change of the canvas's size or the
// deadline wakes it: no processor time is spent waiting.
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
#include "platform/display/rect_grouping.h"
#include "platform/display/web_keys.h"
#include "platform/display/window_surface.h"

// The device's side. A wait's timeout is in milliseconds, negative for none.

EM_JS(int, noctavel_device_open, (), { return Module.noctavelDevice.open(); });

EM_JS(int, noctavel_device_output_width, (), { return Module.noctavelDevice.outputSize()[0]; });

EM_JS(int, noctavel_device_output_height, (), { return Module.noctavelDevice.outputSize()[1]; });

// The canvas's pixels at `rgba` (`width` x `height`, four bytes each), of
// which the `count` rectangles at `rects` (x, y, w, h) are new; `clear`:
// the canvas is black outside the picture first (a new size).
EM_JS(void, noctavel_device_put,
      (const uint8_t* rgba, int width, int height, const int* rects, int count, int clear, int lit),
      {
        Module.noctavelDevice.put(
            new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4), width, height,
            HEAP32.subarray(rects >> 2, (rects >> 2) + count * 4), clear != 0, lit != 0);
      });

// Where the picture that the canvas shows is kept, for the page's tests
// (window.noctavel.picture()): its palette indices and colours.
EM_JS(void, noctavel_device_offer_picture,
      (const uint8_t* indices, int width, int height, const uint8_t* palette), {
        Module.noctavelDevice.offerPicture(function() {
          return [
            width, height, HEAPU8.slice(indices, indices + width * height),
            HEAPU8.slice(palette, palette + 48)
          ];
        });
      });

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
    if (mode.width <= 0 || mode.height <= 0 || noctavel_device_open() != 0) {
      error_ = "web display: the page has no canvas that can be drawn on";
      return status::canvas;
    }
    opened_ = true;
    width_ = mode.width;
    height_ = mode.height;
    picture_ = PictureCopy{};
    offered_ = nullptr;
    out_w_ = out_h_ = 0;
    lit_ = false;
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
  // deadline is a pause, which the page tells. The wait loop always takes
  // what the device holds before it waits (a pump of 0), so that a key or a
  // size that came meanwhile never waits for the next event.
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
    if (noctavel_device_take_resized() != 0 && !picture_.empty()) show();
  }

  // Brings the canvas up to the picture: the changed pixels, and those of
  // the entries whose colour changed, scaled into the canvas's pixels and
  // handed to the page as the rectangles they fill. A new size of the canvas
  // lays the picture out again and draws all of it.
  void show() {
    const int out_w = noctavel_device_output_width(), out_h = noctavel_device_output_height();
    const bool resized = out_w != out_w_ || out_h != out_h_;
    if (resized) {
      out_w_ = out_w;
      out_h_ = out_h;
      canvas_.assign(static_cast<size_t>(out_w_) * out_h_, 0);
      surface_.configure(reinterpret_cast<uint8_t*>(canvas_.data()), out_w_ * 4, pixel_format::rgba,
                         out_w_, out_h_, scaling_, width_, height_);
      picture_.touch_all();
    }
    picture_.touch_recoloured();
    surface_.set_palette(picture_.palette());
    if (!picture_.changed() && !resized) return;
    rects_.clear();
    const PixelRect& d = surface_.scaler().dest();
    const double window_pixels =
        static_cast<double>(d.w) * d.h / (static_cast<double>(width_) * height_);
    for (const PixelRect& r :
         grouping_.group(picture_.damage(), picture_rect_cost(1, window_pixels))) {
      const PixelRect out = surface_.draw(picture_.pixels(), r);
      if (out.w <= 0 || out.h <= 0) continue;
      rects_.insert(rects_.end(), {out.x, out.y, out.w, out.h});
      if (!lit_) lit_ = any_lit(out);
    }
    picture_.shown();
    if (picture_.pixels() != offered_) {
      offered_ = picture_.pixels();
      noctavel_device_offer_picture(offered_, width_, height_,
                                    reinterpret_cast<const uint8_t*>(picture_.palette()));
    }
    noctavel_device_put(reinterpret_cast<const uint8_t*>(canvas_.data()), out_w_, out_h_,
                        rects_.data(), static_cast<int>(rects_.size() / 4), resized ? 1 : 0,
                        lit_ ? 1 : 0);
  }

  // Whether anything in rectangle `r` of the canvas's pixels is not black:
  // the page counts the first picture from then.
  bool any_lit(const PixelRect& r) const {
    for (int y = r.y; y < r.y + r.h; ++y) {
      const uint32_t* row = canvas_.data() + static_cast<size_t>(y) * out_w_;
      for (int x = r.x; x < r.x + r.w; ++x)
        if ((row[x] & 0xFFFFFFu) != 0) return true;
    }
    return false;
  }

  const Scaling scaling_;
  const KeyScript script_;
  const bool scripted_;
  const bool end_with_esc_;
  ScriptKeyboard keyboard_;
  bool opened_ = false;
  std::string error_;
  int width_ = 0, height_ = 0;
  PictureCopy picture_;               // the picture as last presented
  const uint8_t* offered_ = nullptr;  // where the page was told that it is kept
  RectGrouping grouping_;
  int out_w_ = 0, out_h_ = 0;     // the canvas's size in pixels
  std::vector<uint32_t> canvas_;  // its pixels, R, G, B, A bytes
  WindowSurface surface_;
  std::vector<int> rects_;  // the rectangles of the canvas drawn, x, y, w, h each
  bool lit_ = false;        // anything but black drawn yet
  int64_t turn_us_ = 0;     // when the page last had its turn
};

}  // namespace

bool web_display_available() { return true; }

std::unique_ptr<Display> make_web_display(const DisplayOptions& options) {
  return std::make_unique<WebDisplay>(options);
}

}  // namespace platform
