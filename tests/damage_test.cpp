#include "platform/kernel/damage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>

namespace {

using graphics::ColumnSpan;
using graphics::Damage;

std::pair<int, int> cols(const ColumnSpan& s) { return {s.x0, s.x1}; }

struct WidthCase {
  int width, chunk_width;
};

// A chunk is 16 columns, doubled until a row has at most 64 of them: wide
// pictures and outputs still fit their chunks in one word.
TEST(Damage, ChunksAreSixteenColumnsOrTheLeastPowerOfTwoThatFits) {
  for (const WidthCase c :
       {WidthCase{1, 16}, WidthCase{640, 16}, WidthCase{720, 16}, WidthCase{1024, 16},
        WidthCase{1025, 32}, WidthCase{1920, 32}, WidthCase{3840, 64}, WidthCase{7680, 128}}) {
    Damage d;
    d.reset(c.width, 4);
    EXPECT_EQ(d.chunk_width(), c.chunk_width) << c.width;
    d.add(1, c.width - 1, c.width - 1);
    EXPECT_EQ(d.chunks(1), uint64_t{1} << ((c.width - 1) / c.chunk_width)) << c.width;
  }
}

// What is added is cut to the picture; every chunk a span touches is
// marked, the last chunk of a full row too.
TEST(Damage, AddsAreCutToThePictureAndMarkTheirChunks) {
  Damage d;
  d.reset(1024, 10);
  d.add(-1, 0, 5);
  d.add(10, 0, 5);
  d.add(3, 20, 10);
  EXPECT_TRUE(d.empty());
  d.add(2, -50, 17);
  EXPECT_EQ(cols(d.span(2)), (std::pair{0, 17}));
  EXPECT_EQ(d.chunks(2), uint64_t{3});
  d.add_rows(5, 99, 1000, 5000);
  EXPECT_EQ(d.top(), 2);
  EXPECT_EQ(d.bottom(), 9);
  EXPECT_EQ(cols(d.span(9)), (std::pair{1000, 1023}));
  EXPECT_EQ(d.chunks(9), uint64_t{1} << 62 | uint64_t{1} << 63);
  d.add_all();
  EXPECT_EQ(d.chunks(0), ~uint64_t{0});
  EXPECT_EQ(d.span_area(), 1024 * 10);
  d.clear();
  EXPECT_TRUE(d.empty());
  for (int y = 0; y < 10; ++y) {
    EXPECT_TRUE(d.span(y).empty()) << y;
    EXPECT_EQ(d.chunks(y), 0u) << y;
  }
}

// A fine damage keeps each chunk's own first and last change, whichever
// way they came; a coarse one answers with the chunk cut to the row's span.
TEST(Damage, FineCellsKeepEachChunksOwnColumns) {
  Damage fine, coarse;
  fine.reset(640, 8, true);
  coarse.reset(640, 8);
  for (Damage* d : {&fine, &coarse}) {
    d->add_pixel(20, 3);
    d->add_pixel(18, 3);
    d->add_cell(3, 3, 50, 52);
    d->add(3, 100, 100);
  }
  EXPECT_TRUE(fine.fine());
  EXPECT_EQ(cols(fine.cell(3, 1)), (std::pair{18, 20}));
  EXPECT_EQ(cols(fine.cell(3, 3)), (std::pair{50, 52}));
  EXPECT_EQ(cols(fine.cell(3, 6)), (std::pair{100, 100}));
  EXPECT_EQ(fine.chunks(3), uint64_t{1} << 1 | uint64_t{1} << 3 | uint64_t{1} << 6);
  EXPECT_EQ(cols(fine.span(3)), (std::pair{18, 100}));
  EXPECT_EQ(cols(coarse.cell(3, 1)), (std::pair{18, 31}));
  EXPECT_EQ(cols(coarse.cell(3, 3)), (std::pair{48, 63}));
  EXPECT_EQ(coarse.chunks(3), fine.chunks(3));
  // A span across chunks starts each new cell at its own part of the span.
  fine.add_rows(5, 5, 30, 70);
  EXPECT_EQ(cols(fine.cell(5, 1)), (std::pair{30, 31}));
  EXPECT_EQ(cols(fine.cell(5, 2)), (std::pair{32, 47}));
  EXPECT_EQ(cols(fine.cell(5, 4)), (std::pair{64, 70}));
  // A whole row's cells at once join those already there.
  const uint8_t lo[3] = {0, 2, 7}, hi[3] = {0, 9, 8};
  fine.add_row_cells(3, uint64_t{1} << 1 | uint64_t{1} << 2, lo, hi);
  EXPECT_EQ(cols(fine.cell(3, 1)), (std::pair{18, 25}));
  EXPECT_EQ(cols(fine.cell(3, 2)), (std::pair{39, 40}));
  EXPECT_EQ(cols(fine.span(3)), (std::pair{18, 100}));
  fine.add_row_cells(6, uint64_t{1} << 1, lo, hi);
  EXPECT_EQ(cols(fine.span(6)), (std::pair{18, 25}));
  EXPECT_EQ(fine.bottom(), 6);
  // Cleared and used again, a cell starts afresh.
  fine.clear();
  fine.add_pixel(25, 3);
  EXPECT_EQ(cols(fine.cell(3, 1)), (std::pair{25, 25}));
}

// Adding one damage to another takes every row's columns and cells; one
// of another size stands for every pixel.
TEST(Damage, AddingAnotherTakesItsRowsAndCells) {
  Damage a, b;
  a.reset(640, 20, true);
  b.reset(640, 20, true);
  a.add_pixel(5, 2);
  b.add_pixel(300, 2);
  b.add_pixel(7, 15);
  a.add(b);
  EXPECT_EQ(a.top(), 2);
  EXPECT_EQ(a.bottom(), 15);
  EXPECT_EQ(cols(a.span(2)), (std::pair{5, 300}));
  EXPECT_EQ(cols(a.cell(2, 300 / 16)), (std::pair{300, 300}));
  EXPECT_EQ(cols(a.cell(15, 0)), (std::pair{7, 7}));
  Damage other;
  other.reset(320, 20);
  other.add_pixel(1, 1);
  a.add(other);
  EXPECT_EQ(a.span_area(), 640 * 20);
}

}  // namespace
