// What the program sees: the graphics kernel, the console services, the
// graphics state and the frame routines. The console services are brought in
// by name so that, inside this namespace, they hide the C library's
// functions of the same names.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/graphics.h"

namespace noctavel {

using namespace graphics;
using console::delay;
using console::exit;
using console::free;
using console::getch;
using console::kbhit;
using console::kEsc;
using console::malloc;
using console::printf;
using console::rand;
using console::random;
using console::srand;

// The graphics state: written once by Initialize, read by everything else.
extern int16_t GraphDriver;  // detected driver (3 EGA, 9 VGA, ...)
extern int16_t GraphMode;    // its mode
extern int16_t MaxX;         // largest x of the screen
extern int16_t MaxY;         // largest y of the screen
extern int16_t MaxColors;    // number of colours: getmaxcolor() + 1
extern int16_t ErrorCode;    // result of opening the kernel
extern palettetype palette;  // the palette in force right after opening

// Start-up: opens the kernel and fills the graphics state; on failure
// prints the error line and ends the process with status 1.
void Initialize();

// The whole run sequence; returns the exit status 0.
int16_t main();

// The frame every screen shares.
void MainWindow(const char* header);
void StatusLine(const char* msg);
void DrawBorder();
void changetextstyle(int16_t font, int16_t direction, int16_t charsize);
void Pause();

}  // namespace noctavel
