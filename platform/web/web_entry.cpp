// The module's ways in and out around main, called by its JavaScript
// (web/start.js): the page's address read into the environment before main
// starts, and the exit when main returns. Under Asyncify main returns to the
// page at its first wait, long before the run ends; the status it returns in
// the end reaches start.js, which hands it to exit here, so that the run ends
// by the exit handlers, as a native run does when main returns.
#include <emscripten.h>

#include <cstdlib>
#include <string>

#include "platform/settings.h"
#include "platform/web/web_address.h"

namespace {

// What noctavel_read_address() found wrong, kept for the page to read.
std::string g_address_error;

// The flags of noctavel_read_address()'s result.
constexpr int kTrace = 1;
constexpr int kEmbed = 2;
constexpr int kUnattended = 4;
constexpr int kRefused = 8;

}  // namespace

// Sets the environment from the query of the page's address; the flags say
// what the page does around the run. Refused (kRefused), the program is not
// to start, and noctavel_address_error() says why.
extern "C" EMSCRIPTEN_KEEPALIVE int noctavel_read_address(const char* query) {
  const platform::WebAddress address = platform::read_web_address(query);
  g_address_error = address.error;
  if (!address.error.empty()) return kRefused;
  for (const auto& [variable, value] : address.environment)
    setenv(variable.c_str(), value.c_str(), 1);
  int flags = (address.trace ? kTrace : 0) | (address.embed ? kEmbed : 0);
  // A show that moves on and starts again by itself: nobody may touch the
  // page for hours. Malformed settings end the run at once anyway.
  platform::Settings settings;
  std::string message;
  if (platform::read_settings(&settings, &message) && settings.advance_seconds() > 0 &&
      settings.looping())
    flags |= kUnattended;
  return flags;
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* noctavel_address_error() {
  return g_address_error.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE const char* noctavel_trace_file() {
  return platform::kWebTraceFile;
}

extern "C" EMSCRIPTEN_KEEPALIVE void noctavel_exit(int status) { std::exit(status); }
