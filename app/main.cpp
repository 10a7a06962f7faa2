// The process entry: the program takes no arguments; returning ends the
// process through the platform's exit handlers, which give the display back.
// Under NOCTAVEL_LOOP a run that ended at the farewell screen starts again,
// as a fresh start of the process would.
#include "app/noctavel.h"
#include "platform/session.h"

namespace {

// The graphics state as a fresh process finds it, before Initialize.
void restart_state() {
  using namespace noctavel;
  GraphDriver = GraphMode = MaxX = MaxY = MaxColors = ErrorCode = 0;
  palette = {};
}

}  // namespace

int main() {
  for (;;) {
    const int status = noctavel::main();
    if (!platform::start_again()) return status;
    restart_state();
  }
}
