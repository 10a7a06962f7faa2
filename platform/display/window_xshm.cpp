#include "platform/display/window_xshm.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

namespace platform {

namespace {

// The arena: a few megabytes, so that it stays in the cache; at least a
// few rows of the widest window.
constexpr size_t kArenaBytes = size_t{4} << 20;
constexpr size_t kMinArenaRows = 16;
// Each rectangle's pixels start on a cache line of their own.
constexpr size_t kAlign = 64;

bool g_attach_failed = false;

// XShmAttach fails on a server that cannot see this process's memory
// (another machine's, a container's): that only means SDL's surface.
int on_attach_error(::Display*, XErrorEvent*) {
  g_attach_failed = true;
  return 0;
}

}  // namespace

struct XShmPresenter::Impl {
  ::Display* dpy = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XShmSegmentInfo shm{};
  XImage* image = nullptr;
  PixelFormat format;
  int bits = 32;  // bits a pixel
  int pad = 32;   // bits a row is padded to
  size_t size = 0;
  size_t used = 0;  // bytes of the arena written since the server was last waited for
  size_t room = 0;  // where the room last reserved starts
  int room_w = 0, room_h = 0;
  bool unsynced = false;

  ~Impl() { close(); }

  size_t row_bytes(int width) const {
    const size_t bits_a_row = static_cast<size_t>(width) * static_cast<size_t>(bits);
    const size_t p = static_cast<size_t>(pad);
    return (bits_a_row + p - 1) / p * p / 8;
  }

  bool open(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    dpy = info.info.x11.display;
    window = info.info.x11.window;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    XWindowAttributes a{};
    if (!XShmQueryVersion(dpy, &major, &minor, &pixmaps) ||
        XGetWindowAttributes(dpy, window, &a) == 0 || a.visual == nullptr ||
        (a.visual->c_class != TrueColor && a.visual->c_class != DirectColor))
      return fail();
    image = XShmCreateImage(dpy, a.visual, static_cast<unsigned>(a.depth), ZPixmap, nullptr, &shm,
                            1, 1);
    // The program writes whole bytes a pixel, low byte first.
    if (image == nullptr || image->byte_order != LSBFirst || image->bits_per_pixel % 8 != 0 ||
        image->bits_per_pixel < 16 || image->bits_per_pixel > 32)
      return fail();
    bits = image->bits_per_pixel;
    pad = image->bitmap_pad > 0 ? image->bitmap_pad : 32;
    format = PixelFormat{bits / 8, static_cast<uint32_t>(a.visual->red_mask),
                         static_cast<uint32_t>(a.visual->green_mask),
                         static_cast<uint32_t>(a.visual->blue_mask), 0};
    // A visual of 32 bits' depth holds alpha in the bits that are no
    // colour's: a pixel must read as opaque wherever it goes.
    if (a.depth == 32) format.alpha = ~(format.red | format.green | format.blue);
    size = std::max(kArenaBytes, row_bytes(DisplayWidth(dpy, DefaultScreen(dpy))) * kMinArenaRows);
    shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shm.shmid < 0) return fail();
    shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes with the last detach,
    // however the process ends.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
      shm.shmaddr = nullptr;
      return fail();
    }
    shm.readOnly = True;
    image->data = shm.shmaddr;
    XSync(dpy, False);
    g_attach_failed = false;
    XErrorHandler program = XSetErrorHandler(on_attach_error);
    const bool attached = XShmAttach(dpy, &shm) != 0;
    XSync(dpy, False);
    XSetErrorHandler(program);
    if (!attached || g_attach_failed) {
      shm.shmseg = 0;
      return fail();
    }
    gc = XCreateGC(dpy, window, 0, nullptr);
    XSetForeground(dpy, gc, format.alpha);  // black
    used = 0;
    unsynced = false;
    return true;
  }

  bool fail() {
    close();
    return false;
  }

  void close() {
    if (dpy != nullptr && unsynced) XSync(dpy, False);
    if (dpy != nullptr && shm.shmseg != 0) {
      XShmDetach(dpy, &shm);
      XSync(dpy, False);
    }
    shm.shmseg = 0;
    if (image != nullptr) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    image = nullptr;
    if (shm.shmaddr != nullptr) shmdt(shm.shmaddr);
    shm.shmaddr = nullptr;
    if (dpy != nullptr && gc != nullptr) XFreeGC(dpy, gc);
    gc = nullptr;
    dpy = nullptr;
    window = 0;
    unsynced = false;
  }

  void wait_for_server() {
    if (unsynced) XSync(dpy, False);
    unsynced = false;
    used = 0;
  }

  uint8_t* reserve(int w, int h) {
    const size_t bytes = row_bytes(w) * static_cast<size_t>(h);
    size_t at = (used + kAlign - 1) / kAlign * kAlign;
    if (at + bytes > size) {
      wait_for_server();
      at = 0;
    }
    room = at;
    room_w = w;
    room_h = h;
    used = at + bytes;
    return reinterpret_cast<uint8_t*>(shm.shmaddr) + at;
  }

  void put(int x, int y) {
    image->width = room_w;
    image->height = room_h;
    image->bytes_per_line = static_cast<int>(row_bytes(room_w));
    image->data = shm.shmaddr + room;
    XShmPutImage(dpy, window, gc, image, 0, 0, x, y, static_cast<unsigned>(room_w),
                 static_cast<unsigned>(room_h), False);
    image->data = shm.shmaddr;
    unsynced = true;
  }
};

XShmPresenter::XShmPresenter() : impl_(std::make_unique<Impl>()) {}
XShmPresenter::~XShmPresenter() = default;

bool XShmPresenter::open(SDL_Window* window) {
  impl_->close();
  return impl_->open(window);
}

void XShmPresenter::close() { impl_->close(); }
bool XShmPresenter::is_open() const { return impl_->image != nullptr && impl_->gc != nullptr; }
const PixelFormat& XShmPresenter::format() const { return impl_->format; }

int XShmPresenter::rows_for(int width) const {
  const size_t row = impl_->row_bytes(std::max(width, 1));
  return static_cast<int>(std::max<size_t>(impl_->size / row, 1));
}

uint8_t* XShmPresenter::reserve(int width, int rows) { return impl_->reserve(width, rows); }
int XShmPresenter::pitch() const { return static_cast<int>(impl_->row_bytes(impl_->room_w)); }
void XShmPresenter::put(int x, int y) { impl_->put(x, y); }

void XShmPresenter::fill_black(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  XFillRectangle(impl_->dpy, impl_->window, impl_->gc, x, y, static_cast<unsigned>(w),
                 static_cast<unsigned>(h));
  impl_->unsynced = true;
}

void XShmPresenter::finish() { impl_->wait_for_server(); }

}  // namespace platform
