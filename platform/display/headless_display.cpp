// The reference display: the picture stays in the kernel's memory, time is
// virtual and the keyboard follows the NOCTAVEL_KEYS script.
#include <string>

#include "platform/console/key_script.h"
#include "platform/display/display.h"
#include "platform/settings.h"

namespace platform {

namespace {

class HeadlessDisplay final : public Display {
 public:
  int open(const ModeInfo&) override {
    KeyScript script;
    std::string error;
    // The settings were checked at start-up, so the script parses.
    parse_key_script(settings().keys, &script, &error);
    keyboard_ = std::make_unique<ScriptKeyboard>(std::move(script));
    return 0;
  }
  void present(const Frame&) override {}
  void poll(TypeAhead& keys, bool block) override { keyboard_->poll(keys, block); }
  void sleep(int, TypeAhead&) override {}
  void close() override {}
  bool real_time() const override { return false; }

 private:
  std::unique_ptr<ScriptKeyboard> keyboard_;
};

}  // namespace

std::unique_ptr<Display> make_headless_display() { return std::make_unique<HeadlessDisplay>(); }

}  // namespace platform
