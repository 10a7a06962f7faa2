// Test helpers for the window display under Wayland, each compositor in its
// own XDG_RUNTIME_DIR in a temporary folder:
// - a private weston, drawn in software (pixman) by its X11 backend into a
//   private Xvfb, since its headless backend offers no seat; screenshots
//   through weston's own screenshooter, keys and clicks typed at weston's X
//   window through xdotool;
// - a private headless sway (wlroots, several outputs, layer shell,
//   org_kde_kwin_idle), run as an ordinary user since sway refuses root;
//   each output's picture through grim, keys through wtype's virtual
//   keyboard, outputs added and taken away through swaymsg;
// - a private KWin on its virtual backend (ext-idle-notify-v1), from a copy
//   of kwin_wayland without the file capability that keeps the installed
//   one from starting here.
// Header-only; include as "tests/tools/wayland_harness.h".
#pragma once

#include <grp.h>
#include <png.h>
#include <pwd.h>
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
  // Then it is parked in the bottom right corner, where the cursor that
  // weston draws into its screenshots lies off the output.
  bool click(int x, int y, int count = 1) {
    const std::string right = std::to_string(options_.width * options_.scale - 1);
    const std::string bottom = std::to_string(options_.height * options_.scale - 1);
    std::vector<std::string> argv{"xdotool", "mousemove", "0", "0", "sleep", "0.2", "mousemove"};
    argv.insert(argv.end(), {std::to_string(x), std::to_string(y), "sleep", "0.2", "click",
                             "--repeat", std::to_string(count), "--delay", "80", "1"});
    argv.insert(argv.end(), {"sleep", "0.2", "mousemove", right, bottom});
    Child c;
    if (!c.start(argv, {{"DISPLAY", x_.name()}})) return false;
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

// The ordinary user that compositors which refuse root run as.
constexpr const char* kTestUser = "noctavel-test";

// `argv` run as kTestUser when this is root, else as it is.
inline std::vector<std::string> as_test_user(std::vector<std::string> argv) {
  if (geteuid() != 0) return argv;
  std::vector<std::string> wrapped{"setpriv", std::string("--reuid=") + kTestUser,
                                   std::string("--regid=") + kTestUser, "--init-groups"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Why no compositor can run as kTestUser here, or empty.
inline std::string test_user_missing() {
  if (geteuid() != 0) return "";
  if (getpwnam(kTestUser) == nullptr)
    return std::string("no user ") + kTestUser + " to run the compositor as (tools/setup --test)";
  if (!xharness::have_program("setpriv"))
    return "setpriv is not installed (Debian package util-linux)";
  return "";
}

// A folder for a compositor's socket, which kTestUser owns.
inline bool make_runtime_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) return false;
  if (geteuid() != 0) return true;
  const passwd* user = getpwnam(kTestUser);
  return user != nullptr && chown(path.c_str(), user->pw_uid, user->pw_gid) == 0;
}

// Runs `argv` with `env` to its end within `timeout_ms`; its standard output,
// and whether it ended with status 0.
inline bool run_tool(const std::vector<std::string>& argv, const EnvChanges& env,
                     std::string* out = nullptr, int timeout_ms = 10000) {
  Child c;
  if (!c.start(argv, env)) return false;
  int status = -1;
  const bool ended = c.wait(timeout_ms, &status);
  if (out != nullptr) *out = c.output();
  return ended && status == 0;
}

// A compositor of the kind that runs as kTestUser in a runtime folder of
// its own; the start and the clients' environment are each kind's own.
class UserCompositor {
 public:
  UserCompositor() = default;
  UserCompositor(const UserCompositor&) = delete;
  UserCompositor& operator=(const UserCompositor&) = delete;
  virtual ~UserCompositor() { stop(SIGKILL); }

  // The compositor going away: `sig` to it, which is then reaped.
  void stop(int sig = SIGTERM) {
    if (process_.running()) {
      process_.signal(sig);
      int status = 0;
      if (!process_.wait(10000, &status)) process_.kill_now();
    }
    process_.kill_now();
  }

  bool running() { return process_.running(); }
  pid_t pid() const { return process_.pid(); }
  const std::string& runtime() const { return runtime_; }
  const std::string& socket() const { return socket_; }
  // What the compositor printed on standard error.
  std::string log() const { return process_.errors(); }

  // What a client needs to reach this compositor, and nothing else.
  EnvChanges client_env() const {
    return {{"XDG_RUNTIME_DIR", runtime_},     {"WAYLAND_DISPLAY", socket_},
            {"WAYLAND_SOCKET", std::nullopt},  {"DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", std::nullopt}, {"SWAYSOCK", swaysock_}};
  }

 protected:
  // Starts `argv` as kTestUser with `env` and waits for its socket.
  bool launch(const std::vector<std::string>& argv, EnvChanges env, std::string* error) {
    if (!dir_.ok()) return fail(error, "no temporary folder");
    runtime_ = dir_.file("runtime");
    if (!make_runtime_dir(runtime_)) return fail(error, "cannot make the compositor's folder");
    env.insert({{"XDG_RUNTIME_DIR", runtime_},
                {"HOME", runtime_},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"WAYLAND_SOCKET", std::nullopt},
                {"DISPLAY", std::nullopt},
                {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
    process_.keep_errors();
    if (!process_.start(as_test_user(argv), env, runtime_))
      return fail(error, argv[0] + " could not be started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_.running() && std::chrono::steady_clock::now() < deadline) {
      if (find_socket() && ready()) return true;
      xharness::pause_ms(50);
    }
    const std::string why = argv[0] + " did not come up: " + process_.errors();
    return fail(error, why);
  }

  // Whether the compositor takes clients (its socket found and answering).
  virtual bool ready() { return socket_answers(runtime_ + "/" + socket_); }

  bool fail(std::string* error, const std::string& why) {
    if (error != nullptr && error->empty()) *error = why;
    stop(SIGKILL);
    return false;
  }

  testsupport::TempDir dir_;
  std::string runtime_, socket_, swaysock_;
  Child process_;

 private:
  bool find_socket() {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(runtime_, ec)) {
      const std::string name = f.path().filename().string();
      if (name.rfind("sway-ipc.", 0) == 0) swaysock_ = f.path().string();
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) {
        socket_ = name.substr(0, name.size() - 5);
      }
    }
    return !socket_.empty();
  }
};

// A private headless sway with `outputs` outputs of 1280 x 720.
class Sway : public UserCompositor {
 public:
  static std::string missing_tools() {
    for (const auto& [tool, package] :
         {std::pair{"sway", "sway"}, {"swaymsg", "sway"}, {"grim", "grim"}, {"wtype", "wtype"}})
      if (!xharness::have_program(tool))
        return std::string(tool) + " is not installed (Debian package " + package + ")";
    return test_user_missing();
  }

  // Windows have no borders or title bars of sway's, so that a window's
  // picture lies where the window is; `config` goes after that.
  bool start(int outputs, std::string* error, const std::string& config = "") {
    if (!dir_.write("config", "default_border none\ndefault_floating_border none\n" + config))
      return fail(error, "cannot write sway's configuration");
    chmod(dir_.file("config").c_str(), 0644);
    chmod(dir_.path().c_str(), 0755);
    return launch({"sway", "--config", dir_.file("config")},
                  {{"WLR_BACKENDS", "headless"},
                   {"WLR_LIBINPUT_NO_DEVICES", "1"},
                   {"WLR_RENDERER", "pixman"},
                   {"WLR_HEADLESS_OUTPUTS", std::to_string(outputs)}},
                  error);
  }

  // swaymsg with `args`; its answer in `out`.
  bool msg(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv{"swaymsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, client_env(), out);
  }

  // The names of the outputs that are on, in sway's order.
  std::vector<std::string> outputs() {
    std::string json;
    std::vector<std::string> names;
    if (!msg({"-t", "get_outputs", "--raw"}, &json)) return names;
    // Each output's object starts with its "id" and names itself once;
    // "active" follows its name.
    for (size_t at = json.find("\"name\": \""); at != std::string::npos;
         at = json.find("\"name\": \"", at + 1)) {
      const size_t from = at + 9, to = json.find('"', from);
      const size_t active = json.find("\"active\": ", to);
      if (active != std::string::npos && json.compare(active + 10, 4, "true") == 0)
        names.push_back(json.substr(from, to - from));
    }
    return names;
  }

  // Output `name`'s picture as sway composes it; empty when it cannot be had.
  Screenshot screenshot(const std::string& name) {
    const std::string file = dir_.file("shot.png");
    std::filesystem::remove(file);
    if (!run_tool({"grim", "-o", name, file}, client_env())) return {};
    return read_png(file);
  }

  // Takes screenshots of output `name` until `ready` holds for one
  // (returned) or `timeout_ms` passes (nullopt).
  std::optional<Screenshot> wait_for_picture(const std::string& name,
                                             const std::function<bool(const Screenshot&)>& ready,
                                             int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      Screenshot s = screenshot(name);
      if (s.width > 0 && ready(s)) return s;
      xharness::pause_ms(100);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // wtype with `args` (text, or -k KEY...), through a virtual keyboard.
  bool type(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wtype"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, client_env());
  }

 protected:
  bool ready() override { return UserCompositor::ready() && !swaysock_.empty() && outputs_up(); }

 private:
  bool outputs_up() {
    std::string out;
    return msg({"-t", "get_version"}, &out);
  }
};

// A private KWin on its virtual backend with `outputs` outputs, or why it
// cannot be had here.
class KWin : public UserCompositor {
 public:
  static std::string missing_tools() {
    if (!xharness::have_program("kwin_wayland"))
      return "kwin_wayland is not installed (Debian package kwin-wayland)";
    return test_user_missing();
  }

  bool start(int outputs, std::string* error) {
    // The copy must keep the name: KWin's platform plugin checks it.
    const std::string copy = dir_.file("kwin_wayland");
    std::error_code ec;
    std::filesystem::copy_file("/usr/bin/kwin_wayland", copy, ec);
    if (ec) return fail(error, "cannot copy kwin_wayland: " + ec.message());
    chmod(copy.c_str(), 0755);
    chmod(dir_.path().c_str(), 0755);
    return launch({copy, "--virtual", "--output-count", std::to_string(outputs), "--socket",
                   "kwin-test", "--no-lockscreen", "--no-global-shortcuts"},
                  {{"QT_QPA_PLATFORM", std::nullopt},
                   {"KWIN_COMPOSE", "Q"},
                   {"XDG_CONFIG_HOME", dir_.file("runtime")}},
                  error);
  }
};

}  // namespace wlharness
