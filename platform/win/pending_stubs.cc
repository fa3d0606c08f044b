// Temporary stand-ins for the Windows key store, event log, service manager
// and service dispatcher, so that the Windows programs link until their own
// sources are in. Each refuses with ENOSYS and does nothing.
#include <cerrno>
#include <string>

#include "platform/keystore.h"
#include "platform/service_dispatcher.h"
#include "platform/service_manager.h"
#include "platform/syslog.h"

namespace keystore {

int CreateKey(const char*, bool, Key** out) {
  *out = nullptr;
  return ENOSYS;
}
int SetValue(Key*, const char*, uint32_t, const void*, uint32_t) {
  return ENOSYS;
}
int DeleteKeyTree(const char*) {
  return ENOSYS;
}
void CloseKey(Key*) {}
int ReadValue(const char*, const char*, uint32_t*, void*, uint32_t, uint32_t*) {
  return ENOSYS;
}
std::string TreeDir(bool) {
  return "";
}
std::string KeyDirOf(bool, const char*) {
  return "";
}

}  // namespace keystore

SyslogSource* syslog_open(const char*) {
  errno = ENOSYS;
  return nullptr;
}
int syslog_report(SyslogSource*, uint16_t, uint16_t, uint32_t, const char* const*, int) {
  return ENOSYS;
}
void syslog_close(SyslogSource*) {}

namespace svcmgr {

namespace {
class NoManager : public Manager {
 public:
  int Open() override { return ENOSYS; }
  int CreateService(const char*, const char*, const char*) override { return ENOSYS; }
  int OpenService(const char*) override { return ENOSYS; }
  int StartService(const char*) override { return ENOSYS; }
  int StopService(const char*, ServiceStatus*) override { return ENOSYS; }
  int QueryStatus(const char*, ServiceStatus*) override { return ENOSYS; }
  int DeleteService(const char*) override { return ENOSYS; }
};
}  // namespace

const char* ErrorText(int) {
  return "not available yet";
}
Manager& SystemManager() {
  static NoManager manager;
  return manager;
}
int ModuleFileName(char*, size_t) {
  return ENOSYS;
}
std::string UnitFileText(const char*, const char*, const char*) {
  return "";
}
std::string SysusersText(const char*, const char*) {
  return "";
}
std::string ExecQuote(const char* path) {
  return path;
}
void SetCommandRunner(CommandRunner) {}
void SetPaths(const Paths&) {}

int StartDispatcher(const DispatchEntry*, int, char**) {
  return kErrNotStartedByManager;
}
StatusHandle RegisterControlHandler(const char*, ControlHandler) {
  errno = ENOSYS;
  return 0;
}
int SetStatus(StatusHandle, const ServiceStatus&) {
  return ENOSYS;
}
std::string NotifyText(const ServiceStatus&) {
  return "";
}

}  // namespace svcmgr
