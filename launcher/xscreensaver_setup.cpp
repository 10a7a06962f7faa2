#include "launcher/xscreensaver_setup.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/quote.h"

namespace launcher {

namespace {

// Where xscreensaver keeps the system's defaults, and where
// xscreensaver-settings looks for a screen saver's description: Debian's
// xscreensaver reads them from these folders only.
constexpr const char* kSystemDefaults = "/etc/X11/app-defaults/XScreenSaver";
constexpr const char* kSystemDescriptions = "/usr/share/xscreensaver/config";
// The folder of the stock screen savers, which xscreensaver puts first on
// their PATH: an entry for a command there needs no path.
constexpr const char* kHackFolder = "/usr/libexec/xscreensaver";

// The preferences that xscreensaver-settings writes into a new file, in
// the order of the system's defaults.
constexpr const char* kPreferences[] = {
    "mode",
    "timeout",
    "cycle",
    "lockTimeout",
    "passwdTimeout",
    "dpmsEnabled",
    "dpmsQuickoffEnabled",
    "dpmsStandby",
    "dpmsSuspend",
    "dpmsOff",
    "grabDesktopImages",
    "grabVideoFrames",
    "chooseRandomImages",
    "imageDirectory",
    "nice",
    "lock",
    "verbose",
    "fade",
    "unfade",
    "fadeSeconds",
    "splash",
    "splashDuration",
    "visualID",
    "installColormap",
    "ignoreUninstalledPrograms",
    "authWarningSlack",
    "textMode",
    "textLiteral",
    "textFile",
    "textProgram",
    "textURL",
    "demoCommand",
    "newLoginCommand",
    "dialogTheme",
};

// One logical line: [begin, end) of the text, its final newline left out,
// and its content with every backslash-newline taken out, each character
// with its offset in the text.
struct Line {
  size_t begin = 0, end = 0;
  std::string joined;
  std::vector<size_t> at;
  std::string key;   // the name before the colon; empty for comments and blanks
  size_t value = 0;  // where the value starts in `joined`
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<Line> logical_lines(const std::string& text) {
  std::vector<Line> lines;
  size_t i = 0;
  while (i < text.size()) {
    Line line;
    line.begin = i;
    while (i < text.size() && text[i] != '\n') {
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
        i += 2;
        continue;
      }
      line.joined += text[i];
      line.at.push_back(i);
      ++i;
    }
    line.end = i;
    if (i < text.size()) ++i;  // the newline
    size_t k = 0;
    while (k < line.joined.size() && blank(line.joined[k])) ++k;
    const size_t colon = line.joined.find(':', k);
    const bool comment = k == line.joined.size() || std::strchr("#!;", line.joined[k]) != nullptr;
    if (!comment && colon != std::string::npos) {
      size_t e = colon;
      while (e > k && blank(line.joined[e - 1])) --e;
      line.key = line.joined.substr(k, e - k);
      if (!line.key.empty() && line.key[0] == '*') line.key.erase(0, 1);
      line.value = colon + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

const Line* find_key(const std::vector<Line>& lines, std::string_view key) {
  const Line* found = nullptr;
  for (const Line& l : lines)
    if (l.key == key) found = &l;  // the last one counts, as it does for xscreensaver
  return found;
}

// One entry of programs:, as offsets into its line's `joined`.
struct Entry {
  size_t begin, end;
};

std::vector<Entry> entries(const Line& programs) {
  std::vector<Entry> list;
  const std::string& v = programs.joined;
  size_t start = programs.value;
  for (;;) {
    const size_t sep = v.find("\\n", start);
    const size_t stop = sep == std::string::npos ? v.size() : sep;
    size_t b = start, e = stop;
    while (b < e && blank(v[b])) ++b;
    while (e > b && blank(v[e - 1])) --e;
    if (b < e) list.push_back({b, e});
    if (sep == std::string::npos) break;
    start = sep + 2;
  }
  return list;
}

// Whether an entry runs NOCTAVEL: its command, after the dash, the visual
// and the label, is a program named noctavel.
bool is_noctavel(std::string_view e) {
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < e.size() && blank(e[i])) ++i;
  };
  if (i < e.size() && e[i] == '-') ++i;
  skip_blanks();
  size_t word_end = i;
  while (word_end < e.size() && !blank(e[word_end])) ++word_end;
  if (word_end > i && e[i] != '"' && e[word_end - 1] == ':') i = word_end;
  skip_blanks();
  if (i < e.size() && e[i] == '"') {
    const size_t close = e.find('"', i + 1);
    i = close == std::string_view::npos ? e.size() : close + 1;
  }
  skip_blanks();
  word_end = i;
  while (word_end < e.size() && !blank(e[word_end])) ++word_end;
  std::string_view program = e.substr(i, word_end - i);
  if (program.size() >= 2 && (program.front() == '\'' || program.front() == '"') &&
      program.back() == program.front())
    program = program.substr(1, program.size() - 2);
  const size_t slash = program.rfind('/');
  return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == "noctavel";
}

// The value part of `line` replaced by `value`, the blanks after the colon
// kept.
void replace_value(std::string* text, const Line& line, const std::string& value) {
  size_t v = line.value;
  while (v < line.joined.size() && blank(line.joined[v])) ++v;
  const size_t from = v < line.joined.size() ? line.at[v] : line.end;
  text->replace(from, line.end - from, value);
}

// Sets `key` to `value` in every line that names it, or adds a line.
void set_preference(std::string* text, const std::string& key, const std::string& value) {
  const std::vector<Line> lines = logical_lines(*text);
  bool found = false;
  for (size_t i = lines.size(); i-- > 0;) {  // from the end: offsets before stay valid
    if (lines[i].key != key) continue;
    found = true;
    replace_value(text, lines[i], value);
  }
  if (found) return;
  if (!text->empty() && text->back() != '\n') *text += '\n';
  *text += key + ":" + (key.size() < 7 ? "\t\t" : "\t") + value + "\n";
}

// The system's programs: line and the preferences that a new file starts
// with, as `name: value` lines.
std::string from_defaults(const std::string& defaults, bool programs_only) {
  const std::vector<Line> lines = logical_lines(defaults);
  std::string out;
  auto copy = [&](const Line& l) {
    std::string raw = defaults.substr(l.begin, l.end - l.begin);
    const size_t star = raw.find('*');
    if (star != std::string::npos) raw.erase(star, 1);
    out += raw + "\n";
  };
  if (!programs_only)
    for (const char* name : kPreferences)
      if (const Line* l = find_key(lines, name)) copy(*l);
  if (const Line* l = find_key(lines, "programs")) copy(*l);
  return out;
}

// Appends `entry` as the last entry of the programs: line.
void append_entry(std::string* text, const Line& programs, const std::string& entry) {
  std::string value = programs.joined.substr(programs.value);
  while (!value.empty() && blank(value.back())) value.pop_back();
  std::string tail;
  if (value.empty() || value.ends_with("\\n"))
    tail = "\\\n";
  else
    tail = " \\n\\\n";
  tail += "\t\t\t\t" + entry + "\t\t\t    \\n";
  text->insert(programs.end, tail);
}

}  // namespace

PreferencesEdit edit_preferences(const std::optional<std::string>& old, const std::string& defaults,
                                 const std::string& entry, bool select) {
  PreferencesEdit out;
  std::string text;
  if (old) {
    text = *old;
  } else {
    text =
        "# XScreenSaver Preferences File\n"
        "# Made by noctavel --xscreensaver-setup from the system's defaults.\n"
        "\n" +
        from_defaults(defaults, false);
  }
  if (find_key(logical_lines(text), "programs") == nullptr) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    const std::string system = from_defaults(defaults, true);
    text += system.empty() ? "programs:\n" : system;
  }

  std::vector<Line> lines = logical_lines(text);
  const Line* programs = find_key(lines, "programs");
  std::vector<Entry> list = entries(*programs);
  for (size_t i = 0; i < list.size() && out.index < 0; ++i) {
    const std::string_view e =
        std::string_view(programs->joined).substr(list[i].begin, list[i].end - list[i].begin);
    if (!is_noctavel(e)) continue;
    out.index = static_cast<int>(i);
    if (e.front() == '-') {
      text.erase(programs->at[list[i].begin], 1);
      out.enabled = true;
    }
  }
  if (out.index < 0) {
    out.index = static_cast<int>(list.size());
    append_entry(&text, *programs, entry);
    out.added = true;
  }
  if (select) {
    set_preference(&text, "mode", "one");
    set_preference(&text, "selected", std::to_string(out.index));
  }
  out.changed = !old || text != *old;
  out.text = std::move(text);
  return out;
}

namespace {

bool read_file(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "noctavel: --xscreensaver-setup: %s\n", what.c_str());
  return 1;
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// `path` as a word of a shell command, which the programs: entry is.
std::string shell_word(const std::string& path) {
  if (path.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_/.+-") ==
      std::string::npos)
    return path;
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Writes `text` to `path` through a temporary file beside it, so that the
// file is never half written; the old one, if any, is kept as `backup`.
bool replace_file(const std::string& path, const std::string& text, const struct stat* old,
                  const std::string& backup, std::string* error) {
  std::string tmp = path + ".noctavel-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *error = "cannot write beside " + platform::quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, old != nullptr ? (old->st_mode & 07777) : 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  // xscreensaver tells a changed file by its time of change, in seconds:
  // the new file's must differ from the old one's.
  if (ok && old != nullptr) {
    struct stat now {};
    if (fstat(fd, &now) == 0 && now.st_mtime == old->st_mtime) {
      const timespec times[2] = {{0, UTIME_NOW}, {old->st_mtime + 1, 0}};
      futimens(fd, times);
    }
  }
  const int saved = errno;
  ok = close(fd) == 0 && ok;
  if (ok && old != nullptr) {
    unlink(backup.c_str());
    if (link(path.c_str(), backup.c_str()) != 0) {
      std::string copy;
      ok = read_file(path, &copy);
      FILE* f = ok ? std::fopen(backup.c_str(), "wb") : nullptr;
      ok = f != nullptr && std::fwrite(copy.data(), 1, copy.size(), f) == copy.size();
      if (f != nullptr) ok = std::fclose(f) == 0 && ok;
      if (!ok) {
        *error =
            "cannot keep the old file as " + platform::quoted(backup) + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
      }
    }
  }
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + platform::quoted(path) + ": " + std::strerror(ok ? errno : saved);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int xscreensaver_setup(bool select, const std::string& command, const std::string& description) {
  const std::string home = home_folder();
  if (home.empty()) return fail("no home folder (HOME is not set)");
  std::string path = home + "/.xscreensaver";
  // A file kept elsewhere behind a link (as dotfile managers do) is edited
  // where it is.
  char target[PATH_MAX];
  struct stat lst {};
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) &&
      realpath(path.c_str(), target) != nullptr)
    path = target;

  std::optional<std::string> old;
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) {
    std::string text;
    if (!read_file(path, &text))
      return fail("cannot read " + platform::quoted(path) + ": " + std::strerror(errno));
    old = std::move(text);
  }
  std::string defaults;
  read_file(kSystemDefaults, &defaults);  // none: the list starts empty

  const std::string hack = std::string(kHackFolder) + "/noctavel";
  const std::string run = same_file(hack, command) ? "noctavel" : shell_word(command);
  const PreferencesEdit edit =
      edit_preferences(old, defaults, "\"NOCTAVEL\"  " + run + " --root", select);
  const std::string backup = path + ".bak";
  if (edit.changed) {
    std::string error;
    if (!replace_file(path, edit.text, exists ? &st : nullptr, backup, &error)) return fail(error);
  }

  const std::string shown = platform::quoted(path);
  if (edit.added)
    std::printf("Added NOCTAVEL to the screen savers in %s, as number %d of its list.\n",
                shown.c_str(), edit.index);
  else if (edit.enabled)
    std::printf("Enabled NOCTAVEL, number %d of the screen savers in %s.\n", edit.index,
                shown.c_str());
  else
    std::printf("NOCTAVEL is number %d of the screen savers in %s.\n", edit.index, shown.c_str());
  if (select)
    std::printf("It is the only screen saver shown (mode: one, selected: %d).\n", edit.index);
  if (edit.changed && exists)
    std::printf("The old file is kept as %s.\n", platform::quoted(backup).c_str());
  if (edit.changed)
    std::printf("A running xscreensaver notices the change and reads the file again itself.\n");
  const std::string system_description = std::string(kSystemDescriptions) + "/noctavel.xml";
  if (access(system_description.c_str(), R_OK) != 0 && access(description.c_str(), R_OK) == 0)
    std::printf(
        "xscreensaver-settings reads the screen savers' settings only from %s/,\n"
        "so it shows none for NOCTAVEL; to have them there, as root:\n"
        "  ln -s %s %s/\n",
        kSystemDescriptions, shell_word(description).c_str(), kSystemDescriptions);
  return 0;
}

}  // namespace launcher
