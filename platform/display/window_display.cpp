// The window display: the picture in an SDL window, full screen by default,
// and the keyboard read from that window's events.
#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/display/window_convert.h"
#include "platform/display/window_keys.h"
#include "platform/display/window_layout.h"
#include "platform/display/window_x11.h"
#include "platform/exits.h"

namespace platform {
namespace {

// Start statuses of the window display, reported as "Graphics error (N)".
namespace status {
constexpr int no_display_server = 10;  // none of DISPLAY, WAYLAND_DISPLAY, SDL_VIDEODRIVER set
constexpr int video_init = 11;         // SDL could not start its video subsystem
constexpr int window = 12;             // the window could not be created
constexpr int renderer = 13;           // no renderer, not even SDL's software one
constexpr int texture = 14;            // no texture of the mode's size
constexpr int host_window = 15;        // the host's window does not exist, or is not on X11
}  // namespace status

// Keys the window took while the kernel was not asking (in present()) wait
// here; more than a type-ahead buffer's worth would be dropped there anyway.
constexpr size_t kMaxQueuedKeys = 64;

// SDL waits for events in slices at most this long, so that an exit asked
// for by a signal is seen promptly even if the wait is not interrupted.
constexpr int kWaitSliceMs = 100;
// Under a host, which ends the program with SIGTERM and wants it gone at
// once, the slices are shorter.
constexpr int kHostedWaitSliceMs = 40;

// Events wait at most this long for the render thread to pause between
// pictures before the program's thread waits for it.
constexpr int64_t kMaxDrainDelayUs = 20000;

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Without any of these SDL could only guess at a console device; the window
// display is then not an option.
bool display_server_named() {
  return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY") || env_set("SDL_VIDEODRIVER");
}

// SDL must leave the kernel's signal handlers alone, and a full-screen
// window that loses focus stays where it is.
void set_hints() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
}

// Starts SDL's video on the display server that the environment names. Left
// to itself SDL would fall back to an invisible off-screen driver when the
// server does not answer; only a driver named in SDL_VIDEODRIVER overrides.
bool start_video() {
  set_hints();
  if (env_set("SDL_VIDEODRIVER")) return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  for (auto [variable, driver] : {std::pair{"DISPLAY", "x11"}, {"WAYLAND_DISPLAY", "wayland"}}) {
    if (!env_set(variable)) continue;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  }
  return false;
}

// The picture's texture format. OpenGL keeps textures in its own byte order,
// R G B A (SDL's ABGR8888 on every machine SDL runs on); SDL's usual ARGB8888
// reaches GL as B G R A, which a driver may reorder on every upload (Mesa's
// llvmpipe does, at a cost of half a millisecond a picture). Every other
// renderer, SDL's software one drawing into an XRGB window among them, gets
// ARGB8888, which it copies as it is.
Uint32 texture_format(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr ||
      SDL_strncmp(info.name, "opengl", 6) != 0)
    return SDL_PIXELFORMAT_ARGB8888;
  for (Uint32 i = 0; i < info.num_texture_formats; ++i)
    if (info.texture_formats[i] == SDL_PIXELFORMAT_ABGR8888) return SDL_PIXELFORMAT_ABGR8888;
  return SDL_PIXELFORMAT_ARGB8888;
}

// The window runs on two threads. The program's thread makes the window,
// reads its events and hands each new picture over as a copy of its indices
// and palette; a render thread of the window's own makes the renderer and
// does all the converting, uploading and drawing, which with a software GL
// (Mesa's llvmpipe) costs a millisecond a picture and more. Every SDL call on
// either thread is made holding sdl_mutex_: SDL's renderer watches window
// events from inside the event pump, on the program's thread.
class WindowDisplay final : public Display {
 public:
  explicit WindowDisplay(const DisplayOptions& options)
      : fullscreen_(options.fullscreen),
        hosted_(options.hosted),
        host_window_(options.host_window),
        wait_slice_ms_(options.hosted ? kHostedWaitSliceMs : kWaitSliceMs),
        scaling_(options.scale) {}
  ~WindowDisplay() override { close(); }

  int open(const ModeInfo& mode) override {
    close();
    error_.clear();
    SDL_ClearError();  // the reason given is this start's own
    if (!display_server_named())
      return fail(status::no_display_server,
                  "none of DISPLAY, WAYLAND_DISPLAY and SDL_VIDEODRIVER is set");
    // A screen saver must not keep the screen from blanking or powering off.
    if (hosted_) SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (!start_video()) {
      const int result = fail(status::video_init, "SDL cannot start its video");
      SDL_Quit();
      return result;
    }
    video_started_ = true;
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && SDL_strcmp(driver, "x11") == 0)
      watch_x_connection();
    width_ = mode.width;
    height_ = mode.height;
    if (int result = hosted_ ? adopt() : create(); result != 0) {
      close();
      return result;
    }
    return 0;
  }

  std::string open_error() const override { return error_; }

  void present(const Frame& frame) override {
    if (!rendering()) return;
    drain_events();
    if (frame.pixels != nullptr && (!shown_any_ || frame.serial != shown_serial_)) {
      hand_over(frame);
      shown_serial_ = frame.serial;
      shown_any_ = true;
    }
    if (dirty_) ask_redraw();
  }

  void poll(TypeAhead& keys, bool block) override {
    drain_events();
    deliver(keys);
    if (dirty_) ask_redraw();
    if (!block || window_ == nullptr) return;
    while (!keys.has_code() && exit_pending() == 0) {
      wait_events(wait_slice_ms_);
      deliver(keys);
      if (dirty_) ask_redraw();
    }
  }

  void poll_until(TypeAhead& keys, int64_t deadline_us) override {
    drain_events();
    deliver(keys);
    if (dirty_) ask_redraw();
    while (!keys.has_code() && exit_pending() == 0 && window_ != nullptr) {
      const int64_t left_us = deadline_us - monotonic_us();
      if (left_us <= 0) return;
      wait_events(static_cast<int>(std::min<int64_t>((left_us + 999) / 1000, wait_slice_ms_)));
      deliver(keys);
      if (dirty_) ask_redraw();
    }
  }

  void sleep(int ms, TypeAhead& keys) override {
    const int64_t deadline = monotonic_us() + int64_t{ms} * 1000;
    for (;;) {
      drain_events();
      deliver(keys);
      if (dirty_) ask_redraw();
      if (exit_pending() != 0 || window_ == nullptr) return;
      int64_t left_us = deadline - monotonic_us();
      if (left_us <= 0) return;
      wait_events(static_cast<int>(std::min<int64_t>((left_us + 999) / 1000, wait_slice_ms_)));
    }
  }

  void close() override {
    // Once only, even when tearing down raises an exit that closes again.
    if (closing_) return;
    closing_ = true;
    stop_rendering();
    if (window_ != nullptr && !hosted_) SDL_ShowCursor(SDL_ENABLE);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (video_started_) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      SDL_Quit();
      video_started_ = false;
    }
    queued_.clear();
    shown_any_ = false;
    dirty_ = false;
    closing_ = false;
    last_drain_us_ = -1;
  }

  bool real_time() const override { return true; }

 private:
  // A picture as handed to the render thread.
  struct Picture {
    std::vector<uint8_t> pixels;
    Rgb palette[kPaletteEntries] = {};
    int width = 0, height = 0;
  };

  // Fails open() with `result`, keeping why, with SDL's own reason, for
  // open_error().
  int fail(int result, const char* why) {
    const char* sdl = result != status::no_display_server ? SDL_GetError() : nullptr;
    return fail(result, why, sdl != nullptr ? sdl : "");
  }

  int fail(int result, const std::string& why, const std::string& sdl_reason) {
    error_ = "window display: " + why;
    if (!sdl_reason.empty()) error_ += ": " + sdl_reason;
    return result;
  }

  int create() {
    const bool fullscreen = fullscreen_;
    // Hidden until the renderer is made: SDL may replace the window by one
    // that suits its renderer, which would flash on the desktop.
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    int w = 0, h = 0;
    SDL_Rect desktop{};
    if (fullscreen) {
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
    if (window_ == nullptr) return fail(status::window, "SDL cannot create the window");
    if (int result = start_rendering(); result != 0) return result;
    {
      std::lock_guard sdl(sdl_mutex_);
      if (fullscreen) SDL_ShowCursor(SDL_DISABLE);
      SDL_StartTextInput();
      SDL_ShowWindow(window_);
      SDL_RaiseWindow(window_);
    }
    ask_redraw();
    return 0;
  }

  // Draws into the host's window instead of a window of its own: shows,
  // raises, grabs and hides nothing, and leaves the window to the host when
  // done (SDL destroys only windows that it created). SDL's software renderer
  // works with whatever visual the host chose for its window.
  int adopt() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || SDL_strcmp(driver, "x11") != 0)
      return fail(status::host_window, "a host's window can only be drawn into on X11");
    const uint64_t id = find_host_window(host_window_);
    if (id == 0) return fail(status::host_window, "the host's window does not exist");
    watch_host_window(id);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    window_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(id)));
    if (window_ == nullptr) return fail(status::host_window, "SDL cannot take the host's window");
    take_only_structure_events(window_);
    if (int result = start_rendering(); result != 0) return result;
    ask_redraw();
    return 0;
  }

  // ---- On the program's thread: handing work to the render thread.

  // The render thread runs (once started: open() waits for it to start).
  bool rendering() const { return render_thread_ != nullptr; }

  // Starts the render thread and waits until it has made its renderer and
  // texture, or failed to (with open()'s status and reason).
  int start_rendering() {
    if (width_ <= 0 || height_ <= 0) return fail(status::texture, "the mode has no pixels");
    {
      std::lock_guard state(state_mutex_);
      started_ = quit_ = busy_ = false;
      has_frame_ = redraw_ = reconvert_ = false;
      pending_ = {};
      pending_top_ = INT_MAX;
      pending_bottom_ = -1;
      start_status_ = 0;
      start_why_.clear();
      start_sdl_reason_.clear();
    }
    // The program's signals go to its own thread, as before there was another.
    // SDL's own thread, unlike std::thread, frees what SDL keeps for it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    render_thread_ = SDL_CreateThread(
        [](void* self) {
          static_cast<WindowDisplay*>(self)->render_main();
          return 0;
        },
        "noctavel-render", this);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (render_thread_ == nullptr)
      return fail(status::renderer, "the window's render thread cannot start");
    std::unique_lock state(state_mutex_);
    idle_.wait(state, [this] { return started_; });
    if (start_status_ != 0) {
      const int result = fail(start_status_, start_why_, start_sdl_reason_);
      state.unlock();
      SDL_WaitThread(render_thread_, nullptr);
      render_thread_ = nullptr;
      return result;
    }
    return 0;
  }

  // Asks the render thread to end, once it has destroyed its renderer, and
  // waits for that.
  void stop_rendering() {
    if (render_thread_ == nullptr) return;
    {
      std::lock_guard state(state_mutex_);
      quit_ = true;
    }
    work_.notify_one();
    SDL_WaitThread(render_thread_, nullptr);
    render_thread_ = nullptr;
  }

  // The picture for the render thread: the rows that changed since the last
  // present copied over the picture that it has not taken yet, if any. Only
  // the newest picture is worth drawing.
  void hand_over(const Frame& frame) {
    {
      std::lock_guard state(state_mutex_);
      int top = std::max(frame.changed_top, 0);
      int bottom = std::min(frame.changed_bottom, frame.height - 1);
      if (!shown_any_ || pending_.width != frame.width || pending_.height != frame.height) {
        pending_.pixels.resize(static_cast<size_t>(frame.width) * std::max(frame.height, 0));
        pending_.width = frame.width;
        pending_.height = frame.height;
        top = 0;
        bottom = frame.height - 1;
      }
      for (int y = top; y <= bottom; ++y) {
        const size_t at = static_cast<size_t>(y) * frame.width;
        std::memcpy(pending_.pixels.data() + at, frame.pixels + at,
                    static_cast<size_t>(frame.width));
      }
      if (top <= bottom) {
        pending_top_ = std::min(pending_top_, top);
        pending_bottom_ = std::max(pending_bottom_, bottom);
      }
      std::copy(frame.palette, frame.palette + kPaletteEntries, pending_.palette);
      has_frame_ = true;
    }
    work_.notify_one();
    dirty_ = false;  // the new picture is drawn whole
  }

  void ask_redraw() {
    dirty_ = false;
    ask(redraw_);
  }

  // Sets one of the render thread's requests (under state_mutex_) and wakes it.
  void ask(bool& request) {
    if (!rendering()) return;
    {
      std::lock_guard state(state_mutex_);
      request = true;
    }
    work_.notify_one();
  }

  // Waits until the render thread has drawn everything that it was given;
  // false when an exit was asked for first.
  bool wait_rendered() {
    if (!rendering()) return true;
    std::unique_lock state(state_mutex_);
    while (busy_ || has_frame_ || redraw_ || reconvert_) {
      if (exit_pending() != 0) return false;
      idle_.wait_for(state, std::chrono::milliseconds(wait_slice_ms_));
    }
    return true;
  }

  // ---- On the render thread.

  void render_main() {
    {
      std::lock_guard sdl(sdl_mutex_);
      const int result = make_renderer();
      std::lock_guard state(state_mutex_);
      if (result != 0) {
        const char* reason = SDL_GetError();
        start_sdl_reason_ = reason != nullptr ? reason : "";
        destroy_renderer();
      }
      start_status_ = result;
      started_ = true;
    }
    idle_.notify_all();
    if (start_status_ != 0) return;
    for (;;) {
      bool frame = false, reconvert = false;
      Rgb palette[kPaletteEntries];
      int first = height_, last = -1;
      {
        std::unique_lock state(state_mutex_);
        busy_ = false;
        idle_.notify_all();
        work_.wait(state, [this] { return quit_ || has_frame_ || redraw_ || reconvert_; });
        if (quit_) break;
        busy_ = true;
        frame = has_frame_;
        if (frame) take_picture(palette, first, last);
        reconvert = reconvert_;
        has_frame_ = redraw_ = reconvert_ = false;
      }
      std::lock_guard sdl(sdl_mutex_);
      if (reconvert) convert_rows(0, height_ - 1);
      if (frame) upload(palette, first, last);
      draw();
    }
    std::lock_guard sdl(sdl_mutex_);
    destroy_renderer();
  }

  // The renderer and the picture's texture, made on the render thread, which
  // alone uses them. Returns open()'s status, the reason in start_why_.
  int make_renderer() {
    if (!hosted_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) {
      start_why_ = hosted_ ? "SDL has no renderer for the host's window"
                           : "SDL has no renderer for the window";
      return status::renderer;
    }
    const Uint32 format = texture_format(renderer_);
    red_shift_ = format == SDL_PIXELFORMAT_ABGR8888 ? 0 : 16;
    texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, width_, height_);
    if (texture_ == nullptr) {
      start_why_ = "SDL cannot make a texture of the mode's size";
      return status::texture;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    texture_smooth_ = false;
    kept_.assign(static_cast<size_t>(width_) * height_, 0);
    row_uses_.assign(static_cast<size_t>(height_), 0);
    std::fill(std::begin(lut_), std::end(lut_), 0xFF000000u);
    uploaded_any_ = false;
    convert_rows(0, height_ - 1);
    return 0;
  }

  void destroy_renderer() {
    if (scaled_ != nullptr) SDL_DestroyTexture(scaled_);
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    scaled_ = nullptr;
    scaled_size_ = {};
    texture_ = nullptr;
    renderer_ = nullptr;
  }

  // Holding state_mutex_: the rows of the handed-over picture that differ
  // from the kept one into it, first to last the band of those that did, and
  // its palette into `palette`.
  void take_picture(Rgb (&palette)[kPaletteEntries], int& first, int& last) {
    std::copy(pending_.palette, pending_.palette + kPaletteEntries, palette);
    const int w = std::min(pending_.width, width_);
    const int bottom = std::min({pending_bottom_, pending_.height - 1, height_ - 1});
    for (int y = pending_top_; y <= bottom && w > 0; ++y) {
      const uint8_t* src = pending_.pixels.data() + static_cast<size_t>(y) * pending_.width;
      uint8_t* kept = kept_.data() + static_cast<size_t>(y) * width_;
      if (std::memcmp(kept, src, static_cast<size_t>(w)) == 0) continue;
      std::memcpy(kept, src, static_cast<size_t>(w));
      first = std::min(first, y);
      last = y;
    }
    pending_top_ = INT_MAX;
    pending_bottom_ = -1;
  }

  // The palette is looked up here, at every change of the picture, so that
  // a palette change shows at once on every pixel already drawn. Only the
  // band of rows whose shown colours changed since the last upload is
  // converted, straight into the texture's memory: the rows drawn in (first
  // to last), and the rows using a palette entry whose colour changed.
  void upload(const Rgb (&palette)[kPaletteEntries], int first, int last) {
    uint32_t lut[kPaletteEntries];
    unsigned recoloured = 0;  // bit i: entry i shows in another colour
    for (int i = 0; i < kPaletteEntries; ++i) {
      const Rgb& c = palette[i];
      lut[i] = 0xFF000000u | uint32_t{c.r} << red_shift_ | uint32_t{c.g} << 8 |
               uint32_t{c.b} << (16 - red_shift_);
      if (lut[i] != lut_[i] || !uploaded_any_) recoloured |= 1u << i;
    }
    std::memcpy(lut_, lut, sizeof lut);
    for (int y = 0; y < height_ && recoloured != 0; ++y) {
      if ((row_uses_[y] & recoloured) == 0) continue;
      first = std::min(first, y);
      last = std::max(last, y);
    }
    if (first <= last) convert_rows(first, last);
    uploaded_any_ = true;
  }

  // Rows first to last of the kept picture into the locked texture.
  void convert_rows(int first, int last) {
    if (texture_ == nullptr || first > last) return;
    TexturePalette palette;
    make_texture_palette(lut_, palette);
    SDL_Rect band{0, first, width_, last - first + 1};
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, &band, &pixels, &pitch) != 0) return;
    for (int y = first; y <= last; ++y) {
      const uint8_t* src = kept_.data() + static_cast<size_t>(y) * width_;
      auto* dst = static_cast<uint8_t*>(pixels) + static_cast<size_t>(y - first) * pitch;
      row_uses_[y] = convert_row(src, width_, palette, dst);
    }
    SDL_UnlockTexture(texture_);
  }

  void draw() {
    if (renderer_ == nullptr) return;
    int out_w = 0, out_h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &out_w, &out_h) != 0) return;
    const ScaledLayout layout = scaled_layout(scaling_, width_, height_, out_w, out_h);
    SDL_Texture* source = texture_;
    // Smoothing a picture enlarged by 1 is smoothing the picture itself: an
    // intermediate would only cost the renderer another pass.
    const bool smooth_directly = layout.intermediate == PixelSize{width_, height_};
    set_smoothing(smooth_directly);
    if (!smooth_directly && layout.intermediate.w > 0 && make_scaled(layout.intermediate)) {
      // The whole factors by nearest neighbour, into the intermediate.
      SDL_SetRenderTarget(renderer_, scaled_);
      SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      source = scaled_;
    }
    const SDL_Rect dest{layout.dest.x, layout.dest.y, layout.dest.w, layout.dest.h};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, source, nullptr, &dest);
    SDL_RenderPresent(renderer_);
  }

  // The picture's own texture is sampled smoothly only when it goes to the
  // output without an intermediate; the renderer is told only of changes.
  void set_smoothing(bool smooth) {
    if (smooth == texture_smooth_) return;
    SDL_SetTextureScaleMode(texture_, smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    texture_smooth_ = smooth;
  }

  // The intermediate of sharp scaling, smoothed on its last step; false
  // (nearest neighbour all the way) when the renderer cannot draw into one.
  bool make_scaled(PixelSize size) {
    if (scaled_ != nullptr && scaled_size_ == size) return true;
    if (scaled_ != nullptr) SDL_DestroyTexture(scaled_);
    scaled_ = nullptr;
    scaled_size_ = {};
    if (!SDL_RenderTargetSupported(renderer_)) return false;
    scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                size.w, size.h);
    if (scaled_ == nullptr) return false;
    SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
    scaled_size_ = size;
    return true;
  }

  // ---- On the program's thread: the window's events.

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
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            dirty_ = true;
            break;
          default:
            break;
        }
        break;
      case SDL_RENDER_TARGETS_RESET:
      case SDL_RENDER_DEVICE_RESET:
        ask(reconvert_);
        dirty_ = true;
        break;
      case SDL_SYSWMEVENT:
        // The host took its window away: nothing is left to give back.
        if (e.syswm.msg != nullptr && host_window_destroyed(*e.syswm.msg)) abandon(1);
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

  // Asking SDL for events is a system call: at full speed kbhit comes far
  // more often than once a millisecond, and events need not be seen sooner.
  // Nor while the render thread draws, unless that has kept them waiting
  // longer than a person would notice.
  void drain_events() {
    if (!video_started_) return;
    const int64_t now = monotonic_us();
    if (last_drain_us_ >= 0 && now - last_drain_us_ < 1000) return;
    std::unique_lock sdl(sdl_mutex_, std::try_to_lock);
    if (!sdl.owns_lock()) {
      if (last_drain_us_ >= 0 && now - last_drain_us_ < kMaxDrainDelayUs) return;
      sdl.lock();
    }
    last_drain_us_ = now;
    drain_all();
  }

  // Holding sdl_mutex_.
  void drain_all() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
  }

  // Sleeps in the event wait (no spinning) until an event or `timeout_ms`,
  // once the render thread has drawn what it was given: the wait holds SDL.
  void wait_events(int timeout_ms) {
    if (!wait_rendered()) return;
    std::lock_guard sdl(sdl_mutex_);
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, timeout_ms)) {
      handle(e);
      drain_all();
    }
    last_drain_us_ = monotonic_us();
  }

  const bool fullscreen_;
  const bool hosted_;
  const uint64_t host_window_;
  const int wait_slice_ms_;
  const Scaling scaling_;
  int width_ = 0;  // the mode's, set before the render thread starts
  int height_ = 0;

  // The program's thread's own.
  SDL_Window* window_ = nullptr;
  bool video_started_ = false;
  bool closing_ = false;
  std::string error_;
  int64_t last_drain_us_ = -1;
  std::deque<Key> queued_;
  uint64_t shown_serial_ = 0;
  bool shown_any_ = false;
  bool dirty_ = false;  // the window needs drawing again
  SDL_Thread* render_thread_ = nullptr;

  // Shared, under state_mutex_. The render thread waits on work_ for
  // something to do; the program's thread on idle_ for it to be done.
  std::mutex state_mutex_;
  std::condition_variable work_, idle_;
  Picture pending_;
  int pending_top_ = INT_MAX;  // the band of pending_'s rows not taken yet
  int pending_bottom_ = -1;
  bool has_frame_ = false;  // pending_ is a picture not drawn yet
  bool redraw_ = false;     // the window's contents were lost or resized
  bool reconvert_ = false;  // the renderer lost its textures' contents
  bool quit_ = false;
  bool busy_ = false;
  bool started_ = false;  // the renderer made, or start_status_ set
  int start_status_ = 0;
  std::string start_why_, start_sdl_reason_;

  // Held by either thread for every SDL call once the render thread runs.
  std::mutex sdl_mutex_;

  // The render thread's own.
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* scaled_ = nullptr;  // sharp scaling's intermediate
  bool texture_smooth_ = false;    // texture_ sampled smoothly, not by nearest
  PixelSize scaled_size_;
  std::vector<uint8_t> kept_;           // the picture last uploaded, as indices
  uint32_t lut_[kPaletteEntries] = {};  // and the colours it was shown in
  std::vector<uint16_t> row_uses_;      // the indices in each row of kept_, bit i for i
  int red_shift_ = 16;                  // where red goes in a texture pixel
  bool uploaded_any_ = false;
};

}  // namespace

// Probes whether `auto` may choose the window: a display server is named and
// SDL's video starts on it. Leaves SDL as it found it.
bool window_display_available() {
  if (!display_server_named()) return false;
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return true;
  bool ok = start_video();
  if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  return ok;
}

std::unique_ptr<Display> make_window_display(const DisplayOptions& options) {
  return std::make_unique<WindowDisplay>(options);
}

}  // namespace platform
