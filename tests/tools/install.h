// The build installed into a scratch prefix with `cmake --install`, as a
// user installs it. Header-only; include as "tests/tools/install.h".
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/child.h"
#include "tests/support/run.h"

namespace testsupport {

class Installation {
 public:
  // Installs; false with cmake's output in `log` when that fails. The prefix
  // is readable by every user, for programs run as another user.
  bool install(std::string* log) {
    if (!prefix_.ok()) return fail(log, "no scratch folder");
    chmod(prefix_.path().c_str(), 0755);
    Child cmake;
    if (!cmake.start({NOCTAVEL_CMAKE, "--install", NOCTAVEL_BUILD_DIR, "--prefix", prefix_.path()},
                     {}))
      return fail(log, "cmake could not be started");
    int status = -1;
    const bool ended = cmake.wait(120000, &status);
    *log = cmake.output();
    return ended && status == 0;
  }

  const std::string& prefix() const { return prefix_.path(); }
  std::string path(const std::string& relative) const { return prefix_.path() + "/" + relative; }
  // The installed command.
  std::string command() const { return path("bin/noctavel"); }

 private:
  static bool fail(std::string* log, const std::string& why) {
    *log = why;
    return false;
  }

  TempDir prefix_;
};

// Tests of one installation, made once when their suite starts.
class InstalledTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    installation_ = new Installation;
    log_ = new std::string;
    installed_ = installation_->install(log_);
  }
  static void TearDownTestSuite() {
    delete installation_;
    delete log_;
    installation_ = nullptr;
    log_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed:\n" << *log_; }

  inline static Installation* installation_ = nullptr;
  inline static std::string* log_ = nullptr;
  inline static bool installed_ = false;
};

}  // namespace testsupport
