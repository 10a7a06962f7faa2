// The web build has no giflib: a recording asked for is refused with a
// reason that says so, once, as a recording that cannot be written is.
#include "platform/record.h"

namespace platform {

struct GifRecording::Writer {};

GifRecording::GifRecording() = default;
GifRecording::~GifRecording() = default;

bool GifRecording::start(const std::string&, const RecordScale&, int, const Frame&, int64_t) {
  error_ = "the web build makes no recordings (it has no giflib)";
  return false;
}

bool GifRecording::add(const Frame&, int64_t) { return false; }
bool GifRecording::finish(int64_t) { return false; }

}  // namespace platform
