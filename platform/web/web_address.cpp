/*
 * Turns a page's query string into environment variables and two page switches, or into a one-line
 * error. The query is cut at "&" and then at "=" before either half is decoded, so an encoded
 * separator stays part of its name or value. Each decoded name is looked up first among the
 * settings marked for the page, then among the page's own names. The first refusal ends the
 * reading and may leave earlier pairs in the result, so callers must check the error before using
 * the rest.
 */
#include "platform/web/web_address.h"

#include <algorithm>

#include "platform/quote.h"
#include "platform/settings.h"

namespace platform {

namespace {

constexpr std::string_view kPrefix = "NOCTAVEL_";

// The value 0 to 15 of a digit in either case; -1 tells decoded() to keep the "%" as text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of the query as its bytes: "+" a space, %XX the byte XX,
// and a "%" that two hexadecimal digits do not follow kept as it is.
std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "%C3" gives 12 * 16 + 3 = 195, one byte; bytes are not checked as UTF-8 here.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The address's name for a setting's variable: NOCTAVEL_SPEED is speed.
std::string page_name(const std::string& variable) {
  // The variable must be at least as long as the prefix, or substr throws.
  std::string name = variable.substr(kPrefix.size());
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return name;
}

// A switch of the page's own: 1 on, 0 or nothing off.
bool page_switch(const std::string& name, const std::string& value, bool* out, std::string* error) {
  if (value == "1" || value == "0" || value.empty()) {
    *out = value == "1";
    return true;
  }
  *error = "noctavel: " + name + ": must be 1 or 0, not " + quoted(value);
  return false;
}

}  // namespace

WebAddress read_web_address(std::string_view query) {
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  std::vector<std::pair<std::string, std::string>> settings;  // name, variable
  for (const SettingInfo& setting : setting_table())
    if (setting.page) settings.emplace_back(page_name(setting.variable), setting.variable);

  WebAddress address;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Without "&" the rest is used up whole: npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" divides: "keys=a=b" has the value "a=b".
    const size_t eq = pair.find('=');
    const std::string name = decoded(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1));

    const auto setting = std::find_if(settings.begin(), settings.end(),
                                      [&](const auto& s) { return s.first == name; });
    if (setting != settings.end()) {
      // No environment holds a NUL: the program would read the value cut there.
      if (value.find('\0') != std::string::npos) {
        address.error = "noctavel: " + name + ": a value cannot hold a NUL byte: " + quoted(value);
        return address;
      }
      auto& env = address.environment;
      // Dropping the earlier entry keeps one per variable, placed where the name came last.
      env.erase(std::remove_if(env.begin(), env.end(),
                               [&](const auto& e) { return e.first == setting->second; }),
                env.end());
      env.emplace_back(setting->second, value);
    } else if (name == "trace") {
      if (!page_switch(name, value, &address.trace, &address.error)) return address;
    } else if (name == "embed") {
      if (!page_switch(name, value, &address.embed, &address.error)) return address;
    } else if (name == "snapshots") {
      address.error = "noctavel: snapshots: the web build writes no snapshots (it has no libpng)";
      return address;
    } else {
      std::vector<std::string> names{"trace", "embed"};
      for (const auto& s : settings) names.push_back(s.first);
      std::sort(names.begin(), names.end());
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      address.error =
          "noctavel: the address names no setting " + quoted(name) + "; the settings are " + list;
      return address;
    }
  }
  // Added after the loop, so that "trace=1&trace=0" adds nothing.
  if (address.trace) address.environment.emplace_back("NOCTAVEL_TRACE", kWebTraceFile);
  return address;
}

}  // namespace platform
