#include "platform/display/terminal_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/display/aspect.h"

namespace platform {

namespace {

std::string_view env_value(char** envp, std::string_view name) {
  if (envp == nullptr) return {};
  for (char** e = envp; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

bool mentions_utf8(std::string_view value) {
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

std::vector<int> numbers(std::string_view params) {
  std::vector<int> out;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 1 << 20);
      any = true;
    } else if (c == ';') {
      out.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  out.push_back(any ? value : 0);
  return out;
}

}  // namespace

const char kTerminalQuery[] =
    "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\"
    "\033[16t"
    "\033[c";

bool locale_is_utf8(char** envp) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string_view value = env_value(envp, name);
    if (!value.empty()) return mentions_utf8(value);
  }
  return false;
}

TerminalCaps terminal_caps(ChafaTermInfo* info, bool unicode) {
  TerminalCaps caps;
  caps.unicode = unicode;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    caps.colours = CHAFA_CANVAS_MODE_TRUECOLOR;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    caps.colours = CHAFA_CANVAS_MODE_INDEXED_240;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)) {
    caps.colours = CHAFA_CANVAS_MODE_INDEXED_16;
  } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_8)) {
    caps.colours = CHAFA_CANVAS_MODE_INDEXED_8;
  } else {
    caps.colours = CHAFA_CANVAS_MODE_FGBG;
  }
  return caps;
}

TerminalAnswer parse_terminal_answer(std::string_view bytes, std::string* keys) {
  TerminalAnswer answer;
  size_t i = 0;
  while (i < bytes.size()) {
    if (answer.complete || bytes[i] != '\033' || i + 1 >= bytes.size()) {
      keys->push_back(bytes[i++]);
      continue;
    }
    if (bytes[i + 1] == '_') {
      const size_t end = bytes.find("\033\\", i + 2);
      if (end == std::string_view::npos) {
        // Unfinished: the rest of an answer that is still coming, or keys.
        keys->append(bytes.substr(i));
        break;
      }
      const std::string_view body = bytes.substr(i + 2, end - i - 2);
      if (body.substr(0, 6) == "Gi=31;") answer.kitty = body.substr(6, 2) == "OK";
      i = end + 2;
      continue;
    }
    if (bytes[i + 1] != '[') {
      keys->push_back(bytes[i++]);
      continue;
    }
    size_t j = i + 2;
    while (j < bytes.size() && (static_cast<unsigned char>(bytes[j]) < 0x40 ||
                                static_cast<unsigned char>(bytes[j]) > 0x7E)) {
      ++j;
    }
    if (j >= bytes.size()) {
      keys->append(bytes.substr(i));
      break;
    }
    const std::string_view params = bytes.substr(i + 2, j - i - 2);
    const char final = bytes[j];
    if (final == 'c' && !params.empty() && params[0] == '?') {
      answer.complete = true;
      const std::vector<int> attrs = numbers(params.substr(1));
      // The first number is the terminal's class, the rest its features.
      answer.sixel = std::find(attrs.begin() + 1, attrs.end(), 4) != attrs.end();
    } else if (final == 't' && numbers(params).size() == 3 && numbers(params)[0] == 6) {
      answer.cell_px_height = numbers(params)[1];
      answer.cell_px_width = numbers(params)[2];
    } else {
      keys->append(bytes.substr(i, j + 1 - i));
    }
    i = j + 1;
  }
  return answer;
}

ImageProtocol choose_images(const TerminalAnswer& answer) {
  if (answer.kitty) return ImageProtocol::kitty;
  if (answer.sixel) return ImageProtocol::sixel;
  return ImageProtocol::none;
}

bool terminal_big_enough(const TerminalSize& size) {
  return size.cols >= kMinTerminalCols && size.rows >= kMinTerminalRows;
}

PictureArea fit_picture(const TerminalSize& size, bool keep_last_row) {
  // A cell's width and height: px_width / cols by px_height / rows, here
  // both times cols x rows.
  int64_t cell_w = 1, cell_h = 2;
  if (size.px_width > 0 && size.px_height > 0 && size.cols > 0 && size.rows > 0) {
    cell_w = int64_t{size.px_width} * size.rows;
    cell_h = int64_t{size.px_height} * size.cols;
  }
  const int usable_rows = keep_last_row ? std::max(1, size.rows - 1) : size.rows;
  const AreaSize fit = fit_four_by_three(size.cols, usable_rows, cell_w, cell_h, FitRounding::down);
  PictureArea area;
  area.cols = std::clamp(fit.w, 1, std::max(1, size.cols));
  area.rows = std::clamp(fit.h, 1, std::max(1, usable_rows));
  area.left = (size.cols - area.cols) / 2;
  area.top = (usable_rows - area.rows) / 2;
  return area;
}

}  // namespace platform
