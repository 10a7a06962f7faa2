// The process entry: the program takes no arguments; returning ends the
// process through the platform's exit handlers, which give the display back.
#include "app/noctavel.h"

int main() { return noctavel::main(); }
