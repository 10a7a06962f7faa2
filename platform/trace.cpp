#include "platform/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/output_file.h"
#include "platform/quote.h"

namespace platform::trace {

namespace detail {
bool g_on = false;
}

namespace {
OutputFile g_out;
std::FILE* g_file = nullptr;
std::string g_path;
// A log that outgrows the file size limit ends as on a full disk.
std::optional<FileSizeSignalHold> g_hold;

// A write to the log failed (a full disk, /dev/full): says so once on
// standard error and stops logging, so that the log ends at a line the
// program really made and the run goes on as it would without it.
void write_failed(int error) {
  detail::g_on = false;
  std::fprintf(stderr, "noctavel: NOCTAVEL_TRACE: cannot write %s: %s; the log ends here\n",
               quoted(g_path).c_str(), std::strerror(error));
  std::fflush(stderr);
}

// Writes `size` bytes to the log unless it already failed.
void put(const char* data, size_t size) {
  if (!detail::g_on) return;
  errno = 0;
  if (std::fwrite(data, 1, size, g_file) != size || std::ferror(g_file))
    write_failed(errno != 0 ? errno : EIO);
}
}  // namespace

bool open(const std::string& path, std::string* message) {
  if (path.empty() || g_file) return true;
  std::string error;
  if (!g_out.open(path, OutputWay::in_place, &error)) {
    *message = "NOCTAVEL_TRACE: " + error;
    return false;
  }
  g_file = g_out.stream();
  g_hold.emplace();
  // A line at a time, so that the log is complete however the process ends.
  std::setvbuf(g_file, nullptr, _IOLBF, 1 << 16);
  g_path = path;
  detail::g_on = true;
  return true;
}

void flush() {
  if (g_file && detail::g_on && std::fflush(g_file) != 0) write_failed(errno);
}

void close() {
  if (!g_file) return;
  flush();
  const bool was_on = detail::g_on;
  detail::g_on = false;
  g_file = nullptr;
  if (!g_out.commit() && was_on) write_failed(errno != 0 ? errno : EIO);
  g_hold.reset();
}

Line::Line(const char* name) : buf_(name) { buf_ += '('; }

Line::~Line() {
  if (!g_file) return;
  buf_ += ')';
  if (has_result_) {
    buf_ += " = ";
    buf_ += result_;
  }
  buf_ += '\n';
  put(buf_.data(), buf_.size());
}

void Line::sep() {
  if (!first_) buf_ += ", ";
  first_ = false;
}

Line& Line::arg(long long v) {
  sep();
  buf_ += std::to_string(v);
  return *this;
}

Line& Line::text(const char* s) {
  sep();
  buf_ += quote(s);
  return *this;
}

Line& Line::ptr(const void* p) {
  sep();
  buf_ += p ? "ptr" : "null";
  return *this;
}

Line& Line::raw(const std::string& s) {
  sep();
  buf_ += s;
  return *this;
}

Line& Line::result(long long v) { return result_raw(std::to_string(v)); }
Line& Line::result_text(const char* s) { return result_raw(quote(s)); }
Line& Line::result_ptr(const void* p) { return result_raw(p ? "ptr" : "null"); }
Line& Line::result_record(std::initializer_list<long long> values) {
  return result_raw(format_record(values));
}

Line& Line::result_raw(const std::string& s) {
  has_result_ = true;
  result_ = s;
  return *this;
}

std::string Line::quote(const char* s) {
  if (!s) return "null";
  std::string out = "\"";
  for (; *s; ++s) {
    switch (*s) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += *s;
    }
  }
  out += '"';
  return out;
}

std::string Line::format_list(const int16_t* values, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

std::string Line::format_record(std::initializer_list<long long> values) {
  std::string out = "{";
  bool first = true;
  for (long long v : values) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(v);
  }
  return out + "}";
}

}  // namespace platform::trace
