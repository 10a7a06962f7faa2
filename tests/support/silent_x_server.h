// An X server that takes connections and never says a word: a listener on
// 127.0.0.1 at the TCP port of a free X display number, which nothing ever
// accepts from, so that a client waits for the greeting for ever.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace testsupport {

class SilentXServer {
 public:
  SilentXServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int n = 40; n < 100 && number_ < 0; ++n) {
      addr.sin_port = htons(static_cast<uint16_t>(6000 + n));
      if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) number_ = n;
    }
    if (number_ < 0 || listen(fd_, 4) != 0) number_ = -1;
  }
  ~SilentXServer() {
    if (fd_ >= 0) close(fd_);
  }
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;

  bool ok() const { return number_ >= 0; }
  // What DISPLAY names it by.
  std::string display() const { return "127.0.0.1:" + std::to_string(number_); }

 private:
  int fd_ = -1;
  int number_ = -1;
};

}  // namespace testsupport
