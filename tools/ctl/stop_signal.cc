// See stop_signal.h.
#include "tools/ctl/stop_signal.h"

#include <signal.h>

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
}

bool StopRequested() {
  return g_stop != 0;
}

void ResetStopRequest() {
  g_stop = 0;
}

}  // namespace ctl
