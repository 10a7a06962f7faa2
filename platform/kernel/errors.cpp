/*
 * Puts a result code into words for the user. Failures tied to a file name it, using the paths the
 * caller passes in; the driver and font paths may be empty for the other codes, which ignore them.
 */
#include <string>

#include "platform/kernel/kernel.h"

namespace graphics::detail {

std::string error_message(int16_t c, const std::string& driver_file, const std::string& font_file) {
  switch (c) {
    case code::ok:
      return "No error";
    case code::not_open:
      return "Graphics kernel not open (call initgraph first)";
    case code::not_detected:
      return "Graphics hardware not detected";
    case code::driver_not_found:
      return "Device driver file not found (" + driver_file + ")";
    case code::invalid_driver:
      return "Invalid device driver file (" + driver_file + ")";
    case code::no_driver_memory:
      return "Not enough memory to load driver";
    case code::font_not_found:
      return "Font file not found (" + font_file + ")";
    case code::no_font_memory:
      return "Not enough memory to load font";
    case code::io_error:
      return "Graphics I/O error";
    case code::invalid_font:
      return "Invalid font file (" + font_file + ")";
    default:
      // Shown as an unsigned 16-bit number, so a negative code wraps: -100 would read 65436.
      return "Graphics error (" + std::to_string(static_cast<uint16_t>(c)) + ")";
  }
}

}  // namespace graphics::detail
