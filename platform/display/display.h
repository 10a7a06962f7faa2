// A display shows the kernel's framebuffer and delivers the keyboard. The
// kernel calls it once a frame, never once a pixel: it hands over the whole
// picture of palette indices together with the RGB that each index shows.
//
// Backends are picked at run time by name from a table (see
// display_table()); `headless` is the reference display that tests use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/key_script.h"
#include "platform/console/type_ahead.h"
#include "platform/kernel/damage.h"
#include "platform/kernel/types.h"
#include "platform/settings.h"

namespace platform {

using graphics::kPaletteEntries;
using graphics::Rgb;

// The picture as it stands: `pixels` holds width * height palette indices,
// row by row, each below kPaletteEntries; `palette` the RGB of each index.
// `serial` changes whenever pixels or palette changed since the last frame,
// so a display may skip work for an unchanged picture. Only the pixels that
// `damage` holds may differ from the frame presented before (every pixel
// when it is null or of another size); `changed_top` to `changed_bottom`
// are its first and last rows, for outputs that go by rows (none when top >
// bottom; the defaults say every row). A palette change is told by the
// palette alone. The pointers are valid only during the call of present():
// a display copies what it keeps.
struct Frame {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  const Rgb* palette = nullptr;
  uint64_t serial = 0;
  int changed_top = 0;
  int changed_bottom = 1 << 30;
  const graphics::Damage* damage = nullptr;
};

// What a display needs to know about the graphics mode it is to show.
struct ModeInfo {
  int width = 0;
  int height = 0;
};

class Display {
 public:
  virtual ~Display() = default;

  // Starts the display for `mode`. 0 on success, otherwise the display's own
  // start status, 1 to 255, which the kernel reports as "Graphics error (N)".
  virtual int open(const ModeInfo& mode) = 0;

  // Why the last open() failed, in one line that names the display (e.g.
  // "window display: ..."), for standard error; empty when it did not.
  virtual std::string open_error() const { return {}; }

  // Shows `frame`. Called at most once a frame by the kernel.
  virtual void present(const Frame& frame) = 0;

  // Moves the keys typed at the device into `keys`. With `block`, waits
  // (without spinning) until a key has arrived or an exit is pending
  // (see platform/exits.h).
  virtual void poll(TypeAhead& keys, bool block) = 0;

  // Like poll(keys, true), but returns by real time `deadline_us` (on the
  // monotonic clock) at the latest.
  virtual void poll_until(TypeAhead& keys, int64_t deadline_us);

  // Lets `ms` milliseconds of real time pass while staying responsive;
  // keys typed meanwhile go into `keys`. Returns early when an exit is
  // pending.
  virtual void sleep(int ms, TypeAhead& keys) = 0;

  // Gives the device back as it was before open(). Safe to call twice.
  virtual void close() = 0;

  // False for displays that never run at real time (headless): the kernel
  // then neither paces drawing nor sleeps in delay().
  virtual bool real_time() const = 0;
};

// What surface the window display is to be. The other displays draw the
// same picture whatever the role (the session refuses the saver and the
// background on them).
enum class Role {
  // By hand: a window of its own (full screen or not), its keys read.
  window,
  // Under a screen-saver host: draws into the host's X window
  // (`host_window`, 0 for the screen's root window), opens no window of its
  // own and delivers no keys, since the host owns the keyboard.
  hosted,
  // The screen saver of its own: one surface over the whole desktop, above
  // every window (on X11 an override-redirect window over the screen, the
  // keyboard and pointer grabbed; on Wayland a layer-shell surface on the
  // overlay layer of every output). It delivers no keys: the first key,
  // click or pointer motion (after a short grace for the motion that comes
  // as the surface appears) asks for the exit with status 0.
  saver,
  // A live wallpaper: under every window (on X11 the root window, as for
  // `hosted` with no window named; on Wayland a layer-shell surface on the
  // background layer of every output). No input reaches it or ends it.
  background,
};

// What the settings tell a display; each display takes what concerns it.
struct DisplayOptions {
  bool fullscreen = true;  // the window: full screen, or a window at twice the mode's size
  KeyScript keys;          // the headless display's keyboard
  // Whether the headless keyboard types ESC once its script is used up
  // (with the advance on it types nothing more, and getch may then return
  // with no key).
  bool keys_end_with_esc = true;
  Scaling scale = Scaling::sharp;  // how the window enlarges the picture
  Role role = Role::window;        // the window's surface (see Role)
  uint64_t host_window = 0;        // Role::hosted: the host's X window, 0 the root window
  // The terminal: how it draws, or ask the terminal.
  TerminalDrawing terminal = TerminalDrawing::ask;
  // The window: the display servers to start on.
  DisplayServers servers;
};

using DisplayFactory = std::unique_ptr<Display> (*)(const DisplayOptions&);

// One row of the display table. `available` tells whether `auto` may pick
// this display on this machine, with these options (null: never picked by
// `auto`).
struct DisplayEntry {
  std::string name;
  DisplayFactory create = nullptr;
  bool (*available)(const DisplayOptions& options) = nullptr;
};

// The displays in order of preference for `auto`.
std::vector<DisplayEntry>& display_table();

// Whether `name` names a display of the table, or is "auto".
bool known_display(const std::string& name);

// The names that NOCTAVEL_DISPLAY takes, for messages: "auto, window, ...".
std::string display_names();

// Finds a display by name; "auto" picks the first available one. Null when
// the name is unknown or nothing is available.
std::unique_ptr<Display> create_display(const std::string& name, const DisplayOptions& options);

// Constructors of the built-in backends (each in its own source file).
std::unique_ptr<Display> make_headless_display(const DisplayOptions& options);
std::unique_ptr<Display> make_window_display(const DisplayOptions& options);
std::unique_ptr<Display> make_terminal_display(const DisplayOptions& options);
bool window_display_available(const DisplayOptions& options);
bool terminal_display_available();
// The web build's display (platform/web/), in place of the window and the terminal.
std::unique_ptr<Display> make_web_display(const DisplayOptions& options);
bool web_display_available();

// Hands one press at a device on: a key into the type-ahead buffer (dropped
// when it is full, as on the PC), Ctrl+C as the interrupt's exit.
void deliver_key(const KeyEvent& event, TypeAhead& keys);

}  // namespace platform
