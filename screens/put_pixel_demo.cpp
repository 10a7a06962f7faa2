// The pixel scatter screen: 5000 random pixels from a fixed seed, then the
// same sequence replayed to take them away again.
#include "app/noctavel.h"
#include "screens/screens.h"

namespace noctavel {

void PutPixelDemo() {
  int16_t seed = 1958;
  int16_t i, x, y, h, w, color;
  viewporttype vp;

  MainWindow("Quarrendell");
  getviewsettings(&vp);
  h = vp.bottom - vp.top;
  w = vp.right - vp.left;

  srand(seed);
  for (i = 0; i < 5000; ++i) {
    x = random(w - 1) + 1;
    y = random(h - 1) + 1;
    color = random(MaxColors);
    putpixel(x, y, color);
  }

  srand(seed);
  for (i = 0; i < 5000; ++i) {
    x = random(w - 1) + 1;
    y = random(h - 1) + 1;
    color = getpixel(x, y);
    if (color == random(MaxColors)) putpixel(x, y, 0);
  }

  Pause();
}

}  // namespace noctavel
