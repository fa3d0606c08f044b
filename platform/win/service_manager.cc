// The service manager on Windows: the Service Control Manager of the local
// machine, reached through the Win32 service functions.
//
// Open connects with SC_MANAGER_ALL_ACCESS; OpenService opens the service
// with SERVICE_ALL_ACCESS and keeps the handle, which the later operations on
// the same name use. Every failure gives back the system's error number
// (GetLastError), and ErrorText its message. A service is registered as its
// own process, started automatically, with the quoted path of the executable
// and no arguments, under the LocalSystem account. The Linux notions of a
// unit file and a system user have no counterpart here: their texts are empty.
#include "platform/service_manager.h"

#include <windows.h>

#include <cstring>
#include <string>

// <windows.h> names the ANSI or wide variant of these functions by macro;
// the interface's methods carry the plain names.
#undef CreateService
#undef OpenService
#undef StartService

namespace svcmgr {
namespace {

int LastError() {
  DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

void CopyStatus(const SERVICE_STATUS& from, ServiceStatus* to) {
  to->service_type = from.dwServiceType;
  to->current_state = from.dwCurrentState;
  to->controls_accepted = from.dwControlsAccepted;
  to->win32_exit_code = from.dwWin32ExitCode;
  to->service_specific_exit_code = from.dwServiceSpecificExitCode;
  to->check_point = from.dwCheckPoint;
  to->wait_hint = from.dwWaitHint;
}

// ControlService fills in the status also when it refuses for one of these.
bool StatusComesWith(DWORD error) {
  return error == ERROR_INVALID_SERVICE_CONTROL || error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL ||
         error == ERROR_SERVICE_NOT_ACTIVE;
}

class ScmManager : public Manager {
 public:
  ~ScmManager() override {
    CloseService();
    if (scm_ != nullptr) CloseServiceHandle(scm_);
  }

  int Open() override {
    CloseService();
    if (scm_ != nullptr) CloseServiceHandle(scm_);
    scm_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    return scm_ != nullptr ? 0 : LastError();
  }

  int CreateService(const char* name, const char* display_name, const char* exe_path) override {
    if (scm_ == nullptr) return ERROR_INVALID_HANDLE;
    // Quoted, so that a path with blanks (Program Files) is one word.
    std::string command = std::string("\"") + exe_path + "\"";
    SC_HANDLE service =
        CreateServiceA(scm_, name, display_name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                       "\0", nullptr, nullptr);  // empty dependency list
    if (service == nullptr) return LastError();
    CloseServiceHandle(service);
    return 0;
  }

  int OpenService(const char* name) override { return Service(name, nullptr); }

  int StartService(const char* name) override {
    SC_HANDLE service = nullptr;
    int err = Service(name, &service);
    if (err != 0) return err;
    return StartServiceA(service, 0, nullptr) ? 0 : LastError();
  }

  int StopService(const char* name, ServiceStatus* status) override {
    SC_HANDLE service = nullptr;
    int err = Service(name, &service);
    if (err != 0) return err;
    SERVICE_STATUS raw{};
    if (ControlService(service, SERVICE_CONTROL_STOP, &raw)) {
      CopyStatus(raw, status);
      return 0;
    }
    err = LastError();
    if (StatusComesWith(static_cast<DWORD>(err))) CopyStatus(raw, status);
    return err;
  }

  int QueryStatus(const char* name, ServiceStatus* status) override {
    SC_HANDLE service = nullptr;
    int err = Service(name, &service);
    if (err != 0) return err;
    SERVICE_STATUS raw{};
    if (!QueryServiceStatus(service, &raw)) return LastError();
    CopyStatus(raw, status);
    return 0;
  }

  int DeleteService(const char* name) override {
    SC_HANDLE service = nullptr;
    int err = Service(name, &service);
    if (err != 0) return err;
    if (!::DeleteService(service)) return LastError();
    CloseService();  // the manager removes the service once no handle is open
    return 0;
  }

 private:
  // The handle of service `name`, opened once and kept.
  int Service(const char* name, SC_HANDLE* out) {
    if (scm_ == nullptr) return ERROR_INVALID_HANDLE;
    if (service_ == nullptr || service_name_ != name) {
      CloseService();
      service_ = OpenServiceA(scm_, name, SERVICE_ALL_ACCESS);
      if (service_ == nullptr) return LastError();
      service_name_ = name;
    }
    if (out != nullptr) *out = service_;
    return 0;
  }

  void CloseService() {
    if (service_ != nullptr) CloseServiceHandle(service_);
    service_ = nullptr;
    service_name_.clear();
  }

  SC_HANDLE scm_ = nullptr;
  SC_HANDLE service_ = nullptr;
  std::string service_name_;
};

}  // namespace

const char* ErrorText(int code) {
  thread_local char text[512];
  text[0] = '\0';
  char* message = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPSTR>(&message), 0, nullptr);
  if (message == nullptr) return text;
  // The system's texts end in a line end, which the failure lines do not want.
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) --length;
  if (length < sizeof text) {
    memcpy(text, message, length);
    text[length] = '\0';
  }
  LocalFree(message);
  return text;
}

Manager& SystemManager() {
  static ScmManager manager;
  return manager;
}

int ModuleFileName(char* buffer, size_t size) {
  if (size == 0) return ERROR_INSUFFICIENT_BUFFER;
  DWORD capacity = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD n = GetModuleFileNameA(nullptr, buffer, capacity);
  if (n == 0) return LastError();
  if (n >= capacity) return ERROR_INSUFFICIENT_BUFFER;  // cut short
  return 0;
}

// No unit files, system users or systemctl on Windows.
std::string UnitFileText(const char*, const char*, const char*) {
  return "";
}
std::string SysusersText(const char*, const char*) {
  return "";
}
std::string ExecQuote(const char*) {
  return "";
}
void SetCommandRunner(CommandRunner) {}
void SetPaths(const Paths&) {}

}  // namespace svcmgr
