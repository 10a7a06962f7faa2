/*
 * Learns from the compositor when the seat has gone without input for a given time. open()
 * connects, lets on_global collect the globals during one roundtrip, and keeps a single idle
 * manager and the seat. Each wait_idle() then makes a fresh timeout object on that manager,
 * dispatches events until a listener sets the shared idled flag or the wait ends otherwise, and
 * destroys the object again. open() has to have returned true before wait_idle() is called.
 */
#include "platform/display/wayland_idle.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "ext-idle-notify-v1-client.h"
#include "kde-idle-client.h"
#include "platform/clock.h"
#include "platform/display/wayland_connection.h"
#include "platform/quote.h"

namespace platform {
namespace {

// How long the compositor has to list what it offers.
constexpr int64_t kAnswerUs = 5000000;

// Never ends a wait early: the idle source's caller has a wake-up
// descriptor of its own for that.
bool never() { return false; }

}  // namespace

// Public in the class so that the listener tables below, at namespace scope, can name its static
// functions. Its address is the listeners' user data, so it lives on the heap and must not move
// while events can arrive.
struct WaylandIdle::Impl {
  WaylandConnection connection;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  org_kde_kwin_idle* kde = nullptr;
  bool idled = false;

  // This body runs before the members are destroyed, so the connection still exists while the
  // proxies made on it go.
  ~Impl() {
    if (notifier != nullptr) ext_idle_notifier_v1_destroy(notifier);
    if (kde != nullptr) org_kde_kwin_idle_destroy(kde);
    if (seat != nullptr) {
      // The release request exists from version 5 of wl_seat. A seat bound at version 3 can only
      // be dropped on the client's side.
      if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(seat)) >= WL_SEAT_RELEASE_SINCE_VERSION)
        wl_seat_release(seat);
      else
        wl_seat_destroy(seat);
    }
    if (registry != nullptr) wl_registry_destroy(registry);
  }

  // Runs once for each global announced. The null checks keep the first of each kind, so a second
  // seat is ignored and no proxy is overwritten and leaked.
  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                        uint32_t version) {
    auto* m = static_cast<Impl*>(data);
    if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 &&
        m->notifier == nullptr) {
      m->notifier = static_cast<ext_idle_notifier_v1*>(
          wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 && m->kde == nullptr) {
      m->kde = static_cast<org_kde_kwin_idle*>(
          wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && m->seat == nullptr) {
      // Binding above the announced version is a protocol error, hence the minimum: a compositor
      // that announces 9 gives a seat of version 5, one that announces 3 gives version 3.
      m->seat = static_cast<wl_seat*>(
          wl_registry_bind(registry, name, &wl_seat_interface, std::min<uint32_t>(version, 5)));
    }
  }
  // libwayland aborts on an event whose listener entry is null, so events that change nothing here
  // still need a function.
  static void on_global_remove(void*, wl_registry*, uint32_t) {}

  static void on_idled(void* data, ext_idle_notification_v1*) {
    static_cast<Impl*>(data)->idled = true;
  }
  // Leaves idled set: once the idle time was reached the wait ends as idle, even if input follows
  // before the loop looks at the flag.
  static void on_resumed(void*, ext_idle_notification_v1*) {}
  static void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<Impl*>(data)->idled = true;
  }
  static void on_kde_resumed(void*, org_kde_kwin_idle_timeout*) {}
};

namespace {
// libwayland keeps the pointer to a listener table and does not copy it, so the tables have static
// storage.
const wl_registry_listener kRegistryListener = {WaylandIdle::Impl::on_global,
                                                WaylandIdle::Impl::on_global_remove};
const ext_idle_notification_v1_listener kNotificationListener = {WaylandIdle::Impl::on_idled,
                                                                 WaylandIdle::Impl::on_resumed};
const org_kde_kwin_idle_timeout_listener kKdeListener = {WaylandIdle::Impl::on_kde_idle,
                                                         WaylandIdle::Impl::on_kde_resumed};
}  // namespace

WaylandIdle::WaylandIdle() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is complete, as unique_ptr's deleter needs.
WaylandIdle::~WaylandIdle() = default;

bool WaylandIdle::open(const DisplayServers& servers, std::string* why) {
  // A fresh Impl drops the proxies and connection of an earlier open(), so nothing from it passes
  // the null checks in on_global.
  impl_ = std::make_unique<Impl>();
  Impl& m = *impl_;
  m.connection.set_stop(never);
  if (!m.connection.connect(servers, why)) return false;
  const std::string place = !servers.wayland_socket.empty()
                                ? std::string("WAYLAND_SOCKET")
                                : quoted(wayland_socket_path(servers, why));
  m.registry = wl_display_get_registry(m.connection.display());
  if (m.registry == nullptr) {
    *why = "the Wayland compositor at " + place + " cannot be spoken to: out of memory";
    return false;
  }
  wl_registry_add_listener(m.registry, &kRegistryListener, &m);
  std::string reason;
  // The globals are sent before the roundtrip's own answer, so once it returns true a manager
  // still null is one the compositor does not offer.
  if (!m.connection.roundtrip(monotonic_us() + kAnswerUs, &reason)) {
    *why = "the Wayland compositor at " + place + " " + reason;
    return false;
  }
  if (m.notifier == nullptr && m.kde == nullptr) {
    *why = "the Wayland compositor at " + place +
           " offers no idle protocol (neither ext-idle-notify-v1 nor org_kde_kwin_idle), so "
           "--idle cannot know when the session is idle; GNOME's compositor has none";
    return false;
  }
  if (m.seat == nullptr) {
    *why = "the Wayland compositor at " + place +
           " offers no seat (wl_seat), whose input --idle watches";
    return false;
  }
  // The newer protocol where there are both.
  if (m.notifier != nullptr && m.kde != nullptr) {
    // wait_idle() and name() choose by notifier alone, so the other manager is of no more use.
    org_kde_kwin_idle_destroy(m.kde);
    m.kde = nullptr;
  }
  return true;
}

// The time goes to the protocol in milliseconds: 300 seconds become 300000, and a negative count
// becomes 0.
WaylandIdle::Wait WaylandIdle::wait_idle(int seconds, int wake_fd) {
  Impl& m = *impl_;
  if (!m.connection.is_open()) return Wait::lost;
  // A timeout made now counts from now, or from the input that follows.
  const uint32_t ms = static_cast<uint32_t>(std::max(seconds, 0)) * 1000u;
  // Cleared before the new object exists, or the flag left by the previous wait would end this one
  // at once.
  m.idled = false;
  ext_idle_notification_v1* notification = nullptr;
  org_kde_kwin_idle_timeout* timeout = nullptr;
  if (m.notifier != nullptr) {
    notification = ext_idle_notifier_v1_get_idle_notification(m.notifier, ms, m.seat);
    ext_idle_notification_v1_add_listener(notification, &kNotificationListener, &m);
  } else {
    timeout = org_kde_kwin_idle_get_idle_timeout(m.kde, m.seat, ms);
    org_kde_kwin_idle_timeout_add_listener(timeout, &kKdeListener, &m);
  }
  Wait result = Wait::idle;
  bool woken = false;
  while (!m.idled) {
    if (!m.connection.dispatch(kAnswerUs, wake_fd, &woken)) {
      result = Wait::lost;
      break;
    }
    // Tested before the loop looks at idled again, so a wake-up seen in the same dispatch as the
    // idle event wins.
    if (woken) {
      result = Wait::woken;
      break;
    }
  }
  if (result == Wait::lost) {
    // The connection is gone: its objects need no requests any more.
    if (notification != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(notification));
    if (timeout != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(timeout));
    return result;
  }
  if (notification != nullptr) ext_idle_notification_v1_destroy(notification);
  if (timeout != nullptr) org_kde_kwin_idle_timeout_release(timeout);
  // Requests are only buffered until a flush, and no dispatch follows here to send the
  // destruction.
  wl_display_flush(m.connection.display());
  return result;
}

std::string WaylandIdle::name() const {
  if (impl_->notifier != nullptr) return "the Wayland compositor's ext-idle-notify-v1";
  return "the Wayland compositor's org_kde_kwin_idle";
}

}  // namespace platform
