// A stand-in for an X server's socket for tests: it passes the bytes between
// each client and a real server, and breaks the connection once a given
// number of bytes has passed between them, either way, as if the server
// died at that point of the client's life. Header-only; include as
// "tests/tools/x_proxy.h".
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace xharness {

class XProxy {
 public:
  XProxy() = default;
  XProxy(const XProxy&) = delete;
  XProxy& operator=(const XProxy&) = delete;
  ~XProxy() { stop(); }

  // Listens as a display of its own for the server at display `real`
  // (":N"), cutting each connection after `cut_after` bytes.
  bool start(const std::string& real, size_t cut_after, std::string* error) {
    real_path_ = "/tmp/.X11-unix/X" + real.substr(1);
    cut_after_ = cut_after;
    mkdir("/tmp/.X11-unix", 01777);
    for (int n = 3000 + getpid() % 2000; n < 6000 && listen_fd_ < 0; ++n) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(path.c_str(), F_OK) == 0) continue;
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a = address(path);
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0) {
        listen_fd_ = fd;
        path_ = path;
        name_ = ":" + std::to_string(n);
      } else {
        ::close(fd);
      }
    }
    if (listen_fd_ < 0) {
      *error = "no free display number for the proxy";
      return false;
    }
    if (pipe(stop_pipe_) != 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }

  void stop() {
    if (thread_.joinable()) {
      char c = 0;
      if (write(stop_pipe_[1], &c, 1) != 1) return;
      thread_.join();
    }
    for (int* fd : {&listen_fd_, &stop_pipe_[0], &stop_pipe_[1]})
      if (*fd >= 0) ::close(*fd);
    listen_fd_ = stop_pipe_[0] = stop_pipe_[1] = -1;
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
  }

  const std::string& name() const { return name_; }

 private:
  struct Link {
    int client, server;
    size_t passed = 0;
  };

  static sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), std::min(path.size() + 1, sizeof a.sun_path));
    return a;
  }

  // Passes what is ready from `from` to `to`; false when the link ends. A
  // peer that has gone ends the link: it must not end the test process by
  // SIGPIPE.
  static bool pass(int from, int to, size_t limit, size_t* counted) {
    char buf[65536];
    const size_t room = std::min(sizeof buf, limit - *counted);
    const ssize_t n = read(from, buf, room);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
      if (w <= 0) return false;
      done += w;
    }
    *counted += static_cast<size_t>(n);
    return *counted < limit;
  }

  void run() {
    std::vector<Link> links;
    for (;;) {
      std::vector<pollfd> fds{{stop_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (const Link& l : links) {
        fds.push_back({l.client, POLLIN, 0});
        fds.push_back({l.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 1000) < 0) continue;
      if (fds[0].revents != 0) break;
      if ((fds[1].revents & POLLIN) != 0) {
        const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = address(real_path_);
        if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          links.push_back({client, server});
        } else {
          if (client >= 0) ::close(client);
          ::close(server);
        }
        continue;  // the link list changed under the poll's entries
      }
      std::vector<Link> kept;
      for (size_t i = 0; i < links.size(); ++i) {
        Link& l = links[i];
        bool alive = true;
        if (fds[2 + 2 * i].revents != 0) alive = pass(l.client, l.server, cut_after_, &l.passed);
        if (alive && fds[3 + 2 * i].revents != 0)
          alive = pass(l.server, l.client, cut_after_, &l.passed);
        if (alive) {
          kept.push_back(l);
        } else {
          shutdown(l.client, SHUT_RDWR);
          ::close(l.client);
          ::close(l.server);
        }
      }
      links = std::move(kept);
    }
    for (const Link& l : links) {
      ::close(l.client);
      ::close(l.server);
    }
  }

  std::string real_path_, path_, name_;
  size_t cut_after_ = 0;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace xharness
