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
#include <functional>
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
  // Where a backslash that blanks keep from continuing the line begins
  // (end when there is none): xscreensaver ends the line there.
  size_t stray = 0;
  std::string joined;
  std::vector<size_t> at;
  std::string key;   // the name before the colon; empty for comments and blanks
  size_t value = 0;  // where the value starts in `joined`
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The lines of `text`; in the system's resource file (`resources`) a key's
// leading `*` is left out, while in ~/.xscreensaver the daemon takes
// `*programs:` for no key of its own.
std::vector<Line> logical_lines(const std::string& text, bool resources = false) {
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
    line.stray = i;
    if (i < text.size()) ++i;  // the newline
    // A backslash followed by blanks only continues nothing, and is no
    // part of the value either.
    size_t b = line.joined.size();
    while (b > 0 && blank(line.joined[b - 1])) --b;
    if (b > 0 && b < line.joined.size() && line.joined[b - 1] == '\\' &&
        !(b > 1 && line.joined[b - 2] == '\\')) {
      line.stray = line.at[b - 1];
      line.joined.resize(b - 1);
      line.at.resize(b - 1);
    }
    size_t k = 0;
    while (k < line.joined.size() && blank(line.joined[k])) ++k;
    const size_t colon = line.joined.find(':', k);
    const bool comment = k == line.joined.size() || std::strchr("#!;", line.joined[k]) != nullptr;
    if (!comment && colon != std::string::npos) {
      size_t e = colon;
      while (e > k && blank(line.joined[e - 1])) --e;
      line.key = line.joined.substr(k, e - k);
      if (resources && !line.key.empty() && line.key[0] == '*') line.key.erase(0, 1);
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

// An entry's program: the first word of its command, after the dash, the
// visual and the label, unquoted.
std::string_view program_of(std::string_view e) {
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
  return program;
}

// Whether an entry runs NOCTAVEL: its program is named noctavel.
bool is_noctavel(std::string_view e) {
  const std::string_view program = program_of(e);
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
  const std::vector<Line> lines = logical_lines(defaults, true);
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
  text->replace(programs.stray, programs.end - programs.stray, tail);
}

}  // namespace

PreferencesEdit edit_preferences(const std::optional<std::string>& old, const std::string& defaults,
                                 const std::string& entry, bool select,
                                 const std::function<bool(const std::string&)>& runnable) {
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
  out.count = static_cast<int>(list.size());
  // NOCTAVEL's first entry whose program is there; failing that, the first
  // of an installation since removed, which then runs this one.
  int stale = -1;
  for (size_t i = 0; i < list.size() && out.index < 0; ++i) {
    const std::string_view e =
        std::string_view(programs->joined).substr(list[i].begin, list[i].end - list[i].begin);
    if (!is_noctavel(e)) continue;
    if (runnable && !runnable(std::string(program_of(e)))) {
      if (stale < 0) stale = static_cast<int>(i);
      continue;
    }
    out.index = static_cast<int>(i);
    if (e.front() == '-') {
      text.erase(programs->at[list[i].begin], 1);
      out.enabled = true;
    }
  }
  if (out.index < 0 && stale >= 0) {
    const Entry& e = list[stale];
    const size_t from = programs->at[e.begin], to = programs->at[e.end - 1] + 1;
    text.replace(from, to - from, entry);
    out.index = stale;
    out.replaced = true;
  } else if (out.index < 0) {
    out.index = static_cast<int>(list.size());
    out.count = out.index + 1;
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

// Reads a file of the system's (the defaults), up to `limit` bytes.
bool read_file(const std::string& path, std::string* out, size_t limit = kLargestPreferences) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[8192];
  size_t n;
  while (out->size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "noctavel: --xscreensaver-setup: %s\n", what.c_str());
  return 1;
}

long long ns(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

// What a path is, for a refusal.
std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string user_name(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "uid " + std::to_string(uid);
}

// The file's contents, read from `fd`, if it is no larger than the bound.
bool read_bounded(int fd, std::string* out) {
  out->clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    if (static_cast<long long>(out->size()) > kLargestPreferences) {
      errno = EFBIG;
      return false;
    }
  }
}

void describe(const struct stat& st, PreferencesFile* file) {
  file->device = static_cast<long long>(st.st_dev);
  file->inode = static_cast<long long>(st.st_ino);
  file->size = st.st_size;
  file->mtime_ns = ns(st.st_mtim);
  file->ctime_ns = ns(st.st_ctim);
  file->mode = st.st_mode & 07777;
  file->group = st.st_gid;
}

// Whether what is at `file.path` now is still the file as it was read.
bool unchanged(const PreferencesFile& file) {
  PreferencesFile now;
  std::string error;
  if (!read_preferences(file.path, &now, &error)) return false;
  if (!file.text || !now.text) return !file.text && !now.text;
  return now.device == file.device && now.inode == file.inode && now.size == file.size &&
         now.mtime_ns == file.mtime_ns && now.ctime_ns == file.ctime_ns && *now.text == *file.text;
}

}  // namespace

bool read_preferences(const std::string& path, PreferencesFile* file, std::string* error) {
  *file = PreferencesFile{};
  file->path = path;
  const std::string shown = platform::quoted(path);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = "cannot read " + shown + ": " + std::strerror(errno);
      return false;
    }
    return true;  // none yet
  }
  if (S_ISLNK(st.st_mode)) {
    // A file kept elsewhere behind a link (as dotfile managers do) is
    // edited where it is; a link to nothing is left as it is.
    char target[PATH_MAX];
    if (realpath(path.c_str(), target) == nullptr) {
      *error = shown + " is a link to nothing, or to what cannot be reached (" +
               std::strerror(errno) + "): nothing was changed";
      return false;
    }
    file->path = target;
    if (lstat(target, &st) != 0) {
      *error = "cannot read " + platform::quoted(target) + ": " + std::strerror(errno);
      return false;
    }
  }
  const std::string at = platform::quoted(file->path);
  if (!S_ISREG(st.st_mode)) {
    *error = at + " is " + kind_of(st.st_mode) + ", not a preferences file: nothing was changed";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *error = at + " belongs to " + user_name(st.st_uid) + ", not to " + user_name(geteuid()) +
             ", who runs the set-up: run it as " + user_name(st.st_uid);
    return false;
  }
  if ((st.st_mode & S_IWUSR) == 0) {
    *error = at + " is read-only (mode " + [&] {
      char m[8];
      std::snprintf(m, sizeof m, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return std::string(m);
    }() + "): nothing was changed";
    return false;
  }
  if (st.st_size > kLargestPreferences) {
    *error = at + " is " + std::to_string(st.st_size) +
             " bytes, more than an xscreensaver file holds: nothing was changed";
    return false;
  }
  // Opened without following a link or waiting on a FIFO, in case the file
  // was swapped since it was looked at.
  const int fd = open(file->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev) {
    const int why = fd < 0 ? errno : EAGAIN;
    if (fd >= 0) close(fd);
    *error = "cannot read " + at + ": " + std::strerror(why);
    return false;
  }
  std::string text;
  const bool ok = read_bounded(fd, &text);
  const int why = errno;
  close(fd);
  if (!ok) {
    *error = why == EFBIG ? at + " grew past what an xscreensaver file holds: nothing was changed"
                          : "cannot read " + at + ": " + std::strerror(why);
    return false;
  }
  describe(opened, file);
  file->text = std::move(text);
  return true;
}

bool replace_preferences(const PreferencesFile& file, const std::string& text,
                         const std::string& backup, std::string* error) {
  const std::string& path = file.path;
  std::string tmp = path + ".noctavel-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) {
    *error = "cannot write beside " + platform::quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  // The old file's permissions and group carry over; its owner is the
  // user running this, as checked when it was read.
  bool ok = fchmod(fd, file.text ? file.mode : 0644) == 0;
  if (ok && file.text) ok = fchown(fd, static_cast<uid_t>(-1), file.group) == 0 || errno == EPERM;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  // xscreensaver tells a changed file by its time of change, in seconds:
  // the new file's must differ from the old one's.
  if (ok && file.text) {
    struct stat now {};
    const time_t old_seconds = file.mtime_ns / 1000000000LL;
    if (fstat(fd, &now) == 0 && now.st_mtime == old_seconds) {
      const timespec times[2] = {{0, UTIME_NOW}, {old_seconds + 1, 0}};
      futimens(fd, times);
    }
  }
  const int saved = errno;
  ok = close(fd) == 0 && ok;
  auto give_up = [&](const std::string& why) {
    *error = why;
    unlink(tmp.c_str());
    return false;
  };
  if (!ok) return give_up("cannot write " + platform::quoted(path) + ": " + std::strerror(saved));
  // Looked at again just before it is replaced: a file that someone saved
  // while the set-up ran keeps what they saved.
  if (!unchanged(file))
    return give_up(platform::quoted(path) +
                   " changed while the set-up ran: nothing was written; run it again");
  if (file.text) {
    unlink(backup.c_str());
    if (link(path.c_str(), backup.c_str()) != 0) {
      std::string copy;
      ok = read_file(path, &copy);
      FILE* f = ok ? std::fopen(backup.c_str(), "wb") : nullptr;
      ok = f != nullptr && std::fwrite(copy.data(), 1, copy.size(), f) == copy.size();
      if (f != nullptr) ok = std::fclose(f) == 0 && ok;
      if (!ok)
        return give_up("cannot keep the old file as " + platform::quoted(backup) + ": " +
                       std::strerror(errno));
    }
    if (rename(tmp.c_str(), path.c_str()) != 0)
      return give_up("cannot write " + platform::quoted(path) + ": " + std::strerror(errno));
    return true;
  }
  // A new file: made under its name only if none came meanwhile.
  if (link(tmp.c_str(), path.c_str()) != 0) {
    const int why = errno;
    return give_up(why == EEXIST
                       ? platform::quoted(path) +
                             " was made while the set-up ran: nothing was written; "
                             "run it again"
                       : "cannot write " + platform::quoted(path) + ": " + std::strerror(why));
  }
  unlink(tmp.c_str());
  return true;
}

namespace {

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

// Whether the daemon can start `program`, an entry's first word: a path to
// an executable file, or a name in the stock screen savers' folder or on
// PATH, where xscreensaver looks.
bool runnable(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  std::string folders = kHackFolder;
  if (const char* p = std::getenv("PATH")) folders += std::string(":") + p;
  size_t at = 0;
  while (at <= folders.size()) {
    size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > at ? folders.substr(at, end - at) : ".";
    if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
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

}  // namespace

int xscreensaver_setup(bool select, const std::string& command, const std::string& description) {
  const std::string home = home_folder();
  if (home.empty()) return fail("no home folder (HOME is not set)");
  PreferencesFile file;
  std::string error;
  if (!read_preferences(home + "/.xscreensaver", &file, &error)) return fail(error);
  const std::string& path = file.path;
  if (!file.text) {
    // A new file goes only into a folder of this user's: one made by root
    // in a user's home (sudo -E) would be the user's daemon's no more.
    struct stat st {};
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (stat(folder.c_str(), &st) == 0 && st.st_uid != geteuid())
      return fail(platform::quoted(folder) + " belongs to " + user_name(st.st_uid) + ", not to " +
                  user_name(geteuid()) + ", who runs the set-up: run it as " +
                  user_name(st.st_uid));
  }
  std::string defaults;
  read_file(kSystemDefaults, &defaults);  // none: the list starts empty

  const std::string hack = std::string(kHackFolder) + "/noctavel";
  const std::string run = same_file(hack, command) ? "noctavel" : shell_word(command);
  const PreferencesEdit edit =
      edit_preferences(file.text, defaults, "\"NOCTAVEL\"  " + run + " --root", select, runnable);
  const std::string backup = path + ".bak";
  if (edit.changed && !replace_preferences(file, edit.text, backup, &error)) return fail(error);

  const std::string shown = platform::quoted(path);
  // The list as a user counts it, from 1; selected: counts from 0.
  const std::string place =
      "entry " + std::to_string(edit.index + 1) + " of the " + std::to_string(edit.count);
  if (edit.added)
    std::printf("Added NOCTAVEL to the screen savers in %s, as %s in its list.\n", shown.c_str(),
                place.c_str());
  else if (edit.replaced)
    std::printf(
        "NOCTAVEL's entry in %s named a program that is gone; it now runs this one, as %s in its "
        "list.\n",
        shown.c_str(), place.c_str());
  else if (edit.enabled)
    std::printf("Enabled NOCTAVEL, %s in the list of screen savers in %s.\n", place.c_str(),
                shown.c_str());
  else
    std::printf("NOCTAVEL is %s in the list of screen savers in %s.\n", place.c_str(),
                shown.c_str());
  if (select)
    std::printf(
        "It is the only screen saver shown (mode: one, selected: %d, which counts from 0).\n",
        edit.index);
  if (edit.changed && file.text)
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
