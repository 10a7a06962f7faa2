// Fuzzes the driver file's parser: any text is either refused as a whole
// with "invalid driver" and nothing written, or gives seven adapters with
// every value in its documented range, each of which the kernel can open and
// fill edge to edge.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/graphics.h"
#include "platform/kernel/driver_file.h"
#include "platform/kernel/kernel.h"

namespace {

using fuzz::require;

using graphics::detail::AdapterMode;
using graphics::detail::DriverFile;
using graphics::detail::Kernel;

void check_adapter(const DriverFile& file, const AdapterMode& a) {
  require(a.driver >= 1 && a.driver <= 10, "driver number in 1..10");
  require(a.mode >= 0 && a.mode <= 5, "mode number in 0..5");
  require(a.width >= 320 && a.width <= 1024, "width in 320..1024");
  require(a.height >= 200 && a.height <= 768, "height in 200..768");
  require(a.colors == 2 || a.colors == 4 || a.colors == 16, "colours 2, 4 or 16");
  require(a.aspect_x >= 1 && a.aspect_x <= 20000, "aspect in 1..20000");
  for (int i = 0; i < 16; ++i)
    require(i < a.colors ? a.palette[i] <= 63 : a.palette[i] == 0, "palette entries 0..63");
  require(file.find_name(a.name) == &a, "adapter names unique");
  require(file.find_driver(a.driver) == &a, "driver numbers unique");
}

// Every mode that the file describes opens, and a bar over the whole screen
// in the default fill (solid, largest colour) reaches every pixel.
void check_opens(const AdapterMode& a) {
  static Kernel k;
  require(k.open(a, "") == graphics::code::ok, "the kernel opens the mode");
  require(k.max_x() == a.width - 1 && k.max_y() == a.height - 1, "screen size");
  graphics::viewporttype vp = k.viewport();
  require(vp.left == 0 && vp.top == 0 && vp.right == k.max_x() && vp.bottom == k.max_y(),
          "full-screen viewport");
  graphics::palettetype pal = k.palette();
  require(pal.size == a.colors, "palette size");
  for (int i = 0; i < a.colors; ++i) require(pal.colors[i] == a.palette[i], "start-up palette");
  k.circle(a.width / 2, a.height / 2, a.width);  // the mode's aspect on a huge radius
  k.bar(0, 0, k.max_x(), k.max_y());
  const uint8_t* px = k.pixels();
  const size_t n = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
  const auto mc = static_cast<uint8_t>(k.max_color());
  require(fuzz::only_bytes(px, n, mc, mc), "the bar fills the screen");
  require(k.take_result() == graphics::code::ok, "no result code from valid drawing");
  k.close();
}

int16_t parse(std::string_view text, DriverFile* out) {
  return graphics::detail::parse_driver_file(text, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DriverFile file;
  file.adapters.resize(1);
  file.adapters[0].name = "untouched";
  const int16_t c = parse(text, &file);
  if (c != graphics::code::ok) {
    require(c == graphics::code::invalid_driver, "failure is invalid driver (-4)");
    require(file.adapters.size() == 1 && file.adapters[0].name == "untouched",
            "a refused file writes nothing");
  } else {
    require(file.adapters.size() == 7, "seven adapters");
    std::set<std::string> names;
    for (const AdapterMode& a : file.adapters) {
      check_adapter(file, a);
      names.insert(a.name);
    }
    require(names == std::set<std::string>{"cga", "mcga", "ega", "ega64", "egamono", "herc", "vga"},
            "the seven known adapter names");
    for (const AdapterMode& a : file.adapters) check_opens(a);
  }

  // A file saved with CR LF line ends reads the same.
  if (text.find('\r') == std::string::npos) {
    std::string crlf;
    for (char ch : text) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    DriverFile again;
    const int16_t c2 = parse(crlf, &again);
    require(c2 == c, "CR LF line ends give the same result");
    if (c == graphics::code::ok)
      for (size_t i = 0; i < again.adapters.size(); ++i)
        require(again.adapters[i].name == file.adapters[i].name &&
                    again.adapters[i].width == file.adapters[i].width &&
                    again.adapters[i].aspect_x == file.adapters[i].aspect_x,
                "CR LF line ends give the same adapters");
  }
  return 0;
}
