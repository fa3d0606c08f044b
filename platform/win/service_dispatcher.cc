// The service dispatcher on Windows: StartServiceCtrlDispatcherA with a
// one-entry table, the control handler registered with
// RegisterServiceCtrlHandlerA, and SetServiceStatus for the reports.
//
// The service's main function runs on the thread that the dispatcher creates,
// with the arguments that the Service Control Manager passes (the service
// name first, then the start parameters); the calling thread stays in the
// dispatcher and runs the control handler. A shutdown of the system reaches
// the handler as a stop. Outside the manager the dispatcher fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, which is kErrNotStartedByManager.
#include "platform/service_dispatcher.h"

#include <errno.h>
#include <windows.h>

#include <atomic>

namespace svcmgr {
namespace {

std::atomic<ServiceMainFunction> g_main{nullptr};
std::atomic<ControlHandler> g_handler{nullptr};

void WINAPI ServiceMainEntry(DWORD argc, LPSTR* argv) {
  ServiceMainFunction main = g_main.load();
  if (main != nullptr) main(static_cast<int>(argc), argv);
}

void WINAPI ControlEntry(DWORD control) {
  ControlHandler handler = g_handler.load();
  if (handler == nullptr) return;
  handler(control == SERVICE_CONTROL_SHUTDOWN ? DWORD{SERVICE_CONTROL_STOP} : control);
}

}  // namespace

int StartDispatcher(const DispatchEntry* table, int argc, char** argv) {
  (void)argc;  // the manager passes the service's arguments itself
  (void)argv;
  if (table == nullptr || table[0].name == nullptr || table[0].main == nullptr) return EINVAL;
  g_main.store(table[0].main);
  SERVICE_TABLE_ENTRYA entries[] = {{const_cast<LPSTR>(table[0].name), ServiceMainEntry},
                                    {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherA(entries)) return 0;
  DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

StatusHandle RegisterControlHandler(const char* name, ControlHandler handler) {
  if (name == nullptr || handler == nullptr) {
    errno = EINVAL;
    return 0;
  }
  g_handler.store(handler);
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerA(name, ControlEntry);
  if (handle == nullptr) {
    errno = static_cast<int>(GetLastError());
    return 0;
  }
  return reinterpret_cast<StatusHandle>(handle);
}

int SetStatus(StatusHandle handle, const ServiceStatus& status) {
  SERVICE_STATUS raw{};
  raw.dwServiceType = status.service_type;
  raw.dwCurrentState = status.current_state;
  raw.dwControlsAccepted = status.controls_accepted;
  raw.dwWin32ExitCode = status.win32_exit_code;
  raw.dwServiceSpecificExitCode = status.service_specific_exit_code;
  raw.dwCheckPoint = status.check_point;
  raw.dwWaitHint = status.wait_hint;
  if (SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &raw)) return 0;
  DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

// The reports go to the Service Control Manager as they are; there is no
// notify text on Windows.
std::string NotifyText(const ServiceStatus&) {
  return "";
}

}  // namespace svcmgr
