// Status reports, the control handlers and the run of the daemon as a service.
#include "service/runtime.h"

#include <errno.h>
#include <stdio.h>

#include <mutex>

#include "core/daemon.h"
#include "platform/console.h"
#include "platform/event.h"
#include "platform/syslog.h"
#include "service/event_log.h"
#include "service/log_file.h"
#include "state/identity.h"

bool debug_mode = false;
svcmgr::ServiceStatus service_status;
uint32_t checkpoint_counter = 1;
bool daemon_failed = false;
svcmgr::StatusHandle status_handle = 0;

// The stop event, never closed: a control handler may signal it until the
// process ends. Held in a variable of the whole program (one the compiler
// cannot drop), it stays reachable to the end, as the leak check of the
// sanitizer build requires of everything kept on purpose.
Event* g_stop_event = nullptr;

namespace {
// The service thread and the control thread both report; the record is
// updated and sent under this mutex so that reports never interleave.
std::mutex g_status_mutex;

// Fills the record for `state` and sends it; the caller holds g_status_mutex.
int UpdateAndSend(uint32_t state, uint32_t exit_code, uint32_t wait_hint) {
  service_status.current_state = state;
  service_status.controls_accepted =
      state == svcmgr::SERVICE_START_PENDING ? 0u : uint32_t{svcmgr::SERVICE_ACCEPT_STOP};
  service_status.win32_exit_code = exit_code;
  service_status.wait_hint = wait_hint;
  if (state == svcmgr::SERVICE_RUNNING || state == svcmgr::SERVICE_STOPPED) {
    service_status.check_point = 0;
  } else {
    service_status.check_point = checkpoint_counter++;
  }
  return svcmgr::SetStatus(status_handle, service_status);
}

// Records a failed report (outside the mutex); true when there was none.
bool Reported(int err) {
  if (err == 0) return true;
  log_event(EVENT_ERROR, "SetServiceStatus", err);
  return false;
}

// Re-reports the current state: read and sent in one hold of the mutex, so a
// report of the service thread cannot slip in between and be undone.
void ReportCurrentState() {
  if (debug_mode) return;
  int err;
  {
    std::lock_guard<std::mutex> lock(g_status_mutex);
    err = UpdateAndSend(service_status.current_state, 0, 0);
  }
  Reported(err);
}

}  // namespace

bool report_status(uint32_t state, uint32_t exit_code, uint32_t wait_hint) {
  if (debug_mode) return true;
  int err;
  {
    std::lock_guard<std::mutex> lock(g_status_mutex);
    err = UpdateAndSend(state, exit_code, wait_hint);
  }
  return Reported(err);
}

void service_main(int argc, char** argv) {
  status_handle = svcmgr::RegisterControlHandler(SERVICE_NAME, service_ctrl_handler);
  if (status_handle == 0) return;
  service_status.service_type = svcmgr::SERVICE_WIN32_OWN_PROCESS;
  service_status.service_specific_exit_code = 0;
  if (report_status(svcmgr::SERVICE_START_PENDING, 0, 3000)) run_service(argc, argv);
  report_status(svcmgr::SERVICE_STOPPED, last_event_error, 0);
}

void service_ctrl_handler(uint32_t control) {
  if (control == svcmgr::SERVICE_CONTROL_STOP) {
    report_status(svcmgr::SERVICE_STOP_PENDING, 0, 10000);
    signal_stop();
    return;
  }
  ReportCurrentState();
}

void run_service(int argc, char** argv) {
  // Kept for the life of the process: the handlers reach it by name.
  Event* stop_event = g_stop_event = event_create(STOP_EVENT_NAME);
  if (stop_event == nullptr) {
    fprintf(stderr, "%s CreateEvent failed.\n", SERVICE_NAME);
    return;
  }
  if (!report_status(svcmgr::SERVICE_RUNNING, 0, 0)) return;
  if (!debug_mode) redirect_output_to_log();
  log_event(EVENT_INFORMATION, "Started", 0);
  // After an orderly stop the "Stopped" record, and with it the final report,
  // carry 0: a clean stop must not reach the manager as an error. A failed
  // start-up carries the error code of the step that failed.
  int start_error = 0;
  if (daemon_run(argc, argv, stop_event, &start_error) == 0) {
    start_error = 0;
  } else {
    daemon_failed = true;
  }
  log_event(EVENT_INFORMATION, "Stopped", start_error);
  report_status(svcmgr::SERVICE_STOPPED, 0, 0);
}

void signal_stop() {
  Event* event = event_open(STOP_EVENT_NAME);
  if (event == nullptr) return;
  event_set(event);
  event_close(event);
}

bool console_ctrl_handler(uint32_t ctrl_type) {
  if (ctrl_type != console::CTRL_C_EVENT && ctrl_type != console::CTRL_BREAK_EVENT) return false;
  printf("Stopping %s.\n", DISPLAY_NAME);
  fflush(stdout);
  signal_stop();
  return true;
}

void runtime_reset() {
  debug_mode = false;
  service_status = svcmgr::ServiceStatus{};
  checkpoint_counter = 1;
  daemon_failed = false;
  status_handle = 0;
}
