// The frame every screen shares: title, border, drawing area, status bar and
// the key pause that ends a screen.
#include "app/noctavel.h"

namespace noctavel {

// Leaves the viewport just inside the border: with text 8 high on 640 x 480, a screen's (0, 0) is
// pixel (1, 13) and its area ends at (638, 466).
void MainWindow(const char* header) {
  cleardevice();
  setcolor(static_cast<int16_t>(MaxColors - 1));
  setviewport(0, 0, MaxX, MaxY, 1);
  int16_t height = textheight("H");
  changetextstyle(0, 0, 1);
  settextjustify(1, 2);
  outtextxy(static_cast<int16_t>(MaxX / 2), 2, header);
  setviewport(0, static_cast<int16_t>(height + 4), MaxX, static_cast<int16_t>(MaxY - (height + 4)),
              1);
  // Outlines whatever viewport is current, so the frame's must be set first.
  DrawBorder();
  setviewport(1, static_cast<int16_t>(height + 5), static_cast<int16_t>(MaxX - 1),
              static_cast<int16_t>(MaxY - (height + 5)), 1);
}

void StatusLine(const char* msg) {
  // The bar lies below the drawing area, whose clipping would hide it.
  setviewport(0, 0, MaxX, MaxY, 1);
  setcolor(static_cast<int16_t>(MaxColors - 1));
  changetextstyle(0, 0, 1);
  settextjustify(1, 2);
  setlinestyle(0, 0, 1);
  setfillstyle(0, 0);
  int16_t height = textheight("H");
  bar(0, static_cast<int16_t>(MaxY - (height + 4)), MaxX, MaxY);
  rectangle(0, static_cast<int16_t>(MaxY - (height + 4)), MaxX, MaxY);
  outtextxy(static_cast<int16_t>(MaxX / 2), static_cast<int16_t>(MaxY - (height + 2)), msg);
  // Puts back MainWindow's drawing area for whatever is drawn next.
  setviewport(1, static_cast<int16_t>(height + 5), static_cast<int16_t>(MaxX - 1),
              static_cast<int16_t>(MaxY - (height + 5)), 1);
}

void DrawBorder() {
  viewporttype vp;
  setcolor(static_cast<int16_t>(MaxColors - 1));
  setlinestyle(0, 0, 1);
  getviewsettings(&vp);
  // Coordinates count from the viewport's own corner, so the far corner is a difference, not
  // vp.right and vp.bottom.
  rectangle(0, 0, static_cast<int16_t>(vp.right - vp.left),
            static_cast<int16_t>(vp.bottom - vp.top));
}

void changetextstyle(int16_t font, int16_t direction, int16_t charsize) {
  int16_t ErrorCode;
  // Reading the result clears it, so an earlier error is not blamed on this style.
  graphresult();
  settextstyle(font, direction, charsize);
  ErrorCode = graphresult();
  if (ErrorCode != 0) {
    closegraph();
    printf(" Graphics System Error: %s\n", grapherrormsg(ErrorCode));
    exit(1);
  }
}

void Pause() {
  static const char* msg = "PRESS A KEY OR ESC ABORTS SAVER PROGRAM";
  StatusLine(msg);
  int16_t c = getch();
  if (c == kEsc) {
    closegraph();
    exit(1);
  }
  // Extended keys give 0 and then a second code; left unread, it would end the next pause.
  if (c == 0) c = getch();
  cleardevice();
}

}  // namespace noctavel
