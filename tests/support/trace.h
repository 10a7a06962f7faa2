// Reading the program's call log (NOCTAVEL_TRACE): one call a line,
//   name(arg, arg, ...)            or   name(args) = result
// with texts quoted, records in braces and lists in brackets. Header-only;
// include as "tests/support/trace.h".
#pragma once

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct Call {
  std::string name;
  std::vector<std::string> args;  // top-level arguments as written
  std::string result;             // as written; empty when there is none
  bool has_result = false;
  std::string line;  // the whole line

  long long arg(size_t i) const { return i < args.size() ? std::atoll(args[i].c_str()) : 0; }
  long long value() const { return std::atoll(result.c_str()); }
  bool is(const char* n) const { return name == n; }
};

namespace trace_detail {

// Splits at the commas that are not inside quotes, braces or brackets.
inline std::vector<std::string> split_top_level(const std::string& s) {
  std::vector<std::string> parts;
  std::string cur;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      cur += c;
      if (c == '\\' && i + 1 < s.size()) {
        cur += s[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(cur);
      cur.clear();
      continue;
    }
    if (c == ' ' && cur.empty()) continue;
    cur += c;
  }
  if (!cur.empty() || !parts.empty()) parts.push_back(cur);
  return parts;
}

}  // namespace trace_detail

inline Call parse_call(const std::string& line) {
  Call c;
  c.line = line;
  size_t open = line.find('(');
  if (open == std::string::npos) {
    c.name = line;
    return c;
  }
  c.name = line.substr(0, open);
  // The closing parenthesis of the argument list, outside quotes.
  size_t close = std::string::npos;
  bool quoted = false;
  int depth = 0;
  for (size_t i = open + 1; i < line.size(); ++i) {
    char ch = line[i];
    if (quoted) {
      if (ch == '\\')
        ++i;
      else if (ch == '"')
        quoted = false;
      continue;
    }
    if (ch == '"')
      quoted = true;
    else if (ch == '(')
      ++depth;
    else if (ch == ')' && depth-- == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string::npos) return c;
  c.args = trace_detail::split_top_level(line.substr(open + 1, close - open - 1));
  const std::string rest = line.substr(close + 1);
  if (rest.rfind(" = ", 0) == 0) {
    c.has_result = true;
    c.result = rest.substr(3);
  }
  return c;
}

inline std::vector<Call> read_trace(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) calls.push_back(parse_call(line));
  return calls;
}

// The integers of a record or list result such as "{1, 13, 638, 466, 1}".
inline std::vector<long long> numbers_in(const std::string& s) {
  std::vector<long long> out;
  for (size_t i = 0; i < s.size();) {
    if ((s[i] == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) ||
        std::isdigit(static_cast<unsigned char>(s[i]))) {
      char* end = nullptr;
      out.push_back(std::strtoll(s.c_str() + i, &end, 10));
      i = static_cast<size_t>(end - s.c_str());
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace testsupport
