// The page's address as the web build's settings, read by the module before
// main: ?adapter=ega&speed=max&keys=... The names are the variables of the
// settings that mean something on a page (the table in settings.cpp marks
// them) without NOCTAVEL_, in lower case, and the page's own: `trace` (the
// call log, offered for download at the end) and `embed` (the picture alone,
// for an iframe).
//
// Values are percent-decoded to bytes and handed to the program as its
// environment byte for byte, so that the settings read and check them as
// natively: a value that is not the setting's own text (in whatever
// characters it is written) ends the run with the native message, quoting
// it as natively. Only what no environment could hold, and what only the
// page reads, is refused here, before the program starts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The call log's file in the module's file system, under trace=1.
inline constexpr char kWebTraceFile[] = "/noctavel.log";

struct WebAddress {
  // Variables and their values, in the order the address gives them.
  std::vector<std::pair<std::string, std::string>> environment;
  bool trace = false;  // trace=1: the call log is written to kWebTraceFile
  bool embed = false;  // embed=1: no text around the picture
  // Why the address cannot be run, as one line; empty when it can.
  std::string error;
};

// Reads the query of the page's address (with or without its leading "?"),
// as a form's fields are encoded: pairs apart by "&", each name=value, "+"
// for a space and %XX for any byte. A name given twice counts as last given.
WebAddress read_web_address(std::string_view query);

}  // namespace platform
