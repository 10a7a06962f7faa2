// The page's address read as the web build's settings: the bytes that the
// address spells, the names of the settings table, the page's own switches,
// and what is refused before the program starts.
#include "platform/web/web_address.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/settings.h"

namespace platform {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

TEST(WebAddress, ValuesAreTheBytesThatTheAddressSpells) {
  struct Case {
    const char* query;
    Env env;
  };
  const Case cases[] = {
      {"", {}},
      {"?", {}},
      {"?speed=max", {{"NOCTAVEL_SPEED", "max"}}},
      {"speed=max", {{"NOCTAVEL_SPEED", "max"}}},
      // UTF-8 stays UTF-8: these are no "vga", "1" and "5".
      {"?adapter=%C5%B6%C5%A7%C5%A1", {{"NOCTAVEL_ADAPTER", "\xC5\xB6\xC5\xA7\xC5\xA1"}}},
      {"?calm=%C4%B1", {{"NOCTAVEL_CALM", "\xC4\xB1"}}},
      {"?advance=%c4%b5", {{"NOCTAVEL_ADVANCE", "\xC4\xB5"}}},
      // Bytes that are no UTF-8 reach the setting as they are, to be quoted.
      {"?calm=%FF%fe", {{"NOCTAVEL_CALM", "\xFF\xFE"}}},
      // Characters not escaped (a query handed over as typed) are their UTF-8.
      {"?calm=\xC4\xB1", {{"NOCTAVEL_CALM", "\xC4\xB1"}}},
      {"?keys=space+5+esc", {{"NOCTAVEL_KEYS", "space 5 esc"}}},
      {"?keys=a%2Bb", {{"NOCTAVEL_KEYS", "a+b"}}},
      // A % that no two hexadecimal digits follow is itself.
      {"?keys=100%", {{"NOCTAVEL_KEYS", "100%"}}},
      {"?keys=%4", {{"NOCTAVEL_KEYS", "%4"}}},
      {"?keys=%G1x", {{"NOCTAVEL_KEYS", "%G1x"}}},
      {"?keys=%%41", {{"NOCTAVEL_KEYS", "%A"}}},
      // An escaped name is the name; a value may hold "=".
      {"?%73peed=max", {{"NOCTAVEL_SPEED", "max"}}},
      {"?keys=a=b", {{"NOCTAVEL_KEYS", "a=b"}}},
      // No "=" or nothing after it: empty, which leaves the default.
      {"?calm", {{"NOCTAVEL_CALM", ""}}},
      {"?calm=", {{"NOCTAVEL_CALM", ""}}},
      {"?&&speed=max&", {{"NOCTAVEL_SPEED", "max"}}},
      // The last of a name given twice counts, in its place.
      {"?speed=period&calm=1&speed=max", {{"NOCTAVEL_CALM", "1"}, {"NOCTAVEL_SPEED", "max"}}},
      {"?adapter=ega&advance=20&calm=0&display=headless&keys=esc&loop=1&scale=nearest&speed=max",
       {{"NOCTAVEL_ADAPTER", "ega"},
        {"NOCTAVEL_ADVANCE", "20"},
        {"NOCTAVEL_CALM", "0"},
        {"NOCTAVEL_DISPLAY", "headless"},
        {"NOCTAVEL_KEYS", "esc"},
        {"NOCTAVEL_LOOP", "1"},
        {"NOCTAVEL_SCALE", "nearest"},
        {"NOCTAVEL_SPEED", "max"}}},
  };
  for (const Case& c : cases) {
    const WebAddress address = read_web_address(c.query);
    EXPECT_EQ(address.error, "") << c.query;
    EXPECT_EQ(address.environment, c.env) << c.query;
    EXPECT_FALSE(address.trace) << c.query;
    EXPECT_FALSE(address.embed) << c.query;
  }
}

TEST(WebAddress, ThePagesOwnSwitches) {
  struct Case {
    const char* query;
    bool trace, embed;
  };
  const Case cases[] = {
      {"?trace=1", true, false},        {"?trace=0", false, false},
      {"?trace", false, false},         {"?embed=1", false, true},
      {"?embed=%31", false, true},      {"?embed=1&embed=0", false, false},
      {"?trace=1&embed=1", true, true}, {"?trace=0&trace=1", true, false},
  };
  for (const Case& c : cases) {
    const WebAddress address = read_web_address(c.query);
    EXPECT_EQ(address.error, "") << c.query;
    EXPECT_EQ(address.trace, c.trace) << c.query;
    EXPECT_EQ(address.embed, c.embed) << c.query;
    // The call log goes to the file that the page keeps, and only then.
    const Env log{{"NOCTAVEL_TRACE", kWebTraceFile}};
    EXPECT_EQ(address.environment, c.trace ? log : Env{}) << c.query;
  }
}

TEST(WebAddress, RefusedBeforeTheProgramStarts) {
  const std::string names =
      "the settings are adapter, advance, calm, display, embed, keys, loop, scale, screens, seed, "
      "shuffle, speed, trace";
  struct Case {
    const char* query;
    std::string error;
  };
  const Case cases[] = {
      {"?adaptor=ega", "noctavel: the address names no setting \"adaptor\"; " + names},
      // Settings that mean nothing on a page, and the call log's own path.
      {"?fullscreen=0", "noctavel: the address names no setting \"fullscreen\"; " + names},
      {"?record=run.gif", "noctavel: the address names no setting \"record\"; " + names},
      {"?window=root", "noctavel: the address names no setting \"window\"; " + names},
      {"?SPEED=max", "noctavel: the address names no setting \"SPEED\"; " + names},
      {"?noctavel_speed=max",
       "noctavel: the address names no setting \"noctavel_speed\"; " + names},
      {"?=max", "noctavel: the address names no setting \"\"; " + names},
      // Names quoted as the native messages quote values.
      {"?%1B%5B2J=1", "noctavel: the address names no setting \"\\e[2J\"; " + names},
      {"?sp%FFeed=1", "noctavel: the address names no setting \"sp\\xFFeed\"; " + names},
      {"?snapshots=shots",
       "noctavel: snapshots: the web build writes no snapshots (it has no libpng)"},
      {"?trace=yes", "noctavel: trace: must be 1 or 0, not \"yes\""},
      {"?trace=%C4%B1", "noctavel: trace: must be 1 or 0, not \"\xC4\xB1\""},
      {"?embed=true", "noctavel: embed: must be 1 or 0, not \"true\""},
      {"?embed=1%00", "noctavel: embed: must be 1 or 0, not \"1\\x00\""},
      // No environment holds a NUL: the program would read "vga".
      {"?adapter=vga%00junk",
       "noctavel: adapter: a value cannot hold a NUL byte: \"vga\\x00junk\""},
      {"?keys=%00", "noctavel: keys: a value cannot hold a NUL byte: \"\\x00\""},
      // The first refusal is the one told; nothing after it is read.
      {"?speed=max&trace=2&adaptor=1", "noctavel: trace: must be 1 or 0, not \"2\""},
  };
  for (const Case& c : cases) {
    const WebAddress address = read_web_address(c.query);
    EXPECT_EQ(address.error, c.error) << c.query;
  }
}

// The address's names are the settings table's: a setting that the table
// gives the page is one here, by its variable's name in lower case, and no
// other setting is.
TEST(WebAddress, NamesComeFromTheSettingsTable) {
  int page = 0;
  for (const SettingInfo& setting : setting_table()) {
    std::string name = std::string(setting.variable);
    if (name.rfind("NOCTAVEL_", 0) == 0) name = name.substr(9);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const WebAddress address = read_web_address(name + "=x");
    if (setting.page) {
      ++page;
      EXPECT_EQ(address.error, "") << name;
      EXPECT_EQ(address.environment, (Env{{setting.variable, "x"}})) << name;
    } else {
      EXPECT_NE(address.error, "") << name;
      EXPECT_TRUE(address.environment.empty()) << name;
    }
  }
  EXPECT_GT(page, 0);
}

}  // namespace
}  // namespace platform
