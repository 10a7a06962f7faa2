// How long the Wayland session has had no input, as the compositor tells
// it: ext-idle-notify-v1 where the compositor offers it (KWin), else KDE's
// org_kde_kwin_idle (sway 1.7). The idle timer's source on Wayland; it
// blocks in one poll on the compositor's connection and a wake-up
// descriptor, never in a busy loop.
#pragma once

#include <memory>
#include <string>

#include "platform/settings.h"

namespace platform {

class WaylandIdle {
 public:
  WaylandIdle();
  ~WaylandIdle();
  WaylandIdle(const WaylandIdle&) = delete;
  WaylandIdle& operator=(const WaylandIdle&) = delete;

  // Connects to the compositor that `servers` names and takes its idle
  // protocol and its seat. False, with why (naming what is missing when it
  // offers neither protocol), when it cannot.
  bool open(const DisplayServers& servers, std::string* why);

  enum class Wait { idle, woken, lost };
  // Blocks until the seat has had no input for `seconds`, counted from the
  // last input or from this call, whichever came later; or until `wake_fd`
  // is readable; or until the connection is lost.
  Wait wait_idle(int seconds, int wake_fd);

  // The protocol that tells the session's input, for messages.
  std::string name() const;

  struct Impl;  // the connection and the protocols' objects

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
