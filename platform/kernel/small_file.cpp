#include "platform/kernel/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace graphics::detail {

namespace {

// Closes the descriptor on every way out of the reader.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileRead read_small_file(const std::string& path, size_t max_bytes, std::string* out) {
  out->clear();
  if (path.empty()) return FileRead::missing;
  // Opened once and without blocking, then checked through the descriptor:
  // a FIFO without a writer would otherwise stall the open, and a check by
  // name could see another file than the one opened.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    return (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) ? FileRead::missing
                                                                          : FileRead::unreadable;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::unreadable;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes)
    return FileRead::too_large;
  // One byte more than the limit, so that a file that grew since fstat is
  // still caught as too large.
  try {
    out->resize(max_bytes + 1);
  } catch (const std::bad_alloc&) {
    out->clear();
    return FileRead::no_memory;
  }
  size_t got = 0;
  while (got < out->size()) {
    ssize_t n = ::read(fd.get(), out->data() + got, out->size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out->clear();
      return FileRead::unreadable;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > max_bytes) {
    out->clear();
    return FileRead::too_large;
  }
  out->resize(got);
  return FileRead::ok;
}

}  // namespace graphics::detail
