#include "platform/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/quote.h"

namespace platform {

namespace {

// The longest file name that Linux's file systems take.
constexpr size_t kNameMax = NAME_MAX;

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What stands at a path, in the words of a refusal.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

bool set_error(std::string* error, const std::string& path, const std::string& why) {
  *error = "cannot write " + quoted(path) + ": " + why;
  return false;
}

// Opens `path`, which names a character device or a FIFO, for writing
// without truncating or creating anything. A FIFO with no reader is
// refused at once rather than waited on, since the run would hang before
// it showed anything.
int open_straight(const std::string& path, bool fifo) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0));
  if (fd >= 0 && fifo) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The temporary names in use, where a signal handler can read them: a slot
// is taken by a compare-and-swap, filled, then marked ready; emptied in the
// reverse order. More files than slots are written only by tests.
constexpr int kSlots = 8;
struct PartSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 ready
  char path[PATH_MAX] = {};
};
PartSlot g_slots[kSlots];

int remember(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!g_slots[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    g_slots[i].state.store(2);
    return i;
  }
  return -1;
}

}  // namespace

void remove_part_files_now() {
  for (PartSlot& slot : g_slots)
    if (slot.state.load() == 2) unlink(slot.path);
}

std::string part_file_name(const std::string& name, long pid) {
  const std::string tail = "." + std::to_string(pid) + ".part";
  std::string kept = name;
  if (1 + kept.size() + tail.size() > kNameMax) {
    kept.resize(kNameMax - 1 - tail.size());
    // Not in the middle of a UTF-8 character, so that the name stays
    // readable in a listing.
    while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80)
      kept.pop_back();
    if (!kept.empty() && static_cast<unsigned char>(kept.back()) >= 0xC0) kept.pop_back();
  }
  return "." + kept + tail;
}

void remove_stale_part_files(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dfd = dirfd(dir);
  while (const dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry.size() < 7 || entry[0] != '.' || !entry.ends_with(".part")) continue;
    const size_t dot = entry.rfind('.', entry.size() - 6);
    if (dot == std::string::npos || dot + 1 >= entry.size() - 5) continue;
    const std::string digits = entry.substr(dot + 1, entry.size() - 5 - dot - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9 ||
        digits[0] == '0')
      continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid == getpid() || part_file_name(name, pid) != entry) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours
    struct stat st {};
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    unlinkat(dfd, e->d_name, 0);
  }
  closedir(dir);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, OutputWay way, std::string* error) {
  discard();
  target_ = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Followed to the file it names, which is then what is written or
    // replaced; a link to nothing is refused, so that a file is never made
    // where only the link's owner meant one.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
      return set_error(error, path, errno == ENOENT ? "a link to nothing" : std::strerror(errno));
    target_ = resolved;
  }
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return set_error(error, path, std::strerror(errno));

  int fd = -1;
  if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    fd = open_straight(target_, S_ISFIFO(st.st_mode));
    if (fd < 0)
      return set_error(error, path,
                       errno == ENXIO ? "a FIFO that nothing reads" : std::strerror(errno));
  } else if (exists && !S_ISREG(st.st_mode)) {
    return set_error(error, path, kind_of(st.st_mode));
  } else if (exists && access(target_.c_str(), W_OK) != 0) {
    // A file that its owner made read-only is not replaced behind its back.
    return set_error(error, path, std::strerror(errno));
  } else if (way == OutputWay::in_place) {
    fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return set_error(error, path, std::strerror(errno));
  } else {
    const std::string name = name_of(target_);
    remove_stale_part_files(folder_of(target_), name);
    temp_ = target_.substr(0, target_.size() - name.size()) + part_file_name(name, getpid());
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int failed = errno;
      *error = "cannot create " + quoted(temp_) + ": " + std::strerror(failed);
      temp_.clear();
      return false;
    }
    mode_ = exists ? (st.st_mode & 07777) : 0;
    slot_ = remember(temp_);
  }
  fp_ = fdopen(fd, "wb");
  if (fp_ == nullptr) {
    const int failed = errno;
    ::close(fd);
    forget_temporary();
    return set_error(error, path, std::strerror(failed));
  }
  return true;
}

bool OutputFile::commit() {
  if (fp_ == nullptr) {
    errno = EBADF;
    return false;
  }
  errno = 0;
  bool ok = std::fflush(fp_) == 0 && !std::ferror(fp_);
  int failed = errno != 0 ? errno : EIO;
  // The replaced file's permissions carry over, as an editor keeps them.
  if (ok && mode_ != 0 && fchmod(fileno(fp_), mode_) != 0) {
    ok = false;
    failed = errno;
  }
  errno = 0;
  if (std::fclose(fp_) != 0 && ok) {
    ok = false;
    failed = errno != 0 ? errno : EIO;
  }
  fp_ = nullptr;
  if (ok && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    failed = errno;
  }
  if (ok) temp_.clear();
  forget_temporary();
  errno = ok ? 0 : failed;
  return ok;
}

void OutputFile::discard() {
  if (fp_ != nullptr) std::fclose(fp_);
  fp_ = nullptr;
  forget_temporary();
}

void OutputFile::forget_temporary() {
  if (slot_ >= 0) {
    g_slots[slot_].state.store(0);
    slot_ = -1;
  }
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

FileSizeSignalHold::FileSizeSignalHold() {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  was_blocked_ = sigismember(&old, SIGXFSZ) == 1;
}

FileSizeSignalHold::~FileSizeSignalHold() {
  if (was_blocked_) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  // A write beyond the limit sends the signal as if the process had sent
  // it to itself; one from any other sender is given back.
  bool from_outside = false;
  siginfo_t info{};
  const timespec now{0, 0};
  while (sigtimedwait(&set, &info, &now) == SIGXFSZ)
    if (info.si_code != SI_USER || info.si_pid != getpid()) from_outside = true;
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  if (from_outside) kill(getpid(), SIGXFSZ);
}

}  // namespace platform
