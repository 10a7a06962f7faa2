#include "platform/settings.h"

#include <charconv>
#include <cstdlib>
#include <utility>

#include "platform/quote.h"

namespace platform {

namespace {

// One setting: its variable, how a non-empty text becomes its value (false,
// with what is wrong with the text, when it is malformed), and whether it
// means something in the web build, so that a page's address may set it.
struct Row {
  const char* variable;
  bool (*parse)(const std::string& text, Settings* s, std::string* wrong);
  bool web = false;
};

constexpr bool kWeb = true;

// A choice between two words: true for `yes`, false for `no`.
bool choice(const std::string& text, const char* yes, const char* no, bool* out,
            std::string* wrong) {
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
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  uint64_t id = 0;
  const auto [end, ec] = std::from_chars(first, last, id, hex ? 16 : 10);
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
  if (ec != std::errc() || end != last || text[0] == '-' || value > 86400) {
    *wrong = "must be a whole number of seconds from 0 (never) to 86400, not " + quoted(text);
    return false;
  }
  *out = value;
  return true;
}

// A switch written 1 or 0.
bool switch_value(const std::string& text, std::optional<bool>* out, std::string* wrong) {
  bool on = false;
  if (!choice(text, "1", "0", &on, wrong)) return false;
  *out = on;
  return true;
}

// A recording's enlargement: a whole factor from 1 to 8, and `,4:3` after it
// for the monitors' shape.
bool record_scale(const std::string& text, RecordScale* out, std::string* wrong) {
  const size_t comma = text.find(',');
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
  if (ec != std::errc() || end != last || value < 0 || value > most) {
    *wrong = "must be a whole number of " + std::string(what) + " from 0 to " +
             std::to_string(most) + ", not " + quoted(text);
    return false;
  }
  *out = value;
  return true;
}

// The settings in the order they are read. An empty variable counts as
// unset: the default stands (no key script, no snapshots, no call log).
constexpr Row kRows[] = {
    {"NOCTAVEL_DISPLAY",
     [](const std::string& t, Settings* s, std::string*) {
       s->display = t;  // checked against the display table when the display opens
       return true;
     },
     kWeb},
    {"NOCTAVEL_ADAPTER",
     [](const std::string& t, Settings* s, std::string*) {
       s->adapter = t;  // an unknown adapter is not detected, as on the PC
       return true;
     },
     kWeb},
    {"NOCTAVEL_KEYS",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return parse_key_script(t, &s->keys, wrong);
     },
     kWeb},
    {"NOCTAVEL_SNAPSHOTS",
     [](const std::string& t, Settings* s, std::string*) {
       s->snapshots = t;
       return true;
     }},
    {"NOCTAVEL_TRACE",
     [](const std::string& t, Settings* s, std::string*) {
       s->trace = t;
       return true;
     }},
    {"NOCTAVEL_SPEED",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return choice(t, "period", "max", &s->paced, wrong);
     },
     kWeb},
    {"NOCTAVEL_FULLSCREEN",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return choice(t, "1", "0", &s->fullscreen, wrong);
     }},
    {"NOCTAVEL_ADVANCE",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return seconds(t, &s->advance, wrong);
     },
     kWeb},
    {"NOCTAVEL_LOOP",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return switch_value(t, &s->loop, wrong);
     },
     kWeb},
    {"NOCTAVEL_CALM",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return switch_value(t, &s->calm, wrong);
     },
     kWeb},
    {"NOCTAVEL_SCALE",
     [](const std::string& t, Settings* s, std::string* wrong) {
       if (t == "nearest" || t == "sharp" || t == "integer") {
         s->scale = t == "nearest" ? Scaling::nearest
                    : t == "sharp" ? Scaling::sharp
                                   : Scaling::integer;
         return true;
       }
       *wrong = "must be nearest, sharp or integer, not " + quoted(t);
       return false;
     },
     kWeb},
    {"NOCTAVEL_TERMINAL",
     [](const std::string& t, Settings* s, std::string* wrong) {
       constexpr std::pair<const char*, TerminalDrawing> kWays[] = {
           {"auto", TerminalDrawing::ask},
           {"cells", TerminalDrawing::cells},
           {"sixel", TerminalDrawing::sixel},
           {"kitty", TerminalDrawing::kitty}};
       for (const auto& [name, way] : kWays) {
         if (t == name) {
           s->terminal = way;
           return true;
         }
       }
       *wrong = "must be auto, cells, sixel or kitty, not " + quoted(t);
       return false;
     }},
    {"NOCTAVEL_RECORD",
     [](const std::string& t, Settings* s, std::string*) {
       s->record = t;  // its folder is checked when the session starts
       return true;
     }},
    {"NOCTAVEL_RECORD_SCALE",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return record_scale(t, &s->record_scale, wrong);
     }},
    {"NOCTAVEL_RECORD_AFTER",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return count(t, 1000000, "keys", &s->record_after, wrong);
     }},
    {"NOCTAVEL_RECORD_PASSES",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return count(t, 1000, "passes", &s->record_passes, wrong);
     }},
    {"XSCREENSAVER_WINDOW",
     [](const std::string& t, Settings* s, std::string* wrong) {
       return window_id(t, &s->host_window, wrong);
     }},
    // After XSCREENSAVER_WINDOW: a window named here wins over the host's.
    {"NOCTAVEL_WINDOW",
     [](const std::string& t, Settings* s, std::string* wrong) {
       if (t == "root") {
         s->host_root = true;
         return true;
       }
       if (window_id(t, &s->host_window, wrong)) return true;
       *wrong = "must be root or an X window id, decimal or 0x-hexadecimal, not " + quoted(t);
       return false;
     }},
};

// The one reader of the environment: a variable's text, null when it is
// unset or empty (which counts as unset everywhere).
const char* environment(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string environment_text(const char* variable) {
  const char* value = environment(variable);
  return value != nullptr ? value : "";
}

}  // namespace

DisplayServers read_display_servers() {
  DisplayServers servers;
  servers.x11 = environment_text("DISPLAY");
  servers.wayland = environment_text("WAYLAND_DISPLAY");
  servers.wayland_socket = environment_text("WAYLAND_SOCKET");
  servers.runtime_dir = environment_text("XDG_RUNTIME_DIR");
  servers.video_driver = environment_text("SDL_VIDEODRIVER");
  return servers;
}

bool check_setting(const std::string& variable, const std::string& text, std::string* wrong) {
  Settings scratch;
  for (const Row& row : kRows)
    if (variable == row.variable) return text.empty() || row.parse(text, &scratch, wrong);
  return true;
}

std::vector<std::string> web_setting_variables() {
  std::vector<std::string> variables;
  for (const Row& row : kRows)
    if (row.web) variables.emplace_back(row.variable);
  return variables;
}

bool read_settings(Settings* out, std::string* message) {
  Settings s;
  for (const Row& row : kRows) {
    const char* value = environment(row.variable);
    if (value == nullptr) continue;
    const std::string text = value;
    std::string wrong;
    if (!row.parse(text, &s, &wrong)) {
      *message = std::string(row.variable) + ": " + wrong;
      return false;
    }
  }
  s.servers = read_display_servers();
  *out = std::move(s);
  return true;
}

}  // namespace platform
