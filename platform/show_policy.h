// When the picture is shown, when a palette change waits, when a screen
// without a key is advanced: the rules of the show alone, on whatever clock
// the caller reads (real time on a real display, the headless display's
// virtual time), so that they can be tested with times made up.
#pragma once

#include <cstdint>

namespace platform {

// What the settings ask of the show.
struct ShowRules {
  int64_t frame_us = 16667;  // a frame of modelled time (PaceCosts::frame_us)
  int64_t advance_us = 0;    // a screen without a key is advanced after this long (0: never)
  bool calm = false;         // a changed palette is shown at most every calm_interval_us()
  bool unattended = false;   // nobody at the keyboard: under a host, as the saver or the background
  bool paced = true;         // frames come by the modelled clock (else by real time)
};

class ShowPolicy {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  explicit ShowPolicy(ShowRules rules = {}) : rules_(rules) {}

  // New rules from now on; what was shown and when stays known.
  void set_rules(const ShowRules& rules) { rules_ = rules; }
  const ShowRules& rules() const { return rules_; }

  // ---- Frames on a real display.

  // A frame starts at `now_us`: a picture was shown, a key read, a delay
  // ended, or the display opened (at 0, so that the first call shows).
  void frame_starts(int64_t now_us) {
    frame_mark_us_ = now_us;
    charged_since_frame_us_ = 0;
  }
  // After a call that cost `charged_us` of modelled time, at real time
  // `now_us`: whether a frame is due. Paced, a frame comes once a frame of
  // modelled time was charged (a catch-up with a slow host never counts, so
  // a frame never falls between two calls that belong together); unpaced,
  // once a frame of real time has passed.
  bool frame_due(int64_t charged_us, int64_t now_us) {
    if (!rules_.paced) return now_us - frame_mark_us_ >= rules_.frame_us;
    charged_since_frame_us_ += charged_us;
    return charged_since_frame_us_ >= rules_.frame_us;
  }

  // ---- Frames on the virtual clock, while its pictures are recorded.

  // From virtual time `now_us` a picture is due each frame (`on`), or never.
  void virtual_frames(bool on, int64_t now_us) {
    virtual_due_us_ = on ? now_us + rules_.frame_us : kNever;
  }
  bool virtual_frames_on() const { return virtual_due_us_ != kNever; }
  bool virtual_frame_due(int64_t now_us) const { return now_us >= virtual_due_us_; }
  // The next picture a frame after `now_us`, if pictures are due at all.
  void virtual_frame_shown(int64_t now_us) {
    if (virtual_frames_on()) virtual_due_us_ = now_us + rules_.frame_us;
  }

  // ---- A changed palette, held back when calm.

  // Whether a changed palette may be shown at `now_us`.
  bool palette_may_change(int64_t now_us) const {
    return !rules_.calm || !palette_shown_ || now_us - palette_shown_us_ >= calm_interval_us();
  }
  void palette_changed(int64_t now_us) {
    palette_shown_ = true;
    palette_shown_us_ = now_us;
  }
  // When a palette held back now may be shown.
  int64_t calm_end_us() const { return palette_shown_us_ + calm_interval_us(); }
  // 3 times a second, and once a second unattended, where the show runs
  // unwatched for hours and nobody chose to see it flash.
  int64_t calm_interval_us() const { return rules_.unattended ? 1000000 : 333334; }

  // ---- The advance of a screen without a key.

  // The screen began at `now_us`: the display opened or a key was read.
  void screen_begins(int64_t now_us) { screen_start_us_ = now_us; }
  int64_t screen_start_us() const { return screen_start_us_; }
  // When the advance is due: the advance's time after the screen began, or
  // unattended, in a pause that began at `pause_start_us` (-1: none), the
  // pause's short time after that if sooner, since an unchanging picture is
  // an empty stretch of the show.
  int64_t advance_due_us(int64_t pause_start_us) const;
  // Whether the advance types its space at `now_us`, with `due_us` from
  // advance_due_us(), when no key is waiting.
  bool advance_now(int64_t due_us, int64_t now_us) const {
    return rules_.advance_us != 0 && now_us >= due_us;
  }

  // Unattended, a pause whose picture no longer changes ends after this long.
  static constexpr int64_t kUnattendedPauseUs = 2500000;

 private:
  ShowRules rules_;
  int64_t frame_mark_us_ = 0;
  int64_t charged_since_frame_us_ = 0;
  int64_t virtual_due_us_ = kNever;
  bool palette_shown_ = false;
  int64_t palette_shown_us_ = 0;
  int64_t screen_start_us_ = 0;
};

}  // namespace platform
