/*
 * Gives the program its console calls: random numbers, keyboard, delay, memory, output and exit,
 * each passed on to the platform layer and traced. Both random functions draw from one generator
 * state, so a call to either moves the other along. Keyboard calls first poll the device into the
 * type-ahead buffer, then look at or take from that buffer.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/pacer.h"
#include "platform/session.h"
#include "platform/trace.h"

namespace console {

namespace {

uint32_t g_state = 1;
// What NOCTAVEL_SEED adds to every seeding: 0 on the PC.
uint32_t g_shift = 0;

// One step of the generator: bits 16 to 30 of the new state.
int16_t next_rand() {
  g_state = g_state * 22695477u + 1u;
  // The mask keeps the draw within 0 to 32767, so the cast never makes it negative and random()
  // can divide by 32768.
  return static_cast<int16_t>((g_state >> 16) & 0x7FFF);
}

}  // namespace

namespace detail {
void restart_generator() { g_state = 1u + g_shift; }
// Makes `start` the state that seed 1 gives: with 100 the shift is 99, so srand(1) sets 100 and
// srand(5) sets 104.
void start_generator_at(uint32_t start) {
  g_shift = start - 1u;
  g_state = start;
}
}  // namespace detail

void srand(uint16_t seed) {
  g_state = seed + g_shift;
  platform::trace::call("srand", seed);
}

int16_t rand() {
  int16_t r = next_rand();
  platform::trace::call_result(r, "rand");
  platform::after_random();
  return r;
}

int16_t random(int16_t num) {
  int32_t product = static_cast<int32_t>(next_rand()) * static_cast<int32_t>(num);
  // With num 6 the highest draw gives 32767 * 6 / 32768 = 5, so num itself is not reached; 0 gives
  // 0.
  auto r = static_cast<int16_t>(static_cast<uint16_t>((product / 32768) & 0xFFFF));
  platform::trace::call_result(r, "random", num);
  platform::after_random();
  return r;
}

int16_t getch() {
  platform::write_snapshot();
  platform::poll_keys(true);
  int16_t c = platform::type_ahead().take();
  platform::trace::call_result(c, "getch");
  return c;
}

int16_t kbhit() {
  platform::poll_keys(false);
  // Also 1 between the two codes of an extended key.
  int16_t r = platform::type_ahead().has_code() ? 1 : 0;
  platform::trace::call_result(r, "kbhit");
  // Asking the keyboard takes time too: a loop of nothing but kbhit is
  // paced like any other.
  platform::after_keyboard_poll();
  return r;
}

void delay(uint16_t ms) {
  platform::delay_ms(ms);
  platform::trace::call("delay", ms);
}

void* malloc(uint16_t n) {
  // Zero bytes give null here, since std::malloc(0) may return either null or a pointer.
  void* p = n == 0 ? nullptr : std::malloc(n);
  if (platform::trace::on()) platform::trace::Line("malloc").arg(n).result_ptr(p);
  return p;
}

void free(void* block) {
  // Noted beforehand, because the pointer's value may not be used once the block is freed.
  const bool given = block != nullptr;
  std::free(block);
  if (platform::trace::on()) platform::trace::Line("free").raw(given ? "ptr" : "null");
}

int16_t printf(const char* format, ...) {
  if (!format) return 0;
  platform::before_console_output();
  std::string out;
  platform::trace::Line* line = nullptr;
  std::optional<platform::trace::Line> traced;
  if (platform::trace::on()) {
    traced.emplace("printf");
    traced->text(format);
    line = &*traced;
  }
  va_list ap;
  va_start(ap, format);
  for (const char* p = format; *p; ++p) {
    // A lone % at the end is printed as it stands.
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 's': {
        const char* s = va_arg(ap, const char*);
        out += s ? s : "(null)";
        if (line) line->text(s);
        break;
      }
      case 'd':
      case 'i': {
        int v = va_arg(ap, int);
        out += std::to_string(v);
        if (line) line->arg(v);
        break;
      }
      case 'u': {
        unsigned v = va_arg(ap, unsigned);
        out += std::to_string(v);
        if (line) line->arg(v);
        break;
      }
      case 'c': {
        int v = va_arg(ap, int);
        out += static_cast<char>(v);
        if (line) line->arg(v);
        break;
      }
      case '%':
        out += '%';
        break;
      // Takes no argument; widths land here too, so %5d prints as those three characters.
      default:  // not understood: shown as written
        out += '%';
        out += *p;
    }
  }
  va_end(ap);
  // Written by length, so a zero byte from %c does not cut the text short.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return static_cast<int16_t>(out.size());
}

void exit(int16_t status) {
  platform::trace::call("exit", status);
  platform::shutdown(status);
}

}  // namespace console
