// The window display where the X server or another client works against
// it: the window destroyed or its client killed from outside, and a display
// that cannot start, which must say why.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"
#include "tests/support/silent_x_server.h"
#include "tests/tools/x_harness.h"
#include "tests/tools/x_proxy.h"

namespace {

constexpr int kStartMs = 15000;
constexpr int kExitMs = 15000;

// Starts the program with the settings `env` (its standard error into
// `err_path`) and waits for nothing.
bool start_program(xharness::Child* program, const xharness::EnvChanges& env,
                   const std::string& err_path) {
  xharness::EnvChanges all{
      {"WAYLAND_DISPLAY", std::nullopt},    {"SDL_VIDEODRIVER", std::nullopt},
      {"NOCTAVEL_DISPLAY", "window"},       {"NOCTAVEL_SPEED", std::nullopt},
      {"NOCTAVEL_ADAPTER", std::nullopt},   {"NOCTAVEL_KEYS", std::nullopt},
      {"NOCTAVEL_TRACE", std::nullopt},     {"NOCTAVEL_SNAPSHOTS", std::nullopt},
      {"XSCREENSAVER_WINDOW", std::nullopt}};
  for (const auto& [name, value] : env) all[name] = value;
  return program->start({"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", NOCTAVEL_BINARY, err_path}, all,
                        NOCTAVEL_BUILD_DIR);
}

enum class Blow { destroy_window, kill_client };

struct OutsideCase {
  const char* name;
  const char* fullscreen;
  Blow blow;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class WindowFromOutside : public testing::TestWithParam<OutsideCase> {
 protected:
  void SetUp() override {
    std::string missing = xharness::XServer::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

// Another client takes the window away: the program ends as when the window
// is closed, with status 1, no X error text and no crash.
TEST_P(WindowFromOutside, EndsLikeAClosedWindow) {
  const OutsideCase& c = GetParam();
  xharness::XServer server;
  std::string error;
  ASSERT_TRUE(server.start(1024, 768, &error)) << error;
  testsupport::TempDir dir;
  const std::string err = dir.file("stderr");
  xharness::Child program;
  ASSERT_TRUE(start_program(
      &program, {{"DISPLAY", server.name()}, {"NOCTAVEL_FULLSCREEN", c.fullscreen}}, err));
  auto window = server.find_window("NOCTAVEL", kStartMs);
  ASSERT_TRUE(window) << "the program's window never appeared";
  // Let it draw for a while, so that the blow lands in the middle of the run.
  xharness::pause_ms(500);

  auto& x = xharness::Xlib::get();
  using Request = int (*)(Display*, XID);
  auto request = reinterpret_cast<Request>(
      dlsym(dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL),
            c.blow == Blow::destroy_window ? "XDestroyWindow" : "XKillClient"));
  ASSERT_NE(request, nullptr);
  Display* other = x.OpenDisplay(server.name().c_str());
  ASSERT_NE(other, nullptr);
  request(other, window->id);
  x.Sync(other, False);

  int status = -1;
  ASSERT_TRUE(program.wait(kExitMs, &status)) << "the program did not end";
  x.CloseDisplay(other);
  EXPECT_FALSE(program.signaled()) << "ended by signal " << status - 128;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(testsupport::read_file(err), "");
  EXPECT_EQ(program.output(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Blows, WindowFromOutside,
    testing::Values(OutsideCase{"destroyed_in_a_window", "0", Blow::destroy_window},
                    OutsideCase{"destroyed_full_screen", "1", Blow::destroy_window},
                    OutsideCase{"client_killed", "0", Blow::kill_client}),
    [](const auto& info) { return std::string(info.param.name); });

struct StartCase {
  const char* name;
  xharness::EnvChanges env;
  int status;
  const char* reason;  // how the line on standard error begins
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class WindowStartReason : public testing::TestWithParam<StartCase> {};

// A window display that cannot start says why, in one line on standard
// error, besides the kernel's "Graphics error (N)".
TEST_P(WindowStartReason, IsSaidInOneLine) {
  const StartCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string err = dir.file("stderr");
  xharness::EnvChanges env{{"DISPLAY", std::nullopt}};
  for (const auto& [name, value] : c.env) env[name] = value;
  xharness::Child program;
  ASSERT_TRUE(start_program(&program, env, err));
  int status = -1;
  ASSERT_TRUE(program.wait(kExitMs, &status));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(program.output(),
            " Graphics System Error: Graphics error (" + std::to_string(c.status) + ")\n");
  const std::string text = testsupport::read_file(err);
  EXPECT_EQ(text.rfind(c.reason, 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  if (c.status != 10) {
    EXPECT_GT(text.size(), std::string(c.reason).size() + 3) << "with the reason: " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, WindowStartReason,
    testing::Values(StartCase{"no_display_server",
                              {},
                              10,
                              "noctavel: window display: none of DISPLAY, WAYLAND_DISPLAY and "
                              "SDL_VIDEODRIVER is set"},
                    StartCase{"unknown_video_driver",
                              {{"SDL_VIDEODRIVER", "no-such-driver"}},
                              11,
                              "noctavel: window display: SDL cannot start its video: "},
                    StartCase{"server_not_there",
                              {{"DISPLAY", ":2147483"}},
                              11,
                              "noctavel: window display: SDL cannot start its video: "},
                    // Wayland named with no compositor: the program's own
                    // line (SDL does not run there), and no line of
                    // libwayland's.
                    StartCase{"wayland_without_runtime_folder",
                              {{"SDL_VIDEODRIVER", "wayland"}, {"XDG_RUNTIME_DIR", std::nullopt}},
                              11,
                              "noctavel: window display: no Wayland compositor"},
                    StartCase{"wayland_without_compositor",
                              {{"SDL_VIDEODRIVER", "wayland"},
                               {"XDG_RUNTIME_DIR", "/tmp"},
                               {"WAYLAND_DISPLAY", "noctavel-no-such-compositor"}},
                              11,
                              "noctavel: window display: no Wayland compositor answers at "
                              "\"/tmp/noctavel-no-such-compositor\": "}),
    [](const auto& info) { return std::string(info.param.name); });

// Named outright, or by a host, the window gives up on an X server that
// takes the connection and never answers, as `auto` does, instead of
// waiting for its greeting for ever: a start error, with the reason.
TEST(WindowStartReason, AnXServerThatNeverAnswersIsAStartErrorWithinSeconds) {
  testsupport::SilentXServer server;
  ASSERT_TRUE(server.ok()) << "no free X display port on 127.0.0.1";
  for (const char* host : {"", "root"}) {
    SCOPED_TRACE(*host ? "hosted" : "by hand");
    testsupport::TempDir dir;
    const std::string err = dir.file("stderr");
    xharness::EnvChanges env{{"DISPLAY", server.display()}, {"NOCTAVEL_DISPLAY", "window"}};
    if (*host) env["NOCTAVEL_WINDOW"] = host;
    xharness::Child program;
    ASSERT_TRUE(start_program(&program, env, err));
    int status = -1;
    ASSERT_TRUE(program.wait(15000, &status)) << "still waiting for the silent server";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(program.output(), " Graphics System Error: Graphics error (11)\n");
    const std::string text = testsupport::read_file(err);
    EXPECT_EQ(text.rfind("noctavel: window display: SDL cannot start its video: the display "
                         "server that DISPLAY names (\"" +
                             server.display() +
                             "\") takes the connection but does not answer within 2 s\n",
                         0),
              0u)
        << text;
  }
}

struct DyingCase {
  const char* name;
  size_t cut_after;  // bytes from the server before it "dies"
  bool hosted;
};

void PrintTo(const DyingCase& c, std::ostream* os) { *os << c.name; }

class WindowServerDyingAtStart : public testing::TestWithParam<DyingCase> {
 protected:
  void SetUp() override {
    std::string missing = xharness::XServer::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

// The X server going away at any point of the start: the program ends with
// status 1 and no crash, printing no text of Xlib's (which the program's
// own handlers, installed before SDL opens its connection, keep back); at
// most one line of its own says why the start failed.
TEST_P(WindowServerDyingAtStart, EndsWithoutACrashOrXlibsText) {
  const DyingCase& c = GetParam();
  xharness::XServer server;
  std::string error;
  ASSERT_TRUE(server.start(1024, 768, &error)) << error;
  xharness::XProxy proxy;
  ASSERT_TRUE(proxy.start(server.name(), c.cut_after, &error)) << error;
  testsupport::TempDir dir;
  const std::string err = dir.file("stderr");
  xharness::EnvChanges env{{"DISPLAY", proxy.name()}};
  if (c.hosted) env["NOCTAVEL_WINDOW"] = "root";
  xharness::Child program;
  ASSERT_TRUE(start_program(&program, env, err));
  int status = -1;
  ASSERT_TRUE(program.wait(kExitMs, &status)) << "the program did not end";
  EXPECT_FALSE(program.signaled()) << "ended by signal " << status - 128;
  EXPECT_EQ(status, 1);
  const std::string text = testsupport::read_file(err);
  for (const char* xlib : {"XIO", "X connection", "X Error", "Xlib", "BadWindow"})
    EXPECT_EQ(text.find(xlib), std::string::npos) << text;
  EXPECT_TRUE(text.empty() ||
              (text.rfind("noctavel: ", 0) == 0 && text.find('\n') == text.size() - 1))
      << text;
  const std::string out = program.output();
  EXPECT_TRUE(out.empty() || out.rfind(" Graphics System Error: Graphics error (", 0) == 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Points, WindowServerDyingAtStart,
                         testing::Values(DyingCase{"in_the_greeting", 20, false},
                                         DyingCase{"after_the_greeting", 12000, false},
                                         DyingCase{"while_sdl_starts", 40000, false},
                                         DyingCase{"while_drawing", 120000, false},
                                         DyingCase{"hosted_in_the_greeting", 20, true},
                                         DyingCase{"hosted_while_sdl_starts", 40000, true},
                                         DyingCase{"hosted_while_drawing", 120000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
  const char* name;
  const char* limit;  // prlimit's option
  int screen_w, screen_h;
  const char* display;  // NOCTAVEL_DISPLAY, or null for auto
  bool traced;          // with a call log
  const char* output;   // standard output
  const char* says;     // what standard error's one line holds
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// Why the program cannot be run under limits here, or empty when it can.
std::string limits_missing() {
  std::string missing = xharness::XServer::missing_tools();
  if (missing.empty() && !xharness::have_program("prlimit"))
    missing = "prlimit is not installed (Debian package util-linux)";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own run-time takes more address space and descriptors
  // than these limits leave.
  missing = "the limits leave the sanitizers no room";
#endif
  return missing;
}

class WindowUnderLimits : public testing::TestWithParam<LimitCase> {
 protected:
  void SetUp() override {
    const std::string missing = limits_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};

// A start that a resource limit makes fail says the real cause in one line,
// with a server that answers.
TEST_P(WindowUnderLimits, SayTheirCauseInOneLine) {
  const LimitCase& c = GetParam();
  xharness::XServer server;
  std::string error;
  ASSERT_TRUE(server.start(c.screen_w, c.screen_h, &error)) << error;
  testsupport::TempDir dir;
  const std::string err = dir.file("stderr");
  xharness::EnvChanges env{{"WAYLAND_DISPLAY", std::nullopt},     {"SDL_VIDEODRIVER", std::nullopt},
                           {"NOCTAVEL_DISPLAY", std::nullopt},    {"NOCTAVEL_TRACE", std::nullopt},
                           {"XSCREENSAVER_WINDOW", std::nullopt}, {"DISPLAY", server.name()}};
  if (c.display != nullptr) env["NOCTAVEL_DISPLAY"] = c.display;
  if (c.traced) env["NOCTAVEL_TRACE"] = dir.file("trace");
  xharness::Child program;
  ASSERT_TRUE(program.start(
      {"/bin/sh", "-c", "exec prlimit \"$2\" \"$0\" 2>\"$1\"", NOCTAVEL_BINARY, err, c.limit}, env,
      NOCTAVEL_BUILD_DIR));
  int status = -1;
  ASSERT_TRUE(program.wait(kExitMs, &status));
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(program.signaled());
  EXPECT_EQ(program.output(), c.output);
  const std::string text = testsupport::read_file(err);
  EXPECT_NE(text.find(c.says), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, WindowUnderLimits,
    testing::Values(LimitCase{"four_open_files", "--nofile=4", 1024, 768, "window", false,
                              " Graphics System Error: Graphics error (11)\n",
                              "too many open files"},
                    LimitCase{"four_open_files_picked_by_auto", "--nofile=4", 1024, 768, nullptr,
                              false, " Graphics System Error: Graphics error (11)\n",
                              "too many open files"},
                    LimitCase{"four_open_files_and_a_call_log", "--nofile=4", 1024, 768, "window",
                              true, " Graphics System Error: Graphics I/O error\n",
                              "noctavel: cannot read \"noctavel.drv\": Too many open files"},
                    // 30 MB hold the program but neither its shared arena
                    // nor, in its place, SDL's 33 MB surface of a 4K window.
                    LimitCase{"small_address_space", "--as=30000000", 3840, 2160, "window", false,
                              " Graphics System Error: Graphics error (13)\n", "Out of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// However little address space is left, a window that starts never ends by
// a signal: memory short at any step is a start status with its one line,
// or once started the window shows and goes on (a 4K window in 40 MB).
TEST(WindowUnderAddressSpace, StartsOrSaysWhyAtEveryLimit) {
  const std::string missing = limits_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  xharness::XServer server;
  std::string error;
  ASSERT_TRUE(server.start(3840, 2160, &error)) << error;
  testsupport::TempDir dir;
  const std::string err = dir.file("stderr");
  bool started = false;
  for (int mb = 28; mb <= 40; ++mb) {
    SCOPED_TRACE(testing::Message() << mb << " MB");
    xharness::EnvChanges env{{"WAYLAND_DISPLAY", std::nullopt},
                             {"SDL_VIDEODRIVER", std::nullopt},
                             {"NOCTAVEL_DISPLAY", "window"},
                             {"NOCTAVEL_TRACE", std::nullopt},
                             {"DISPLAY", server.name()}};
    xharness::Child program;
    ASSERT_TRUE(program.start({"/bin/sh", "-c", "exec prlimit \"$2\" \"$0\" 2>\"$1\"",
                               NOCTAVEL_BINARY, err, "--as=" + std::to_string(mb * 1000000)},
                              env, NOCTAVEL_BUILD_DIR));
    int status = -1;
    if (!program.wait(1500, &status)) {
      started = true;  // still showing: ended as a user would end it
      program.signal(SIGTERM);
      ASSERT_TRUE(program.wait(kExitMs, &status));
      EXPECT_EQ(status, 128 + SIGTERM);
      continue;
    }
    EXPECT_FALSE(program.signaled()) << "ended by signal " << status - 128;
    if (status == 127) continue;  // too little to load the program's libraries at all
    EXPECT_EQ(status, 1);
    const std::string text = testsupport::read_file(err);
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  }
  EXPECT_TRUE(started) << "a 4K window did not start in 40 MB";
}

}  // namespace
