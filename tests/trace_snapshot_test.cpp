// The public formats: the call log's lines and the PNG snapshots.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/snapshot.h"
#include "platform/trace.h"

namespace {

using platform::trace::Line;

// The expected strings are C++ literals too: "\\n" in them is a backslash and the letter n, so a
// quoted text with a line feed still takes one line of the log.
TEST(TraceFormat, TextsAreQuotedWithEscapes) {
  EXPECT_EQ(Line::quote(""), "\"\"");
  EXPECT_EQ(Line::quote("Quarrendell"), "\"Quarrendell\"");
  EXPECT_EQ(Line::quote(" Graphics System Error: %s\n"), "\" Graphics System Error: %s\\n\"");
  EXPECT_EQ(Line::quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
  // A null pointer gives the bare word, which keeps it apart from a text that reads "null" and
  // from the empty one.
  EXPECT_EQ(Line::quote(nullptr), "null");
}

TEST(TraceFormat, RecordsAndLists) {
  EXPECT_EQ(Line::format_record({1, 13, 638, 466, 1}), "{1, 13, 638, 466, 1}");
  const int16_t v[] = {10, -20, 30};
  EXPECT_EQ(Line::format_list(v, 3), "[10, -20, 30]");
  EXPECT_EQ(Line::format_list(v, 0), "[]");
}

TEST(Snapshot, WritesAnIndexedPngWithThePaletteInForce) {
  const int w = 5, h = 3;
  std::vector<uint8_t> px(w * h);
  // Indices run 0 to 3, within the 4 palette entries written below. As 5 is no multiple of 4, the
  // rows start at 0, 1 and 2, so a repeated or swapped row would show.
  for (int i = 0; i < w * h; ++i) px[i] = static_cast<uint8_t>(i % 4);
  platform::Rgb pal[16];
  for (int i = 0; i < 16; ++i) pal[i] = platform::Rgb{uint8_t(i * 10), uint8_t(i * 3), 7};
  std::string path = (std::filesystem::temp_directory_path() /
                      ("noctavel-snap-" + std::to_string(getpid()) + ".png"))
                         .string();
  std::string error;
  ASSERT_TRUE(platform::write_indexed_png(path, px.data(), w, h, pal, 4, &error)) << error;

  std::FILE* fp = std::fopen(path.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here with a nonzero value, so this must stand before
  // the reading calls.
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, fp);
  png_read_info(png, info);
  EXPECT_EQ(png_get_image_width(png, info), static_cast<png_uint_32>(w));
  EXPECT_EQ(png_get_image_height(png, info), static_cast<png_uint_32>(h));
  EXPECT_EQ(png_get_bit_depth(png, info), 8);
  EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_PALETTE);
  // The pointer will lead into libpng's own storage, so the entries are read before
  // png_destroy_read_struct. Entry 3 is {3 * 10, 3 * 3, 7}.
  png_colorp plte = nullptr;
  int entries = 0;
  png_get_PLTE(png, info, &plte, &entries);
  ASSERT_EQ(entries, 4);
  EXPECT_EQ(plte[3].red, 30);
  EXPECT_EQ(plte[3].green, 9);
  std::vector<uint8_t> row(w), got;
  for (int y = 0; y < h; ++y) {
    png_read_row(png, row.data(), nullptr);
    got.insert(got.end(), row.begin(), row.end());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(fp);
  std::filesystem::remove(path);
  EXPECT_EQ(got, px);
}

TEST(Snapshot, ReportsAFolderThatCannotBeWritten) {
  // One valid pixel, so that the missing folder is what makes the write fail.
  uint8_t px[1] = {0};
  platform::Rgb pal[16];
  std::string error;
  EXPECT_FALSE(platform::write_indexed_png("/nonexistent-dir/x.png", px, 1, 1, pal, 2, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
