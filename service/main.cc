// Console entry: "tolvanadvd -debug [options]" runs the daemon on the main
// thread until Ctrl+C or Ctrl+Break (SIGINT, SIGQUIT) or SIGTERM sets its stop
// event. (The service host takes this place once it exists.)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/daemon.h"
#include "core/identity.h"
#include "platform/event.h"

namespace {

Event* g_stop = nullptr;

// Signal context: only write(2) underneath.
void OnStopSignal(int) {
  static const char kText[] = "Stopping Tolvan Brightmesh Advertisement Daemon.\n";
  ssize_t ignored = write(STDOUT_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  if (g_stop) event_set(g_stop);
}

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "-debug") != 0) {
    fprintf(stderr, "usage: %s -debug [options]   (-? lists the options)\n", SERVICE_NAME);
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);  // the output is a log: whole lines, at once
  g_stop = event_create(STOP_EVENT_NAME);
  if (g_stop == nullptr) {
    fprintf(stderr, "%s CreateEvent failed.\n", SERVICE_NAME);
    return 1;
  }
  InstallStopSignals();
  int result = daemon_run(argc, argv, g_stop);
  return result;
}
