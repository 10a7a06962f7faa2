// The reference display: time is virtual, the keyboard follows the
// NOCTAVEL_KEYS script, and the picture is taken as every real display takes
// it, through each present's damage, into a copy of its own that nothing
// shows: what a display that honours the damage shows, for the tests to hold
// the others to.
#include "platform/display/headless_display.h"

#include "platform/console/key_script.h"
#include "platform/display/picture_copy.h"

namespace platform {

namespace {

class HeadlessDisplay final : public Display {
 public:
  HeadlessDisplay(KeyScript script, bool end_with_esc)
      : script_(std::move(script)), end_with_esc_(end_with_esc), keyboard_(script_, end_with_esc) {}

  // Each opening plays the script from its start.
  int open(const ModeInfo&) override {
    keyboard_ = ScriptKeyboard(script_, end_with_esc_);
    return 0;
  }
  void present(const Frame& frame) override {
    shown_.update(frame);
    shown_.shown();
  }
  void poll(TypeAhead& keys, bool block) override { keyboard_.poll(keys, block); }
  void sleep(int, TypeAhead&) override {}
  void close() override { shown_ = PictureCopy{}; }
  bool real_time() const override { return false; }

  const PictureCopy& shown() const { return shown_; }

 private:
  KeyScript script_;
  bool end_with_esc_;
  ScriptKeyboard keyboard_;
  PictureCopy shown_;
};

}  // namespace

const PictureCopy* headless_shown(const Display& display) {
  const auto* headless = dynamic_cast<const HeadlessDisplay*>(&display);
  return headless != nullptr ? &headless->shown() : nullptr;
}

std::unique_ptr<Display> make_headless_display(const DisplayOptions& options) {
  return std::make_unique<HeadlessDisplay>(options.keys, options.keys_end_with_esc);
}

}  // namespace platform
