// The instance lock as a named mutex in the machine-wide namespace
// ("Global\" + name): a service (session 0) and a console run (the user's
// session) see the same object, so they never share the node's ports. The
// kernel drops the name when its last handle closes, however the process
// ends, so no stale lock is left behind.
#include "platform/instance_lock.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

HANDLE g_lock = nullptr;

}  // namespace

int instance_lock_take(const char* name) {
  if (name == nullptr || *name == '\0' || strchr(name, '\\') != nullptr) return EINVAL;
  const std::string global = std::string("Global\\") + name;
  HANDLE handle = CreateMutexA(nullptr, FALSE, global.c_str());
  DWORD error = GetLastError();
  if (handle != nullptr && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return EADDRINUSE;
  }
  if (handle == nullptr) {
    if (error != ERROR_ACCESS_DENIED) return EIO;
    // Denied: either the object exists under a security this process may
    // not open (a service's), or the process may not create machine-wide
    // names at all. Only an existing object means another daemon.
    HANDLE existing = OpenMutexA(SYNCHRONIZE, FALSE, global.c_str());
    DWORD open_error = GetLastError();
    if (existing != nullptr) CloseHandle(existing);
    return existing != nullptr || open_error == ERROR_ACCESS_DENIED ? EADDRINUSE : EACCES;
  }
  instance_lock_release();
  g_lock = handle;
  return 0;
}

void instance_lock_release() {
  if (g_lock == nullptr) return;
  CloseHandle(g_lock);
  g_lock = nullptr;
}
