// Start-up and the run sequence.
#include "app/noctavel.h"
#include "platform/screen_choice.h"
#include "platform/session.h"
#include "screens/screens.h"

namespace noctavel {

namespace {

// The screens in the run's order, as the choice of screens names them.
constexpr void (*kScreens[platform::kScreenCount])() = {
    PutPixelDemo, PutImageDemo, RandomBars, PaletteDemo, ArcDemo, CircleDemo, PolyDemo, SayGoodbye};

}  // namespace

void Initialize() {
  // Zero asks initgraph to detect the adapter and write the driver and mode back.
  GraphDriver = 0;
  initgraph(&GraphDriver, &GraphMode, "");
  ErrorCode = graphresult();
  if (ErrorCode != 0) {
    printf(" Graphics System Error: %s\n", grapherrormsg(ErrorCode));
    exit(1);
  }
  getpalette(&palette);
  // The highest colour index is one less than the count: 15 gives 16, and the frame draws in
  // MaxColors - 1.
  MaxColors = static_cast<int16_t>(getmaxcolor() + 1);
  MaxX = getmaxx();
  MaxY = getmaxy();
}

// The screens that NOCTAVEL_SCREENS and NOCTAVEL_SHUFFLE choose, all of them
// in the run's order when nothing is chosen; the pixel scatter only on EGA
// and VGA, wherever it comes.
int16_t main() {
  Initialize();
  for (const platform::Screen s : platform::screens_of_pass(platform::start_session().choice)) {
    if (s == platform::Screen::scatter) {
      if (GraphDriver == 3 || GraphDriver == 9) PutPixelDemo();
    } else {
      kScreens[static_cast<int>(s)]();
    }
  }
  closegraph();
  return 0;
}

}  // namespace noctavel
