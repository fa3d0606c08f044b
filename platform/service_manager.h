// The service manager as the service's control commands see it: install,
// remove, start, stop and query one service. The machine's manager is systemd;
// a test double can stand in for it behind the same interface.
//
// systemd mapping: a service is the unit "<name>.service" in the system unit
// directory. Its ActiveState maps to the service states:
//   activating -> SERVICE_START_PENDING     active, reloading -> SERVICE_RUNNING
//   deactivating -> SERVICE_STOP_PENDING    inactive, failed -> SERVICE_STOPPED
// except that an inactive or failed unit with a queued job (a start systemd
// has not run yet) reads as SERVICE_START_PENDING.
// systemctl is always run with a fixed argument vector, never through a shell.
//
// Every operation returns 0 or an error code: an errno value, or one of the
// codes below (beyond errno's range). ErrorText gives the text of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace svcmgr {

// Service states, with the numbers the status record carries.
enum : uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
};

// Controls, accepted-control bits and the service type.
enum : uint32_t {
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_ACCEPT_STOP = 1,
  SERVICE_WIN32_OWN_PROCESS = 0x10,
};

struct ServiceStatus {
  uint32_t service_type = 0;
  uint32_t current_state = 0;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
};

// Error codes of this layer. On Windows the layer gives back the system's own
// error numbers, so there these codes are the Service Control Manager's (and
// the failure lines show the number the system gave).
enum : int {
  kErrNoServiceManager = 0x10001,  // systemd is not the running init
#ifdef _WIN32
  kErrServiceExists = 1073,        // ERROR_SERVICE_EXISTS
  kErrNoSuchService = 1060,        // ERROR_SERVICE_DOES_NOT_EXIST
  kErrAlreadyRunning = 1056,       // ERROR_SERVICE_ALREADY_RUNNING
  kErrNotActive = 1062,            // ERROR_SERVICE_NOT_ACTIVE
  kErrCannotAcceptControl = 1061,  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
  kErrNotStartedByManager = 1063,  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
#else
  kErrServiceExists = 0x10002,
  kErrNoSuchService = 0x10003,
  kErrAlreadyRunning = 0x10004,
  kErrNotActive = 0x10005,
  kErrCannotAcceptControl = 0x10006,
  kErrNotStartedByManager = 0x10009,
#endif
  kErrCommandFailed = 0x10007,  // systemctl ended with a failure status
  kErrUnknownState = 0x10008,
};

// The text of an error code of this layer or of errno; never null or empty.
// On Windows the system's message for the code (FormatMessageA) without its
// line end, or "" when the system has none.
const char* ErrorText(int code);

class Manager {
 public:
  virtual ~Manager() = default;
  // Connects to the manager with full rights (needed before the others).
  virtual int Open() = 0;
  // Registers the service for automatic start, with the system user it runs
  // as (kept when it exists); refuses an existing service.
  virtual int CreateService(const char* name, const char* display_name, const char* exe_path) = 0;
  // Succeeds when the manager knows the service.
  virtual int OpenService(const char* name) = 0;
  // Asks for a start without waiting for it; refused unless stopped.
  virtual int StartService(const char* name) = 0;
  // Asks for a stop without waiting; refused (kErrNotActive) unless running.
  // `status` receives the state right after the request, or the current one.
  virtual int StopService(const char* name, ServiceStatus* status) = 0;
  virtual int QueryStatus(const char* name, ServiceStatus* status) = 0;
  // Disables the service and removes its registration.
  virtual int DeleteService(const char* name) = 0;
  // The unit file of the service that a package installed (in the
  // distribution's unit directories), or "" when there is none.
  virtual std::string PackagedUnit(const char* name) {
    (void)name;
    return "";
  }
};

// The machine's manager (systemd).
Manager& SystemManager();

// The full path of the running executable; 0 or an errno code
// (ENAMETOOLONG when it does not fit).
int ModuleFileName(char* buffer, size_t size);

// The unit file for a service: display name, executable, the system user and
// directories (log, runtime) named after the service, and its sandbox.
std::string UnitFileText(const char* name, const char* display_name, const char* exe_path);
// The sysusers.d line that creates the service's system user (and its group),
// named after the service: what the package ships and what -install applies.
std::string SysusersText(const char* name, const char* display_name);
// `path` as one ExecStart word: quoted, with systemd's escapes, so that no
// character in it can split it, expand a specifier or a variable.
std::string ExecQuote(const char* path);

// Seams for tests.
// Runs argv[0] with its arguments (no shell); returns its exit status with its
// standard output in *out, or -1 with errno set when it could not run.
using CommandRunner = int (*)(const std::vector<std::string>& argv, std::string* out);
void SetCommandRunner(CommandRunner runner);  // nullptr restores the real one
struct Paths {
  std::string unit_dir = "/etc/systemd/system";
  std::string booted_marker = "/run/systemd/system";  // exists when systemd is init
  std::string systemctl;  // empty: /usr/bin/systemctl, else /bin/systemctl
  // Where packages put their units, looked at in this order.
  std::vector<std::string> vendor_unit_dirs = {"/lib/systemd/system", "/usr/lib/systemd/system"};
  std::string sysusers;  // empty: /usr/bin/systemd-sysusers, else /bin/systemd-sysusers
};
void SetPaths(const Paths& paths);

}  // namespace svcmgr
