// The console services that the program calls: keyboard, timing, random
// numbers, heap, console output and process exit. They live in their own
// namespace so that they never clash with the C library's functions of the
// same names. `int` here is 16 bits wide, as on the original machine.
#pragma once

#include <cstdint>

#include "platform/console/type_ahead.h"

namespace console {

// The key code that getch gives for ESC.
constexpr int16_t kEsc = platform::keycode::esc;

// The program-wide generator: state 1 at start, seeded by srand.
void srand(uint16_t seed);
int16_t rand();
// 0 .. num - 1 from the next rand(); 0 for num 0 or 1.
int16_t random(int16_t num);

// Keyboard: getch waits for the oldest key code (0 then the scan code for an
// extended key); kbhit reports a waiting key without taking it.
int16_t getch();
int16_t kbhit();

// Waits `ms` milliseconds without using the processor.
void delay(uint16_t ms);

// A block of `n` bytes, or null for 0 bytes or when memory is short.
void* malloc(uint16_t n);
void free(void* block);

// Formatted text on standard output; %s, %d, %u, %c and %% are understood.
int16_t printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the process with the low 8 bits of `status`, after flushing output and
// giving the display back (text mode, terminal, desktop).
[[noreturn]] void exit(int16_t status);

namespace detail {
// Puts the random generator back at its start state, as a fresh start of
// the program finds it.
void restart_generator();
// Moves the generator's start state from 1 to `start`, and every seeding
// by the same step (srand(n) sets n + start - 1): a seed that the program
// sets still replays its own sequence within the run, from elsewhere.
// 1 is the PC's generator.
void start_generator_at(uint32_t start);
}  // namespace detail

}  // namespace console
