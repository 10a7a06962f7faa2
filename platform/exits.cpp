#include "platform/exits.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/trace.h"

namespace platform {

namespace {

volatile std::sig_atomic_t g_exit_status = 0;

extern "C" void on_ending_signal(int sig) {
  if (g_exit_status != 0) {
    // A second signal while the first is still being carried out.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  g_exit_status = 128 + sig;
}

}  // namespace

int exit_pending() { return g_exit_status; }

void request_exit(int status) {
  if (g_exit_status == 0) g_exit_status = status;
}

void catch_ending_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait is interrupted and sees the exit
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void abandon(int status) {
  trace::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status & 0xFF);
}

}  // namespace platform
