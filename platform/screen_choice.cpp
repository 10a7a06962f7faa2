/*
 * Turns the user's words into a bit set of screens, and that set into the order of one pass.
 * Parsing and messages share one name table; a seed, fixed or fresh, drives the shuffle and the
 * random generator's start. Nothing is kept between calls, so a pass depends on its ShowChoice
 * and, where no number is set, on fresh randomness.
 */
#include "platform/screen_choice.h"

#include <random>

#include "platform/quote.h"

namespace platform {

namespace {

// Indexed by Screen's value in both directions, so the words must keep the enum's order.
constexpr const char* kNames[kScreenCount] = {"scatter", "saucer",  "bars",     "palette",
                                              "arcs",    "circles", "polygons", "farewell"};

// Sixty-four bits from the system's source of randomness.
uint64_t fresh_random() {
  std::random_device source;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return (uint64_t{source()} << 32) ^ source();
}

// splitmix64: a well-mixed sequence from any seed, the same on every
// platform (the standard library's shuffle and distributions are not).
uint64_t next_mixed(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

}  // namespace

const char* screen_name(Screen s) { return kNames[static_cast<int>(s)]; }

std::optional<Screen> screen_named(const std::string& name) {
  for (int i = 0; i < kScreenCount; ++i)
    if (name == kNames[i]) return static_cast<Screen>(i);
  return std::nullopt;
}

std::string screen_names() {
  std::string names;
  for (const char* name : kNames) names += (names.empty() ? "" : ", ") + std::string(name);
  return names;
}

bool parse_screen_list(const std::string& text, ScreenSet* out, std::string* wrong) {
  ScreenSet named = 0, left_out = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find_first_of(", \t", at);
    const std::string item = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Two separators in a row, as in "bars, arcs", give an empty item between them.
    if (item.empty()) continue;
    const bool minus = item[0] == '-';
    const std::optional<Screen> screen = screen_named(minus ? item.substr(1) : item);
    if (!screen) {
      *wrong = "no screen named " + quoted(minus ? item.substr(1) : item) + "; the names are " +
               screen_names();
      return false;
    }
    (minus ? left_out : named) |= screen_bit(*screen);
  }
  // "-farewell" names nothing, so it starts from all: 0xFF without 0x80 leaves 0x7F. "bars,-bars"
  // leaves 0 and is refused, wherever the minus stands.
  const ScreenSet shown = static_cast<ScreenSet>((named != 0 ? named : kAllScreens) & ~left_out);
  if (shown == 0) {
    *wrong = "leaves no screen to show; the names are " + screen_names();
    return false;
  }
  *out = shown;
  return true;
}

std::vector<Screen> shuffled_screens(ScreenSet shown, uint64_t seed) {
  // The farewell stays out of the draw and is appended afterwards, so its presence does not alter
  // how a seed orders the others.
  std::vector<Screen> order;
  for (int i = 0; i < kScreenCount; ++i)
    if (shown & screen_bit(static_cast<Screen>(i)) && static_cast<Screen>(i) != Screen::farewell)
      order.push_back(static_cast<Screen>(i));
  // Fisher and Yates: each order of the screens equally likely.
  for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next_mixed(&seed) % i]);
  if (shown & screen_bit(Screen::farewell)) order.push_back(Screen::farewell);
  return order;
}

std::vector<Screen> screens_of_pass(const ShowChoice& c) {
  if (c.shuffle) return shuffled_screens(c.screens, c.seed ? *c.seed : fresh_random());
  std::vector<Screen> order;
  for (int i = 0; i < kScreenCount; ++i)
    if (c.screens & screen_bit(static_cast<Screen>(i))) order.push_back(static_cast<Screen>(i));
  return order;
}

uint32_t generator_start(const ShowChoice& c) {
  // A number wins over random_seed; zero is a valid number, because the optional is tested and not
  // its value.
  if (c.seed) return *c.seed;
  if (c.random_seed) return static_cast<uint32_t>(fresh_random());
  return 1;
}

}  // namespace platform
