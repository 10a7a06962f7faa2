// Draws NOCTAVEL's icon: the flying saucer screen's own saucer over a few
// stars, inside the one-pixel frame that every screen has. The PNG sizes
// are drawn by the program's kernel at each size, in the EGA's colours; the
// SVG holds the same shapes at the 48-pixel design size, where the saucer
// is exactly the one the screen draws.
//   noctavel_icons OUT_DIR
// writes OUT_DIR/NxN/apps/noctavel.png for each size and
// OUT_DIR/scalable/apps/noctavel.svg, as the hicolor theme lays them out;
//   noctavel_icons --svg FILE
// the SVG alone (the web build's, which has no PNG writer).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/palette.h"
#include "platform/snapshot.h"

namespace {

using graphics::Rgb;
using graphics::detail::AdapterMode;
using graphics::detail::Kernel;

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
constexpr double kDesign = 48;  // the size the shapes are given at

// The EGA's colours by the palette entries of its 16-colour modes.
constexpr uint8_t kEgaPalette[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
enum Colour {
  black = 0,
  grey = 7,
  light_blue = 9,
  light_green = 10,
  light_cyan = 11,
  light_red = 12,
  light_magenta = 13,
  yellow = 14,
  white = 15
};

// The stars: where in the design square, and their colour.
struct Star {
  double x, y;
  Colour colour;
};
constexpr Star kStars[] = {{6, 7, yellow},         {17, 10, light_cyan}, {29, 5, white},
                           {40, 9, light_magenta}, {8, 38, light_green}, {20, 42, yellow},
                           {33, 41, light_red},    {41, 35, light_cyan}, {4, 21, light_blue},
                           {43, 22, white}};

// The saucer as the flying saucer screen draws it, with r = 20 and its centre
// at (cx, cy): a filled body of radii r and r / 3 + 2, the rim's lower arc
// 4 rows up, and two antennae with a ring at each tip.
// (Whole numbers, as the screen's are: r / 3 is 6.)
constexpr int kCx = 24, kCy = 27, kR = 20;

// A design length at size n, whole pixels, at least `least`.
int at(double v, int n, int least = 0) {
  return std::max(least, static_cast<int>(std::lround(v * n / kDesign)));
}

Rgb colour_rgb(Colour c) { return graphics::detail::ega_rgb(kEgaPalette[c]); }

// The icon at n × n pixels, drawn by the kernel.
bool draw_png(int n, const std::string& path) {
  AdapterMode mode;
  mode.name = "icon";
  mode.width = mode.height = n;
  mode.colors = 16;
  std::copy(std::begin(kEgaPalette), std::end(kEgaPalette), mode.palette);
  Kernel k;
  if (k.open(mode, "") != 0) return false;
  k.set_viewport(0, 0, n - 1, n - 1, 1);
  const int frame = at(1, n, 1);
  k.set_color(white);
  for (int i = 0; i < frame; ++i) k.rectangle(i, i, n - 1 - i, n - 1 - i);
  const int star = at(1, n, 1);
  for (const Star& s : kStars) {
    k.set_fill_style(1, s.colour);
    const int x = at(s.x, n), y = at(s.y, n);
    k.bar(x, y, x + star - 1, y + star - 1);
  }
  // Above 64 pixels the lines are drawn thick, so that they keep their weight.
  k.set_line_style(0, 0, n > 64 ? 3 : 1);
  const int cx = at(kCx, n), cy = at(kCy, n);
  const int r = at(kR, n);
  k.set_color(white);
  k.set_fill_style(1, grey);
  k.fill_ellipse(cx, cy, r, at(kR / 3 + 2, n, 1));
  k.ellipse(cx, cy - at(4, n), 190, 357, r, at(kR / 3, n, 1));
  for (const int side : {1, -1}) {
    const int tip_x = cx + side * at(10, n), tip_y = cy - at(12, n);
    k.line(cx + side * at(7, n), cy - at(6, n), tip_x, tip_y);
    k.set_color(yellow);
    k.circle(tip_x, tip_y, at(2, n, 1));
    k.set_color(white);
  }
  Rgb rgb[graphics::kPaletteEntries];
  k.palette_rgb(rgb);
  std::string error;
  if (!platform::write_indexed_png(path, k.pixels(), n, n, rgb, 16, &error)) {
    std::fprintf(stderr, "noctavel_icons: %s\n", error.c_str());
    return false;
  }
  return true;
}

std::string hex(Colour c) {
  const Rgb rgb = colour_rgb(c);
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb.r, rgb.g, rgb.b);
  return text;
}

// A point of the ellipse at `degrees`, counted anticlockwise from the right
// as the kernel counts them, in pixel centres.
std::string point(double cx, double cy, double rx, double ry, double degrees) {
  const double a = degrees * std::numbers::pi / 180;
  char text[48];
  std::snprintf(text, sizeof text, "%.2f %.2f", cx + 0.5 + rx * std::cos(a),
                cy + 0.5 - ry * std::sin(a));
  return text;
}

// The same shapes at the design size, for any size.
bool write_svg(const std::string& path) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" "
         "viewBox=\"0 0 48 48\">\n"
         "  <title>NOCTAVEL</title>\n"
      << "  <rect width=\"48\" height=\"48\" fill=\"" << hex(black) << "\"/>\n"
      << "  <rect x=\"0.5\" y=\"0.5\" width=\"47\" height=\"47\" fill=\"none\" stroke=\""
      << hex(white) << "\"/>\n";
  for (const Star& s : kStars)
    out << "  <rect x=\"" << s.x << "\" y=\"" << s.y << "\" width=\"1\" height=\"1\" fill=\""
        << hex(s.colour) << "\"/>\n";
  out << "  <g fill=\"none\" stroke=\"" << hex(white) << "\">\n"
      << "    <ellipse cx=\"" << kCx + 0.5 << "\" cy=\"" << kCy + 0.5 << "\" rx=\"" << kR
      << "\" ry=\"" << kR / 3 + 2 << "\" fill=\"" << hex(grey) << "\"/>\n"
      << "    <path d=\"M " << point(kCx, kCy - 4, kR, kR / 3, 190) << " A " << kR << " " << kR / 3
      << " 0 0 0 " << point(kCx, kCy - 4, kR, kR / 3, 357) << "\"/>\n";
  for (const int side : {1, -1})
    out << "    <line x1=\"" << kCx + side * 7 + 0.5 << "\" y1=\"" << kCy - 6 + 0.5 << "\" x2=\""
        << kCx + side * 10 + 0.5 << "\" y2=\"" << kCy - 12 + 0.5 << "\"/>\n"
        << "    <circle cx=\"" << kCx + side * 10 + 0.5 << "\" cy=\"" << kCy - 12 + 0.5
        << "\" r=\"2\" stroke=\"" << hex(yellow) << "\"/>\n";
  out << "  </g>\n</svg>\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--svg") {
    if (write_svg(argv[2])) return 0;
    std::fprintf(stderr, "noctavel_icons: cannot write %s\n", argv[2]);
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: noctavel_icons OUT_DIR | --svg FILE\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::error_code ec;
  for (const int n : kSizes) {
    const std::filesystem::path folder =
        out / (std::to_string(n) + "x" + std::to_string(n)) / "apps";
    std::filesystem::create_directories(folder, ec);
    if (!draw_png(n, (folder / "noctavel.png").string())) return 1;
  }
  std::filesystem::create_directories(out / "scalable" / "apps", ec);
  if (!write_svg((out / "scalable" / "apps" / "noctavel.svg").string())) {
    std::fprintf(stderr, "noctavel_icons: cannot write the SVG in %s\n", argv[1]);
    return 1;
  }
  return 0;
}
