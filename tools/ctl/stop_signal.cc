// See stop_signal.h.
#include "tools/ctl/stop_signal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace ctl {

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStop(int) {
  g_stop = 1;
}

}  // namespace

void InstallStopHandler() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a wait ends at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  return g_stop != 0;
}

void ResetStopRequest() {
  g_stop = 0;
}

bool StdoutGone() {
  if (ferror(stdout)) return true;
  // The write end of a pipe whose reader closed polls as POLLERR.
  pollfd p{STDOUT_FILENO, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace ctl
