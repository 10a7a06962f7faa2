// Test helpers for the window display under Wayland: a private weston, its
// own XDG_RUNTIME_DIR and socket name in a temporary folder, drawn in
// software (pixman) by its X11 backend into a private Xvfb, since its
// headless backend offers no seat (see window_wayland.h); screenshots
// through weston's own screenshooter, keys and clicks typed at weston's X
// window through xdotool. Header-only; include as
// "tests/tools/wayland_harness.h".
#pragma once

#include <png.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "tests/tools/x_harness.h"

namespace wlharness {

using xharness::Child;
using xharness::EnvChanges;
using xharness::Screenshot;

// Reads any PNG as 8-bit RGB, its alpha left out rather than applied: the
// output's picture has no alpha, and weston's screenshot passes on as alpha
// whatever the unused byte of an XRGB buffer holds. An empty screenshot
// when it cannot.
inline Screenshot read_png(const std::string& path) {
  Screenshot s;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return s;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return s;
  }
  s.width = static_cast<int>(image.width);
  s.height = static_cast<int>(image.height);
  s.pixels.resize(static_cast<size_t>(s.width) * s.height);
  for (size_t i = 0; i < s.pixels.size(); ++i)
    s.pixels[i] = {bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2]};
  return s;
}

// Whether something accepts connections on the Unix socket at `path`.
inline bool socket_answers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

enum class Backend {
  x11,       // inside a private Xvfb: a seat, keys, screenshots
  headless,  // no seat at all, which SDL 2.26 cannot start on
};

struct Options {
  int width = 1280, height = 960;  // the output's size in the compositor's units
  int scale = 1;                   // its pixels to a unit
  Backend backend = Backend::x11;
  const char* shell = "desktop-shell.so";  // or "kiosk-shell.so": every window full screen
};

// A private weston; stopped (and its Xvfb) when this goes away.
class Compositor {
 public:
  Compositor() = default;
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  ~Compositor() { stop(SIGKILL); }

  // Why Wayland tests cannot run here, or empty when they can.
  static std::string missing_tools() {
    std::string x = xharness::XServer::missing_tools();
    if (!x.empty()) return x;
    for (const char* tool : {"weston", "weston-screenshooter"})
      if (!xharness::have_program(tool))
        return std::string(tool) + " is not installed (Debian package weston)";
    return "";
  }

  bool start(const Options& options, std::string* error) {
    options_ = options;
    if (!dir_.ok()) return fail(error, "no temporary folder");
    runtime_ = dir_.file("runtime");
    shots_ = dir_.file("shots");
    if (mkdir(runtime_.c_str(), 0700) != 0 || mkdir(shots_.c_str(), 0700) != 0)
      return fail(error, "cannot make the compositor's folders");
    EnvChanges env{{"XDG_RUNTIME_DIR", runtime_},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"WAYLAND_SOCKET", std::nullopt},
                   {"DISPLAY", std::nullopt}};
    std::vector<std::string> argv{"weston", "--no-config", "--idle-time=0",
                                  "--socket=" + std::string(kSocket), "--log=" + log_path()};
    if (options.backend == Backend::x11) {
      if (!x_.start(options.width * options.scale, options.height * options.scale, error))
        return false;
      env["DISPLAY"] = x_.name();
      // --debug lets weston-screenshooter take the output's picture.
      argv.insert(argv.end(), {"--backend=x11-backend.so", "--use-pixman", "--debug",
                               "--shell=" + std::string(options.shell),
                               "--width=" + std::to_string(options.width),
                               "--height=" + std::to_string(options.height),
                               "--scale=" + std::to_string(options.scale)});
    } else {
      argv.insert(argv.end(), {"--backend=headless-backend.so", "--use-pixman"});
    }
    if (!weston_.start(argv, env, dir_.path())) return fail(error, "weston could not be started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool up = false;
    while (!up && weston_.running() && std::chrono::steady_clock::now() < deadline) {
      up = socket_answers(runtime_ + "/" + kSocket) &&
           (options.backend == Backend::headless || screenshot().width > 0);
      if (!up) xharness::pause_ms(100);
    }
    if (!up) return fail(error, "weston did not come up: " + testsupport::read_file(log_path()));
    return true;
  }

  // The compositor going away: `sig` to weston, which is then reaped.
  void stop(int sig = SIGTERM) {
    if (weston_.running()) {
      weston_.signal(sig);
      int status = 0;
      if (!weston_.wait(10000, &status)) weston_.kill_now();
    }
    weston_.kill_now();
    x_.stop();
  }

  // What a client needs to reach this compositor, and nothing else.
  EnvChanges client_env() const {
    return {{"XDG_RUNTIME_DIR", runtime_},
            {"WAYLAND_DISPLAY", kSocket},
            {"WAYLAND_SOCKET", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt}};
  }

  pid_t pid() const { return weston_.pid(); }
  pid_t x_pid() const { return x_.pid(); }
  std::string log() const { return testsupport::read_file(log_path()); }

  // The output's picture as weston composes it; empty when it cannot be had.
  Screenshot screenshot() {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(shots_, ec))
      std::filesystem::remove(f.path(), ec);
    Child shooter;
    EnvChanges env = client_env();
    if (!shooter.start({"weston-screenshooter"}, env, shots_)) return {};
    int status = -1;
    if (!shooter.wait(10000, &status) || status != 0) return {};
    for (const auto& f : std::filesystem::directory_iterator(shots_, ec))
      return read_png(f.path().string());
    return {};
  }

  // Takes screenshots until `ready` holds for one (returned) or `timeout_ms`
  // passes (nullopt).
  std::optional<Screenshot> wait_for_picture(const std::function<bool(const Screenshot&)>& ready,
                                             int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      Screenshot s = screenshot();
      if (s.width > 0 && ready(s)) return s;
      xharness::pause_ms(100);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // Types `keys` (xdotool key names) at weston's X window, which passes them
  // to the window that has the keyboard.
  bool type(const std::vector<std::string>& keys) { return x_.type(keys); }

  // Clicks the left button `count` times at output pixel (x, y). Weston's
  // X11 backend moves its pointer by the X pointer's motion, not to its
  // place: the pointer is pushed into the corner first, where both agree.
  bool click(int x, int y, int count = 1) {
    Child c;
    if (!c.start({"xdotool", "mousemove", "0", "0", "sleep", "0.2", "mousemove", std::to_string(x),
                  std::to_string(y), "sleep", "0.2", "click", "--repeat", std::to_string(count),
                  "--delay", "80", "1"},
                 {{"DISPLAY", x_.name()}}))
      return false;
    int status = -1;
    return c.wait(10000, &status) && status == 0;
  }

 private:
  static constexpr const char* kSocket = "noctavel-test-wayland";

  std::string log_path() const { return dir_.file("weston.log"); }

  bool fail(std::string* error, const std::string& why) {
    if (error != nullptr && error->empty()) *error = why;
    stop(SIGKILL);
    return false;
  }

  Options options_;
  testsupport::TempDir dir_;
  std::string runtime_, shots_;
  xharness::XServer x_;
  Child weston_;
};

}  // namespace wlharness
