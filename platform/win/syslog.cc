// Records in the Windows event log: RegisterEventSourceA, ReportEventA and
// DeregisterEventSource, with the type, category, event id and insertion
// strings exactly as the caller gives them. The event source key that names
// the message file is written at install time through the key store.
//
// Failures give back the system's error code (GetLastError), which the
// callers print as the system error code.
#include "platform/syslog.h"

#include <errno.h>
#include <windows.h>

struct SyslogSource {
  HANDLE handle;
};

SyslogSource* syslog_open(const char* ident) {
  HANDLE handle = RegisterEventSourceA(nullptr, ident);
  if (handle == nullptr) {
    errno = static_cast<int>(GetLastError());
    return nullptr;
  }
  return new SyslogSource{handle};
}

int syslog_report(SyslogSource* source, uint16_t type, uint16_t category, uint32_t event_id,
                  const char* const* strings, int count) {
  // The callers pass one or two strings; ReportEventA takes them as
  // non-const and only reads them. A missing string is reported as empty.
  const char* list[8];
  if (source == nullptr || count < 0 || count > static_cast<int>(sizeof list / sizeof list[0]) ||
      (count > 0 && strings == nullptr))
    return ERROR_INVALID_PARAMETER;
  for (int i = 0; i < count; ++i) list[i] = strings[i] != nullptr ? strings[i] : "";
  if (!ReportEventA(source->handle, type, category, event_id, nullptr, static_cast<WORD>(count), 0,
                    const_cast<LPCSTR*>(list), nullptr)) {
    DWORD error = GetLastError();
    return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
  }
  return 0;
}

void syslog_close(SyslogSource* source) {
  if (source == nullptr) return;
  DeregisterEventSource(source->handle);
  delete source;
}
