// The screens of the run sequence, each a procedure without arguments that
// begins with MainWindow and ends with the key pause (or, for the farewell
// screen, its own key read).
#pragma once

namespace noctavel {

void PutPixelDemo();
void PutImageDemo();
void RandomBars();
void PaletteDemo();
void ArcDemo();
void CircleDemo();
void PolyDemo();
void SayGoodbye();

}  // namespace noctavel
