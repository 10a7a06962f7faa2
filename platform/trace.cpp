#include "platform/trace.h"

#include <cstdio>

namespace platform::trace {

namespace detail {
bool g_on = false;
}

namespace {
std::FILE* g_file = nullptr;
}

bool open(const std::string& path, std::string* message) {
  if (path.empty() || g_file) return true;
  g_file = std::fopen(path.c_str(), "w");
  if (!g_file) {
    *message = "cannot create the trace file " + path;
    return false;
  }
  // A line at a time, so that the log is complete however the process ends.
  std::setvbuf(g_file, nullptr, _IOLBF, 1 << 16);
  detail::g_on = true;
  return true;
}

void flush() {
  if (g_file) std::fflush(g_file);
}

void close() {
  if (!g_file) return;
  std::fclose(g_file);
  g_file = nullptr;
  detail::g_on = false;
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
  std::fwrite(buf_.data(), 1, buf_.size(), g_file);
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
