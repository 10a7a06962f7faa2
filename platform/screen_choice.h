// What the user may choose of the show: which screens run (NOCTAVEL_SCREENS),
// in the run's order or shuffled (NOCTAVEL_SHUFFLE), and where the random
// generator starts (NOCTAVEL_SEED). With none of them set, every screen runs
// in the run's order from the generator's own start, as on the PC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The screens in the run's order.
enum class Screen : uint8_t { scatter, saucer, bars, palette, arcs, circles, polygons, farewell };
constexpr int kScreenCount = 8;

// A set of screens, one bit each (bit n for Screen n).
using ScreenSet = uint8_t;
constexpr ScreenSet kAllScreens = 0xFF;
constexpr ScreenSet screen_bit(Screen s) {
  return static_cast<ScreenSet>(1u << static_cast<int>(s));
}

// The choice as the settings give it; as it stands, the PC's show.
struct ShowChoice {
  ScreenSet screens = kAllScreens;  // NOCTAVEL_SCREENS: the screens that run
  bool shuffle = false;             // NOCTAVEL_SHUFFLE: in a random order, the farewell last
  // NOCTAVEL_SEED: where the random generator starts (the PC's start is 1),
  // or a new start for every pass (random).
  std::optional<uint32_t> seed;
  bool random_seed = false;
};

// The screen's name in NOCTAVEL_SCREENS ("scatter", ...).
const char* screen_name(Screen s);
// The screen named `name`, or none.
std::optional<Screen> screen_named(const std::string& name);
// "scatter, saucer, ..., farewell", for messages.
std::string screen_names();

// A list of screens as NOCTAVEL_SCREENS takes it: names separated by commas
// or blanks, each either shown or, after a "-", left out; the screens shown
// are those named (all when none is named) but those left out. False, with
// what is wrong, for an unknown name or a list that leaves no screen.
bool parse_screen_list(const std::string& text, ScreenSet* out, std::string* wrong);

// The screens of the pass about to run, in the order they are shown: the
// run's order, or shuffled with the farewell screen last. A shuffle follows
// the seed when a number is set, else it is new at every pass.
std::vector<Screen> screens_of_pass(const ShowChoice& c);

// Where the random generator starts a pass: NOCTAVEL_SEED's number, a new
// one for each pass under `random`, or 1, the PC's start, when none is set.
uint32_t generator_start(const ShowChoice& c);

// The order of `shown` when shuffled by `seed` (the farewell screen last);
// the same seed always gives the same order.
std::vector<Screen> shuffled_screens(ScreenSet shown, uint64_t seed);

}  // namespace platform
