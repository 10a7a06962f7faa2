// The window display: the picture in an SDL window, full screen by default,
// and the keyboard read from that window's events.
//
// Drawn in software, on the program's thread: each present scales only the
// pixels that changed (or whose palette entry changed colour) straight into
// the window's surface in the server's own pixel format (window_surface),
// grouped into rectangles (rect_grouping), and sends only those
// (SDL_UpdateWindowSurfaceRects; on X11 a shared-memory image put). No GL,
// no renderer, no thread of the window's own: converting a few changed rows
// costs less than handing them to another thread did. This file keeps SDL's
// events and the window's life.
#include <SDL.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/display/display_wait.h"
#include "platform/display/picture_copy.h"
#include "platform/display/pixel_format.h"
#include "platform/display/rect_grouping.h"
#include "platform/display/saver_dismissal.h"
#include "platform/display/server_probe.h"
#include "platform/display/wayland_display.h"
#include "platform/display/window_keys.h"
#include "platform/display/window_layout.h"
#include "platform/display/window_surface.h"
#include "platform/display/window_x11.h"
#include "platform/display/window_xshm.h"
#include "platform/exits.h"

namespace platform {
namespace {

// Start statuses of the window display, reported as "Graphics error (N)".
namespace status {
constexpr int no_display_server = 10;  // none of DISPLAY, WAYLAND_DISPLAY, SDL_VIDEODRIVER set
constexpr int video_init = 11;  // no server can be used: SDL's video did not start, or none answers
constexpr int window = 12;      // the window could not be created
constexpr int surface = 13;     // the window has no surface to draw in
constexpr int picture = 14;     // the mode has no pixels
constexpr int host_window = 15;  // the host's window cannot be drawn in, or is not on X11
constexpr int grab = 16;         // the saver cannot have the keyboard: another client holds it
}  // namespace status

// How long the saver tries to take the keyboard and the pointer: a window
// just mapped, or a menu open at that moment, lets go within it.
constexpr int64_t kGrabPatienceUs = 1000000;
// How long a window manager that says it answers has to tell the frame it
// will give the window by hand.
constexpr int64_t kFrameWaitUs = 500000;

// Keys the window took while the kernel was not asking (in present()) wait
// here; more than a type-ahead buffer's worth would be dropped there anyway.
constexpr size_t kMaxQueuedKeys = 64;

// SDL waits for events in slices at most this long, so that an exit asked
// for by a signal is seen promptly even if the wait is not interrupted.
constexpr int64_t kWaitSliceUs = 100000;
// Under a host, which ends the program with SIGTERM and wants it gone at
// once, the slices are shorter.
constexpr int64_t kHostedWaitSliceUs = 40000;

// Why the process cannot open more files, when that is why SDL failed.
std::string descriptor_shortage() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  int open_now = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++open_now;
    closedir(dir);
    open_now -= 3;  // ".", ".." and the folder itself
  } else if (errno == EMFILE || errno == ENFILE) {
    open_now = static_cast<int>(limit.rlim_cur);
  }
  // SDL's video on X11 needs about eight descriptors of its own.
  if (static_cast<rlim_t>(open_now) + 8 <= limit.rlim_cur) return {};
  return "too many open files (the limit is " + std::to_string(limit.rlim_cur) + ")";
}

// SDL must leave the kernel's signal handlers alone, and a full-screen
// window that loses focus stays where it is.
void set_hints() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
}

// SDL joins the session's D-Bus as its video starts (for the screen saver's
// inhibition and the input methods). With no bus named and none in
// XDG_RUNTIME_DIR, libdbus would start a bus of its own (dbus-launch
// --autolaunch, where dbus-x11 is installed), which outlives the program
// until the X server ends. A session without a bus gets none: SDL is given
// an address that nothing can be started for, and does without.
void start_no_bus(const DisplayServers& servers) {
  if (!servers.session_bus.empty()) return;
  struct stat st {};
  if (!servers.runtime_dir.empty() && stat((servers.runtime_dir + "/bus").c_str(), &st) == 0 &&
      S_ISSOCK(st.st_mode))
    return;
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// Starts SDL's video on the display server that `servers` names. Left to
// itself SDL would fall back to an invisible off-screen driver when the
// server does not answer; only a driver named in SDL_VIDEODRIVER overrides.
// A Wayland compositor that answers is the Wayland display's, not SDL's:
// then `*wayland` is set and SDL is not started. False with the reason in
// `why`, and in `*probe` how the probe ended: `refused` when no server
// answers, whose reason is the program's own and none of SDL's.
bool start_video(const DisplayServers& servers, std::string* why, bool* wayland, ServerProbe* probe,
                 bool gl_framebuffer = false) {
  set_hints();
  start_no_bus(servers);
  // Before SDL opens its connection: every X error from here on is the
  // program's to handle (see window_x11.h).
  install_x_handlers();
  *wayland = false;
  *probe = probe_servers(
      servers,
      [&](const char* driver) {
        if (SDL_strcasecmp(driver, "wayland") == 0) return *wayland = true;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      },
      why);
  if (*wayland) return true;
  if (*probe == ServerProbe::silent || *probe == ServerProbe::refused) return false;
  if (*probe == ServerProbe::failed) {
    const std::string shortage = descriptor_shortage();
    const char* sdl = SDL_GetError();
    *why = !shortage.empty() ? shortage : sdl != nullptr ? sdl : "";
    return false;
  }
  // Install again: a driver other than X11 may have been tried first.
  install_x_handlers();
  // SDL's own framebuffer on X11 (and the off-screen driver) is plain
  // memory put by MIT-SHM; left to itself SDL would draw the window through
  // GL instead.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, gl_framebuffer ? "1" : "0");
  return true;
}

// Why the video did not start, for the start error: a server that refused
// (a Wayland compositor that cannot be used, none answering) in the
// program's own words, since SDL never ran there; SDL's own failures as
// SDL's.
std::string video_failure(ServerProbe probe, const std::string& why) {
  return probe == ServerProbe::refused ? why : "SDL cannot start its video: " + why;
}

// The pixel format of an SDL surface, by its masks.
PixelFormat format_of(const SDL_PixelFormat& f) {
  return PixelFormat{f.BytesPerPixel, f.Rmask, f.Gmask, f.Bmask, f.Amask};
}

class WindowDisplay final : public Display, private DevicePump {
 public:
  explicit WindowDisplay(const DisplayOptions& options)
      : fullscreen_(options.fullscreen || options.role == Role::saver),
        role_(options.role),
        adopts_(options.role == Role::hosted || options.role == Role::background),
        host_window_(options.role == Role::hosted ? options.host_window : 0),
        wait_slice_us_(options.role != Role::window ? kHostedWaitSliceUs : kWaitSliceUs),
        scaling_(options.scale),
        servers_(options.servers),
        options_(options) {}
  ~WindowDisplay() override { close(); }

  int open(const ModeInfo& mode) override {
    close();
    error_.clear();
    SDL_ClearError();  // the reason given is this start's own
    if (!servers_.any())
      return fail(status::no_display_server,
                  "none of DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER is set");
    if (mode.width <= 0 || mode.height <= 0) return fail(status::picture, "the mode has no pixels");
    // A screen saver or a wallpaper must not keep the screen from blanking
    // or powering off.
    if (role_ != Role::window) SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    std::string why;
    bool wayland = false;
    ServerProbe probe = ServerProbe::refused;
    // The saver and the background belong on the compositor's own layers
    // where a compositor is named: an X server there is Xwayland, whose
    // windows lie in no layer and cover no other output.
    DisplayServers layers = servers_;
    layers.x11.clear();
    const bool on_layers = (role_ == Role::saver || role_ == Role::background) &&
                           servers_.video_driver.empty() &&
                           (!servers_.wayland.empty() || !servers_.wayland_socket.empty());
    if (!(on_layers && start_video(layers, &why, &wayland, &probe)) &&
        !start_video(servers_, &why, &wayland, &probe)) {
      const int result = fail(status::video_init, video_failure(probe, why));
      SDL_Quit();
      return result;
    }
    if (wayland) {
      if (role_ == Role::hosted)
        return fail(status::host_window, "a host's window can only be drawn into on X11");
      wayland_ = make_wayland_display(options_);
      return wayland_->open(mode);
    }
    video_started_ = true;
    width_ = mode.width;
    height_ = mode.height;
    // The monitors that the window spans, and their changes.
    if (const char* driver = SDL_GetCurrentVideoDriver();
        driver != nullptr && SDL_strcmp(driver, "x11") == 0)
      x_watch_.open(servers_.x11);
    int result = start_window();
    if (result == status::surface && !sdl_framebuffer_knows(window_) && start_again_with_gl())
      result = start_window();
    if (result != 0) close();
    return result;
  }

  std::string open_error() const override { return wayland_ ? wayland_->open_error() : error_; }

  // The window's events are taken first, so that what they ask for (a
  // repaint, a new size) is done by this present's one show(). Memory
  // running short is quiet: the picture is not shown this time, and the
  // next present compares the whole picture again, since part of this one's
  // changes may not have been taken.
  void present(const Frame& frame) override {
    if (wayland_) return wayland_->present(frame);
    if (window_ == nullptr) return;
    take_events(0);
    if (frame.pixels == nullptr || frame.width != width_ || frame.height != height_) return;
    try {
      Frame f = frame;
      if (retake_) {
        f.damage = nullptr;
        f.changed_top = 0;
        f.changed_bottom = height_ - 1;
      }
      picture_.update(f);
      retake_ = false;
      redraw_ = false;
      show();
    } catch (const std::bad_alloc&) {
      retake_ = true;
    }
  }

  void poll(TypeAhead& keys, bool block) override {
    if (wayland_) return wayland_->poll(keys, block);
    deliver(keys);
    wait_on(*this, keys, block ? kNoDeadline : 0, true, wait_slice_us_);
  }

  void poll_until(TypeAhead& keys, int64_t deadline_us) override {
    if (wayland_) return wayland_->poll_until(keys, deadline_us);
    deliver(keys);
    wait_on(*this, keys, deadline_us, true, wait_slice_us_);
  }

  void sleep(int ms, TypeAhead& keys) override {
    if (wayland_) return wayland_->sleep(ms, keys);
    deliver(keys);
    wait_on(*this, keys, monotonic_us() + int64_t{ms} * 1000, false, wait_slice_us_);
  }

  void close() override {
    // Once only, even when tearing down raises an exit that closes again.
    if (closing_) return;
    closing_ = true;
    if (wayland_) wayland_->close();
    wayland_.reset();
    watch_window(0);
    if (window_ != nullptr && !adopts_) SDL_ShowCursor(SDL_ENABLE);
    xshm_.close();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    surface_ = nullptr;
    x_watch_.close();
    if (video_started_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      SDL_Quit();
      video_started_ = false;
    }
    queued_.clear();
    picture_ = PictureCopy{};
    surface_valid_ = expose_ = gl_framebuffer_ = false;
    closing_ = false;
    last_drain_us_ = -1;
  }

  bool real_time() const override { return true; }

 private:
  int fail(int result, const std::string& why) {
    error_ = "window display: " + why;
    return result;
  }

  // Fails with SDL's own reason after `why`.
  int fail_sdl(int result, const std::string& why) {
    const char* sdl = SDL_GetError();
    return fail(result, sdl != nullptr && *sdl != '\0' ? why + ": " + sdl : why);
  }

  // The window of its own or the host's, and all the memory that showing
  // the picture takes, had now: a start that memory is short for is a start
  // status, not a failure later on.
  int start_window() {
    try {
      picture_.prepare(width_, height_);
      return adopts_ ? adopt() : create();
    } catch (const std::bad_alloc&) {
      return fail(status::surface, "the window's memory cannot be had: out of memory");
    }
  }

  int create() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (role_ == Role::saver && driver != nullptr && SDL_strcmp(driver, "x11") == 0)
      return create_saver();
    // Hidden until its surface is made, so that it never flashes up empty.
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    int w = 0, h = 0;
    SDL_Rect desktop{};
    if (fullscreen_) {
      flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
      if (SDL_GetDisplayBounds(0, &desktop) == 0) {
        w = desktop.w;
        h = desktop.h;
      }
    } else {
      flags |= SDL_WINDOW_RESIZABLE;
      if (SDL_GetDisplayUsableBounds(0, &desktop) != 0) desktop = {};
      PixelSize size = initial_window_size(width_, desktop.w, desktop.h);
      w = size.w;
      h = size.h;
    }
    if (w <= 0 || h <= 0) {
      w = 2 * width_;
      h = w * 3 / 4;
    }
    window_ =
        SDL_CreateWindow("NOCTAVEL", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (window_ == nullptr) return fail_sdl(status::window, "SDL cannot create the window");
    if (!fullscreen_) fit_to_work_area(desktop);
    if (!make_surface())
      return fail_sdl(status::surface, "SDL cannot give the window a surface to draw in");
    // Only now: SDL's GL framebuffer replaces the X window by one of GL's.
    watch(x_window_of(window_));
    if (fullscreen_) SDL_ShowCursor(SDL_DISABLE);
    SDL_StartTextInput();
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    dismissal_.shown(monotonic_us());
    return 0;
  }

  // By hand on X11, the window with its frame fitted to the work area (the
  // desktop less its panels): the largest 4:3 size that fits there with the
  // frame that the window manager gives it, the frame centred there, so
  // that no title bar pushes the status line off the screen.
  void fit_to_work_area(const SDL_Rect& work) {
    if (work.w <= 0 || work.h <= 0 || !x_watch_.is_open()) return;
    const XWatch::FrameExtents f = x_watch_.frame_extents(x_window_of(window_), kFrameWaitUs);
    const PixelSize size =
        initial_window_size(width_, work.w - f.left - f.right, work.h - f.top - f.bottom);
    if (size.w <= 0 || size.h <= 0) return;
    // SDL reads the frame's extents from its events, and places the window
    // by them.
    SDL_PumpEvents();
    SDL_SetWindowSize(window_, size.w, size.h);
    SDL_SetWindowPosition(window_, work.x + f.left + (work.w - f.left - f.right - size.w) / 2,
                          work.y + f.top + (work.h - f.top - f.bottom - size.h) / 2);
  }

  // The saver on X11: one override-redirect window over the whole screen,
  // every monitor, which the window manager neither frames nor moves and
  // which lies above every window, the keyboard and the pointer grabbed so
  // that no key reaches a window under it. When another client keeps the
  // keyboard the saver does not show: a start failure that says so.
  int create_saver() {
    SDL_SetHint(SDL_HINT_X11_FORCE_OVERRIDE_REDIRECT, "1");
    SDL_Rect screen{0, 0, 2 * width_, 2 * width_ * 3 / 4};
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
      if (i == 0) screen = bounds;
      SDL_UnionRect(&screen, &bounds, &screen);
    }
    window_ =
        SDL_CreateWindow("NOCTAVEL", screen.x, screen.y, screen.w, screen.h,
                         SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) return fail_sdl(status::window, "SDL cannot create the saver's window");
    cover_screen(x_watch_.screen_size());
    if (!make_surface())
      return fail_sdl(status::surface, "SDL cannot give the window a surface to draw in");
    watch(x_window_of(window_));
    SDL_ShowCursor(SDL_DISABLE);
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    bool pointer = false;
    std::string why;
    if (!x_watch_.grab(x_window_of(window_), kGrabPatienceUs, &pointer, &why))
      return fail(status::grab, why);
    dismissal_.shown(monotonic_us());
    if (int x = 0, y = 0; x_watch_.pointer(&x, &y)) dismissal_.pointer_at(x, y);
    return 0;
  }

  // The saver's window made the size of the screen, `screen`, when it is not.
  void cover_screen(PixelSize screen) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (screen.w <= 0 || screen.h <= 0 || (screen.w == w && screen.h == h)) return;
    SDL_SetWindowPosition(window_, 0, 0);
    SDL_SetWindowSize(window_, screen.w, screen.h);
  }

  // The screen or its monitors changed (a monitor plugged in, removed or
  // resized): the saver covers the screen again, and every window lays
  // the picture out again over the monitors it covers now.
  void screen_changes() {
    if (role_ == Role::saver) cover_screen(x_watch_.screen_size());
    surface_valid_ = false;
    redraw_ = true;
  }

  // Draws into the host's window instead of a window of its own: shows,
  // raises, grabs and hides nothing, and leaves the window to the host when
  // done (SDL destroys only windows that it created). The window's surface
  // takes whatever visual the host chose for its window.
  int adopt() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcmp(driver, "x11") != 0)
      return fail(status::host_window, "a host's window can only be drawn into on X11");
    std::string why;
    const uint64_t id = find_host_window(servers_.x11, host_window_, &why);
    if (id == 0) return fail(status::host_window, why);
    watch(id);
    window_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(id)));
    if (window_ == nullptr)
      return fail_sdl(status::host_window, "SDL cannot take the host's window");
    take_only_structure_events(window_);
    if (!make_surface()) return fail_sdl(status::surface, "SDL cannot draw in the host's window");
    return 0;
  }

  // SDL's own framebuffer knows no 30-bit visual: there, SDL draws the
  // window's surface through GL, as every window was drawn before, on its
  // video started again. False when that cannot be tried.
  bool start_again_with_gl() {
    if (gl_framebuffer_ || !video_started_) return false;
    gl_framebuffer_ = true;
    watch(0);
    xshm_.close();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    surface_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::string why;
    bool wayland = false;
    ServerProbe probe = ServerProbe::refused;
    if (start_video(servers_, &why, &wayland, &probe, true) && !wayland) return true;
    video_started_ = false;
    fail(status::video_init, "SDL cannot start its video again: " + why);
    return false;
  }

  // From now on the loss of X window `id` ends the program silently.
  void watch(uint64_t id) {
    watch_window(id);
    SDL_EventState(SDL_SYSWMEVENT, id != 0 ? SDL_ENABLE : SDL_DISABLE);
  }

  // ---- Drawing.

  // The window's surface at its present size (on X11 the window itself,
  // put to from the shared arena), black outside the picture: the border is
  // drawn here, once a size. A window over several monitors gets the
  // picture once in each.
  bool make_surface() {
    int w = 0, h = 0;
    uint8_t* pixels = nullptr;
    int pitch = 0;
    PixelFormat format;
    if (xshm_.is_open() || (!gl_framebuffer_ && xshm_.open(window_))) {
      SDL_GetWindowSizeInPixels(window_, &w, &h);
      surface_valid_ = w > 0 && h > 0;
      if (!surface_valid_) return false;
      format = xshm_.format();
    } else {
      surface_ = SDL_GetWindowSurface(window_);
      surface_valid_ = surface_ != nullptr;
      if (!surface_valid_) return false;
      // A host's window of an 8-bit visual gets a surface of colour-map
      // entries, which SDL never sets: nothing shows. Refused, as SDL
      // refuses a window of its own there.
      if (SDL_ISPIXELFORMAT_INDEXED(surface_->format->format) ||
          surface_->format->BitsPerPixel < 15) {
        SDL_SetError("the window's visual has %d bits a pixel, whose colours a colour map gives",
                     surface_->format->BitsPerPixel);
        surface_ = nullptr;
        surface_valid_ = false;
        return false;
      }
      w = surface_->w;
      h = surface_->h;
      pixels = static_cast<uint8_t*>(surface_->pixels);
      pitch = surface_->pitch;
      format = format_of(*surface_->format);
      SDL_FillRect(surface_, nullptr, 0);
    }
    window_w_ = w;
    window_h_ = h;
    targets_ = picture_targets(w, h, x_watch_.monitors_of(x_window_of(window_)));
    surfaces_.resize(targets_.size());
    double window_pixels = 0;  // those that one picture pixel becomes, in all the targets
    for (size_t i = 0; i < targets_.size(); ++i) {
      const PixelRect& t = targets_[i];
      uint8_t* at = pixels == nullptr ? nullptr
                                      : pixels + static_cast<size_t>(t.y) * pitch +
                                            static_cast<size_t>(t.x) * format.bytes;
      surfaces_[i].configure(at, pitch, format, t.w, t.h, scaling_, width_, height_);
      const PixelRect& d = surfaces_[i].scaler().dest();
      window_pixels += static_cast<double>(d.w) * d.h / (static_cast<double>(width_) * height_);
    }
    rect_cost_ = picture_rect_cost(targets_.size(), window_pixels);
    picture_.touch_all();
    whole_ = true;
    return true;
  }

  // Brings the window up to the picture: the changed pixels, and those of
  // the entries whose colour changed, scaled into the surface and sent.
  void show() {
    if (picture_.empty()) return;
    if (!surface_valid_ && !make_surface()) return;
    recolour();
    if (xshm_.is_open()) {
      put_changes();
      return;
    }
    if (!picture_.changed() && !whole_) {
      if (expose_) send(true);
      expose_ = false;
      return;
    }
    sent_.clear();
    for (const PixelRect& r : grouping_.group(picture_.damage(), rect_cost_)) {
      for (size_t i = 0; i < surfaces_.size(); ++i) {
        const PixelRect out = surfaces_[i].draw(picture_.pixels(), r);
        if (out.w > 0 && out.h > 0)
          sent_.push_back(SDL_Rect{targets_[i].x + out.x, targets_[i].y + out.y, out.w, out.h});
      }
    }
    if (whole_ || expose_ || !sent_.empty()) send(whole_ || expose_);
    picture_.shown();
    whole_ = expose_ = false;
  }

  // On X11: the changed rectangles scaled into the shared arena, each put at
  // its place in the window as soon as it is written (a tall one in strips
  // that fit the arena). The window keeps no pixels of the program's, so a
  // new size or an exposure draws everything again, the border too.
  void put_changes() {
    if (whole_ || expose_) {
      xshm_.fill_black(0, 0, window_w_, window_h_);
      picture_.touch_all();
    }
    for (const PixelRect& r : grouping_.group(picture_.damage(), rect_cost_)) {
      for (size_t i = 0; i < surfaces_.size(); ++i) {
        const PixelRect out = surfaces_[i].output_of(r);
        const int most = xshm_.rows_for(out.w);
        for (int y = out.y; y < out.y + out.h; y += most) {
          const PixelRect strip{out.x, y, out.w, std::min(most, out.y + out.h - y)};
          uint8_t* room = xshm_.reserve(strip.w, strip.h);
          surfaces_[i].render(picture_.pixels(), strip, room, xshm_.pitch());
          xshm_.put(targets_[i].x + strip.x, targets_[i].y + strip.y);
        }
      }
    }
    xshm_.finish();
    picture_.shown();
    whole_ = expose_ = false;
  }

  // Hands what was drawn (`whole`: all of it, else the rectangles in
  // sent_) to SDL's surface.
  void send(bool whole) {
    if (whole) {
      SDL_UpdateWindowSurface(window_);
    } else {
      SDL_UpdateWindowSurfaceRects(window_, sent_.data(), static_cast<int>(sent_.size()));
    }
  }

  // The colours of the palette in force; the pixels of the entries whose
  // colour changed are drawn again.
  void recolour() {
    picture_.touch_recoloured();
    for (WindowSurface& surface : surfaces_) surface.set_palette(picture_.palette());
  }

  // ---- The window's events.

  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        request_exit(1);
        break;
      case SDL_WINDOWEVENT:
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE:
            request_exit(1);
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            surface_valid_ = false;
            redraw_ = true;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
            expose_ = redraw_ = true;
            break;
          default:
            break;
        }
        break;
      case SDL_SYSWMEVENT:
        // Another client took the window away: nothing is left to give back.
        if (e.syswm.msg != nullptr && watched_window_destroyed(*e.syswm.msg)) abandon(1);
        break;
      case SDL_KEYDOWN: {
        if (role_ == Role::saver) dismiss();
        if (role_ != Role::window) break;  // the host owns the keyboard, the saver reads none
        const KeyEvent k = key_for_keydown(e.key.keysym.sym, e.key.keysym.mod);
        if (k.kind == KeyEvent::Kind::interrupt) request_exit(128 + SIGINT);
        if (k.kind == KeyEvent::Kind::key) queue(k.key);
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEWHEEL:
        if (role_ == Role::saver) dismiss();
        break;
      case SDL_MOUSEMOTION:
        if (role_ == Role::saver && dismissal_.motion(monotonic_us(), e.motion.x, e.motion.y))
          dismiss();
        break;
      case SDL_TEXTINPUT:
        if (role_ != Role::window) break;
        for (Key k : keys_for_text(e.text.text)) queue(k);
        break;
      default:
        break;
    }
  }

  // Input at the saver ends the run with status 0, at the program's next call.
  static void dismiss() { request_exit(kExitStatusZero); }

  void queue(Key key) {
    if (queued_.size() < kMaxQueuedKeys) queued_.push_back(key);
  }

  // Keys beyond the type-ahead buffer's room are dropped, as the PC did.
  void deliver(TypeAhead& keys) {
    for (Key k : queued_) keys.push(k);
    queued_.clear();
  }

  bool can_wait() const override { return window_ != nullptr; }

  // Takes every event the window has, and what is pending repainted.
  void pump(int64_t timeout_us, TypeAhead& keys) override {
    take_events(timeout_us);
    deliver(keys);
    if (redraw_) {
      redraw_ = false;
      show();
    }
  }

  // Waits in SDL's event wait (no spinning) for at most `timeout_us`, then
  // takes every event; keys stay queued. Asking SDL for events is a system
  // call: at full speed kbhit comes far more often than once a millisecond,
  // and events need not be seen sooner.
  void take_events(int64_t timeout_us) {
    if (!video_started_) return;
    // The coarse clock: at full speed kbhit comes millions of times a
    // second, and only whether a tick of the system's timer has passed
    // matters here.
    const int64_t now = coarse_monotonic_us();
    if (timeout_us <= 0 && last_drain_us_ >= 0 && now - last_drain_us_ < 1000) return;
    SDL_Event e;
    if (timeout_us > 0 && SDL_WaitEventTimeout(&e, static_cast<int>(std::min<int64_t>(
                                                       (timeout_us + 999) / 1000, INT32_MAX))))
      handle(e);
    while (SDL_PollEvent(&e)) handle(e);
    const XWatch::Seen seen = x_watch_.take();
    if (seen.screen) screen_changes();
    if (role_ == Role::saver &&
        (seen.pressed || (seen.moved && dismissal_.motion(monotonic_us(), seen.x, seen.y))))
      dismiss();
    last_drain_us_ = coarse_monotonic_us();
  }

  const bool fullscreen_;
  const Role role_;
  const bool adopts_;  // draws into a window that is not its own (a host's, the root)
  const uint64_t host_window_;
  const int64_t wait_slice_us_;
  const Scaling scaling_;
  const DisplayServers servers_;
  const DisplayOptions options_;
  // On a Wayland compositor, the Wayland display, which does all the work.
  std::unique_ptr<Display> wayland_;
  int width_ = 0;  // the mode's
  int height_ = 0;

  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  // Where the picture goes in the window: once, or once in each monitor
  // that the window covers; and for each, its part of the pixels drawn in
  // (surface_'s) and how.
  std::vector<PixelRect> targets_;
  std::vector<WindowSurface> surfaces_;
  XShmPresenter xshm_;               // on X11, in place of surface_
  int window_w_ = 0, window_h_ = 0;  // the window's size in pixels
  XWatch x_watch_;                   // on X11: the monitors, and the saver's input
  bool surface_valid_ = false;       // surfaces_ are the window's at its present size
  bool video_started_ = false;
  bool gl_framebuffer_ = false;  // SDL draws the window through GL (30-bit visuals)
  bool closing_ = false;
  std::string error_;
  int64_t last_drain_us_ = -1;
  std::deque<Key> queued_;
  SaverDismissal dismissal_;  // Role::saver: when input ends it

  PictureCopy picture_;  // the picture as last presented
  RectGrouping grouping_;
  int64_t rect_cost_ = 1;  // what one more rectangle costs, in the picture's pixels
  bool whole_ = false;     // the surface is new: all of it goes out
  bool expose_ = false;    // the window lost its contents: all goes out again
  bool redraw_ = false;    // an event asks for show() at the next pump
  bool retake_ = false;    // a present ran out of memory: the next takes the whole picture
  std::vector<SDL_Rect> sent_;
};

}  // namespace

// Probes whether `auto` may choose the window: a display server is named and
// answers. Probed without SDL, whose video started, stopped and started
// again fails now and then: X on a connection of the probe's own, closed
// before SDL opens its own; Wayland by its socket and its globals, so that a
// compositor that SDL cannot start on leaves `auto` to the next display.
bool window_display_available(const DisplayOptions& options) {
  std::string why;
  const ServerProbe probe = probe_servers(
      options.servers,
      [&](const char* driver) {
        return SDL_strcasecmp(driver, "x11") != 0 || x_server_answers(options.servers.x11, &why);
      },
      &why);
  if (probe == ServerProbe::silent)
    std::fprintf(stderr, "noctavel: %s; the window is not used\n", why.c_str());
  return probe == ServerProbe::started;
}

std::unique_ptr<Display> make_window_display(const DisplayOptions& options) {
  return std::make_unique<WindowDisplay>(options);
}

}  // namespace platform
