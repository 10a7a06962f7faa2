#include "platform/display/window_wayland.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/quote.h"

namespace platform {
namespace {

// How long the compositor has to list its globals.
constexpr int64_t kListingUs = 5000000;

struct Listing {
  bool seat = false;
  bool done = false;
};

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, wl_seat_interface.name) == 0) static_cast<Listing*>(data)->seat = true;
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

void on_done(void* data, wl_callback*, uint32_t) { static_cast<Listing*>(data)->done = true; }

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};
const wl_callback_listener kDoneListener = {on_done};

// Reads the compositor's events until `listing` is done, for at most
// kListingUs; without blocking in libwayland, which has no time limit of its
// own. False with the reason in `why`.
bool wait_for_listing(wl_display* d, Listing& listing, std::string* why) {
  const int64_t deadline = monotonic_us() + kListingUs;
  while (!listing.done) {
    if (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) break;
      continue;
    }
    if (wl_display_flush(d) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(d);
      break;
    }
    const int64_t left = deadline - monotonic_us();
    pollfd p{wl_display_get_fd(d), POLLIN, 0};
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>((left + 999) / 1000)) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(d);
      if (ready < 0 && errno == EINTR) continue;
      *why = "does not list its globals within " + std::to_string(kListingUs / 1000000) + " s";
      return false;
    }
    if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) break;
  }
  if (listing.done) return true;
  const int error = wl_display_get_error(d);
  *why = std::string("closed the connection") +
         (error != 0 ? ": " + std::string(std::strerror(error)) : "");
  return false;
}

// Whether the compositor on socket `fd` (which this takes) offers what SDL
// needs; when not, why, after "the Wayland compositor at PATH ".
bool offers_what_sdl_needs(int fd, std::string* why) {
  // libwayland closes `fd` itself when it cannot make the connection.
  wl_display* d = wl_display_connect_to_fd(fd);
  if (d == nullptr) {
    *why = std::string("cannot be spoken to: ") + std::strerror(errno);
    return false;
  }
  Listing listing;
  wl_registry* registry = wl_display_get_registry(d);
  wl_callback* done = wl_display_sync(d);
  bool ok = registry != nullptr && done != nullptr;
  if (ok) {
    wl_registry_add_listener(registry, &kRegistryListener, &listing);
    wl_callback_add_listener(done, &kDoneListener, &listing);
    ok = wait_for_listing(d, listing, why);
  } else {
    *why = "cannot be spoken to: out of memory";
  }
  if (ok && !listing.seat) {
    *why = "offers no seat (wl_seat: no keyboard), without which SDL's Wayland driver cannot start";
    ok = false;
  }
  if (done != nullptr) wl_callback_destroy(done);
  if (registry != nullptr) wl_registry_destroy(registry);
  wl_display_disconnect(d);
  return ok;
}

}  // namespace

bool wayland_answers(const DisplayServers& servers, std::string* why) {
  if (!servers.wayland_socket.empty()) return true;
  std::string path = !servers.wayland.empty() ? servers.wayland : "wayland-0";
  if (path[0] != '/') {
    if (servers.runtime_dir.empty()) {
      *why = "no Wayland compositor: XDG_RUNTIME_DIR is not set";
      return false;
    }
    path = servers.runtime_dir + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *why = "no Wayland compositor: the socket's path " + quoted(path) + " is too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    *why = "no Wayland compositor answers at " + quoted(path) + ": " + std::strerror(error);
    return false;
  }
  std::string reason;
  if (offers_what_sdl_needs(fd, &reason)) return true;
  *why = "the Wayland compositor at " + quoted(path) + " " + reason;
  return false;
}

namespace {

// Buffers at most: one the compositor shows, one it may still be taking,
// one to draw in.
constexpr size_t kMaxBuffers = 3;
// Past this many rectangles waiting to be sent, their bounding box is sent.
constexpr size_t kMaxDamageRects = 256;

// What of a row changed in the canvas since a buffer was last written: the
// columns from x0 to x1 (none while x1 < x0).
struct RowSpan {
  int x0 = 0, x1 = -1;
};

struct Buffer {
  wl_buffer* buffer = nullptr;
  uint8_t* data = nullptr;
  size_t size = 0;
  bool busy = false;  // the compositor has it and has not let it go
  bool stale_all = true;
  std::vector<RowSpan> stale;  // a row each
  int stale_top = 0, stale_bottom = -1;

  void mark(const SDL_Rect& r) {
    if (stale_all) return;
    for (int y = r.y; y < r.y + r.h; ++y) {
      RowSpan& s = stale[static_cast<size_t>(y)];
      if (s.x1 < s.x0) s = {r.x, r.x + r.w - 1};
      s.x0 = std::min(s.x0, r.x);
      s.x1 = std::max(s.x1, r.x + r.w - 1);
    }
    stale_top = stale_bottom < stale_top ? r.y : std::min(stale_top, r.y);
    stale_bottom = std::max(stale_bottom, r.y + r.h - 1);
  }
};

void on_release(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {on_release};

void on_shm_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t) {
  auto** shm = static_cast<wl_shm**>(data);
  if (*shm == nullptr && std::strcmp(interface, wl_shm_interface.name) == 0)
    *shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}
const wl_registry_listener kShmListener = {on_shm_global, on_global_remove};

}  // namespace

struct WaylandCanvas::Impl {
  wl_display* display = nullptr;
  wl_surface* surface = nullptr;
  wl_event_queue* queue = nullptr;
  wl_shm* shm = nullptr;
  int width = 0, height = 0;
  std::vector<uint32_t> canvas;
  // Boxed, so that the listeners' pointers stay put.
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::vector<SDL_Rect> unsent;  // damage not sent yet
  bool unsent_all = false;

  ~Impl() { close(); }

  void close() {
    drop_buffers();
    if (shm != nullptr) wl_shm_destroy(shm);
    shm = nullptr;
    if (queue != nullptr) wl_event_queue_destroy(queue);
    queue = nullptr;
    display = nullptr;
    surface = nullptr;
  }

  void drop_buffers() {
    for (auto& b : buffers) {
      wl_buffer_destroy(b->buffer);
      munmap(b->data, b->size);
    }
    buffers.clear();
  }

  // A new buffer of the canvas's size, or null.
  Buffer* make_buffer() {
    const size_t stride = static_cast<size_t>(width) * 4;
    const size_t size = stride * static_cast<size_t>(height);
    const int fd = memfd_create("noctavel-picture", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    void* data = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
      data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
    ::close(fd);
    wl_buffer* buffer = wl_shm_pool_create_buffer(
        pool, 0, width, height, static_cast<int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    if (buffer == nullptr) {
      munmap(data, size);
      return nullptr;
    }
    auto b = std::make_unique<Buffer>();
    b->buffer = buffer;
    b->data = static_cast<uint8_t*>(data);
    b->size = size;
    wl_buffer_add_listener(buffer, &kBufferListener, b.get());
    buffers.push_back(std::move(b));
    return buffers.back().get();
  }

  // Takes the compositor's answers that SDL (or `wait_ms` here) has read.
  void take_answers(int wait_ms) {
    if (wl_display_prepare_read_queue(display, queue) == 0) {
      pollfd p{wl_display_get_fd(display), POLLIN, 0};
      wl_display_flush(display);
      if (::poll(&p, 1, wait_ms) > 0) {
        wl_display_read_events(display);
      } else {
        wl_display_cancel_read(display);
      }
    }
    wl_display_dispatch_queue_pending(display, queue);
  }

  Buffer* free_buffer() {
    for (auto& b : buffers)
      if (!b->busy) return b.get();
    return buffers.size() < kMaxBuffers ? make_buffer() : nullptr;
  }

  // Copies columns x0 to x1 of row y of the canvas into `b`, the unused
  // byte set: some compositors pass that byte on as alpha (weston's
  // screenshots do), and an XRGB pixel must read as opaque wherever it goes.
  // Eight pixels a step where the compiler has vectors for it.
  void copy(Buffer& b, int y, int x0, int x1) {
    using V = uint32_t __attribute__((vector_size(32)));
    const size_t at = static_cast<size_t>(y) * width + x0;
    const size_t n = static_cast<size_t>(x1 - x0 + 1);
    const uint32_t* from = canvas.data() + at;
    uint8_t* to = b.data + at * 4;
    size_t x = 0;
    for (; x + 8 <= n; x += 8) {
      V v;
      std::memcpy(&v, from + x, sizeof v);
      v |= 0xFF000000u;
      std::memcpy(to + x * 4, &v, sizeof v);
    }
    for (; x < n; ++x) {
      const uint32_t v = from[x] | 0xFF000000u;
      std::memcpy(to + x * 4, &v, 4);
    }
  }

  // Brings `b` up to the canvas: all of it, or the rows' stale spans.
  void bring_up(Buffer& b) {
    if (b.stale_all) {
      for (int y = 0; y < height; ++y) copy(b, y, 0, width - 1);
      b.stale.assign(static_cast<size_t>(height), RowSpan{});
    } else {
      for (int y = b.stale_top; y <= b.stale_bottom; ++y) {
        RowSpan& s = b.stale[static_cast<size_t>(y)];
        if (s.x1 >= s.x0) copy(b, y, s.x0, s.x1);
        s = RowSpan{};
      }
    }
    b.stale_all = false;
    b.stale_top = 0;
    b.stale_bottom = -1;
  }

  // Sends what is unsent in a free buffer, once one is free.
  void send() {
    if (!unsent_all && unsent.empty()) return;
    Buffer* b = free_buffer();
    if (b == nullptr) {
      take_answers(0);
      b = free_buffer();
    }
    if (b == nullptr) return;
    bring_up(*b);
    wl_surface_attach(surface, b->buffer, 0, 0);
    if (unsent_all || wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) < 4) {
      wl_surface_damage(surface, 0, 0, INT32_MAX, INT32_MAX);
    } else {
      for (const SDL_Rect& r : unsent) wl_surface_damage_buffer(surface, r.x, r.y, r.w, r.h);
    }
    wl_surface_commit(surface);
    b->busy = true;
    unsent.clear();
    unsent_all = false;
    wl_display_flush(display);
  }
};

WaylandCanvas::WaylandCanvas() : impl_(std::make_unique<Impl>()) {}
WaylandCanvas::~WaylandCanvas() = default;

bool WaylandCanvas::open(SDL_Window* window) {
  close();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) ||
      info.subsystem != SDL_SYSWM_WAYLAND || info.info.wl.display == nullptr ||
      info.info.wl.surface == nullptr)
    return false;
  Impl& m = *impl_;
  m.display = info.info.wl.display;
  m.surface = info.info.wl.surface;
  m.queue = wl_display_create_queue(m.display);
  wl_registry* registry = m.queue != nullptr ? wl_display_get_registry(m.display) : nullptr;
  if (registry != nullptr) {
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(registry), m.queue);
    wl_registry_add_listener(registry, &kShmListener, &m.shm);
    wl_display_roundtrip_queue(m.display, m.queue);
    wl_registry_destroy(registry);
  }
  if (m.shm == nullptr) {
    m.close();
    return false;
  }
  return true;
}

void WaylandCanvas::close() { impl_->close(); }
bool WaylandCanvas::is_open() const { return impl_->shm != nullptr; }

bool WaylandCanvas::resize(int width, int height) {
  Impl& m = *impl_;
  m.drop_buffers();
  m.unsent.clear();
  m.unsent_all = false;
  m.width = m.height = 0;
  if (width <= 0 || height <= 0) return false;
  try {
    m.canvas.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    m.canvas = {};
    return false;
  }
  m.width = width;
  m.height = height;
  return true;
}

int WaylandCanvas::width() const { return impl_->width; }
int WaylandCanvas::height() const { return impl_->height; }
uint8_t* WaylandCanvas::pixels() { return reinterpret_cast<uint8_t*>(impl_->canvas.data()); }
int WaylandCanvas::pitch() const { return impl_->width * 4; }

void WaylandCanvas::send(const std::vector<SDL_Rect>& rects, bool whole) {
  Impl& m = *impl_;
  if (!is_open() || m.width == 0) return;
  for (auto& b : m.buffers) {
    if (whole) b->stale_all = true;
    for (const SDL_Rect& r : rects) b->mark(r);
  }
  if (whole) {
    m.unsent_all = true;
    m.unsent.clear();
  } else if (!m.unsent_all) {
    m.unsent.insert(m.unsent.end(), rects.begin(), rects.end());
    if (m.unsent.size() > kMaxDamageRects) {
      SDL_Rect box = m.unsent[0];
      for (const SDL_Rect& r : m.unsent) SDL_UnionRect(&box, &r, &box);
      m.unsent.assign(1, box);
    }
  }
  m.send();
}

void WaylandCanvas::flush() {
  Impl& m = *impl_;
  if (!is_open()) return;
  wl_display_dispatch_queue_pending(m.display, m.queue);
  m.send();
}

}  // namespace platform
