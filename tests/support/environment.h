// Changes that in-process tests make to the process and that must not
// outlive the test: environment variables (with the platform's settings read
// again from them), the working directory, and rows added to the display
// table. Each is undone when the object goes, however the test ends.
// Header-only; include as "tests/support/environment.h".
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/session.h"

extern char** environ;

namespace testsupport {

// Sets (a value) or removes (nullopt) environment variables for one scope.
class ScopedEnv {
 public:
  using Changes = std::map<std::string, std::optional<std::string>>;

  ScopedEnv(const std::string& name, std::optional<std::string> value)
      : ScopedEnv(Changes{{name, std::move(value)}}) {}
  explicit ScopedEnv(const Changes& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The platform's settings for one scope: every NOCTAVEL_* variable the test
// does not name is removed, the named ones set, and the settings read again;
// afterwards the environment and the settings are as they were.
class ScopedSettings {
 public:
  using Values = std::initializer_list<std::pair<const std::string, std::optional<std::string>>>;
  explicit ScopedSettings(Values values = {}) : ScopedSettings(ScopedEnv::Changes(values)) {}
  explicit ScopedSettings(const ScopedEnv::Changes& changes) : env_(with_defaults(changes)) {
    EXPECT_TRUE(platform::reload_settings()) << "the test's settings are malformed";
  }

 private:
  // Every setting the test does not name is removed, whatever the shell
  // that runs the tests has set (a host's window included); the display is
  // headless unless named.
  static ScopedEnv::Changes with_defaults(ScopedEnv::Changes changes) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.rfind("NOCTAVEL_", 0) == 0) changes.try_emplace(entry.substr(0, entry.find('=')));
    }
    changes.try_emplace("XSCREENSAVER_WINDOW", std::nullopt);
    changes.try_emplace("NOCTAVEL_DISPLAY", "headless");
    return changes;
  }
  // Reads the settings again once the environment is back (members are
  // destroyed after the body of the destructor, so this one goes last).
  struct Reload {
    ~Reload() { platform::reload_settings(); }
  } reload_;
  ScopedEnv env_;
};

// The working directory for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) saved_ = buf;
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  ~ScopedCwd() {
    if (!saved_.empty()) {
      EXPECT_EQ(chdir(saved_.c_str()), 0);
    }
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string saved_;
};

// A row added to the display table for one scope.
class ScopedDisplayEntry {
 public:
  explicit ScopedDisplayEntry(platform::DisplayEntry entry) : name_(entry.name) {
    platform::display_table().push_back(std::move(entry));
  }
  ~ScopedDisplayEntry() {
    auto& table = platform::display_table();
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (it->name == name_) {
        table.erase(it);
        break;
      }
    }
  }
  ScopedDisplayEntry(const ScopedDisplayEntry&) = delete;
  ScopedDisplayEntry& operator=(const ScopedDisplayEntry&) = delete;

 private:
  std::string name_;
};

}  // namespace testsupport
