// The four random shape screens: bars, arcs, circles and polygons, one
// figure a pass until a key waits.
#include "app/noctavel.h"
#include "screens/screens.h"

namespace noctavel {

namespace {

using PTS = pointtype;

const char* const kStatus = "PRESS A KEY OR ESC ABORTS SAVER PROGRAM";

}  // namespace

void RandomBars() {
  int16_t color;
  MainWindow("Quarrendell");
  StatusLine(kStatus);
  while (!kbhit()) {
    // Draws 1 to MaxColors - 1, so colour 0 is left out: with 16 colours, random(15) + 1 gives 1
    // to 15.
    color = random(MaxColors - 1) + 1;
    setcolor(color);
    int16_t pattern = random(11) + 1;
    setfillstyle(pattern, color);
    // The corners are drawn independently, so top can exceed bottom and left can exceed right.
    // Reordering these calls changes the figures a given seed produces.
    int16_t bottom = random(getmaxy());
    int16_t right = random(getmaxx());
    int16_t top = random(getmaxy());
    int16_t left = random(getmaxx());
    bar3d(left, top, right, bottom, 0, 0);
  }
  Pause();
}

void ArcDemo() {
  int16_t mradius, eangle;
  arccoordstype ai;
  MainWindow("Quarrendell");
  StatusLine(kStatus);
  mradius = MaxY / 10;
  while (!kbhit()) {
    int16_t c = random(MaxColors - 1) + 1;
    setcolor(c);
    eangle = random(358) + 1;
    // Bounded by the end angle, so the start is always smaller: an end of 1 leaves only 0.
    int16_t start = random(eangle);
    int16_t y = random(MaxY);
    int16_t x = random(MaxX);
    arc(x, y, start, eangle, mradius);
    // Reports the centre and end points of the latest arc, so it must follow arc() before the two
    // radii are drawn.
    getarccoords(&ai);
    line(ai.x, ai.y, ai.xstart, ai.ystart);
    line(ai.x, ai.y, ai.xend, ai.yend);
  }
  Pause();
}

void CircleDemo() {
  int16_t mradius;
  MainWindow("Quarrendell");
  StatusLine(kStatus);
  mradius = MaxY / 10;
  while (!kbhit()) {
    int16_t c = random(MaxColors - 1) + 1;
    setcolor(c);
    int16_t r = random(mradius);
    int16_t y = random(MaxY);
    int16_t x = random(MaxX);
    circle(x, y, r);
  }
  Pause();
}

void PolyDemo() {
  PTS poly[6];
  int16_t color;
  MainWindow("Quarrendell");
  StatusLine(kStatus);
  while (!kbhit()) {
    color = random(MaxColors - 1) + 1;
    // Gives 0 to 9, so unlike the bars, polygons can get pattern 0, the empty fill.
    int16_t pattern = random(10);
    setfillstyle(pattern, color);
    setcolor(color);
    for (int16_t i = 0; i < 5; ++i) {
      poly[i].x = random(MaxX);
      poly[i].y = random(MaxY);
    }
    // Repeating the first corner as the sixth point closes the five-sided outline.
    poly[5].x = poly[0].x;
    poly[5].y = poly[0].y;
    fillpoly(6, poly);
  }
  Pause();
}

}  // namespace noctavel
