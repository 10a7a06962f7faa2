#include <gtest/gtest.h>

#include "platform/clock.h"

namespace platform {
namespace {

// Turns the batch until it reads the clock, each turn `us_a_turn` long;
// how many turns that took.
int turns_to_reading(ClockBatch& b, int64_t& now, int64_t us_a_turn) {
  int turns = 0;
  do {
    ++turns;
    now += us_a_turn;
  } while (!b.due());
  b.read(now);
  return turns;
}

// The clock is read at the first turn, then ever less often while turns
// are quick, until a reading comes about once an interval; turns that get
// slow bring the readings back closer, and a restart reads at once.
TEST(ClockBatch, ReadsAboutOnceAnInterval) {
  ClockBatch b(100);
  int64_t now = 0;
  EXPECT_EQ(turns_to_reading(b, now, 1), 1);
  EXPECT_EQ(turns_to_reading(b, now, 1), 1) << "the first gap is learnt from";
  EXPECT_EQ(turns_to_reading(b, now, 1), 2);
  EXPECT_EQ(turns_to_reading(b, now, 1), 4);
  for (int i = 0; i < 20; ++i) turns_to_reading(b, now, 1);
  // Between half an interval and two intervals of turns a reading.
  EXPECT_GE(b.turns(), 50);
  EXPECT_LE(b.turns(), 200);
  const int steady = b.turns();
  turns_to_reading(b, now, 1);
  EXPECT_EQ(b.turns(), steady) << "a reading an interval apart keeps the batch";
  // Turns of 10 us each: the batch halves until readings are close again.
  for (int i = 0; i < 20; ++i) turns_to_reading(b, now, 10);
  EXPECT_LE(b.turns() * 10, 200);
  EXPECT_GE(b.turns() * 10, 50);
  // A turn that takes seconds: the next reading comes after one turn.
  b.restart();
  EXPECT_EQ(turns_to_reading(b, now, 1000000), 1);
  // Turns far slower than the interval read the clock every turn.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(turns_to_reading(b, now, 1000), 1);
}

}  // namespace
}  // namespace platform
