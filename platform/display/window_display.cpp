// The window display: the picture in an SDL window, full screen by default,
// and the keyboard read from that window's events.
//
// Drawn in software, on the program's thread: each present scales only the
// pixels that changed (or whose palette entry changed colour) straight into
// the window's surface in the server's own pixel format, and sends only
// those rectangles (SDL_UpdateWindowSurfaceRects; on X11 a shared-memory
// image put). No GL, no renderer, no thread of the window's own: converting
// a few changed rows costs less than handing them to another thread did.
#include <SDL.h>
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/display/display_wait.h"
#include "platform/display/picture_copy.h"
#include "platform/display/server_probe.h"
#include "platform/display/wayland_display.h"
#include "platform/display/window_keys.h"
#include "platform/display/window_layout.h"
#include "platform/display/window_scaler.h"
#include "platform/display/window_x11.h"
#include "platform/exits.h"

namespace platform {
namespace {

// Start statuses of the window display, reported as "Graphics error (N)".
namespace status {
constexpr int no_display_server = 10;  // none of DISPLAY, WAYLAND_DISPLAY, SDL_VIDEODRIVER set
constexpr int video_init = 11;         // SDL could not start its video subsystem
constexpr int window = 12;             // the window could not be created
constexpr int surface = 13;            // the window has no surface to draw in
constexpr int picture = 14;            // the mode has no pixels
constexpr int host_window = 15;        // the host's window cannot be drawn in, or is not on X11
}  // namespace status

// Keys the window took while the kernel was not asking (in present()) wait
// here; more than a type-ahead buffer's worth would be dropped there anyway.
constexpr size_t kMaxQueuedKeys = 64;

// SDL waits for events in slices at most this long, so that an exit asked
// for by a signal is seen promptly even if the wait is not interrupted.
constexpr int64_t kWaitSliceUs = 100000;
// Under a host, which ends the program with SIGTERM and wants it gone at
// once, the slices are shorter.
constexpr int64_t kHostedWaitSliceUs = 40000;

// A present sends at most this many rectangles; more are merged.
constexpr size_t kMaxRects = 64;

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

// Starts SDL's video on the display server that `servers` names. Left to
// itself SDL would fall back to an invisible off-screen driver when the
// server does not answer; only a driver named in SDL_VIDEODRIVER overrides.
// A Wayland compositor that answers is the Wayland display's, not SDL's:
// then `*wayland` is set and SDL is not started. False with the reason in
// `why`.
bool start_video(const DisplayServers& servers, std::string* why, bool* wayland,
                 bool gl_framebuffer = false) {
  set_hints();
  // Before SDL opens its connection: every X error from here on is the
  // program's to handle (see window_x11.h).
  install_x_handlers();
  *wayland = false;
  const ServerProbe probe = probe_servers(
      servers,
      [&](const char* driver) {
        if (SDL_strcasecmp(driver, "wayland") == 0) return *wayland = true;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      },
      why);
  if (*wayland) return true;
  if (probe == ServerProbe::silent || probe == ServerProbe::refused) return false;
  if (probe == ServerProbe::failed) {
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

// How the window's surface stores a colour, for surfaces that are not
// 32-bit XRGB: each channel's bits by table.
struct SurfaceFormat {
  bool xrgb = true;
  int bytes = 4;
  uint32_t red[256] = {}, green[256] = {}, blue[256] = {};

  void read(const SDL_PixelFormat& f) {
    bytes = f.BytesPerPixel;
    xrgb = bytes == 4 && f.Rmask == 0xFF0000u && f.Gmask == 0xFF00u && f.Bmask == 0xFFu;
    fill(red, f.Rmask);
    fill(green, f.Gmask);
    fill(blue, f.Bmask);
  }

  // A channel of 8 bits into `mask`, its bits cut or repeated to fit.
  static void fill(uint32_t (&table)[256], uint32_t mask) {
    int shift = 0, bits = 0;
    while (mask != 0 && (mask >> shift & 1u) == 0) ++shift;
    while (bits + shift < 32 && (mask >> (shift + bits) & 1u) != 0) ++bits;
    for (uint32_t c = 0; c < 256; ++c) {
      uint32_t v =
          bits >= 8 ? c << (bits - 8) | (bits > 8 ? c >> (16 - bits) : 0) : c >> (8 - bits);
      table[c] = bits == 0 ? 0 : v << shift;
    }
  }

  void store(const Xrgb* src, int n, uint8_t* dst) const {
    for (int i = 0; i < n; ++i, dst += bytes) {
      const Xrgb c = src[i];
      const uint32_t v = red[c >> 16 & 255] | green[c >> 8 & 255] | blue[c & 255];
      if (bytes == 4) {
        std::memcpy(dst, &v, 4);
      } else if (bytes == 2) {
        const uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(dst, &s, 2);
      } else {
        for (int b = 0; b < bytes; ++b) dst[b] = static_cast<uint8_t>(v >> (8 * b));
      }
    }
  }
};

class WindowDisplay final : public Display, private DevicePump {
 public:
  explicit WindowDisplay(const DisplayOptions& options)
      : fullscreen_(options.fullscreen),
        hosted_(options.hosted),
        host_window_(options.host_window),
        wait_slice_us_(options.hosted ? kHostedWaitSliceUs : kWaitSliceUs),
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
    // A screen saver must not keep the screen from blanking or powering off.
    if (hosted_) SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    std::string why;
    bool wayland = false;
    if (!start_video(servers_, &why, &wayland)) {
      const int result = fail(status::video_init, "SDL cannot start its video: " + why);
      SDL_Quit();
      return result;
    }
    if (wayland) {
      if (hosted_)
        return fail(status::host_window, "a host's window can only be drawn into on X11");
      wayland_ = make_wayland_display(options_, WaylandRole::window);
      return wayland_->open(mode);
    }
    video_started_ = true;
    width_ = mode.width;
    height_ = mode.height;
    int result = hosted_ ? adopt() : create();
    if (result == status::surface && !sdl_framebuffer_knows(window_) && start_again_with_gl())
      result = hosted_ ? adopt() : create();
    if (result != 0) close();
    return result;
  }

  std::string open_error() const override { return wayland_ ? wayland_->open_error() : error_; }

  void present(const Frame& frame) override {
    if (wayland_) return wayland_->present(frame);
    if (window_ == nullptr) return;
    pump(0, spare_keys_);
    if (frame.pixels == nullptr || frame.width != width_ || frame.height != height_) return;
    picture_.update(frame);
    show();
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
    if (window_ != nullptr && !hosted_) SDL_ShowCursor(SDL_ENABLE);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    surface_ = nullptr;
    if (video_started_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      SDL_Quit();
      video_started_ = false;
    }
    queued_.clear();
    spare_keys_.clear();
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

  int create() {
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
    if (!make_surface())
      return fail_sdl(status::surface, "SDL cannot give the window a surface to draw in");
    // Only now: SDL's GL framebuffer replaces the X window by one of GL's.
    watch(x_window_of(window_));
    if (fullscreen_) SDL_ShowCursor(SDL_DISABLE);
    SDL_StartTextInput();
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    return 0;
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
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    surface_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    std::string why;
    bool wayland = false;
    if (start_video(servers_, &why, &wayland, true) && !wayland) return true;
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

  // The window's surface at its present size, black outside the picture:
  // the border is drawn here, once a size.
  bool make_surface() {
    surface_ = SDL_GetWindowSurface(window_);
    surface_valid_ = surface_ != nullptr;
    if (!surface_valid_) return false;
    const int w = surface_->w, h = surface_->h;
    target_ = static_cast<uint8_t*>(surface_->pixels);
    target_pitch_ = surface_->pitch;
    format_.read(*surface_->format);
    SDL_FillRect(surface_, nullptr, 0);
    scaler_.configure(scaling_, width_, height_, w, h);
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
    if (!picture_.changed() && !whole_) {
      if (expose_) send(true);
      expose_ = false;
      return;
    }
    rects_.clear();
    collect_rects();
    for (const PixelRect& r : rects_) draw(r);
    if (whole_ || expose_ || !sent_.empty()) send(whole_ || expose_);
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
    for (int i = 0; i < kPaletteEntries; ++i) {
      const Rgb& c = picture_.palette()[i];
      lut_[i] = Xrgb{c.r} << 16 | Xrgb{c.g} << 8 | c.b;
    }
  }

  // The changes grouped into rectangles of the picture, by bands of
  // kBandRows rows: in each band one rectangle for each run of changed
  // chunks (two shapes side by side are two rectangles, not one across
  // both), cut to the rows and columns that changed, and joined to the
  // rectangle of the same chunks in the band above. At most kMaxRects are
  // kept, neighbours merged when there are more.
  void collect_rects() {
    constexpr int kBandRows = 16;
    std::vector<BandRun>& above = band_runs_[0];
    std::vector<BandRun>& runs = band_runs_[1];
    above.clear();
    const int cw = picture_.chunk_width();
    for (int band = picture_.top() / kBandRows; band <= picture_.bottom() / kBandRows; ++band) {
      const int y0 = std::max(band * kBandRows, picture_.top());
      const int y1 = std::min(band * kBandRows + kBandRows - 1, picture_.bottom());
      uint64_t left = 0;
      for (int y = y0; y <= y1; ++y) left |= picture_.chunks(y);
      runs.clear();
      while (left != 0) {
        const int c0 = __builtin_ctzll(left);
        const uint64_t from_c0 = left >> c0;
        const int n = ~from_c0 == 0 ? 64 - c0 : __builtin_ctzll(~from_c0);
        const uint64_t bits = (n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1) << c0;
        left &= ~bits;
        int top = -1, bottom = -1, x0 = (c0 + n) * cw, x1 = -1;
        for (int y = y0; y <= y1; ++y) {
          if ((picture_.chunks(y) & bits) == 0) continue;
          if (top < 0) top = y;
          bottom = y;
          x0 = std::min(x0, picture_.span(y).x0);
          x1 = std::max(x1, picture_.span(y).x1);
        }
        x0 = std::max(x0, c0 * cw);
        x1 = std::min({x1, (c0 + n) * cw - 1, width_ - 1});
        const PixelRect r{x0, top, x1 - x0 + 1, bottom - top + 1};
        bool joined = false;
        for (const BandRun& a : above) {
          if (a.bits != bits) continue;
          PixelRect& o = rects_[a.rect];
          const int ox1 = std::max(o.x + o.w, r.x + r.w);
          o.x = std::min(o.x, r.x);
          o.w = ox1 - o.x;
          o.h = r.y + r.h - o.y;
          runs.push_back({bits, a.rect});
          joined = true;
          break;
        }
        if (joined) continue;
        rects_.push_back(r);
        runs.push_back({bits, rects_.size() - 1});
      }
      std::swap(above, runs);
    }
    while (rects_.size() > kMaxRects) {
      // Neighbours in pairs, in place: pair i goes to i / 2.
      size_t n = 0;
      for (size_t i = 0; i < rects_.size(); i += 2) {
        if (i + 1 == rects_.size()) {
          rects_[n++] = rects_[i];
          break;
        }
        const PixelRect a = rects_[i], b = rects_[i + 1];
        const int x0 = std::min(a.x, b.x), x1 = std::max(a.x + a.w, b.x + b.w);
        const int y0 = std::min(a.y, b.y), y1 = std::max(a.y + a.h, b.y + b.h);
        rects_[n++] = {x0, y0, x1 - x0, y1 - y0};
      }
      rects_.resize(n);
    }
    sent_.clear();
  }

  // Scales picture rectangle `r` into the surface, and notes where it went.
  void draw(const PixelRect& r) {
    const PixelRect out = scaler_.output_of(r.x, r.y, r.x + r.w - 1, r.y + r.h - 1);
    if (out.w <= 0 || out.h <= 0) return;
    uint8_t* base = target_;
    const int pitch = target_pitch_;
    if (format_.xrgb) {
      auto* at = reinterpret_cast<Xrgb*>(base + static_cast<size_t>(out.y) * pitch) + out.x;
      scaler_.render(picture_.pixels(), lut_, out, at, pitch / 4);
    } else {
      scratch_.resize(static_cast<size_t>(out.w) * out.h);
      scaler_.render(picture_.pixels(), lut_, out, scratch_.data(), out.w);
      for (int y = 0; y < out.h; ++y)
        format_.store(scratch_.data() + static_cast<size_t>(y) * out.w, out.w,
                      base + static_cast<size_t>(out.y + y) * pitch +
                          static_cast<size_t>(out.x) * format_.bytes);
    }
    sent_.push_back(SDL_Rect{out.x, out.y, out.w, out.h});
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
        if (hosted_) break;  // the host owns the keyboard
        const KeyEvent k = key_for_keydown(e.key.keysym.sym, e.key.keysym.mod);
        if (k.kind == KeyEvent::Kind::interrupt) request_exit(128 + SIGINT);
        if (k.kind == KeyEvent::Kind::key) queue(k.key);
        break;
      }
      case SDL_TEXTINPUT:
        if (hosted_) break;
        for (Key k : keys_for_text(e.text.text)) queue(k);
        break;
      default:
        break;
    }
  }

  void queue(Key key) {
    if (queued_.size() < kMaxQueuedKeys) queued_.push_back(key);
  }

  // Keys beyond the type-ahead buffer's room are dropped, as the PC did.
  void deliver(TypeAhead& keys) {
    for (Key k : queued_) keys.push(k);
    queued_.clear();
  }

  bool can_wait() const override { return window_ != nullptr; }

  // Waits in SDL's event wait (no spinning) for at most `timeout_us`, then
  // takes every event. Asking SDL for events is a system call: at full
  // speed kbhit comes far more often than once a millisecond, and events
  // need not be seen sooner.
  void pump(int64_t timeout_us, TypeAhead& keys) override {
    if (!video_started_) return;
    const int64_t now = monotonic_us();
    if (timeout_us <= 0 && last_drain_us_ >= 0 && now - last_drain_us_ < 1000) return;
    SDL_Event e;
    if (timeout_us > 0 && SDL_WaitEventTimeout(&e, static_cast<int>(std::min<int64_t>(
                                                       (timeout_us + 999) / 1000, INT32_MAX))))
      handle(e);
    while (SDL_PollEvent(&e)) handle(e);
    last_drain_us_ = monotonic_us();
    if (&keys != &spare_keys_) deliver(keys);
    if (redraw_) {
      redraw_ = false;
      show();
    }
  }

  const bool fullscreen_;
  const bool hosted_;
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
  uint8_t* target_ = nullptr;  // the pixels drawn in: surface_'s
  int target_pitch_ = 0;
  bool surface_valid_ = false;  // target_ is the window's at its present size
  SurfaceFormat format_;
  Scaler scaler_;
  bool video_started_ = false;
  bool gl_framebuffer_ = false;  // SDL draws the window through GL (30-bit visuals)
  bool closing_ = false;
  std::string error_;
  int64_t last_drain_us_ = -1;
  std::deque<Key> queued_;
  TypeAhead spare_keys_;  // what present()'s look at the events passes, never read

  PictureCopy picture_;             // the picture as last presented
  Xrgb lut_[kPaletteEntries] = {};  // the colours the surface shows it in
  bool whole_ = false;              // the surface is new: all of it goes out
  bool expose_ = false;             // the window lost its contents: all goes out again
  bool redraw_ = false;             // an event asks for show() at the next pump
  // A band's runs of changed chunks, each with its rectangle in rects_: the
  // band above's and this one's, kept from present to present for their
  // memory.
  struct BandRun {
    uint64_t bits;
    size_t rect;
  };
  std::vector<BandRun> band_runs_[2];
  std::vector<PixelRect> rects_;
  std::vector<SDL_Rect> sent_;
  std::vector<Xrgb> scratch_;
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
