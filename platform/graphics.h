// The graphics kernel's public interface: what the program (app/ and
// screens/) calls. Every call here is logged when NOCTAVEL_TRACE is set;
// the platform itself never calls these entry points, it uses the detail
// layer underneath so that the log shows the program's calls only. The
// result codes and records are the kernel's own (platform/kernel/types.h).
//
// Integers are 16-bit as on the machine the program was written for.
// Drawing calls never fail loudly: a bad argument records a result code
// (read with graphresult) and changes nothing.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace graphics {

// Opening and closing. `driver` 0 asks for detection; on return *driver and
// *mode hold what was opened, or *driver the (negative) failure code.
void initgraph(int16_t* driver, int16_t* mode, const char* path);
void closegraph();
int16_t graphresult();
const char* grapherrormsg(int16_t errorcode);

// Screen, viewport and queries.
void cleardevice();
void setviewport(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t clip);
void getviewsettings(viewporttype* vp);
int16_t getmaxx();
int16_t getmaxy();
int16_t getmaxcolor();

// Drawing state.
void setcolor(int16_t color);
int16_t getcolor();
void setlinestyle(int16_t style, uint16_t pattern, int16_t thickness);
void setfillstyle(int16_t pattern, int16_t color);

// Pixels, lines and shapes, all in viewport coordinates.
void putpixel(int16_t x, int16_t y, int16_t color);
uint16_t getpixel(int16_t x, int16_t y);
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
void rectangle(int16_t left, int16_t top, int16_t right, int16_t bottom);
void bar(int16_t left, int16_t top, int16_t right, int16_t bottom);
void bar3d(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t depth,
           int16_t topflag);
void fillpoly(int16_t numpoints, const pointtype* points);
void arc(int16_t x, int16_t y, int16_t stangle, int16_t endangle, int16_t radius);
void circle(int16_t x, int16_t y, int16_t radius);
void ellipse(int16_t x, int16_t y, int16_t stangle, int16_t endangle, int16_t xradius,
             int16_t yradius);
void fillellipse(int16_t x, int16_t y, int16_t xradius, int16_t yradius);
void getarccoords(arccoordstype* arccoords);

// Images: the buffer layout is the kernel's own (see imagesize).
uint16_t imagesize(int16_t left, int16_t top, int16_t right, int16_t bottom);
void getimage(int16_t left, int16_t top, int16_t right, int16_t bottom, void* bitmap);
void putimage(int16_t left, int16_t top, const void* bitmap, int16_t op);

// Palette.
void getpalette(palettetype* palette);
void setallpalette(const palettetype* palette);
void setpalette(int16_t colornum, int16_t color);

// Text.
void settextstyle(int16_t font, int16_t direction, int16_t charsize);
void settextjustify(int16_t horiz, int16_t vert);
void outtextxy(int16_t x, int16_t y, const char* textstring);
int16_t textheight(const char* textstring);
int16_t textwidth(const char* textstring);

}  // namespace graphics
