// Verb selection of the program's main.
#include "service/entry.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "platform/service_dispatcher.h"
#include "platform/syslog.h"
#include "service/commands.h"
#include "service/event_log.h"
#include "service/runtime.h"
#include "state/identity.h"

namespace {

const char* g_program = SERVICE_NAME;

int Install(int, char**) {
  install_service(SERVICE_NAME, DISPLAY_NAME);
  return 0;
}
int Remove(int, char**) {
  remove_service(SERVICE_NAME, DISPLAY_NAME);
  return 0;
}
int Start(int, char**) {
  start_service(SERVICE_NAME, DISPLAY_NAME);
  return 0;
}
int Stop(int, char**) {
  stop_service(SERVICE_NAME, DISPLAY_NAME);
  return 0;
}
int Restart(int, char**) {
  stop_service(SERVICE_NAME, DISPLAY_NAME);
  return start_service(SERVICE_NAME, DISPLAY_NAME) ? 0 : 1;
}
int Debug(int argc, char** argv) {
  debug_mode = true;
  debug_run(argc, argv);
  return 0;
}
int Stat(int, char**) {
  return 0;
}
int Usage(int, char**) {
  print_service_usage(g_program);
  return 0;
}

struct Verb {
  const char* name;
  int (*action)(int argc, char** argv);
};

constexpr Verb kVerbs[] = {
    {"install", Install}, {"remove", Remove}, {"start", Start}, {"stop", Stop},
    {"restart", Restart}, {"debug", Debug},   {"stat", Stat},   {"?", Usage},
};

// Usage, the dispatcher's notice, then the dispatcher itself.
int Dispatch(int argc, char** argv) {
  print_service_usage(g_program);
  printf("\nStartServiceCtrlDispatcher being called.\n");
  printf("This may take several seconds.  Please wait.\n");
  fflush(stdout);
  char name[256];
  snprintf(name, sizeof name, "%s", SERVICE_NAME);
  const svcmgr::DispatchEntry table[] = {{name, service_main}, {nullptr, nullptr}};
  int err = svcmgr::StartDispatcher(table, argc, argv);
  if (err != 0) log_event(EVENT_ERROR, "StartServiceCtrlDispatcher failed.", err);
  // systemd learns of a failed run from the exit status alone.
  return daemon_failed ? 1 : 0;
}

}  // namespace

int service_entry(int argc, char** argv) {
  if (argc >= 1 && argv[0] != nullptr) g_program = argv[0];
  if (argc >= 2 && (argv[1][0] == '-' || argv[1][0] == '/')) {
    for (const Verb& verb : kVerbs) {
      if (strcasecmp(argv[1] + 1, verb.name) == 0) return verb.action(argc, argv);
    }
  }
  return Dispatch(argc, argv);
}
