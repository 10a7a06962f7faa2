// The reference display: the picture stays in the kernel's memory, time is
// virtual and the keyboard follows the NOCTAVEL_KEYS script.
#include "platform/console/key_script.h"
#include "platform/display/display.h"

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
  void present(const Frame&) override {}
  void poll(TypeAhead& keys, bool block) override { keyboard_.poll(keys, block); }
  void sleep(int, TypeAhead&) override {}
  void close() override {}
  bool real_time() const override { return false; }

 private:
  KeyScript script_;
  bool end_with_esc_;
  ScriptKeyboard keyboard_;
};

}  // namespace

std::unique_ptr<Display> make_headless_display(const DisplayOptions& options) {
  return std::make_unique<HeadlessDisplay>(options.keys, options.keys_end_with_esc);
}

}  // namespace platform
