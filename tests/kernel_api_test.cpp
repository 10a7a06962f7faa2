// The kernel's public entry points in process, on the headless display:
// opening, defaults, result codes and refusals, images and the palette.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/graphics.h"
#include "platform/kernel/driver_file.h"
#include "platform/kernel/kernel.h"
#include "tests/support/environment.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using namespace graphics;

std::vector<uint8_t> screen() {
  const auto& k = detail::kernel();
  return std::vector<uint8_t>(k.pixels(), k.pixels() + k.mode().width * k.mode().height);
}

// Opens the kernel on the headless display under the settings in force;
// `driver_after` gets what initgraph left in its driver argument.
int16_t open_kernel(const char* path = "", int16_t* driver_after = nullptr) {
  int16_t driver = 0, mode = 0;
  initgraph(&driver, &mode, path);
  if (driver_after) *driver_after = driver;
  return graphresult();
}

// The same for one adapter; the settings are put back once it is open.
int16_t open_adapter(const char* adapter, const char* path = "", int16_t* driver_after = nullptr) {
  testsupport::ScopedSettings settings({{"NOCTAVEL_ADAPTER", adapter}});
  return open_kernel(path, driver_after);
}

class KernelApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(open_kernel(), 0); }
  void TearDown() override { closegraph(); }
  testsupport::ScopedSettings settings_{{{"NOCTAVEL_ADAPTER", "vga"}}};
};

TEST(KernelOpen, DetectsEachAdapter) {
  struct Case {
    const char* adapter;
    int driver, mode, maxx, maxy, maxcolor;
  };
  const Case cases[] = {
      {"cga", 1, 4, 639, 199, 1},   {"mcga", 2, 5, 639, 479, 1},    {"ega", 3, 1, 639, 349, 15},
      {"ega64", 4, 1, 639, 349, 3}, {"egamono", 5, 3, 639, 349, 1}, {"herc", 7, 0, 719, 347, 1},
      {"vga", 9, 2, 639, 479, 15},
  };
  for (const Case& c : cases) {
    testsupport::ScopedSettings settings({{"NOCTAVEL_ADAPTER", c.adapter}});
    int16_t driver = 0, mode = 0;
    initgraph(&driver, &mode, "");
    ASSERT_EQ(graphresult(), 0) << c.adapter;
    EXPECT_EQ(driver, c.driver) << c.adapter;
    EXPECT_EQ(mode, c.mode) << c.adapter;
    EXPECT_EQ(getmaxx(), c.maxx) << c.adapter;
    EXPECT_EQ(getmaxy(), c.maxy) << c.adapter;
    EXPECT_EQ(getmaxcolor(), c.maxcolor) << c.adapter;
    closegraph();
  }
}

// A failed initgraph also puts its code into the driver argument: -2 when no
// adapter is detected, -3 without a driver file, -4 for a damaged one.
TEST(KernelOpen, NoAdapterOrAnUnknownOneIsNotDetected) {
  for (const char* adapter : {"none", "svga", "VGA"}) {
    int16_t driver = 0;
    EXPECT_EQ(open_adapter(adapter, "", &driver), code::not_detected) << adapter;
    EXPECT_EQ(driver, -2) << adapter;
    EXPECT_EQ(grapherrormsg(code::not_detected), std::string("Graphics hardware not detected"));
    // Drawing on a closed kernel records -1 and changes nothing.
    line(0, 0, 10, 10);
    EXPECT_EQ(graphresult(), code::not_open);
  }
}

TEST(KernelOpen, DriverFileFailuresNameTheFile) {
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string path = dir.path();
  std::string file = dir.file("noctavel.drv");

  int16_t driver = 0;
  EXPECT_EQ(open_adapter("vga", path.c_str(), &driver), code::driver_not_found);
  EXPECT_EQ(driver, -3);
  EXPECT_EQ(std::string(grapherrormsg(code::driver_not_found)),
            "Device driver file not found (" + file + ")");

  std::ofstream(file) << "noctavel-driver 1\nadapter vga 9 2 640 480 16 10000 0 1\nend\n";
  EXPECT_EQ(open_adapter("vga", path.c_str(), &driver), code::invalid_driver);
  EXPECT_EQ(driver, -4);
  EXPECT_EQ(std::string(grapherrormsg(code::invalid_driver)),
            "Invalid device driver file (" + file + ")");

  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(open_adapter("vga", path.c_str()), code::io_error);
  EXPECT_EQ(std::string(grapherrormsg(code::io_error)), "Graphics I/O error");
}

TEST(KernelOpen, MissingStrokedFontLeavesTheBitmapFont) {
  testsupport::TempDir dir;
  ASSERT_TRUE(dir.ok() && dir.copy_from_build("noctavel.drv"));
  std::string path = dir.path();
  ASSERT_EQ(open_adapter("vga", path.c_str()), 0);
  settextstyle(1, 0, 4);
  EXPECT_EQ(graphresult(), code::font_not_found);
  EXPECT_EQ(std::string(grapherrormsg(code::font_not_found)),
            "Font file not found (" + path + "/triplex.jhf)");
  EXPECT_EQ(textheight("H"), 8);
  EXPECT_EQ(textwidth("HH"), 16);
  closegraph();
}

TEST(KernelMessages, CodesWithoutATextShowTheirUnsignedValue) {
  struct Case {
    int16_t code;
    const char* text;
  };
  const Case cases[] = {
      {-5, "Not enough memory to load driver"},
      {-9, "Not enough memory to load font"},
      {-11, "Graphics error (65525)"},
      {-14, "Graphics error (65522)"},
      {-6, "Graphics error (65530)"},
      {7, "Graphics error (7)"},
      {255, "Graphics error (255)"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(grapherrormsg(c.code)), c.text);
}

TEST_F(KernelApi, StartsWithTheDefaults) {
  viewporttype vp;
  getviewsettings(&vp);
  EXPECT_EQ(vp.left, 0);
  EXPECT_EQ(vp.top, 0);
  EXPECT_EQ(vp.right, 639);
  EXPECT_EQ(vp.bottom, 479);
  EXPECT_EQ(vp.clip, 1);
  EXPECT_EQ(getcolor(), 15);
  EXPECT_EQ(textheight("H"), 8);
  palettetype p;
  getpalette(&p);
  const int8_t ega[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  EXPECT_EQ(p.size, 16);
  EXPECT_EQ(std::memcmp(p.colors, ega, 16), 0);
  // Solid fill in the largest colour.
  bar(0, 0, 3, 3);
  EXPECT_EQ(getpixel(2, 2), 15);
}

// Every refusal records -11, changes nothing, and graphresult clears it.
TEST_F(KernelApi, BadArgumentsAreRefusedAndChangeNothing) {
  struct Case {
    const char* what;
    void (*call)();
  };
  const Case cases[] = {
      {"viewport with a negative corner", [] { setviewport(-1, 0, 10, 10, 1); }},
      {"viewport past the screen", [] { setviewport(0, 0, 640, 479, 1); }},
      {"crossed viewport", [] { setviewport(20, 0, 10, 10, 1); }},
      {"line style 5", [] { setlinestyle(5, 0, 1); }},
      {"thickness 4", [] { setlinestyle(0, 0, 4); }},
      {"fill pattern 12", [] { setfillstyle(12, 1); }},
      {"horizontal justification 3", [] { settextjustify(3, 2); }},
      {"vertical justification 3", [] { settextjustify(1, 3); }},
      {"palette entry 16", [] { setpalette(16, 3); }},
      {"negative colour value", [] { setpalette(3, -1); }},
      {"negative radius", [] { circle(50, 50, -3); }},
  };
  setviewport(10, 20, 300, 200, 1);
  for (const Case& c : cases) {
    std::vector<uint8_t> before = screen();
    palettetype pal_before;
    getpalette(&pal_before);
    c.call();
    EXPECT_EQ(graphresult(), code::invalid_argument) << c.what;
    EXPECT_EQ(graphresult(), 0) << c.what;
    viewporttype vp;
    getviewsettings(&vp);
    EXPECT_EQ(vp.left, 10) << c.what;
    EXPECT_EQ(vp.right, 300) << c.what;
    palettetype pal_after;
    getpalette(&pal_after);
    EXPECT_EQ(std::memcmp(&pal_before, &pal_after, sizeof pal_before), 0) << c.what;
    EXPECT_EQ(before, screen()) << c.what;
    // The settings in force still draw as before: solid lines, solid fill.
    bar(0, 0, 7, 7);
    EXPECT_EQ(getpixel(5, 5), 15) << c.what;
  }
}

TEST_F(KernelApi, DrawingIsClippedToTheViewport) {
  setviewport(100, 100, 199, 149, 1);
  setfillstyle(1, 4);
  bar(-50, -50, 500, 500);
  line(-1000, 25, 1000, 25);
  circle(0, 0, 80);
  const auto px = screen();
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      bool inside = x >= 100 && x <= 199 && y >= 100 && y <= 149;
      if (!inside) {
        ASSERT_EQ(px[y * 640 + x], 0) << x << "," << y;
      }
    }
  EXPECT_EQ(getpixel(0, 0), 4);
  EXPECT_EQ(getpixel(99, 49), 4);
}

TEST_F(KernelApi, GetpixelReadsWhatPutpixelSet) {
  setviewport(1, 13, 638, 466, 1);
  for (int c = 0; c < 16; ++c) {
    putpixel(static_cast<int16_t>(10 + c), 20, static_cast<int16_t>(c));
    EXPECT_EQ(getpixel(static_cast<int16_t>(10 + c), 20), c);
  }
  // Colours beyond the largest wrap into the range.
  putpixel(5, 5, 17);
  EXPECT_EQ(getpixel(5, 5), 1);
}

TEST_F(KernelApi, BarCornersInAnyOrderGiveTheSameBar) {
  setfillstyle(8, 5);
  setcolor(5);
  bar3d(40, 30, 200, 120, 0, 0);
  std::vector<uint8_t> straight = screen();
  cleardevice();
  bar3d(200, 120, 40, 30, 0, 0);
  EXPECT_EQ(straight, screen());
  cleardevice();
  bar3d(40, 120, 200, 30, 0, 0);
  EXPECT_EQ(straight, screen());
}

TEST_F(KernelApi, ArcReportsCentreStartAndEnd) {
  arc(100, 120, 0, 90, 47);
  arccoordstype a;
  getarccoords(&a);
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 120);
  EXPECT_EQ(a.xstart, 147);
  EXPECT_EQ(a.ystart, 120);
  EXPECT_EQ(a.xend, 100);
  EXPECT_EQ(a.yend, 73);
  // The end points are on the drawn arc.
  EXPECT_EQ(getpixel(147, 120), 15);
  EXPECT_EQ(getpixel(100, 73), 15);
}

// Angles outside 0 to 359 reach the same points, less whole turns, and a
// sweep of a turn or more is the whole ellipse, reported from 0 degrees
// wherever it was asked to start.
TEST_F(KernelApi, ArcCoordinatesFollowTheSweep) {
  struct Case {
    int16_t start, end;
    int16_t xstart, ystart, xend, yend;
  };
  for (const Case& c : {Case{350, 10, 146, 128, 146, 112}, Case{-90, 0, 100, 167, 147, 120},
                        Case{450, 540, 100, 73, 53, 120}, Case{90, 450, 147, 120, 147, 120},
                        Case{-30, 400, 147, 120, 147, 120}}) {
    ellipse(100, 120, c.start, c.end, 47, 47);
    arccoordstype a{};
    getarccoords(&a);
    EXPECT_EQ((std::vector<int>{a.xstart, a.ystart, a.xend, a.yend}),
              (std::vector<int>{c.xstart, c.ystart, c.xend, c.yend}))
        << c.start << " to " << c.end;
  }
}

TEST_F(KernelApi, ImageSizeAndTheSixtyFourKilobyteLimit) {
  EXPECT_EQ(imagesize(79, 36, 121, 59), 4 + 43 * 24);
  EXPECT_EQ(imagesize(121, 59, 79, 36), 4 + 43 * 24);
  EXPECT_EQ(graphresult(), 0);
  EXPECT_EQ(imagesize(0, 0, 639, 479), 65535);
  EXPECT_EQ(graphresult(), code::invalid_argument);
}

TEST_F(KernelApi, ExclusiveOrTwiceRestoresTheScreen) {
  setviewport(1, 13, 638, 466, 1);
  for (int i = 0; i < 400; ++i)
    putpixel(static_cast<int16_t>((i * 37) % 637), static_cast<int16_t>((i * 91) % 453),
             static_cast<int16_t>(1 + i % 15));
  setfillstyle(1, 15);
  fillellipse(100, 50, 20, 8);
  std::vector<uint8_t> buf(imagesize(79, 36, 121, 59));
  getimage(79, 36, 121, 59, buf.data());
  std::vector<uint8_t> before = screen();
  putimage(300, 200, buf.data(), 1);
  EXPECT_NE(before, screen());
  putimage(300, 200, buf.data(), 1);
  EXPECT_EQ(before, screen());
}

TEST_F(KernelApi, PutimageOperations) {
  struct Case {
    int op;
    int screen_before, image, expected;
  };
  const Case cases[] = {
      {0, 5, 9, 9}, {1, 5, 9, 12}, {2, 5, 9, 13}, {3, 5, 9, 1}, {4, 5, 9, 6},
  };
  for (const Case& c : cases) {
    putpixel(0, 0, static_cast<int16_t>(c.image));
    uint8_t buf[5];
    getimage(0, 0, 0, 0, buf);
    putpixel(10, 10, static_cast<int16_t>(c.screen_before));
    putimage(10, 10, buf, static_cast<int16_t>(c.op));
    EXPECT_EQ(getpixel(10, 10), c.expected) << "op " << c.op;
  }
  uint8_t buf[5];
  putimage(10, 10, buf, 5);
  EXPECT_EQ(graphresult(), code::invalid_argument);
}

TEST_F(KernelApi, PutimageIsNotClippedButSkippedOrCut) {
  setfillstyle(1, 7);
  bar(0, 0, 9, 9);
  std::vector<uint8_t> buf(imagesize(0, 0, 9, 9));
  getimage(0, 0, 9, 9, buf.data());
  cleardevice();
  setviewport(100, 100, 120, 120, 1);
  // Past the viewport but on the screen: drawn whole.
  putimage(50, 50, buf.data(), 0);
  EXPECT_EQ(getpixel(59, 59), 7);
  cleardevice();
  std::vector<uint8_t> blank = screen();
  putimage(-101, 0, buf.data(), 0);  // past the left edge
  putimage(0, -101, buf.data(), 0);  // past the top edge
  putimage(531, 0, buf.data(), 0);   // its last column at x 640
  EXPECT_EQ(blank, screen());
  putimage(530, 0, buf.data(), 0);  // its last column exactly at 639
  EXPECT_EQ(getpixel(539, 0), 7);
  setviewport(0, 0, 639, 479, 1);
  putimage(0, 475, buf.data(), 0);  // cut at the bottom edge
  EXPECT_EQ(getpixel(0, 479), 7);
  EXPECT_EQ(getpixel(9, 475), 7);
}

TEST_F(KernelApi, PaletteChangesAndTheirLimits) {
  setpalette(1, 64);  // wraps to its low 6 bits
  palettetype p;
  getpalette(&p);
  EXPECT_EQ(p.colors[1], 0);
  setpalette(15, 42);
  getpalette(&p);
  EXPECT_EQ(p.colors[15], 42);
  palettetype partial = p;
  for (int i = 0; i < 16; ++i) partial.colors[i] = -1;
  partial.colors[2] = 9;
  setallpalette(&partial);
  getpalette(&p);
  EXPECT_EQ(p.colors[2], 9);
  EXPECT_EQ(p.colors[15], 42);  // negative entries keep what they had
  EXPECT_EQ(p.colors[3], 3);
}

// The colour values are the EGA's 6 bits rgbRGB: a lower-case bit adds 0x55
// to its primary and an upper-case one 0xAA, and 64 and above wrap to their
// low 6 bits. What the displays are given for an entry set to each value:
TEST_F(KernelApi, PaletteValuesShowTheEgaColours) {
  struct Case {
    int16_t value;
    Rgb rgb;
  };
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00}},   // black
      {1, {0x00, 0x00, 0xAA}},   // blue
      {8, {0x00, 0x00, 0x55}},   // dim blue
      {20, {0xAA, 0x55, 0x00}},  // brown
      {56, {0x55, 0x55, 0x55}},  // dark grey
      {63, {0xFF, 0xFF, 0xFF}},  // white
      {64, {0x00, 0x00, 0x00}},  // 0 again
      {84, {0xAA, 0x55, 0x00}},  // 20 again
  };
  for (const Case& c : cases) {
    setpalette(5, c.value);
    Rgb shown[kPaletteEntries];
    detail::kernel().palette_rgb(shown);
    EXPECT_EQ((std::vector<int>{shown[5].r, shown[5].g, shown[5].b}),
              (std::vector<int>{c.rgb.r, c.rgb.g, c.rgb.b}))
        << "colour value " << c.value;
  }
}

TEST(KernelFourColours, PaletteHasFourEntries) {
  ASSERT_EQ(open_adapter("ega64"), 0);
  palettetype p;
  getpalette(&p);
  EXPECT_EQ(p.size, 4);
  setpalette(4, 1);
  EXPECT_EQ(graphresult(), code::invalid_argument);
  closegraph();
}

TEST(KernelTextStyle, StrokedFontIsMeasuredBySize) {
  ASSERT_EQ(open_adapter("vga"), 0);
  settextstyle(1, 0, 4);
  ASSERT_EQ(graphresult(), 0);
  int16_t h4 = textheight("H"), w4 = textwidth("A Quarrendell Program!");
  settextstyle(1, 0, 8);
  EXPECT_NEAR(textheight("H"), 2 * h4, 2);
  EXPECT_NEAR(textwidth("A Quarrendell Program!"), 2 * w4, 4);
  settextstyle(7, 0, 1);
  EXPECT_EQ(graphresult(), code::invalid_font_number);
  EXPECT_EQ(textheight("H"), 8);
  closegraph();
}

}  // namespace

namespace {

// A display that cannot start, as a window without a display server.
class FailingDisplay final : public platform::Display {
 public:
  int open(const platform::ModeInfo&) override { return 7; }
  void present(const platform::Frame&) override {}
  void poll(platform::TypeAhead&, bool) override {}
  void sleep(int, platform::TypeAhead&) override {}
  void close() override { ++closed; }
  bool real_time() const override { return false; }
  static inline int closed = 0;
};

TEST(KernelOpen, ADisplayThatCannotStartReportsItsStatus) {
  testsupport::ScopedDisplayEntry failing({"failing",
                                           [](const platform::DisplayOptions&) {
                                             return std::unique_ptr<platform::Display>(
                                                 new FailingDisplay);
                                           },
                                           nullptr});
  testsupport::ScopedSettings settings({{"NOCTAVEL_DISPLAY", "failing"}});
  int16_t driver = 0, mode = 0;
  initgraph(&driver, &mode, "");
  EXPECT_EQ(graphresult(), 7);
  EXPECT_EQ(std::string(grapherrormsg(7)), "Graphics error (7)");
  EXPECT_EQ(FailingDisplay::closed, 1);
  // Nothing is open: drawing reports the closed kernel.
  putpixel(1, 1, 1);
  EXPECT_EQ(graphresult(), code::not_open);
}

}  // namespace
