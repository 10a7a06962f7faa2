// Ctrl held with another modifier at the Wayland display: AltGr (as its own
// level or as Ctrl+Alt) and the logo key make a chord that types what the
// layout gives, never the Ctrl chord of the letter, while Ctrl and Shift
// alone still make it.
#include <gtest/gtest.h>

#include "platform/display/wayland_keys.h"

namespace platform {
namespace {

TEST(WaylandChords, OnlyCtrlAndShiftMakeACtrlChordOfALetter) {
  struct Case {
    unsigned mods;
    bool chord;  // Ctrl+S, 19
  };
  const Case cases[] = {{wlmod::ctrl, true},
                        {wlmod::ctrl | wlmod::shift, true},
                        {wlmod::ctrl | wlmod::level3, false},
                        {wlmod::ctrl | wlmod::alt, false},
                        {wlmod::ctrl | wlmod::logo, false}};
  for (const Case& c : cases) {
    // xkbcommon gives the control character as the text of any Ctrl press.
    const std::vector<KeyEvent> keys = keys_for_press(XKB_KEY_s, c.mods, "\x13");
    if (c.chord) {
      ASSERT_EQ(keys.size(), 1u) << "mods " << c.mods;
      EXPECT_EQ(keys[0].kind, KeyEvent::Kind::key);
      EXPECT_EQ(keys[0].key.ascii, 19) << "mods " << c.mods;
    } else {
      EXPECT_TRUE(keys.empty()) << "mods " << c.mods << ": a Ctrl chord";
    }
  }
}

}  // namespace
}  // namespace platform
