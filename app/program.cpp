// Start-up and the run sequence.
#include "app/noctavel.h"
#include "screens/screens.h"

namespace noctavel {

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

int16_t main() {
  Initialize();
  if (GraphDriver == 3 || GraphDriver == 9) PutPixelDemo();
  PutImageDemo();
  RandomBars();
  PaletteDemo();
  ArcDemo();
  CircleDemo();
  PolyDemo();
  SayGoodbye();
  closegraph();
  return 0;
}

}  // namespace noctavel
