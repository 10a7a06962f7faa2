/*
 * Turns the driver file's text into a table of adapters, or refuses the file as a whole. Loading
 * reads a size-limited file into memory and hands the text to the parser, which walks it line by
 * line, splits each line at blanks and checks each number against a range. The caller's table is
 * written only once the last check has passed, so a failure leaves it as it was. Lookups then scan
 * that table in file order.
 */
#include "platform/kernel/driver_file.h"

#include <charconv>

#include "platform/kernel/small_file.h"
#include "platform/kernel/types.h"

namespace graphics::detail {

namespace {

constexpr const char* kAdapterNames[] = {"cga", "mcga", "ega", "ega64", "egamono", "herc", "vga"};
constexpr size_t kMaxDriverFileBytes = 64 * 1024;

// The fields are views into the line, not copies, so they are good only while the file's text is
// alive. Runs of blanks count as one separator, and blanks at either end give no empty field.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A whole field as a decimal number within [lo, hi]; nothing else passes.
bool parse_number(std::string_view field, int lo, int hi, int* out) {
  int value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Comparing `end` with the field's end refuses trailing characters, as in "12x"; a number too
  // large for an int comes back as an error in `ec`.
  if (ec != std::errc() || end != field.data() + field.size()) return false;
  if (value < lo || value > hi) return false;
  *out = value;
  return true;
}

// Fills `a` as it goes, so after false the record may be half written; the caller passes a scratch
// record and drops it.
bool parse_adapter(const std::vector<std::string_view>& f, AdapterMode* a) {
  if (f.size() < 8) return false;
  a->name = std::string(f[1]);
  bool known = false;
  for (const char* n : kAdapterNames) known |= (a->name == n);
  if (!known) return false;
  if (!parse_number(f[2], 1, 10, &a->driver) || !parse_number(f[3], 0, 5, &a->mode) ||
      !parse_number(f[4], 320, 1024, &a->width) || !parse_number(f[5], 200, 768, &a->height) ||
      !parse_number(f[6], 2, 16, &a->colors) || !parse_number(f[7], 1, 20000, &a->aspect_x))
    return false;
  if (a->colors != 2 && a->colors != 4 && a->colors != 16) return false;
  // Exactly one palette value per colour: a 4-colour adapter has 12 fields, a 16-colour one 24.
  if (f.size() != 8 + static_cast<size_t>(a->colors)) return false;
  for (int i = 0; i < a->colors; ++i) {
    int v = 0;
    if (!parse_number(f[8 + i], 0, 63, &v)) return false;
    a->palette[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace

std::string kernel_file_path(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

const AdapterMode* DriverFile::find_name(std::string_view name) const {
  for (const AdapterMode& a : adapters)
    if (a.name == name) return &a;
  return nullptr;
}

const AdapterMode* DriverFile::find_driver(int driver) const {
  for (const AdapterMode& a : adapters)
    if (a.driver == driver) return &a;
  return nullptr;
}

int16_t parse_driver_file(std::string_view text, DriverFile* out) {
  DriverFile file;
  bool header = false, ended = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    // Without a final newline this steps past the end of the text, which simply ends the loop.
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char ch : line)
      if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') return code::invalid_driver;
    std::vector<std::string_view> f = split_fields(line);
    if (f.empty() || f[0][0] == '#') continue;
    if (ended) return code::invalid_driver;  // nothing may follow "end"
    if (!header) {
      if (f.size() != 2 || f[0] != "noctavel-driver" || f[1] != "1") return code::invalid_driver;
      header = true;
    } else if (f[0] == "end" && f.size() == 1) {
      ended = true;
    } else if (f[0] == "adapter") {
      AdapterMode a;
      if (!parse_adapter(f, &a)) return code::invalid_driver;
      if (file.find_name(a.name) || file.find_driver(a.driver)) return code::invalid_driver;
      file.adapters.push_back(a);
    } else {
      return code::invalid_driver;
    }
  }
  // Names are known and unique by now, so the matching count proves that each known adapter is
  // described exactly once.
  if (!ended || file.adapters.size() != std::size(kAdapterNames)) return code::invalid_driver;
  *out = std::move(file);
  return code::ok;
}

int16_t load_driver_file(const std::string& path, DriverFile* out) {
  std::string text;
  switch (read_small_file(path, kMaxDriverFileBytes, &text)) {
    case FileRead::ok:
      return parse_driver_file(text, out);
    case FileRead::missing:
      return code::driver_not_found;
    case FileRead::too_large:
      return code::invalid_driver;
    case FileRead::no_memory:
      return code::no_driver_memory;
    case FileRead::unreadable:
      break;
  }
  return code::io_error;
}

}  // namespace graphics::detail
