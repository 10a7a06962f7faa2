// The flying saucer screen: a saucer drawn once, captured as an image and
// flown over a star field by exclusive-or drawing, which leaves the stars
// beneath it untouched.
#include "app/noctavel.h"
#include "screens/screens.h"

namespace noctavel {

namespace {

const int16_t r = 20;
const int16_t StartX = 100;
const int16_t StartY = 50;

// The step's sign follows from the drawn value itself: negative exactly when
// bit 1 of the value is set.
int16_t signed_step(int16_t s) { return ((s / 2) % 2) != 0 ? -s : s; }

}  // namespace

void PutImageDemo() {
  viewporttype vp;
  int16_t PauseTime, x, y, ulx, uly, lrx, lry, size, i, width, height, step;
  void* Saucer;

  MainWindow("Quarrendell");
  getviewsettings(&vp);

  setfillstyle(1, getmaxcolor());
  fillellipse(StartX, StartY, r, (r / 3) + 2);
  ellipse(StartX, StartY - 4, 190, 357, r, r / 3);
  line(StartX + 7, StartY - 6, StartX + 10, StartY - 12);
  circle(StartX + 10, StartY - 12, 2);
  line(StartX - 7, StartY - 6, StartX - 10, StartY - 12);
  circle(StartX - 10, StartY - 12, 2);

  ulx = StartX - (r + 1);
  uly = StartY - 14;
  lrx = StartX + (r + 1);
  lry = StartY + (r / 3) + 3;
  width = lrx - ulx + 1;
  height = lry - uly + 1;
  size = imagesize(ulx, uly, lrx, lry);

  Saucer = malloc(size);
  getimage(ulx, uly, lrx, lry, Saucer);
  putimage(ulx, uly, Saucer, 1);

  for (i = 0; i < 1000; ++i) {
    int16_t c = random(MaxColors - 1) + 1;
    int16_t sy = random(MaxY);
    int16_t sx = random(MaxX);
    putpixel(sx, sy, c);
  }

  x = MaxX / 2;
  y = MaxY / 2;
  PauseTime = 70;

  // Without the image buffer there is nothing to fly: the screen goes
  // straight to its pause.
  while (Saucer != nullptr && !kbhit()) {
    putimage(x, y, Saucer, 1);
    delay(PauseTime);
    putimage(x, y, Saucer, 1);

    step = signed_step(random(2 * r));
    x = x + step;
    step = signed_step(random(r));
    y = y + step;

    if (vp.left + x + width - 1 > vp.right)
      x = vp.right - vp.left - width + 1;
    else if (x < 0)
      x = 0;
    if (vp.top + y + height - 1 > vp.bottom)
      y = vp.bottom - vp.top - height + 1;
    else if (y < 0)
      y = 0;
  }

  free(Saucer);
  Pause();
}

}  // namespace noctavel
