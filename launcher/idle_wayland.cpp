#include "launcher/idle.h"

namespace launcher {

std::unique_ptr<IdleSource> open_wayland_idle(const platform::DisplayServers&, std::string* why) {
  *why = "the Wayland idle source (ext-idle-notify-v1, org_kde_kwin_idle) is not built yet";
  return nullptr;
}

}  // namespace launcher
