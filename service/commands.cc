// The control commands against the service manager, and the debug run.
#include "service/commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "platform/console.h"
#include "platform/service_manager.h"
#include "service/event_log.h"
#include "service/runtime.h"
#include "state/identity.h"

namespace {

char g_error_text[256];
svcmgr::Manager* g_manager = nullptr;

void RealSleep(uint32_t ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}
void (*g_sleep)(uint32_t) = RealSleep;

svcmgr::Manager& Manager() {
  return g_manager != nullptr ? *g_manager : svcmgr::SystemManager();
}

const char* ErrorText(int code) {
  return error_text(code, g_error_text, sizeof g_error_text);
}

// Opens the manager and the service; prints the failure and returns false.
bool OpenManagerAndService(svcmgr::Manager& mgr, const char* service_name) {
  int err = mgr.Open();
  if (err != 0) {
    printf("OpenSCManager failed - %s\n", ErrorText(err));
    return false;
  }
  err = mgr.OpenService(service_name);
  if (err != 0) {
    printf("OpenService failed - %s\n", ErrorText(err));
    return false;
  }
  return true;
}

// After an accepted stop request: dots while stop-pending, then the outcome.
void StopWait(svcmgr::Manager& mgr, const char* service_name, const char* display_name) {
  printf("Stopping %s.", display_name);
  fflush(stdout);
  g_sleep(1000);
  while (mgr.QueryStatus(service_name, &service_status) == 0 &&
         service_status.current_state == svcmgr::SERVICE_STOP_PENDING) {
    printf(".");
    fflush(stdout);
    g_sleep(1000);
  }
  if (service_status.current_state == svcmgr::SERVICE_STOPPED) {
    printf("\n%s stopped.\n", display_name);
  } else {
    printf("\n%s failed to stop.\n", display_name);
  }
}

// Sends the stop request; runs the stop wait when the manager accepted it.
void RequestStop(svcmgr::Manager& mgr, const char* service_name, const char* display_name) {
  if (mgr.StopService(service_name, &service_status) == 0) {
    StopWait(mgr, service_name, display_name);
  }
}

}  // namespace

char* last_error_text(char* buffer, size_t size) {
  return error_text(errno, buffer, size);
}

char* error_text(int code, char* buffer, size_t size) {
  const char* text = svcmgr::ErrorText(code);
  if (size == 0) return buffer;
  buffer[0] = '\0';
  if (text == nullptr || text[0] == '\0' || strlen(text) + 14 > size) return buffer;
  snprintf(buffer, size, "%s (0x%x)", text, static_cast<unsigned>(code));
  return buffer;
}

void install_service(const char* service_name, const char* display_name) {
  // A package brought the unit already: it owns that file, and its unit is
  // what -install would write for the packaged path.
  std::string packaged = Manager().PackagedUnit(service_name);
  if (!packaged.empty()) {
    printf("%s is already installed: the unit %s comes with the package; left as it is.\n",
           display_name, packaged.c_str());
    return;
  }
  char path[512];
  int err = svcmgr::ModuleFileName(path, sizeof path);
  if (err != 0) {
    printf("Unable to install %s - %s\n", display_name, ErrorText(err));
    return;
  }
  svcmgr::Manager& mgr = Manager();
  err = mgr.Open();
  if (err != 0) {
    printf("OpenSCManager failed - %s\n", ErrorText(err));
    return;
  }
  err = mgr.CreateService(service_name, display_name, path);
  if (err != 0) {
    printf("CreateService failed - %s\n", ErrorText(err));
    return;
  }
  printf("%s installed.\n", display_name);
  add_event_source(service_name);
}

void remove_service(const char* service_name, const char* display_name) {
  // The package owns its unit: removing the package removes the service.
  std::string packaged = Manager().PackagedUnit(service_name);
  if (!packaged.empty()) {
    printf(
        "%s comes with the package (the unit %s): remove the package to remove it; left as "
        "it is.\n",
        display_name, packaged.c_str());
    return;
  }
  svcmgr::Manager& mgr = Manager();
  if (!OpenManagerAndService(mgr, service_name)) return;
  RequestStop(mgr, service_name, display_name);
  int err = mgr.DeleteService(service_name);
  if (err != 0) {
    printf("DeleteService failed - %s\n", ErrorText(err));
    return;
  }
  printf("%s removed.\n", display_name);
  remove_event_source(service_name);
}

void stop_service(const char* service_name, const char* display_name) {
  svcmgr::Manager& mgr = Manager();
  if (!OpenManagerAndService(mgr, service_name)) return;
  RequestStop(mgr, service_name, display_name);
}

bool start_service(const char* service_name, const char* display_name) {
  svcmgr::Manager& mgr = Manager();
  if (!OpenManagerAndService(mgr, service_name)) return false;
  if (mgr.StartService(service_name) == 0) {
    printf("Starting %s.", display_name);
    fflush(stdout);
    g_sleep(1000);
    while (mgr.QueryStatus(service_name, &service_status) == 0 &&
           service_status.current_state == svcmgr::SERVICE_START_PENDING) {
      printf(".");
      fflush(stdout);
      g_sleep(1000);
    }
  } else {
    mgr.QueryStatus(service_name, &service_status);  // one already running counts
  }
  if (service_status.current_state == svcmgr::SERVICE_RUNNING) {
    printf("\n%s started.\n", display_name);
    return true;
  }
  printf("\n%s failed to start.\n", display_name);
  return false;
}

void debug_run(int argc, char** argv) {
  printf("Debugging %s.\n", DISPLAY_NAME);
  fflush(stdout);
  console::SetCtrlHandler(console_ctrl_handler);
  run_service(argc, argv);
}

void print_service_usage(const char* program_name) {
  const char* p = program_name;
  printf("%s -install          to install the service\n", p);
  printf("%s -remove           to remove the service\n", p);
  printf("%s -start            to start the service\n", p);
  printf("%s -stop             to stop the service\n", p);
  printf("%s -restart          to restart the service\n", p);
  printf("%s -stat             to print the service statistics\n", p);
  printf("%s -debug <params>   to run as a console app for debugging\n", p);
}

void set_command_manager(svcmgr::Manager* manager) {
  g_manager = manager;
}

void set_command_sleep(void (*sleep_ms)(uint32_t ms)) {
  g_sleep = sleep_ms != nullptr ? sleep_ms : RealSleep;
}
