// The call log (NOCTAVEL_TRACE=FILE): one line for every call that the
// program makes into the kernel and the console services, in call order,
// written when the call returns. The format is public and stable:
//   name(args)            for a call without a result
//   name(args) = result   for a call with a result or a filled record
// Integers in decimal, texts in double quotes (\\, \" and \n escaped),
// buffers as ptr or null, records in braces, lists in brackets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

namespace platform::trace {

namespace detail {
extern bool g_on;
}

// True while a log is being written: callers build lines only then.
inline bool on() { return detail::g_on; }

// Opens the log at `path` (none when empty). False (with `message`) when the
// file cannot be created.
bool open(const std::string& path, std::string* message);
void flush();
void close();

// One log line, written when the object goes out of scope.
class Line {
 public:
  explicit Line(const char* name);
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Line& arg(long long v);
  Line& text(const char* s);
  Line& ptr(const void* p);
  // An argument already formatted.
  Line& raw(const std::string& s);

  Line& result(long long v);
  Line& result_text(const char* s);
  Line& result_ptr(const void* p);
  Line& result_record(std::initializer_list<long long> values);
  // A result already formatted, e.g. a record holding a list.
  Line& result_raw(const std::string& s);

  static std::string quote(const char* s);
  static std::string format_list(const int16_t* values, int n);
  static std::string format_record(std::initializer_list<long long> values);

 private:
  void sep();
  std::string buf_;
  bool first_ = true;
  bool has_result_ = false;
  std::string result_;
};

namespace detail {
inline void put(Line& l, const char* s) { l.text(s); }
template <typename T>
requires std::is_integral_v<T>
inline void put(Line& l, T v) { l.arg(static_cast<long long>(v)); }
}  // namespace detail

// Logs a call whose arguments are all integers or texts.
template <typename... Args>
inline void call(const char* name, Args... args) {
  if (!on()) return;
  Line l(name);
  (detail::put(l, args), ...);
}

// The same for a call with an integer result.
template <typename R, typename... Args>
inline void call_result(R result, const char* name, Args... args) {
  if (!on()) return;
  Line l(name);
  (detail::put(l, args), ...);
  l.result(static_cast<long long>(result));
}

}  // namespace platform::trace
