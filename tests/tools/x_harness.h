// Test helpers for the window display: a private Xvfb server, Xlib loaded at
// run time (the test binary does not link against it), screenshots of the
// root window, keys typed through xdotool, the window manager's close
// request, and child processes that are always reaped within a time limit.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"

namespace xharness {

// Runs a private Xvfb as a child process and reaches it in two ways: one Xlib connection serves
// pictures, windows and events, and xdotool child processes type keys. The Xlib functions come
// from a table filled with dlsym, and XServer::start calls through it without looking at its
// loaded flag, so missing_tools has to be asked first. A successful start must come before the
// methods that use the connection, since they do not check it for null. Pictures are copied into
// plain Rgb values, so a Screenshot can still be measured after the server has stopped.
inline bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The fallback applies only when PATH is unset; a PATH that is set but empty yields no folders,
  // and so false.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

using testsupport::Child;
using testsupport::EnvChanges;
using testsupport::pause_ms;

// The few Xlib entry points the tests use, looked up in libX11 at run time.
struct Xlib {
  bool loaded = false;
  Display* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(Display*) = nullptr;
  XImage* (*GetImage)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long,
                      int) = nullptr;
  Status (*QueryTree)(Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
  Status (*FetchName)(Display*, Window, char**) = nullptr;
  int (*Free)(void*) = nullptr;
  Status (*GetWindowAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
  Atom (*InternAtom)(Display*, const char*, Bool) = nullptr;
  Status (*SendEvent)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*Sync)(Display*, Bool) = nullptr;
  XErrorHandler (*SetErrorHandler)(XErrorHandler) = nullptr;
  Window (*CreateSimpleWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned,
                               unsigned long, unsigned long) = nullptr;
  Window (*CreateWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned, int, unsigned,
                         Visual*, unsigned long, XSetWindowAttributes*) = nullptr;
  int (*MapWindow)(Display*, Window) = nullptr;
  int (*ResizeWindow)(Display*, Window, unsigned, unsigned) = nullptr;
  int (*DestroyWindow)(Display*, Window) = nullptr;
  int (*UnmapWindow)(Display*, Window) = nullptr;
  Bool (*TranslateCoordinates)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
  int (*ChangeProperty)(Display*, Window, Atom, Atom, int, int, const unsigned char*,
                        int) = nullptr;
  int (*GetWindowProperty)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*,
                           unsigned long*, unsigned long*, unsigned char**) = nullptr;

  static Xlib& get() {
    // Loaded once, on the first call, and shared from then on. A failed load is kept too, so later
    // calls do not try again.
    static Xlib x = load();
    return x;
  }

 private:
  // F is deduced from the member passed in, so dlsym's untyped pointer takes the signature
  // declared above. Nothing compares that signature with the library's, so a new member has to
  // match Xlib's own declaration exactly.
  template <typename F>
  static bool find(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
  }

  static Xlib load() {
    Xlib x;
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return x;
    x.loaded =
        find(lib, "XOpenDisplay", &x.OpenDisplay) && find(lib, "XCloseDisplay", &x.CloseDisplay) &&
        find(lib, "XGetImage", &x.GetImage) && find(lib, "XQueryTree", &x.QueryTree) &&
        find(lib, "XFetchName", &x.FetchName) && find(lib, "XFree", &x.Free) &&
        find(lib, "XGetWindowAttributes", &x.GetWindowAttributes) &&
        find(lib, "XInternAtom", &x.InternAtom) && find(lib, "XSendEvent", &x.SendEvent) &&
        find(lib, "XSync", &x.Sync) && find(lib, "XSetErrorHandler", &x.SetErrorHandler) &&
        find(lib, "XCreateSimpleWindow", &x.CreateSimpleWindow) &&
        find(lib, "XCreateWindow", &x.CreateWindow) && find(lib, "XMapWindow", &x.MapWindow) &&
        find(lib, "XResizeWindow", &x.ResizeWindow) &&
        find(lib, "XDestroyWindow", &x.DestroyWindow) &&
        find(lib, "XUnmapWindow", &x.UnmapWindow) &&
        find(lib, "XTranslateCoordinates", &x.TranslateCoordinates) &&
        find(lib, "XChangeProperty", &x.ChangeProperty) &&
        find(lib, "XGetWindowProperty", &x.GetWindowProperty);
    return x;
  }
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  // All three channels must reach 192, so light grey passes but pure yellow (255, 255, 0) does
  // not. A pixel can be neither bright nor black.
  bool bright() const { return r >= 0xC0 && g >= 0xC0 && b >= 0xC0; }
  bool black() const { return r < 0x20 && g < 0x20 && b < 0x20; }
};

struct Screenshot {
  int width = 0, height = 0;
  // Row after row from the top, width * height entries; empty when no picture could be taken.
  std::vector<Rgb> pixels;
  // No bounds check: callers keep x and y inside the picture. With width 640, (3, 2) is entry 2 *
  // 640 + 3 = 1283.
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }

  // Share of bright (white) pixels on row `y` from x0 to x1.
  double bright_share_row(int y, int x0, int x1) const {
    // Both ends count, so x0 = 10 and x1 = 19 cover 10 pixels, and 9 bright ones give 0.9. x1 must
    // not be less than x0, or the divisor can be zero.
    int n = 0;
    for (int x = x0; x <= x1; ++x) n += at(x, y).bright();
    return static_cast<double>(n) / (x1 - x0 + 1);
  }
  double bright_share_column(int x, int y0, int y1) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y) n += at(x, y).bright();
    return static_cast<double>(n) / (y1 - y0 + 1);
  }
  // The bright rows (at least `share` of x0..x1) among y0..y1.
  std::vector<int> bright_rows(int y0, int y1, int x0, int x1, double share = 0.9) const {
    std::vector<int> rows;
    for (int y = y0; y <= y1; ++y) {
      // A row that meets the share exactly is included. Rows come out in ascending order, and none
      // at all when y1 is less than y0.
      if (bright_share_row(y, x0, x1) >= share) rows.push_back(y);
    }
    return rows;
  }
  // The same test turned on its side: the share is measured down each column, from y0 to y1.
  std::vector<int> bright_columns(int x0, int x1, int y0, int y1, double share = 0.9) const {
    std::vector<int> cols;
    for (int x = x0; x <= x1; ++x) {
      if (bright_share_column(x, y0, y1) >= share) cols.push_back(x);
    }
    return cols;
  }
  // `test` is a member such as &Rgb::bright, whose bool result adds 0 or 1. Both corners are
  // included: (0, 0) to (9, 4) looks at 50 pixels.
  int count(int x0, int y0, int x1, int y1, bool (Rgb::*test)() const) const {
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) n += (at(x, y).*test)();
    }
    return n;
  }
};

// The position is relative to the window's parent, as X reports it. It is a screen position only
// for direct children of the root, which matters for a window found deeper in the tree.
struct WindowInfo {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// Xlib's default handler ends the process on an X error. With this one, a request about a window
// that has just gone merely returns its failure value.
inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// A private Xvfb with one screen; stopped when this goes away.
class XServer {
 public:
  XServer() = default;
  // The object owns a child process and a connection, and a copy would close both a second time.
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() { stop(); }

  // Why X tests cannot run here, or empty when they can.
  static std::string missing_tools() {
    if (!have_program("Xvfb")) return "Xvfb is not installed (Debian package xvfb)";
    if (!have_program("xdotool")) return "xdotool is not installed (Debian package xdotool)";
    if (!Xlib::get().loaded) return "libX11.so.6 cannot be loaded (Debian package libx11-6)";
    return "";
  }

  // `open_to_all`: any local user may connect (for a client run as another
  // user, such as a screen-saver daemon). `depth`: the screen's bits a pixel.
  // `extra`: more of Xvfb's arguments (e.g. "-extension", "NAME" to leave one out).
  bool start(int width, int height, std::string* error, bool open_to_all = false, int depth = 24,
             const std::vector<std::string>& extra = {}) {
    width_ = width;
    height_ = height;
    int fds[2];
    if (pipe(fds) != 0) return fail(error, "pipe failed");
    std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::vector<std::string> argv{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                  "-screen",   "0",          screen,
                                  "-nolisten", "tcp",        "-noreset"};
    if (open_to_all) argv.push_back("-ac");
    argv.insert(argv.end(), extra.begin(), extra.end());
    bool started = xvfb_.start(argv, {}, "", fds[1]);
    ::close(fds[1]);
    if (!started) {
      ::close(fds[0]);
      return fail(error, "Xvfb could not be started");
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 100) > 0) {
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
      }
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return fail(error, "Xvfb did not start in time");
    name_ = ":" + number.substr(0, number.find('\n'));
    Xlib& x = Xlib::get();
    x.SetErrorHandler(ignore_x_errors);
    dpy_ = x.OpenDisplay(name_.c_str());
    if (dpy_ == nullptr) return fail(error, "cannot connect to Xvfb at " + name_);
    return true;
  }

  void stop() {
    // The connection is closed while the server still runs, because Xlib by default ends the
    // process when it finds its connection broken.
    if (dpy_ != nullptr) Xlib::get().CloseDisplay(dpy_);
    // Lets stop() run again without harm, as it does when fail() is followed by the destructor.
    dpy_ = nullptr;
    if (xvfb_.running()) {
      xvfb_.signal(SIGTERM);
      int status = 0;
      // A server that ignores SIGTERM for five seconds is killed, so a test cannot hang here.
      if (!xvfb_.wait(5000, &status)) xvfb_.kill_now();
    }
    xvfb_.kill_now();
  }

  const std::string& name() const { return name_; }
  pid_t pid() const { return xvfb_.pid(); }
  int width() const { return width_; }
  int height() const { return height_; }

  // The screen at its present size (RandR may have changed it).
  Screenshot screenshot() {
    Xlib& x = Xlib::get();
    Screenshot s;
    XWindowAttributes root{};
    if (x.GetWindowAttributes(dpy_, DefaultRootWindow(dpy_), &root) == 0) return s;
    const int width = root.width, height = root.height;
    XImage* image = x.GetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return s;
    s.width = width;
    s.height = height;
    s.pixels.resize(static_cast<size_t>(width) * height);
    // Each channel by the screen's own masks (15-, 16-, 24- and 30-bit
    // screens), scaled to 8 bits.
    const auto channel = [](unsigned long v, unsigned long mask) {
      if (mask == 0) return uint8_t{0};
      int shift = 0;
      while ((mask >> shift & 1) == 0) ++shift;
      const unsigned long top = mask >> shift;
      return static_cast<uint8_t>(((v & mask) >> shift) * 255 / top);
    };
    for (int y = 0; y < height; ++y) {
      for (int x0 = 0; x0 < width; ++x0) {
        unsigned long v = XGetPixel(image, x0, y);
        s.pixels[static_cast<size_t>(y) * width + x0] = {channel(v, image->red_mask),
                                                         channel(v, image->green_mask),
                                                         channel(v, image->blue_mask)};
      }
    }
    XDestroyImage(image);
    return s;
  }

  // Takes screenshots until `ready` holds for one (returned) or `timeout_ms`
  // passes (nullopt).
  std::optional<Screenshot> wait_for_picture(const std::function<bool(const Screenshot&)>& ready,
                                             int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The test comes last, so even a timeout of 0 takes one picture. The deadline is not checked
    // during a screenshot or `ready`, so the call can last somewhat longer than timeout_ms.
    do {
      Screenshot s = screenshot();
      if (s.width > 0 && ready(s)) return s;
      pause_ms(100);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // The first mapped top-level window titled `title`, waited for.
  std::optional<WindowInfo> find_window(const std::string& title, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      // Starts at the root with depth 0, which search() never accepts as a match itself.
      if (auto w = search(DefaultRootWindow(dpy_), title, 0)) return w;
      pause_ms(100);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // A mapped top-level window with a black background, made by the test
  // itself (as a screen-saver host makes one for its hack).
  Window create_window(int x, int y, int width, int height) {
    Xlib& xl = Xlib::get();
    Window w = xl.CreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y,
                                     static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                     BlackPixel(dpy_, DefaultScreen(dpy_)),
                                     BlackPixel(dpy_, DefaultScreen(dpy_)));
    xl.MapWindow(dpy_, w);
    xl.Sync(dpy_, False);
    return w;
  }
  // A mapped InputOnly window, which takes input and shows nothing.
  Window create_input_only_window(int width, int height) {
    Xlib& xl = Xlib::get();
    Window w =
        xl.CreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, static_cast<unsigned>(width),
                        static_cast<unsigned>(height), 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    xl.MapWindow(dpy_, w);
    xl.Sync(dpy_, False);
    return w;
  }
  void resize_window(Window w, int width, int height) {
    Xlib::get().ResizeWindow(dpy_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    Xlib::get().Sync(dpy_, False);
  }
  // A panel along the bottom of the screen, `height` pixels high, as a
  // desktop's taskbar is: a dock window whose strut a window manager keeps
  // out of the work area.
  Window create_panel(int height) {
    Xlib& xl = Xlib::get();
    const Window w = xl.CreateSimpleWindow(
        dpy_, DefaultRootWindow(dpy_), 0, height_ - height, static_cast<unsigned>(width_),
        static_cast<unsigned>(height), 0, WhitePixel(dpy_, DefaultScreen(dpy_)),
        WhitePixel(dpy_, DefaultScreen(dpy_)));
    const Atom atom = xl.InternAtom(dpy_, "ATOM", False);
    const Atom cardinal = xl.InternAtom(dpy_, "CARDINAL", False);
    const long dock = static_cast<long>(xl.InternAtom(dpy_, "_NET_WM_WINDOW_TYPE_DOCK", False));
    xl.ChangeProperty(dpy_, w, xl.InternAtom(dpy_, "_NET_WM_WINDOW_TYPE", False), atom, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom, then each one's extent along its edge
    const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width_ - 1};
    xl.ChangeProperty(dpy_, w, xl.InternAtom(dpy_, "_NET_WM_STRUT_PARTIAL", False), cardinal, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    xl.MapWindow(dpy_, w);
    xl.Sync(dpy_, False);
    return w;
  }

  // The 32-bit values of property `name` of window `w`; none when unset.
  std::vector<long> cardinals(Window w, const char* name) {
    Xlib& xl = Xlib::get();
    std::vector<long> values;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char* data = nullptr;
    if (xl.GetWindowProperty(dpy_, w, xl.InternAtom(dpy_, name, False), 0, 1024, False,
                             AnyPropertyType, &type, &format, &n, &left, &data) == Success &&
        format == 32 && data != nullptr)
      values.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + n);
    if (data != nullptr) xl.Free(data);
    return values;
  }

  void unmap_window(Window w) {
    Xlib::get().UnmapWindow(dpy_, w);
    Xlib::get().Sync(dpy_, False);
  }
  void map_window(Window w) {
    Xlib::get().MapWindow(dpy_, w);
    Xlib::get().Sync(dpy_, False);
  }
  void destroy_window(Window w) {
    Xlib::get().DestroyWindow(dpy_, w);
    Xlib::get().Sync(dpy_, False);
  }
  // Whether top-level window `w` is mapped, waited for (a window manager
  // may map it late).
  bool find_window_id(Window w, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      XWindowAttributes a{};
      if (Xlib::get().GetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable)
        return true;
      pause_ms(50);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // Window `w`'s place on the screen (inside a window manager's frame
  // too) and its size.
  std::optional<WindowInfo> on_screen(Window w) {
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = 0;
    if (Xlib::get().GetWindowAttributes(dpy_, w, &a) == 0 ||
        !Xlib::get().TranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child))
      return std::nullopt;
    return WindowInfo{w, x, y, a.width, a.height};
  }
  bool attributes(Window w, XWindowAttributes* a) {
    return Xlib::get().GetWindowAttributes(dpy_, w, a) != 0;
  }
  // The window's place and size, when it exists and is mapped.
  std::optional<WindowInfo> viewable(Window w) {
    XWindowAttributes a{};
    if (Xlib::get().GetWindowAttributes(dpy_, w, &a) == 0 || a.map_state != IsViewable)
      return std::nullopt;
    return WindowInfo{w, a.x, a.y, a.width, a.height};
  }
  // The root window's id, and its children that are mapped (the windows on
  // the screen when no window manager runs).
  Window root() const { return DefaultRootWindow(dpy_); }
  std::vector<Window> top_level_windows() {
    Xlib& xl = Xlib::get();
    std::vector<Window> shown;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (xl.QueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &n) == 0)
      return shown;
    for (unsigned i = 0; i < n; ++i)
      if (viewable(children[i])) shown.push_back(children[i]);
    if (children != nullptr) xl.Free(children);
    return shown;
  }

  // What a window manager sends when the user closes a window.
  bool request_close(Window w) {
    Xlib& x = Xlib::get();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = x.InternAtom(dpy_, "WM_PROTOCOLS", False);
    // Format 32 selects the data.l array, whose entries are longs even where a long has 64 bits.
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(x.InternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask X delivers the event to the client that created the window. The
    // status only says that the event could be sent, not that the program acted on it.
    Status ok = x.SendEvent(dpy_, w, False, NoEventMask, &e);
    x.Sync(dpy_, False);
    return ok != 0;
  }

  // Types `keys` (xdotool key names, e.g. "space", "shift+a", "ctrl+c").
  bool type(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"key", "--delay", "40"};
    args.insert(args.end(), keys.begin(), keys.end());
    return xdotool(args);
  }

  // Runs xdotool with `args` ("click", "1"; "mousemove", "10", "20") on this server.
  bool xdotool(const std::vector<std::string>& args) { return run_tool("xdotool", args); }
  // Runs xrandr with `args` ("--setmonitor", ...; "--fb", "WxH") on this server.
  bool xrandr(const std::vector<std::string>& args) { return run_tool("xrandr", args); }

  // Splits the screen into monitors, as RandR 1.5 names them: each a
  // rectangle of screen pixels, named "m0", "m1", ...
  bool set_monitors(const std::vector<WindowInfo>& monitors) {
    for (size_t i = 0; i < monitors.size(); ++i) {
      const WindowInfo& m = monitors[i];
      // A physical size of a millimetre a pixel: the picture cares for none.
      const std::string geometry = std::to_string(m.width) + "/" + std::to_string(m.width) + "x" +
                                   std::to_string(m.height) + "/" + std::to_string(m.height) + "+" +
                                   std::to_string(m.x) + "+" + std::to_string(m.y);
      if (!xrandr({"--setmonitor", "m" + std::to_string(i), geometry, "none"})) return false;
    }
    return true;
  }

 private:
  bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    // A start that fails halfway leaves neither a server nor a connection behind.
    stop();
    return false;
  }

  bool run_tool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c;
    if (!c.start(argv, {{"DISPLAY", name_}})) return false;
    int status = -1;
    return c.wait(10000, &status) && status == 0;
  }

  std::optional<WindowInfo> search(Window w, const std::string& title, int depth) {
    Xlib& x = Xlib::get();
    char* name = nullptr;
    // Depth 0 is the root, which is not a candidate. FetchName fails for a window without a title,
    // whose children are still searched.
    if (depth > 0 && x.FetchName(dpy_, w, &name) != 0 && name != nullptr) {
      bool match = title == name;
      x.Free(name);
      XWindowAttributes a{};
      // An unmapped window with the right title does not end the search, which goes on among its
      // children and siblings.
      if (match && x.GetWindowAttributes(dpy_, w, &a) != 0 && a.map_state == IsViewable) {
        return WindowInfo{w, a.x, a.y, a.width, a.height};
      }
    }
    // Windows down to depth 4 are compared, but those at depth 4 are not opened further. Looking
    // below the top level finds a window that a window manager has put inside its own frame.
    if (depth > 3) return std::nullopt;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (x.QueryTree(dpy_, w, &root, &parent, &children, &n) == 0) return std::nullopt;
    std::optional<WindowInfo> found;
    // Depth first, and the first match ends the loop, so of several windows with the same title
    // the one reached first wins.
    for (unsigned i = 0; i < n && !found; ++i) found = search(children[i], title, depth + 1);
    if (children != nullptr) x.Free(children);
    return found;
  }

  Child xvfb_;
  // Null whenever there is no connection: before start(), after stop() and after a failed start.
  Display* dpy_ = nullptr;
  std::string name_;
  int width_ = 0, height_ = 0;
};

}  // namespace xharness
