// The farewell screen: the credit line, one large message in the stroked
// font and one key to end the run.
#include "app/noctavel.h"
#include "screens/screens.h"

namespace noctavel {

void SayGoodbye() {
  viewporttype viewinfo;
  int16_t h, w;

  MainWindow("Quarrendell - NOCTAVEL v1.0 - By: Tammerlin");
  getviewsettings(&viewinfo);
  changetextstyle(1, 0, 4);
  settextjustify(1, 1);
  h = viewinfo.bottom - viewinfo.top;
  w = viewinfo.right - viewinfo.left;
  outtextxy(w / 2, h / 2, "A Quarrendell Program!");
  StatusLine("PRESS A KEY TO EXIT SAVER PROGRAM");
  if (getch() == 0) getch();
  cleardevice();
}

}  // namespace noctavel
