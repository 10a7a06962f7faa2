// Where the Wayland connection looks for the compositor, what it refuses
// before it would connect (a socket's path too long for the address that
// holds it, a WAYLAND_SOCKET that is no descriptor), and how it waits on a
// compositor that is slow to answer or to read: never past its time, never
// spinning, never asleep on a socket that has room again.
#include "platform/display/wayland_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace platform {
namespace {

DisplayServers servers(const std::string& wayland, const std::string& runtime_dir) {
  DisplayServers s;
  s.wayland = wayland;
  s.runtime_dir = runtime_dir;
  return s;
}

// The socket's path: a name in XDG_RUNTIME_DIR (wayland-0 when none is
// named), or a path as it is; one that the address cannot hold with its
// terminating NUL is refused.
TEST(WaylandSocketPath, IsTheNameInTheRuntimeFolderOrThePathAndFitsTheAddress) {
  constexpr size_t kHolds = sizeof(sockaddr_un::sun_path) - 1;  // and the NUL
  const std::string longest = "/" + std::string(kHolds - 1, 's');
  struct Case {
    DisplayServers servers;
    std::string path;  // empty: refused
    std::string why;
  };
  const Case cases[] = {
      {servers("", "/run/user/7"), "/run/user/7/wayland-0", ""},
      {servers("wayland-3", "/run/user/7"), "/run/user/7/wayland-3", ""},
      {servers("/tmp/w/sock", ""), "/tmp/w/sock", ""},
      {servers("wayland-3", ""), "", "no Wayland compositor: XDG_RUNTIME_DIR is not set"},
      {servers(longest, ""), longest, ""},
      {servers(longest + "s", ""), "", "the socket's path \"/sss"},
      {servers(std::string(kHolds - 11, 'n'), "/run/user/7"), "", "is too long"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(wayland_socket_path(c.servers, &why), c.path) << c.servers.wayland;
    if (c.path.empty()) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// A connection handed over in WAYLAND_SOCKET must be a descriptor's number
// and nothing else.
TEST(WaylandSocketPath, AHandedOverConnectionIsADescriptorsNumber) {
  for (const char* text : {"3x", "-1", "3.0", "99999999999"}) {
    DisplayServers s;
    s.wayland_socket = text;
    WaylandConnection connection;
    std::string why;
    EXPECT_FALSE(connection.connect(s, &why)) << text;
    EXPECT_EQ(why, "WAYLAND_SOCKET is no descriptor: \"" + std::string(text) + "\"") << text;
  }
}

// A connection to a peer that reads nothing and answers nothing unless the
// test says so, handed over as WAYLAND_SOCKET.
class SilentCompositor : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peer_ = ends[1];
    DisplayServers s;
    s.wayland_socket = std::to_string(ends[0]);
    std::string why;
    ASSERT_TRUE(connection_.connect(s, &why)) << why;
  }
  void TearDown() override {
    connection_.close();
    if (peer_ >= 0) ::close(peer_);
  }

  WaylandConnection connection_;
  int peer_ = -1;
};

std::atomic<int> stops_asked{0};
bool count_stop() {
  stops_asked.fetch_add(1);
  return false;
}
bool always_stop() { return true; }

// A roundtrip that gets no answer gives up at its deadline, having waited
// on the socket rather than looked at it over and over.
TEST_F(SilentCompositor, ARoundtripUnansweredEndsAtItsDeadlineWithoutSpinning) {
  stops_asked = 0;
  connection_.set_stop(count_stop);
  std::string why;
  EXPECT_FALSE(connection_.roundtrip(monotonic_us() + 50'000, &why));
  EXPECT_EQ(why, "does not answer in time");
  EXPECT_LT(stops_asked.load(), 50) << "the wait went round without sleeping";
  EXPECT_TRUE(connection_.is_open());
}

// A stop asked before the wait ends it at once, however long it might be.
TEST_F(SilentCompositor, AStopAlreadyAskedEndsALongWaitAtOnce) {
  connection_.set_stop(always_stop);
  const int64_t start = monotonic_us();
  EXPECT_TRUE(connection_.dispatch(60'000'000));
  EXPECT_LT(monotonic_us() - start, 30'000'000);
}

// Requests that fill the socket wait for room in it: the wait ends as soon
// as the compositor reads, not when the time runs out.
TEST_F(SilentCompositor, AFullSocketIsWaitedOnUntilTheCompositorReads) {
  wl_display* d = connection_.display();
  int fill = 0;
  for (; fill < 100000; ++fill) {
    for (int i = 0; i < 100; ++i) wl_callback_destroy(wl_display_sync(d));
    if (wl_display_flush(d) < 0) break;
  }
  ASSERT_EQ(errno, EAGAIN) << "the socket never filled";
  std::thread reader([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fcntl(peer_, F_SETFL, O_NONBLOCK);
    char buffer[65536];
    while (read(peer_, buffer, sizeof buffer) > 0) {
    }
  });
  const int64_t start = monotonic_us();
  EXPECT_TRUE(connection_.dispatch(60'000'000));
  EXPECT_LT(monotonic_us() - start, 30'000'000);
  reader.join();
}

}  // namespace
}  // namespace platform
