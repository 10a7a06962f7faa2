/*
 * Reads the program's settings from environment variables through one table, whose rows pair a
 * variable and its help text with a parser. read_settings walks the rows in order, lets each
 * parser write into a local Settings, then checks the window roles against each other and adds the
 * display servers' variables. The caller's Settings is replaced only when all of that succeeds, so
 * a failed read leaves it as it was. The same rows serve check_setting, which tries a single text,
 * and setting_table, which hands out the descriptions.
 */
#include "platform/settings.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "platform/quote.h"

namespace platform {

namespace {

// One setting: what the documents and the page say of it, and how a
// non-empty text becomes its value (false, with what is wrong with the text,
// when it is malformed).
struct Row {
  SettingInfo info;
  // A plain function pointer, which a lambda without captures converts to, so the whole table can
  // be constexpr. The parser leaves the variable's name out of `wrong`; read_settings puts it in
  // front.
  bool (*parse)(const std::string& text, Settings* s, std::string* wrong);
};

// A choice between two words: true for `yes`, false for `no`.
bool choice(const std::string& text, const char* yes, const char* no, bool* out,
            std::string* wrong) {
  // The match is exact, case included, and *out keeps its value when neither word fits.
  if (text == yes) {
    *out = true;
    return true;
  }
  if (text == no) {
    *out = false;
    return true;
  }
  *wrong = std::string("must be ") + yes + " or " + no + ", not " + quoted(text);
  return false;
}

// An X window id as hosts write it: decimal, or hexadecimal after 0x.
bool window_id(const std::string& text, std::optional<uint64_t>* out, std::string* wrong) {
  // A bare "0x" is too short to count as hexadecimal; it is read as decimal, stops at the x and is
  // refused below for the text left over.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  uint64_t id = 0;
  const auto [end, ec] = std::from_chars(first, last, id, hex ? 16 : 10);
  // The 64-bit parse lets 4294967296 arrive whole and fail the range test; a number too long even
  // for 64 bits fails through ec. A minus sign fails too, as from_chars takes none for an unsigned
  // type. Zero is refused although it parses.
  if (ec != std::errc() || end != last || id == 0 || id > 0xFFFFFFFFu) {
    *wrong = "must be an X window id, decimal or 0x-hexadecimal, not " + quoted(text);
    return false;
  }
  *out = id;
  return true;
}

// A whole number of seconds from 0 to a day.
bool seconds(const std::string& text, std::optional<int>* out, std::string* wrong) {
  int value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  // The sign is tested on the text because "-0" parses to 0 and would pass a test on the value.
  // Comparing end with last refuses trailing text such as "20s".
  if (ec != std::errc() || end != last || text[0] == '-' || value > 86400) {
    *wrong = "must be a whole number of seconds from 0 (never) to 86400, not " + quoted(text);
    return false;
  }
  *out = value;
  return true;
}

// A switch written 1 or 0.
bool switch_value(const std::string& text, std::optional<bool>* out, std::string* wrong) {
  // Parsed into a plain bool first, so that a malformed text leaves the optional empty. Empty
  // means that the user said nothing, which differs from an explicit 0.
  bool on = false;
  if (!choice(text, "1", "0", &on, wrong)) return false;
  *out = on;
  return true;
}

// A recording's enlargement: a whole factor from 1 to 8, and `,4:3` after it
// for the monitors' shape.
bool record_scale(const std::string& text, RecordScale* out, std::string* wrong) {
  const size_t comma = text.find(',');
  // Without a comma the position is npos and substr takes the whole text. "2,4:3" splits into the
  // factor 2 and the shape "4:3"; "2," counts as shaped with an empty shape and is refused.
  const std::string factor = text.substr(0, comma);
  int value = 0;
  const auto [end, ec] = std::from_chars(factor.data(), factor.data() + factor.size(), value);
  const bool shaped = comma != std::string::npos;
  if (ec != std::errc() || end != factor.data() + factor.size() || value < 1 || value > 8 ||
      (shaped && text.substr(comma + 1) != "4:3")) {
    *wrong = "must be a whole factor from 1 to 8, with \",4:3\" after it for the 4:3 shape, not " +
             quoted(text);
    return false;
  }
  *out = RecordScale{value, shaped};
  return true;
}

// A count from 0 to `most` of `what` ("passes", "keys").
bool count(const std::string& text, int most, const char* what, int* out, std::string* wrong) {
  int value = 0;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  // Both limits are allowed: with `most` at 1000, "1000" passes and "1001" does not. Numbers
  // beyond int are caught by ec, since from_chars then leaves value at 0, which would look valid.
  if (ec != std::errc() || end != last || value < 0 || value > most) {
    *wrong = "must be a whole number of " + std::string(what) + " from 0 to " +
             std::to_string(most) + ", not " + quoted(text);
    return false;
  }
  *out = value;
  return true;
}

// Where the random generator starts: a whole number that its 32-bit state
// holds, or `random`.
bool seed_value(const std::string& text, ShowChoice* c, std::string* wrong) {
  if (text == "random") {
    // The two fields are set together so that they never contradict each other: generator_start
    // looks at the number first, and one left in place would hide `random`.
    c->random_seed = true;
    c->seed.reset();
    return true;
  }
  uint32_t value = 0;
  const char* last = text.data() + text.size();
  // The type of value sets the upper limit: 4294967295 fits, while 4294967296 comes back as out of
  // range in ec, so no separate comparison is needed.
  const auto [end, ec] = std::from_chars(text.data(), last, value);
  if (ec != std::errc() || end != last) {
    *wrong = "must be a whole number from 0 to 4294967295, or random, not " + quoted(text);
    return false;
  }
  c->seed = value;
  c->random_seed = false;
  return true;
}

// The settings in the order they are read and listed. An empty variable
// counts as unset: the default stands (no key script, no snapshots, no call
// log).
constexpr Row kRows[] = {
    {{"NOCTAVEL_DISPLAY", "auto window terminal headless", "auto",
      "auto (default), window, terminal, headless", true},
     [](const std::string& t, Settings* s, std::string*) {
       s->display = t;  // checked against the display table when the display opens
       return true;
     }},
    {{"NOCTAVEL_ADAPTER", "vga ega ega64 egamono mcga cga herc none", "vga",
      "vga (default), ega, ega64, egamono, mcga, cga, herc, none", true},
     [](const std::string& t, Settings* s, std::string*) {
       s->adapter = t;  // an unknown adapter is not detected, as on the PC
       return true;
     }},
    {{"NOCTAVEL_FULLSCREEN", "1 0", "1", "1 (default) or 0: the window full screen or not", false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return choice(t, "1", "0", &s->fullscreen, wrong);
     }},
    {{"NOCTAVEL_SCALE", "sharp nearest integer", "sharp",
      "sharp (default), nearest, integer: the window's scaling", true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       // One test admits the three words, so the last branch of the conditional below can only
       // mean "integer". A word added here needs its own branch there.
       if (t == "nearest" || t == "sharp" || t == "integer") {
         s->scale = t == "nearest" ? Scaling::nearest
                    : t == "sharp" ? Scaling::sharp
                                   : Scaling::integer;
         return true;
       }
       *wrong = "must be nearest, sharp or integer, not " + quoted(t);
       return false;
     }},
    {{"NOCTAVEL_TERMINAL", "auto cells sixel kitty", "auto",
      "auto (default), cells, sixel, kitty: the terminal's way\n"
      "of drawing (auto: as the terminal answers)",
      false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       constexpr std::pair<const char*, TerminalDrawing> kWays[] = {
           {"auto", TerminalDrawing::ask},
           {"cells", TerminalDrawing::cells},
           {"sixel", TerminalDrawing::sixel},
           {"kitty", TerminalDrawing::kitty}};
       // The comparison is between a std::string and a C string, so it compares the characters and
       // not the pointers.
       for (const auto& [name, way] : kWays) {
         if (t == name) {
           s->terminal = way;
           return true;
         }
       }
       *wrong = "must be auto, cells, sixel or kitty, not " + quoted(t);
       return false;
     }},
    {{"NOCTAVEL_SPEED", "period max", "period", "period (default) or max (flat out: a whole core)",
      true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       // `period` is the true word here, so "max" clears paced.
       return choice(t, "period", "max", &s->paced, wrong);
     }},
    {{"NOCTAVEL_ADVANCE", nullptr, nullptr,
      "seconds on a screen without a key before a space is typed\n"
      "(0: never; 20 unattended: under a host, as the saver\n"
      "or the background; 0 by hand)",
      true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return seconds(t, &s->advance, wrong);
     }},
    {{"NOCTAVEL_LOOP", "1 0", nullptr,
      "1 or 0: start again after the farewell screen (1\n"
      "unattended)",
      true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return switch_value(t, &s->loop, wrong);
     }},
    {{"NOCTAVEL_CALM", "1 0", nullptr,
      "1 or 0: palette changes at most 3 times a second, once\n"
      "a second unattended (1 there); the palette screen\n"
      "flashes otherwise",
      true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return switch_value(t, &s->calm, wrong);
     }},
    {{"NOCTAVEL_KEYS", nullptr, nullptr, "the headless display's key script", true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return parse_key_script(t, &s->keys, wrong);
     }},
    {{"NOCTAVEL_SNAPSHOTS", nullptr, nullptr, "a folder: a PNG of the screen at each key read",
      false},
     [](const std::string& t, Settings* s, std::string*) {
       s->snapshots = t;
       return true;
     }},
    {{"NOCTAVEL_TRACE", nullptr, nullptr, "a file: the log of the program's calls", false},
     [](const std::string& t, Settings* s, std::string*) {
       s->trace = t;
       return true;
     }},
    {{"NOCTAVEL_RECORD", nullptr, nullptr,
      "a file: the run as an animated GIF, every picture shown", false},
     [](const std::string& t, Settings* s, std::string*) {
       s->record = t;  // its folder is checked when the session starts
       return true;
     }},
    {{"NOCTAVEL_RECORD_SCALE", nullptr, "1",
      "its enlargement: 1 (default) to 8, \",4:3\" after it for\n"
      "the 4:3 shape (e.g. 2,4:3)",
      false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return record_scale(t, &s->record_scale, wrong);
     }},
    {{"NOCTAVEL_RECORD_AFTER", nullptr, "0", "keys read before it starts: 0 (default) or more",
      false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       // The upper bound belongs to this row: count takes it as an argument and quotes it in the
       // message, so changing it here changes both.
       return count(t, 1000000, "keys", &s->record_after, wrong);
     }},
    {{"NOCTAVEL_RECORD_PASSES", nullptr, "1", "passes of a loop that it holds: 1 (default), 0 all",
      false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return count(t, 1000, "passes", &s->record_passes, wrong);
     }},
    {{"NOCTAVEL_SAVER", "1 0", "0", "1 or 0 (default): the screen saver by itself (--saver)",
      false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return choice(t, "1", "0", &s->saver, wrong);
     }},
    {{"NOCTAVEL_BACKGROUND", "1 0", "0", "1 or 0 (default): a live wallpaper (--background)",
      false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return choice(t, "1", "0", &s->background, wrong);
     }},
    {{"NOCTAVEL_SCREENS", "scatter saucer bars palette arcs circles polygons farewell", nullptr,
      "the screens shown, in the run's order: names of scatter,\n"
      "saucer, bars, palette, arcs, circles, polygons, farewell,\n"
      "or -NAME to leave one out (default: all)",
      true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       // The screens are written only for a valid list, so a refused one leaves the set as it
       // stood.
       return parse_screen_list(t, &s->choice.screens, wrong);
     }},
    {{"NOCTAVEL_SHUFFLE", "1 0", "0",
      "1 or 0 (default): the screens in a random order, the\n"
      "farewell last",
      true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return choice(t, "1", "0", &s->choice.shuffle, wrong);
     }},
    {{"NOCTAVEL_SEED", "random", "1",
      "where the random pictures start: 1 (default), the\n"
      "PC's own, 0 to 4294967295, or random (new every pass)",
      true},
     [](const std::string& t, Settings* s, std::string* wrong) {
       // Takes the whole choice and not one field, because a number and `random` are stored in
       // different members.
       return seed_value(t, &s->choice, wrong);
     }},
    {{"XSCREENSAVER_WINDOW", nullptr, nullptr, "the X window that a screen-saver host hands over",
      false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       return window_id(t, &s->host_window, wrong);
     }},
    // After XSCREENSAVER_WINDOW: a window named here wins over the host's.
    {{"NOCTAVEL_WINDOW", nullptr, nullptr, "root or an X window id (what --root, --window-id set)",
      false},
     [](const std::string& t, Settings* s, std::string* wrong) {
       if (t == "root") {
         s->host_root = true;
         return true;
       }
       // On failure the message of window_id is replaced, since it does not mention that `root` is
       // accepted too.
       if (window_id(t, &s->host_window, wrong)) return true;
       *wrong = "must be root or an X window id, decimal or 0x-hexadecimal, not " + quoted(t);
       return false;
     }},
};

// The table's documents' side, in its order.
constexpr auto kInfo = [] {
  // Copied out of the rows because a span needs the descriptions side by side, without the parsers
  // between them. The size follows kRows, so a new row appears here by itself.
  std::array<SettingInfo, std::size(kRows)> info{};
  for (size_t i = 0; i < info.size(); ++i) info[i] = kRows[i].info;
  return info;
}();

// The one reader of the environment: a variable's text, null when it is
// unset or empty (which counts as unset everywhere).
const char* environment(const char* variable) {
  // The pointer belongs to the environment and may go stale when a variable is changed, so callers
  // copy the text instead of keeping it.
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string environment_text(const char* variable) {
  // The null case is turned into an empty string here because building a std::string from a null
  // pointer is undefined.
  const char* value = environment(variable);
  return value != nullptr ? value : "";
}

// The saver and the background are surfaces of the window's own: what
// would make them another kind of surface, or both at once, is refused.
bool check_roles(const Settings& s, std::string* message) {
  // Tested first: the code below picks its wording by s.saver alone, which is right only once both
  // together are ruled out.
  if (s.saver && s.background) {
    *message =
        "NOCTAVEL_SAVER and NOCTAVEL_BACKGROUND: the saver covers the desktop and the background "
        "lies under it; set one of them";
    return false;
  }
  if (!s.saver && !s.background) return true;
  const std::string role =
      s.saver ? "NOCTAVEL_SAVER: the saver" : "NOCTAVEL_BACKGROUND: the background";
  // host_window may come from either variable, so a saver or background started with
  // XSCREENSAVER_WINDOW still in its environment is refused as well.
  if (s.host_window.has_value() || s.host_root) {
    *message = role +
               " is a surface of the program's own, not a host's window (XSCREENSAVER_WINDOW or "
               "NOCTAVEL_WINDOW is set)";
    return false;
  }
  // "auto" passes, and open_display later turns it into "window" for these roles. An unknown name
  // passes too; check_settings refuses it against the display table.
  if (s.display == "terminal" || s.display == "headless") {
    *message = role + " is drawn by the window display, not by NOCTAVEL_DISPLAY=" + s.display;
    return false;
  }
  if (!s.fullscreen) {
    *message = role + " covers every monitor, which NOCTAVEL_FULLSCREEN=0 contradicts";
    return false;
  }
  return true;
}

}  // namespace

// The span points into a constant of static lifetime, so it stays valid for the whole run.
std::span<const SettingInfo> setting_table() { return kInfo; }

DisplayServers read_display_servers() {
  DisplayServers servers;
  // An unset variable and an empty one both arrive as an empty string, so these fields cannot tell
  // the two apart.
  servers.x11 = environment_text("DISPLAY");
  servers.wayland = environment_text("WAYLAND_DISPLAY");
  servers.wayland_socket = environment_text("WAYLAND_SOCKET");
  servers.runtime_dir = environment_text("XDG_RUNTIME_DIR");
  servers.video_driver = environment_text("SDL_VIDEODRIVER");
  servers.session_bus = environment_text("DBUS_SESSION_BUS_ADDRESS");
  return servers;
}

bool check_setting(const std::string& variable, const std::string& text, std::string* wrong) {
  // The parsers need somewhere to write; this copy is thrown away, so a check changes no setting
  // in force. Rules between settings, such as those of check_roles, are not tested here.
  Settings scratch;
  for (const Row& row : kRows)
    if (variable == row.info.variable) return text.empty() || row.parse(text, &scratch, wrong);
  // A variable that is not in the table is accepted, so true does not prove that the name is
  // known.
  return true;
}

bool read_settings(Settings* out, std::string* message) {
  // Starts from the defaults and not from *out, so a variable removed since an earlier read falls
  // back to its default.
  Settings s;
  for (const Row& row : kRows) {
    const char* value = environment(row.info.variable);
    if (value == nullptr) continue;
    const std::string text = value;
    std::string wrong;
    // The first malformed row in table order ends the reading, so one message is reported even
    // when several settings are wrong.
    if (!row.parse(text, &s, &wrong)) {
      *message = std::string(row.info.variable) + ": " + wrong;
      return false;
    }
  }
  // Must follow the loop: the roles depend on several variables, and a row read later could still
  // change the answer.
  if (!check_roles(s, message)) return false;
  s.servers = read_display_servers();
  *out = std::move(s);
  return true;
}

}  // namespace platform
