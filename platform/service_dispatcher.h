// The service side of the service manager: the dispatcher that runs a service
// process started by systemd, its control handler and its status reports.
//
// The dispatcher works only in a process that the manager started (NOTIFY_SOCKET
// set). It runs the service's main function on a thread of its own, with the
// service name first and then the process's own arguments (the start
// parameters), and keeps the calling thread to deliver controls: the manager's
// stop request (SIGTERM) reaches the registered handler as SERVICE_CONTROL_STOP
// once the service has reported a state that accepts a stop. It returns when the
// service's main function has returned.
//
// Status reports become notify datagrams:
//   SERVICE_START_PENDING  STATUS=Starting, EXTEND_TIMEOUT_USEC=<wait hint>
//   SERVICE_RUNNING        READY=1, STATUS=Running
//   SERVICE_STOP_PENDING   STOPPING=1, STATUS=Stopping, EXTEND_TIMEOUT_USEC=<wait hint>
//   SERVICE_STOPPED        STATUS=Stopped, and ERRNO=<win32 exit code> when not 0
#pragma once

#include <cstdint>
#include <string>

#include "platform/service_manager.h"

namespace svcmgr {

using ServiceMainFunction = void (*)(int argc, char** argv);
using ControlHandler = void (*)(uint32_t control);

struct DispatchEntry {
  const char* name;
  ServiceMainFunction main;
};

// Runs the first entry of `table` (argc/argv are the process's). Returns 0
// after its main function returned, kErrNotStartedByManager outside the
// manager, or an errno code.
int StartDispatcher(const DispatchEntry* table, int argc, char** argv);

// A handle for status reports, 0 when it fails (errno then holds the code).
// Needs the manager's notify socket.
using StatusHandle = uintptr_t;
StatusHandle RegisterControlHandler(const char* name, ControlHandler handler);

// Reports `status`; 0 or an error code.
int SetStatus(StatusHandle handle, const ServiceStatus& status);

// The notify text of a status report.
std::string NotifyText(const ServiceStatus& status);

}  // namespace svcmgr
