// The registry read with the plain Win32 functions; see registry_probe.h.
#include "tests/win_service/registry_probe.h"

#include <windows.h>

namespace probe {

long ReadNumber(const char* path, const char* name, uint32_t type, uint64_t* value,
                uint32_t* size) {
  DWORD flags = type == REG_QWORD ? RRF_RT_REG_QWORD : RRF_RT_REG_DWORD;
  uint64_t bytes = 0;
  DWORD got = sizeof bytes;
  LONG status = RegGetValueA(HKEY_LOCAL_MACHINE, path, name, flags, nullptr, &bytes, &got);
  if (status == ERROR_SUCCESS) {
    *value = bytes;
    *size = got;
  }
  return status;
}

long CreatePersistentKey(const char* path) {
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_WRITE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

long DeleteTree(const char* path) {
  return RegDeleteTreeA(HKEY_LOCAL_MACHINE, path);
}

ChangeWatch::~ChangeWatch() {
  if (key_ != nullptr) RegCloseKey(static_cast<HKEY>(key_));
  if (event_ != nullptr) CloseHandle(event_);
}

long ChangeWatch::Start(const char* path) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_NOTIFY, &key);
  if (status != ERROR_SUCCESS) return status;
  key_ = key;
  event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event_ == nullptr) return static_cast<long>(GetLastError());
  return Arm();
}

long ChangeWatch::Arm() {
  ResetEvent(event_);
  return RegNotifyChangeKeyValue(static_cast<HKEY>(key_), TRUE,
                                 REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, event_, TRUE);
}

bool ChangeWatch::Changed() {
  // The registry signals the event when the change is made, before the call
  // that made it returns: no waiting is needed.
  bool changed = WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
  if (changed) Arm();
  return changed;
}

}  // namespace probe
