// The web build's way out when main returns: under Asyncify the status that
// main returns in the end reaches the module's JavaScript (web/exit.js), which
// hands it to exit here, so that the run ends by the exit handlers, as a
// native run does when main returns.
#include <emscripten.h>

#include <cstdlib>

extern "C" EMSCRIPTEN_KEEPALIVE void noctavel_exit(int status) { std::exit(status); }
