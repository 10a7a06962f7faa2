/*
 * Adapts platform::WaylandIdle to the IdleSource interface. open_wayland_idle() builds the adapter
 * and opens it, and hands it over only if that worked, so its callers never wait on an unopened
 * one.
 */
#include "launcher/idle.h"
#include "platform/display/wayland_idle.h"

namespace launcher {
namespace {

// The compositor's idle protocol behind the idle timer's interface.
class WaylandIdleSource final : public IdleSource {
 public:
  bool open(const platform::DisplayServers& servers, std::string* why) {
    return idle_.open(servers, why);
  }

  IdleWait wait_idle(int seconds, int wake_fd) override {
    switch (idle_.wait_idle(seconds, wake_fd)) {
      case platform::WaylandIdle::Wait::idle:
        return IdleWait::idle;
      case platform::WaylandIdle::Wait::woken:
        return IdleWait::woken;
      case platform::WaylandIdle::Wait::lost:
        // Leaves the switch for the return below, which also catches any value outside the three
        // cases.
        break;
    }
    return IdleWait::lost;
  }

  std::string name() const override { return idle_.name(); }

 private:
  platform::WaylandIdle idle_;
};

}  // namespace

std::unique_ptr<IdleSource> open_wayland_idle(const platform::DisplayServers& servers,
                                              std::string* why) {
  auto source = std::make_unique<WaylandIdleSource>();
  // On failure the adapter is destroyed here.
  if (!source->open(servers, why)) return nullptr;
  return source;
}

}  // namespace launcher
