// Events as kernel events (CreateEventA): auto-reset, not set when created.
// A named event is a named kernel object, so the daemon's stop event is
// reached by its name from a control handler's thread (and, as on any
// Windows, from other programs of the session); the kernel counts the
// references and drops the event with the last one.
#include "platform/event.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/win/event_handle.h"

struct Event {
  HANDLE handle;
  uint64_t serial;
};

namespace {

std::atomic<uint64_t> g_serials{0};

Event* Wrap(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  Event* event = new (std::nothrow) Event{handle, ++g_serials};
  if (event == nullptr) {
    CloseHandle(handle);
    errno = ENOMEM;
  }
  return event;
}

}  // namespace

Event* event_create(const char* name_or_null) {
  const char* name = name_or_null != nullptr && *name_or_null != '\0' ? name_or_null : nullptr;
  HANDLE handle = CreateEventA(nullptr, FALSE, FALSE, name);
  if (handle == nullptr) errno = GetLastError() == ERROR_INVALID_HANDLE ? EEXIST : ENOMEM;
  return Wrap(handle);
}

Event* event_open(const char* name) {
  HANDLE handle =
      name != nullptr ? OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name) : nullptr;
  if (handle == nullptr) errno = ENOENT;
  return Wrap(handle);
}

bool event_set(Event* event) {
  if (SetEvent(event->handle)) return true;
  errno = EINVAL;
  return false;
}

bool event_take(Event* event) {
  return WaitForSingleObject(event->handle, 0) == WAIT_OBJECT_0;
}

void event_close(Event* event) {
  if (event == nullptr) return;
  CloseHandle(event->handle);
  delete event;
}

int event_fd(const Event*) {
  return -1;  // no descriptor: the waits use the kernel event
}

uint64_t event_serial(const Event* event) {
  return event->serial;
}

HANDLE event_handle(const Event* event) {
  return event->handle;
}
