// The palette screen: a grid of colour bars whose palette entries change at
// random, with the start-up palette put back before the pause.
#include "app/noctavel.h"
#include "screens/screens.h"

namespace noctavel {

void PaletteDemo() {
  int16_t i, j, x, y, color, width, height;
  viewporttype vp;

  MainWindow("Quarrendell");
  StatusLine("PRESS A KEY OR ESC ABORTS SAVER PROGRAM");
  getviewsettings(&vp);
  width = (vp.right - vp.left) / 15;
  height = (vp.bottom - vp.top) / 10;

  // The colour step divides by MaxColors - 2: with fewer than 3 colours
  // every bar takes colour 1 and no entry is changed.
  const bool cycling = MaxColors >= 3;
  x = y = 0;
  color = 1;
  for (j = 0; j < 10; ++j) {
    for (i = 0; i < 15; ++i) {
      setfillstyle(1, color++);
      bar(x, y, x + width, y + height);
      x = x + width + 1;
      color = cycling ? (color % (MaxColors - 2)) + 1 : 1;
    }
    x = 0;
    y = y + height + 1;
  }

  while (!kbhit()) {
    if (!cycling) continue;
    int16_t value = random(65);
    int16_t entry = random(MaxColors - 2) + 1;
    setpalette(entry, value);
  }

  setallpalette(&palette);
  Pause();
}

}  // namespace noctavel
