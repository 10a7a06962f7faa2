// The window display on a Wayland compositor: the program's own client of
// libwayland and xkbcommon, without SDL. By hand it is an xdg-shell
// toplevel (full screen, or a window: with the compositor's decorations
// where it offers them, else with a title bar and frame that libdecor's
// plugin draws around it); as a screen saver a layer-shell
// surface on the overlay layer of every output, and as a live wallpaper one
// on the background layer of every output. Each surface shows the whole
// picture, fitted 4:3 into it, drawn in software straight into
// shared-memory buffers of the surface's own pixels and sent with only the
// rectangles that changed as their damage (wayland_canvas.h); the surfaces
// of one size show the same buffers, two between them.
//
// One thread, no busy waiting: every wait is a poll on the compositor's
// descriptor that a signal ends (wayland_connection.h). The compositor's
// answers about buffers come on an event queue of their own, so that taking
// them in the middle of a send runs no other listener.
#include "platform/display/wayland_display.h"

#include <libdecor.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display/display.h"
#include "platform/display/display_wait.h"
#include "platform/display/picture_copy.h"
#include "platform/display/rect_grouping.h"
#include "platform/display/saver_dismissal.h"
#include "platform/display/wayland_canvas.h"
#include "platform/display/wayland_connection.h"
#include "platform/display/wayland_keys.h"
#include "platform/display/window_layout.h"
#include "platform/display/window_surface.h"
#include "platform/display/window_wayland.h"
#include "platform/exits.h"
#include "platform/quote.h"
#include "xdg-decoration-unstable-v1-client.h"
#include "xdg-shell-client.h"
// The layer shell names an argument `namespace`, as published.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client.h"
#undef namespace
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace platform {
namespace {

// Start statuses, the window's own numbers, reported as "Graphics error (N)".
namespace status {
constexpr int no_display_server = 10;  // no compositor named
constexpr int compositor = 11;         // none answers, or it lacks what is needed
constexpr int surface = 13;            // the picture's memory cannot be had
constexpr int picture = 14;            // the mode has no pixels
}  // namespace status

// How long the compositor has to answer at the start.
constexpr int64_t kAnswerUs = 5000000;
// Waits are cut into slices at most this long; a signal ends one at once.
constexpr int64_t kWaitSliceUs = 500000;
// Keys taken while the kernel was not asking wait here.
constexpr size_t kMaxQueuedKeys = 64;

// The versions the display speaks: newer globals are bound at these.
constexpr uint32_t kCompositorVersion = 4;  // damage_buffer
constexpr uint32_t kSeatVersion = 5;        // release
constexpr uint32_t kOutputVersion = 3;      // scale, done, release
constexpr uint32_t kWmBaseVersion = 4;      // configure_bounds
constexpr uint32_t kLayerShellVersion = 4;

uint32_t version_of(void* proxy) { return wl_proxy_get_version(static_cast<wl_proxy*>(proxy)); }

class WaylandDisplay;

struct Output {
  WaylandDisplay* owner = nullptr;
  wl_output* output = nullptr;
  uint32_t name = 0;  // the global's
  int scale = 1;
  int pending_scale = 1;
  bool done = false;  // its first description is complete
};

// One shared-memory buffer of a pool.
struct ShmBuffer {
  struct Picture* picture = nullptr;
  wl_buffer* buffer = nullptr;
  void* data = nullptr;
  size_t size = 0;
};

// XRGB8888 with the unused byte set: some compositors pass that byte on
// as alpha (weston's screenshots do), and an XRGB pixel must read as
// opaque wherever it goes.
constexpr PixelFormat kOpaqueXrgb{4, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u};
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// A fence asked of the compositor for a picture's pool, answered on the
// buffers' queue.
struct Fence {
  struct Picture* picture = nullptr;
  wl_callback* callback = nullptr;
  uint64_t serial = 0;
};

// The picture at one size in pixels, drawn into the buffers that the
// surfaces of that size share: two outputs of one size scale it once, and
// show the same buffer.
struct Picture final : CanvasPainter, BufferMaker {
  Picture(WaylandDisplay& d, const PictureCopy& from, int w, int h)
      : owner(d), source(from), width(w), height(h), pool(*this, *this, w, h) {}
  ~Picture() override {
    for (auto& f : fences) wl_callback_destroy(f->callback);
  }

  PixelRect reach(const PixelRect& r) const override {
    return drawing.scaler().output_of(r.x, r.y, r.x + r.w - 1, r.y + r.h - 1);
  }
  void paint(uint32_t* pixels, const PixelRect& r) override {
    if (source.empty()) return;
    drawing.set_pixels(reinterpret_cast<uint8_t*>(pixels));
    drawing.draw(source.pixels(), r);
  }
  void paint_whole(uint32_t* pixels) override {
    std::fill_n(pixels, static_cast<size_t>(width) * static_cast<size_t>(height), kOpaqueBlack);
    paint(pixels, {0, 0, source.width(), source.height()});
  }

  void* make_buffer(int w, int h, uint32_t** data) override;
  void drop_buffer(void* buffer) override;
  void take_answers() override;
  void fence(uint64_t serial) override;
  void fence_answered(Fence* f);

  WaylandDisplay& owner;
  const PictureCopy& source;
  const int width, height;
  WindowSurface drawing;                       // the picture scaled to this size
  std::vector<std::unique_ptr<Fence>> fences;  // not answered yet
  BufferPool pool;                             // last: its buffers go before the rest
};

// One surface that shows the picture: the toplevel, or a layer surface of
// one output.
struct Surface final : BufferLink {
  explicit Surface(WaylandDisplay& d) : owner(d), canvas(*this) {}
  ~Surface() override;

  void commit(void* buffer, const std::vector<PixelRect>& damage, bool whole) override;

  WaylandDisplay& owner;
  wl_surface* surface = nullptr;
  xdg_surface* xdg = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zxdg_toplevel_decoration_v1* decoration = nullptr;
  libdecor_frame* frame = nullptr;  // a window that libdecor decorates: its xdg surfaces
  zwlr_layer_surface_v1* layer = nullptr;
  Output* output = nullptr;          // a layer surface's output
  std::vector<Output*> entered;      // the outputs it is shown on
  int pending_w = 0, pending_h = 0;  // the configure being given, in surface units
  int width = 0, height = 0;         // the size in force, in surface units
  int scale = 1;                     // pixels to a unit
  bool configured = false;
  bool fresh = true;    // the whole picture goes out at the next show
  bool closed = false;  // the compositor took it away
  int64_t appeared_us = 0;
  WaylandCanvas canvas;
  Picture* picture = nullptr;  // what its canvas shows, at its size in pixels
};

class WaylandDisplay final : public Display, private DevicePump {
 public:
  explicit WaylandDisplay(const DisplayOptions& options)
      : role_(options.role),
        fullscreen_(options.fullscreen),
        scaling_(options.scale),
        servers_(options.servers) {}
  ~WaylandDisplay() override { close(); }

  int open(const ModeInfo& mode) override;
  std::string open_error() const override { return error_; }

  void present(const Frame& frame) override {
    if (!connection_.is_open()) return;
    pump(0, spare_keys_);
    if (frame.pixels == nullptr || frame.width != width_ || frame.height != height_) return;
    picture_.update(frame);
    show();
  }

  void poll(TypeAhead& keys, bool block) override {
    deliver(keys);
    wait_on(*this, keys, block ? kNoDeadline : 0, true, kWaitSliceUs);
  }

  void poll_until(TypeAhead& keys, int64_t deadline_us) override {
    deliver(keys);
    wait_on(*this, keys, deadline_us, true, kWaitSliceUs);
  }

  void sleep(int ms, TypeAhead& keys) override {
    deliver(keys);
    wait_on(*this, keys, monotonic_us() + int64_t{ms} * 1000, false, kWaitSliceUs);
  }

  void close() override;
  bool real_time() const override { return true; }

  // ---- What the listeners reach.

  wl_shm* shm() const { return shm_; }
  wl_event_queue* buffer_queue() const { return buffer_queue_; }
  wl_display* display() const { return connection_.display(); }
  void take_buffer_answers();

  void on_global(wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
  void on_global_remove(uint32_t name);
  void on_output_done(Output& o);
  void on_seat_capabilities(uint32_t caps);
  void on_configure(Surface& s);
  void on_frame_configure(Surface& s, libdecor_configuration* configuration);
  void on_decoration_error(const char* message) { decoration_error_ = message; }
  void on_bounds(int w, int h) {
    bounds_w_ = w;
    bounds_h_ = h;
  }
  void on_surface_enter(Surface& s, wl_output* output);
  void on_surface_leave(Surface& s, wl_output* output);

  void on_keymap(uint32_t format, int fd, uint32_t size);
  void on_key(uint32_t key, uint32_t state);
  void on_modifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
  void on_repeat_info(int32_t rate, int32_t delay) {
    repeat_rate_ = rate;
    repeat_delay_ms_ = delay;
  }
  void on_keyboard_enter(wl_array* keys);
  void on_keyboard_leave() { repeat_key_ = 0; }
  void on_pointer_enter(uint32_t serial, int x, int y);
  void on_pointer_motion(int x, int y);
  void on_pointer_button(uint32_t state);

 private:
  int fail(int result, const std::string& why) {
    error_ = "window display: " + why;
    return result;
  }
  // What the compositor lacks, for a start error.
  std::string at() const { return "the Wayland compositor at " + place_ + " "; }

  bool layered() const { return role_ != Role::window; }
  void add_layer_surface(Output& o);
  void add_toplevel();
  bool add_decorated_toplevel();
  PixelSize configured_size(const Surface& s) const;
  void destroy_output(Output* o);
  void apply_size(Surface& s);
  int scale_of(const Surface& s) const;

  void show();
  Picture* picture_of_size(int width, int height);
  void drop_unused_pictures();

  void press(uint32_t code);
  bool in_grace() const;
  void dismiss() {
    if (role_ == Role::saver) request_exit(kExitStatusZero);
  }
  void queue(Key key) {
    if (queued_.size() < kMaxQueuedKeys) queued_.push_back(key);
  }
  // Keys beyond the type-ahead buffer's room are dropped, as the PC did.
  void deliver(TypeAhead& keys) {
    for (Key k : queued_) keys.push(k);
    queued_.clear();
  }
  [[noreturn]] void lost() { abandon(1); }
  void release_seat() {
    if (seat_ == nullptr) return;
    if (version_of(seat_) >= WL_SEAT_RELEASE_SINCE_VERSION)
      wl_seat_release(seat_);
    else
      wl_seat_destroy(seat_);
    seat_ = nullptr;
  }

  bool can_wait() const override { return connection_.is_open(); }
  void pump(int64_t timeout_us, TypeAhead& keys) override;

  const Role role_;
  const bool fullscreen_;
  const Scaling scaling_;
  const DisplayServers servers_;
  int width_ = 0, height_ = 0;  // the mode's
  std::string error_;
  std::string place_;
  bool closing_ = false;
  bool opened_ = false;

  WaylandConnection connection_;
  wl_event_queue* buffer_queue_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wm_base_ = nullptr;
  zwlr_layer_shell_v1* layer_shell_ = nullptr;
  zxdg_decoration_manager_v1* decorations_ = nullptr;
  libdecor* decor_ = nullptr;     // where the compositor draws no decorations
  std::string decoration_error_;  // what libdecor found wrong with the compositor
  wl_seat* seat_ = nullptr;
  uint32_t seat_name_ = 0;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  int bounds_w_ = 0, bounds_h_ = 0;  // the toplevel's configure bounds

  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* xkb_state_ = nullptr;
  uint32_t repeat_key_ = 0;  // the key held, as xkbcommon numbers it; 0 for none
  // The saver's: keys already held when the picture came up, whose release
  // is not the user's answer to it.
  std::vector<uint32_t> held_before_;
  bool keyboard_new_ = false;  // the keyboard has not entered a surface yet
  int64_t keyboard_us_ = 0;    // when it came
  int32_t repeat_rate_ = 25, repeat_delay_ms_ = 600;
  int64_t next_repeat_us_ = 0;

  SaverDismissal dismissal_;  // Role::saver: when pointer motion ends it
  int64_t last_drain_us_ = -1;
  std::deque<Key> queued_;
  TypeAhead spare_keys_;  // what present()'s look at the events passes, never read

  PictureCopy picture_;
  RectGrouping grouping_;
  std::vector<std::unique_ptr<Picture>> pictures_;  // one for each size the surfaces have
};

// ---- Listeners: each hands its event to the display.

void registry_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
  static_cast<WaylandDisplay*>(data)->on_global(registry, name, interface, version);
}
void registry_global_remove(void* data, wl_registry*, uint32_t name) {
  static_cast<WaylandDisplay*>(data)->on_global_remove(name);
}
const wl_registry_listener kRegistryListener = {registry_global, registry_global_remove};

void wm_base_ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {wm_base_ping};

void output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                     const char*, int32_t) {}
void output_mode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void output_done(void* data, wl_output*) {
  auto* o = static_cast<Output*>(data);
  o->owner->on_output_done(*o);
}
void output_scale(void* data, wl_output*, int32_t factor) {
  static_cast<Output*>(data)->pending_scale = std::max(factor, 1);
}
void output_name(void*, wl_output*, const char*) {}
void output_description(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {output_geometry, output_mode, output_done,
                                            output_scale,    output_name, output_description};

void buffer_release(void* data, wl_buffer*) {
  auto* b = static_cast<ShmBuffer*>(data);
  b->picture->pool.released(b);
}
const wl_buffer_listener kBufferListener = {buffer_release};

void fence_done(void* data, wl_callback*, uint32_t) {
  auto* f = static_cast<Fence*>(data);
  f->picture->fence_answered(f);
}
const wl_callback_listener kFenceListener = {fence_done};

void surface_enter(void* data, wl_surface*, wl_output* output) {
  auto* s = static_cast<Surface*>(data);
  s->owner.on_surface_enter(*s, output);
}
void surface_leave(void* data, wl_surface*, wl_output* output) {
  auto* s = static_cast<Surface*>(data);
  s->owner.on_surface_leave(*s, output);
}
const wl_surface_listener kSurfaceListener = {surface_enter, surface_leave};

void xdg_surface_configure(void* data, xdg_surface* xdg, uint32_t serial) {
  auto* s = static_cast<Surface*>(data);
  xdg_surface_ack_configure(xdg, serial);
  s->owner.on_configure(*s);
}
const xdg_surface_listener kXdgSurfaceListener = {xdg_surface_configure};

void toplevel_configure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
  auto* s = static_cast<Surface*>(data);
  s->pending_w = w;
  s->pending_h = h;
}
// The window closed (its close button, the compositor's close) ends the
// program as ESC does.
void window_closed() { request_exit(1); }

void toplevel_close(void*, xdg_toplevel*) { window_closed(); }
void toplevel_bounds(void* data, xdg_toplevel*, int32_t w, int32_t h) {
  static_cast<Surface*>(data)->owner.on_bounds(w, h);
}
void toplevel_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {toplevel_configure, toplevel_close,
                                                 toplevel_bounds, toplevel_capabilities};

// libdecor tells of its context only by the context itself: the one display
// that has it open is found here.
WaylandDisplay* decorating = nullptr;

void decor_error(libdecor*, libdecor_error, const char* message) {
  if (decorating != nullptr) decorating->on_decoration_error(message != nullptr ? message : "");
}
// libdecor's listeners end in fields kept for later versions, left empty.
libdecor_interface decor_listener() {
  libdecor_interface i{};
  i.error = decor_error;
  return i;
}
libdecor_interface kDecorListener = decor_listener();

void frame_configure(libdecor_frame*, libdecor_configuration* configuration, void* data) {
  auto* s = static_cast<Surface*>(data);
  s->owner.on_frame_configure(*s, configuration);
}
void frame_close(libdecor_frame*, void*) { window_closed(); }
// The decorations changed: they show with the surface's next commit.
void frame_commit(libdecor_frame*, void* data) {
  wl_surface_commit(static_cast<Surface*>(data)->surface);
}
void frame_dismiss_popup(libdecor_frame*, const char*, void*) {}
libdecor_frame_interface frame_listener() {
  libdecor_frame_interface i{};
  i.configure = frame_configure;
  i.close = frame_close;
  i.commit = frame_commit;
  i.dismiss_popup = frame_dismiss_popup;
  return i;
}
libdecor_frame_interface kFrameListener = frame_listener();

void layer_configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t w,
                     uint32_t h) {
  auto* s = static_cast<Surface*>(data);
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  s->pending_w = static_cast<int>(std::min<uint32_t>(w, INT32_MAX));
  s->pending_h = static_cast<int>(std::min<uint32_t>(h, INT32_MAX));
  s->owner.on_configure(*s);
}
void layer_closed(void* data, zwlr_layer_surface_v1*) {
  static_cast<Surface*>(data)->closed = true;
}
const zwlr_layer_surface_v1_listener kLayerListener = {layer_configure, layer_closed};

void seat_capabilities(void* data, wl_seat*, uint32_t caps) {
  static_cast<WaylandDisplay*>(data)->on_seat_capabilities(caps);
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seat_capabilities, seat_name};

void keyboard_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  static_cast<WaylandDisplay*>(data)->on_keymap(format, fd, size);
}
void keyboard_enter(void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array* keys) {
  static_cast<WaylandDisplay*>(data)->on_keyboard_enter(keys);
}
void keyboard_leave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
  static_cast<WaylandDisplay*>(data)->on_keyboard_leave();
}
void keyboard_key(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  static_cast<WaylandDisplay*>(data)->on_key(key, state);
}
void keyboard_modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                        uint32_t locked, uint32_t group) {
  static_cast<WaylandDisplay*>(data)->on_modifiers(depressed, latched, locked, group);
}
void keyboard_repeat_info(void* data, wl_keyboard*, int32_t rate, int32_t delay) {
  static_cast<WaylandDisplay*>(data)->on_repeat_info(rate, delay);
}
const wl_keyboard_listener kKeyboardListener = {keyboard_keymap,    keyboard_enter,
                                                keyboard_leave,     keyboard_key,
                                                keyboard_modifiers, keyboard_repeat_info};

void pointer_enter(void* data, wl_pointer*, uint32_t serial, wl_surface*, wl_fixed_t x,
                   wl_fixed_t y) {
  static_cast<WaylandDisplay*>(data)->on_pointer_enter(serial, wl_fixed_to_int(x),
                                                       wl_fixed_to_int(y));
}
void pointer_leave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void pointer_motion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  static_cast<WaylandDisplay*>(data)->on_pointer_motion(wl_fixed_to_int(x), wl_fixed_to_int(y));
}
void pointer_button(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
  static_cast<WaylandDisplay*>(data)->on_pointer_button(state);
}
void pointer_axis(void* data, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {
  static_cast<WaylandDisplay*>(data)->on_pointer_button(WL_POINTER_BUTTON_STATE_PRESSED);
}
void pointer_frame(void*, wl_pointer*) {}
void pointer_axis_source(void*, wl_pointer*, uint32_t) {}
void pointer_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointer_axis_discrete(void*, wl_pointer*, uint32_t, int32_t) {}
void pointer_axis_value120(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener = {
    pointer_enter,         pointer_leave,        pointer_motion,      pointer_button,
    pointer_axis,          pointer_frame,        pointer_axis_source, pointer_axis_stop,
    pointer_axis_discrete, pointer_axis_value120};

// ---- The surfaces' buffers.

Surface::~Surface() {
  canvas.attach(nullptr);
  // libdecor's frame takes its xdg surfaces and decorations with it.
  if (frame != nullptr) libdecor_frame_unref(frame);
  if (decoration != nullptr) zxdg_toplevel_decoration_v1_destroy(decoration);
  if (toplevel != nullptr) xdg_toplevel_destroy(toplevel);
  if (xdg != nullptr) xdg_surface_destroy(xdg);
  if (layer != nullptr) zwlr_layer_surface_v1_destroy(layer);
  if (surface != nullptr) wl_surface_destroy(surface);
}

void* Picture::make_buffer(int width, int height, uint32_t** data) {
  const size_t stride = static_cast<size_t>(width) * 4;
  const size_t size = stride * static_cast<size_t>(height);
  if (size > INT32_MAX) return nullptr;
  const int fd = memfd_create("noctavel-picture", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* pixels = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0)
    pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  wl_shm_pool* pool = wl_shm_create_pool(owner.shm(), fd, static_cast<int32_t>(size));
  ::close(fd);
  wl_buffer* buffer = pool != nullptr ? wl_shm_pool_create_buffer(pool, 0, width, height,
                                                                  static_cast<int32_t>(stride),
                                                                  WL_SHM_FORMAT_XRGB8888)
                                      : nullptr;
  if (pool != nullptr) wl_shm_pool_destroy(pool);
  if (buffer == nullptr) {
    munmap(pixels, size);
    return nullptr;
  }
  auto* b = new ShmBuffer{this, buffer, pixels, size};
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(buffer), owner.buffer_queue());
  wl_buffer_add_listener(buffer, &kBufferListener, b);
  *data = static_cast<uint32_t*>(pixels);
  return b;
}

void Picture::drop_buffer(void* buffer) {
  auto* b = static_cast<ShmBuffer*>(buffer);
  wl_buffer_destroy(b->buffer);
  munmap(b->data, b->size);
  delete b;
}

void Surface::commit(void* buffer, const std::vector<PixelRect>& damage, bool whole) {
  wl_surface_attach(surface, static_cast<ShmBuffer*>(buffer)->buffer, 0, 0);
  const bool by_buffer = version_of(surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
  if (whole) {
    if (by_buffer)
      wl_surface_damage_buffer(surface, 0, 0, INT32_MAX, INT32_MAX);
    else
      wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
  } else {
    for (const PixelRect& r : damage) {
      if (by_buffer) {
        wl_surface_damage_buffer(surface, r.x, r.y, r.w, r.h);
      } else {
        // In surface units, rounded outwards.
        const int x0 = r.x / scale, y0 = r.y / scale;
        const int x1 = (r.x + r.w + scale - 1) / scale, y1 = (r.y + r.h + scale - 1) / scale;
        wl_surface_damage(surface, x0, y0, x1 - x0, y1 - y0);
      }
    }
  }
  wl_surface_commit(surface);
  wl_display_flush(owner.display());
}

void Picture::take_answers() { owner.take_buffer_answers(); }

void Picture::fence(uint64_t serial) {
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(owner.display()));
  if (wrapper == nullptr) return;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), owner.buffer_queue());
  wl_callback* callback = wl_display_sync(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  // Unanswered, the buffer stays the compositor's: drawn in no more.
  if (callback == nullptr) return;
  auto f = std::make_unique<Fence>(Fence{this, callback, serial});
  wl_callback_add_listener(callback, &kFenceListener, f.get());
  fences.push_back(std::move(f));
  wl_display_flush(owner.display());
}

void Picture::fence_answered(Fence* f) {
  const uint64_t serial = f->serial;
  wl_callback_destroy(f->callback);
  std::erase_if(fences, [&](const std::unique_ptr<Fence>& g) { return g.get() == f; });
  pool.fenced(serial);
}

// ---- The display.

int WaylandDisplay::open(const ModeInfo& mode) {
  close();
  error_.clear();
  if (servers_.wayland.empty() && servers_.wayland_socket.empty() && servers_.video_driver.empty())
    return fail(status::no_display_server,
                "no Wayland compositor named: WAYLAND_DISPLAY is not set");
  if (mode.width <= 0 || mode.height <= 0) return fail(status::picture, "the mode has no pixels");
  width_ = mode.width;
  height_ = mode.height;
  std::string why;
  if (!servers_.wayland_socket.empty()) {
    place_ = "WAYLAND_SOCKET";
  } else {
    const std::string path = wayland_socket_path(servers_, &why);
    if (path.empty()) return fail(status::compositor, why);
    place_ = quoted(path);
  }
  if (!connection_.connect(servers_, &why)) return fail(status::compositor, why);
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  buffer_queue_ = wl_display_create_queue(connection_.display());
  registry_ = wl_display_get_registry(connection_.display());
  if (xkb_ == nullptr || buffer_queue_ == nullptr || registry_ == nullptr) {
    close();
    return fail(status::compositor, "out of memory");
  }
  wl_registry_add_listener(registry_, &kRegistryListener, this);
  // The globals, then what the outputs and the seat say of themselves.
  const int64_t deadline = monotonic_us() + kAnswerUs;
  const auto answered = [&] {
    if (connection_.roundtrip(deadline, &why)) return true;
    if (why.empty()) return false;  // an exit asked for: carried out at the next call
    if (why == "does not answer in time")
      why = "does not answer within " + std::to_string(kAnswerUs / 1000000) + " s";
    return false;
  };
  const auto give_up = [&](int result, const std::string& reason) {
    close();
    return fail(result, reason);
  };
  if (!answered() || !answered()) {
    if (why.empty()) return opened_ = true, 0;
    return give_up(status::compositor, at() + why);
  }
  if (compositor_ == nullptr || shm_ == nullptr)
    return give_up(status::compositor,
                   at() + "offers no shared-memory buffers (wl_compositor, wl_shm)");
  if (!layered() && wm_base_ == nullptr)
    return give_up(status::compositor, at() + "offers no windows (xdg_wm_base)");
  if (layered() && layer_shell_ == nullptr)
    return give_up(status::compositor, at() +
                                           "offers no layer shell (zwlr_layer_shell_v1), which " +
                                           (role_ == Role::saver ? "--saver" : "--background") +
                                           " needs; GNOME's compositor has none");
  if (role_ != Role::background && seat_ == nullptr)
    return give_up(status::compositor, at() + kNoSeatReason);
  if (layered()) {
    for (auto& o : outputs_)
      if (o->done) add_layer_surface(*o);
  } else if (fullscreen_ || decorations_ != nullptr || !add_decorated_toplevel()) {
    add_toplevel();
  }
  // Each surface's first configure: its size.
  const auto unconfigured = [&] {
    for (auto& s : surfaces_)
      if (!s->configured && !s->closed) return true;
    return false;
  };
  while (unconfigured() && decoration_error_.empty()) {
    if (!answered()) {
      if (why.empty()) break;
      return give_up(status::compositor, at() + why);
    }
  }
  if (!decoration_error_.empty())
    return give_up(status::compositor,
                   at() + "cannot have the window decorated: " + quoted(decoration_error_));
  for (auto& s : surfaces_)
    if (s->configured && s->picture == nullptr)
      return give_up(status::surface, "the picture's memory cannot be had");
  opened_ = true;
  return 0;
}

void WaylandDisplay::close() {
  // Once only, even when tearing down raises an exit that closes again.
  if (closing_) return;
  closing_ = true;
  surfaces_.clear();
  pictures_.clear();
  if (decor_ != nullptr) libdecor_unref(decor_);
  decor_ = nullptr;
  decorating = nullptr;
  decoration_error_.clear();
  for (auto& o : outputs_) {
    if (version_of(o->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
      wl_output_release(o->output);
    else
      wl_output_destroy(o->output);
  }
  outputs_.clear();
  if (keyboard_ != nullptr) wl_keyboard_release(keyboard_);
  if (pointer_ != nullptr) wl_pointer_release(pointer_);
  keyboard_ = nullptr;
  pointer_ = nullptr;
  release_seat();
  if (decorations_ != nullptr) zxdg_decoration_manager_v1_destroy(decorations_);
  decorations_ = nullptr;
  if (layer_shell_ != nullptr) {
    if (version_of(layer_shell_) >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION)
      zwlr_layer_shell_v1_destroy(layer_shell_);
    else
      wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layer_shell_));
  }
  layer_shell_ = nullptr;
  if (wm_base_ != nullptr) xdg_wm_base_destroy(wm_base_);
  wm_base_ = nullptr;
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  shm_ = nullptr;
  if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
  compositor_ = nullptr;
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  registry_ = nullptr;
  if (connection_.is_open()) wl_display_flush(connection_.display());
  if (buffer_queue_ != nullptr) wl_event_queue_destroy(buffer_queue_);
  buffer_queue_ = nullptr;
  connection_.close();
  if (xkb_state_ != nullptr) xkb_state_unref(xkb_state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  if (xkb_ != nullptr) xkb_context_unref(xkb_);
  xkb_state_ = nullptr;
  keymap_ = nullptr;
  xkb_ = nullptr;
  repeat_key_ = 0;
  queued_.clear();
  spare_keys_.clear();
  picture_ = PictureCopy{};
  last_drain_us_ = -1;
  opened_ = false;
  closing_ = false;
}

void WaylandDisplay::on_global(wl_registry* registry, uint32_t name, const char* interface,
                               uint32_t version) {
  const auto bind = [&](const wl_interface* of, uint32_t most) {
    return wl_registry_bind(registry, name, of, std::min(version, most));
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0 && compositor_ == nullptr) {
    compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, kCompositorVersion));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && shm_ == nullptr) {
    shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0 && wm_base_ == nullptr &&
             !layered()) {
    wm_base_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, kWmBaseVersion));
    xdg_wm_base_add_listener(wm_base_, &kWmBaseListener, this);
  } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 &&
             layer_shell_ == nullptr && layered()) {
    layer_shell_ =
        static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, kLayerShellVersion));
  } else if (std::strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0 &&
             decorations_ == nullptr && !layered()) {
    decorations_ =
        static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat_ == nullptr &&
             version >= 3 && role_ != Role::background) {
    seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, kSeatVersion));
    seat_name_ = name;
    wl_seat_add_listener(seat_, &kSeatListener, this);
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
    auto o = std::make_unique<Output>();
    o->owner = this;
    o->name = name;
    o->output = static_cast<wl_output*>(bind(&wl_output_interface, kOutputVersion));
    wl_output_add_listener(o->output, &kOutputListener, o.get());
    outputs_.push_back(std::move(o));
  }
}

void WaylandDisplay::on_global_remove(uint32_t name) {
  if (seat_ != nullptr && name == seat_name_) {
    if (keyboard_ != nullptr) wl_keyboard_release(keyboard_);
    if (pointer_ != nullptr) wl_pointer_release(pointer_);
    keyboard_ = nullptr;
    pointer_ = nullptr;
    release_seat();
    repeat_key_ = 0;
    return;
  }
  for (auto& o : outputs_)
    if (o->name == name) return destroy_output(o.get());
}

// An output gone: its layer surface goes with it, and no surface counts it
// as shown on any more.
void WaylandDisplay::destroy_output(Output* o) {
  std::erase_if(surfaces_, [&](const std::unique_ptr<Surface>& s) { return s->output == o; });
  drop_unused_pictures();
  for (auto& s : surfaces_) {
    if (std::erase(s->entered, o) != 0) apply_size(*s);
  }
  if (version_of(o->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
    wl_output_release(o->output);
  else
    wl_output_destroy(o->output);
  std::erase_if(outputs_, [&](const std::unique_ptr<Output>& p) { return p.get() == o; });
}

void WaylandDisplay::on_output_done(Output& o) {
  const bool first = !o.done;
  o.done = true;
  if (o.pending_scale != o.scale) {
    o.scale = o.pending_scale;
    for (auto& s : surfaces_)
      if (s->output == &o ||
          std::find(s->entered.begin(), s->entered.end(), &o) != s->entered.end())
        apply_size(*s);
  }
  // An output plugged in while the display runs is covered too.
  if (first && opened_ && layered()) add_layer_surface(o);
}

void WaylandDisplay::add_layer_surface(Output& o) {
  auto s = std::make_unique<Surface>(*this);
  s->output = &o;
  s->surface = wl_compositor_create_surface(compositor_);
  wl_surface_add_listener(s->surface, &kSurfaceListener, s.get());
  const bool saver = role_ == Role::saver;
  s->layer = zwlr_layer_shell_v1_get_layer_surface(
      layer_shell_, s->surface, o.output,
      saver ? ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY : ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "noctavel");
  zwlr_layer_surface_v1_add_listener(s->layer, &kLayerListener, s.get());
  zwlr_layer_surface_v1_set_size(s->layer, 0, 0);
  zwlr_layer_surface_v1_set_anchor(
      s->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                    ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  // The whole output, whatever room the panels keep for themselves.
  zwlr_layer_surface_v1_set_exclusive_zone(s->layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      s->layer, saver ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                      : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  wl_surface_commit(s->surface);
  surfaces_.push_back(std::move(s));
}

void WaylandDisplay::add_toplevel() {
  auto s = std::make_unique<Surface>(*this);
  s->surface = wl_compositor_create_surface(compositor_);
  wl_surface_add_listener(s->surface, &kSurfaceListener, s.get());
  s->xdg = xdg_wm_base_get_xdg_surface(wm_base_, s->surface);
  xdg_surface_add_listener(s->xdg, &kXdgSurfaceListener, s.get());
  s->toplevel = xdg_surface_get_toplevel(s->xdg);
  xdg_toplevel_add_listener(s->toplevel, &kToplevelListener, s.get());
  xdg_toplevel_set_title(s->toplevel, "NOCTAVEL");
  xdg_toplevel_set_app_id(s->toplevel, "noctavel");
  if (decorations_ != nullptr) {
    s->decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(decorations_, s->toplevel);
    zxdg_toplevel_decoration_v1_set_mode(s->decoration,
                                         ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
  }
  if (fullscreen_) xdg_toplevel_set_fullscreen(s->toplevel, nullptr);
  wl_surface_commit(s->surface);
  surfaces_.push_back(std::move(s));
}

// A window by hand where the compositor draws no decorations: libdecor
// makes its xdg surfaces and draws its title bar and frame (through its
// plugin) around the surface, whose content stays the picture's. False when
// libdecor cannot be had, and the window goes without.
bool WaylandDisplay::add_decorated_toplevel() {
  if (decor_ == nullptr) {
    decorating = this;
    decor_ = libdecor_new(connection_.display(), &kDecorListener);
    if (decor_ == nullptr) return decorating = nullptr, false;
  }
  auto s = std::make_unique<Surface>(*this);
  s->surface = wl_compositor_create_surface(compositor_);
  wl_surface_add_listener(s->surface, &kSurfaceListener, s.get());
  s->frame = libdecor_decorate(decor_, s->surface, &kFrameListener, s.get());
  if (s->frame == nullptr) return false;
  libdecor_frame_set_title(s->frame, "NOCTAVEL");
  libdecor_frame_set_app_id(s->frame, "noctavel");
  libdecor_frame_map(s->frame);
  surfaces_.push_back(std::move(s));
  return true;
}

// The size that a configure gives, in surface units: the compositor's, or
// where it leaves the size to the program, the size in force, or at first
// twice the mode's at 4:3 within the room the compositor says a window has.
PixelSize WaylandDisplay::configured_size(const Surface& s) const {
  if (s.pending_w > 0 && s.pending_h > 0) return {s.pending_w, s.pending_h};
  if (s.width > 0 && s.height > 0) return {s.width, s.height};
  return initial_window_size(width_, bounds_w_, bounds_h_);
}

void WaylandDisplay::on_frame_configure(Surface& s, libdecor_configuration* configuration) {
  int w = 0, h = 0;
  if (!libdecor_configuration_get_content_size(configuration, s.frame, &w, &h)) w = h = 0;
  s.pending_w = w;
  s.pending_h = h;
  const PixelSize size = configured_size(s);
  // The content's size, round which libdecor lays its frame, and the
  // configure acknowledged.
  libdecor_state* state = libdecor_state_new(size.w, size.h);
  libdecor_frame_commit(s.frame, state, configuration);
  libdecor_state_free(state);
  s.pending_w = size.w;
  s.pending_h = size.h;
  on_configure(s);
}

void WaylandDisplay::on_configure(Surface& s) {
  const PixelSize size = configured_size(s);
  const int w = size.w, h = size.h;
  const bool first = !s.configured;
  s.configured = true;
  if (first) {
    s.appeared_us = monotonic_us();
    dismissal_.shown(s.appeared_us);
  }
  if (w != s.width || h != s.height || first) {
    s.width = w;
    s.height = h;
    apply_size(s);
  }
}

int WaylandDisplay::scale_of(const Surface& s) const {
  if (version_of(s.surface) < WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) return 1;
  if (s.output != nullptr) return s.output->scale;
  int scale = 1;
  for (const Output* o : s.entered) scale = std::max(scale, o->scale);
  return scale;
}

// The surface's canvas at its size in pixels, drawn again whole.
void WaylandDisplay::apply_size(Surface& s) {
  if (!s.configured) return;
  const int scale = scale_of(s);
  const int pw = s.width * scale, ph = s.height * scale;
  const BufferPool* pool = s.canvas.pool();
  if (scale == s.scale && pool != nullptr && pool->width() == pw && pool->height() == ph) return;
  if (scale != s.scale) wl_surface_set_buffer_scale(s.surface, scale);
  s.scale = scale;
  s.picture = picture_of_size(pw, ph);
  s.canvas.attach(s.picture != nullptr ? &s.picture->pool : nullptr);
  s.fresh = true;
  drop_unused_pictures();
}

// The picture at `width` x `height` pixels, made when no surface has that
// size yet; null when its memory cannot be had.
Picture* WaylandDisplay::picture_of_size(int width, int height) {
  for (auto& p : pictures_)
    if (p->width == width && p->height == height) return p.get();
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height * 4 > INT32_MAX)
    return nullptr;
  try {
    auto p = std::make_unique<Picture>(*this, picture_, width, height);
    p->drawing.configure(nullptr, width * 4, kOpaqueXrgb, width, height, scaling_, width_, height_);
    pictures_.push_back(std::move(p));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return pictures_.back().get();
}

void WaylandDisplay::drop_unused_pictures() {
  std::erase_if(pictures_, [&](const std::unique_ptr<Picture>& p) {
    for (auto& s : surfaces_)
      if (s->picture == p.get()) return false;
    return true;
  });
}

void WaylandDisplay::on_surface_enter(Surface& s, wl_output* output) {
  for (auto& o : outputs_)
    if (o->output == output &&
        std::find(s.entered.begin(), s.entered.end(), o.get()) == s.entered.end())
      s.entered.push_back(o.get());
  apply_size(s);
}

void WaylandDisplay::on_surface_leave(Surface& s, wl_output* output) {
  std::erase_if(s.entered, [&](const Output* o) { return o->output == output; });
  apply_size(s);
}

void WaylandDisplay::on_seat_capabilities(uint32_t caps) {
  const bool keys = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (keys && keyboard_ == nullptr) {
    keyboard_ = wl_seat_get_keyboard(seat_);
    keyboard_new_ = true;
    keyboard_us_ = monotonic_us();
    wl_keyboard_add_listener(keyboard_, &kKeyboardListener, this);
  } else if (!keys && keyboard_ != nullptr) {
    wl_keyboard_release(keyboard_);
    keyboard_ = nullptr;
    repeat_key_ = 0;
  }
  if (pointer && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &kPointerListener, this);
  } else if (!pointer && pointer_ != nullptr) {
    wl_pointer_release(pointer_);
    pointer_ = nullptr;
  }
}

void WaylandDisplay::on_keymap(uint32_t format, int fd, uint32_t size) {
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
    ::close(fd);
    return;
  }
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (text == MAP_FAILED) return;
  // The text ends with its NUL within `size`, or at `size`.
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(
      xkb_, static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size),
      XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  xkb_state* state = keymap != nullptr ? xkb_state_new(keymap) : nullptr;
  if (state == nullptr) {
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    return;
  }
  if (xkb_state_ != nullptr) xkb_state_unref(xkb_state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  xkb_state_ = state;
  repeat_key_ = 0;
}

void WaylandDisplay::on_modifiers(uint32_t depressed, uint32_t latched, uint32_t locked,
                                  uint32_t group) {
  if (xkb_state_ != nullptr)
    xkb_state_update_mask(xkb_state_, depressed, latched, locked, 0, 0, group);
}

// Whether a surface has only just appeared (or none has yet), when what the
// compositor sends is its own doing rather than the user's.
bool WaylandDisplay::in_grace() const {
  const int64_t now = monotonic_us();
  bool shown = false;
  for (auto& s : surfaces_) {
    if (!s->configured) continue;
    shown = true;
    if (now - s->appeared_us < SaverDismissal::kGraceUs) return true;
  }
  return !shown;
}

void WaylandDisplay::on_keyboard_enter(wl_array* keys) {
  held_before_.clear();
  const auto* key = static_cast<const uint32_t*>(keys->data);
  const size_t n = keys->size / sizeof *key;
  // A keyboard that came while the picture was up (a virtual keyboard is
  // made for the keys it types) enters with the key that made it already
  // down: that press is the user's, made at the picture.
  bool came_later = false;
  for (auto& s : surfaces_)
    came_later |= keyboard_new_ && s->configured && s->appeared_us < keyboard_us_;
  keyboard_new_ = false;
  if (came_later) {
    for (size_t i = 0; i < n; ++i) on_key(key[i], WL_KEYBOARD_KEY_STATE_PRESSED);
    return;
  }
  // Keys held as the saver's picture comes up (the Enter that started the
  // command) were pressed before it; their release ends nothing.
  if (role_ == Role::saver && in_grace())
    for (size_t i = 0; i < n; ++i) held_before_.push_back(key[i]);
}

void WaylandDisplay::on_key(uint32_t key, uint32_t state) {
  const uint32_t code = key + 8;  // evdev's numbers to xkbcommon's
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED) {
    if (code == repeat_key_) repeat_key_ = 0;
    // As a saver any other release is input too: a key pressed before the
    // keyboard reached the picture (a virtual keyboard's first, say).
    if (role_ == Role::saver && std::erase(held_before_, key) == 0) dismiss();
    return;
  }
  if (role_ == Role::saver) return dismiss();
  // A key before any keymap has nothing to be read by.
  if (xkb_state_ == nullptr) return;
  press(code);
  if (repeat_rate_ > 0 && xkb_keymap_key_repeats(keymap_, code) != 0) {
    repeat_key_ = code;
    next_repeat_us_ = monotonic_us() + int64_t{repeat_delay_ms_} * 1000;
  } else {
    repeat_key_ = 0;
  }
}

void WaylandDisplay::press(uint32_t code) {
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(xkb_state_, code);
  char text[64] = {};
  xkb_state_key_get_utf8(xkb_state_, code, text, sizeof text);
  unsigned mods = 0;
  const auto active = [&](const char* name) {
    return xkb_state_mod_name_is_active(xkb_state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  if (active(XKB_MOD_NAME_CTRL)) mods |= wlmod::ctrl;
  if (active(XKB_MOD_NAME_SHIFT)) mods |= wlmod::shift;
  if (active(XKB_MOD_NAME_ALT)) mods |= wlmod::alt;
  if (active(XKB_MOD_NAME_LOGO)) mods |= wlmod::logo;
  if (active("Mod5")) mods |= wlmod::level3;
  for (const KeyEvent& k : keys_for_press(sym, mods, text)) {
    if (k.kind == KeyEvent::Kind::interrupt) request_exit(128 + SIGINT);
    if (k.kind == KeyEvent::Kind::key) queue(k.key);
  }
}

void WaylandDisplay::on_pointer_enter(uint32_t serial, int x, int y) {
  // Each surface has coordinates of its own: motion is counted from here.
  dismissal_.pointer_at(x, y);
  // The pointer is hidden over the picture when it fills the screen.
  if (role_ == Role::saver || (role_ == Role::window && fullscreen_))
    wl_pointer_set_cursor(pointer_, serial, nullptr, 0, 0);
}

void WaylandDisplay::on_pointer_motion(int x, int y) {
  if (!in_grace() && dismissal_.motion(monotonic_us(), x, y)) dismiss();
}

void WaylandDisplay::on_pointer_button(uint32_t state) {
  if (state == WL_POINTER_BUTTON_STATE_PRESSED) dismiss();
}

void WaylandDisplay::take_buffer_answers() {
  wl_display* d = connection_.display();
  if (d == nullptr) return;
  while (wl_display_prepare_read_queue(d, buffer_queue_) != 0)
    if (wl_display_dispatch_queue_pending(d, buffer_queue_) < 0) return;
  wl_display_flush(d);
  pollfd p{wl_display_get_fd(d), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) {
    // A lost connection shows at the next pump, outside the canvas's send.
    wl_display_read_events(d);
  } else {
    wl_display_cancel_read(d);
  }
  wl_display_dispatch_queue_pending(d, buffer_queue_);
}

// Waits for the compositor's events for at most `timeout_us` (and no longer
// than the held key's next repeat), then takes them all. Looking is a
// system call: at full speed kbhit comes far more often than once a
// millisecond, and events need not be seen sooner.
void WaylandDisplay::pump(int64_t timeout_us, TypeAhead& keys) {
  if (!connection_.is_open()) return;
  int64_t now = monotonic_us();
  if (timeout_us <= 0 && last_drain_us_ >= 0 && now - last_drain_us_ < 1000) return;
  if (repeat_key_ != 0)
    timeout_us = std::min(timeout_us, std::max<int64_t>(next_repeat_us_ - now, 0));
  if (!connection_.dispatch(timeout_us)) lost();
  if (wl_display_dispatch_queue_pending(connection_.display(), buffer_queue_) < 0) lost();
  now = monotonic_us();
  last_drain_us_ = now;
  if (repeat_key_ != 0 && xkb_state_ != nullptr && now >= next_repeat_us_) {
    press(repeat_key_);
    next_repeat_us_ = std::max(next_repeat_us_ + 1000000 / repeat_rate_, now);
  }
  // Surfaces the compositor took away (their output gone) are let go.
  if (std::erase_if(surfaces_, [](const std::unique_ptr<Surface>& s) { return s->closed; }) != 0)
    drop_unused_pictures();
  if (&keys != &spare_keys_) deliver(keys);
  bool fresh = false;
  for (auto& s : surfaces_) {
    fresh |= s->configured && s->fresh;
    // Changes that found no free buffer go out once the compositor let one go.
    if (s->canvas.waiting()) s->canvas.flush();
  }
  if (fresh) show();
}

// ---- Drawing.

// Brings every surface up to the picture: the changed pixels, and those of
// the entries whose colour changed, drawn into a free buffer of each
// surface (scaled once for each size, and copied to the other surfaces of
// that size); the whole picture to a surface that is new or has a new size.
void WaylandDisplay::show() {
  const bool have_picture = !picture_.empty();
  // The pixels of the entries whose colour changed are drawn again.
  if (have_picture) picture_.touch_recoloured();
  // A rectangle's cost in the picture's pixels, by how large the pictures
  // show it.
  double window_pixels = 0;
  for (auto& p : pictures_) {
    const PixelRect& d = p->drawing.scaler().dest();
    window_pixels += static_cast<double>(d.w) * d.h / (static_cast<double>(width_) * height_);
  }
  static const std::vector<PixelRect> kNone;
  const std::vector<PixelRect>& rects =
      have_picture
          ? grouping_.group(picture_.damage(),
                            picture_rect_cost(std::max<size_t>(pictures_.size(), 1), window_pixels))
          : kNone;
  for (auto& p : pictures_) {
    if (!have_picture) continue;
    p->pool.changed(rects);
    p->drawing.set_palette(picture_.palette());
  }
  for (auto& s : surfaces_) {
    if (!s->configured || s->picture == nullptr) continue;
    if (s->fresh) {
      s->canvas.send({}, true);
      s->fresh = false;
    } else if (!rects.empty()) {
      s->canvas.send(rects, false);
    } else {
      s->canvas.flush();
    }
  }
  if (have_picture) picture_.shown();
}

}  // namespace

std::unique_ptr<Display> make_wayland_display(const DisplayOptions& options) {
  return std::make_unique<WaylandDisplay>(options);
}

}  // namespace platform
