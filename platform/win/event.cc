// Events as kernel events (CreateEventA): auto-reset, not set when created.
//
// A named event is a named kernel object: a control handler's thread reaches
// the daemon's stop event by its name (as can other programs of the
// session). Within the process a small registry gives every create or open
// of a name the same Event, as on Linux, and counts its references; the
// registry is reached from the control handler's thread as well as the
// daemon's, so it is guarded by one mutex (the registry only, never a wait).
#include "platform/event.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win/event_handle.h"

struct Event {
  HANDLE handle;
  int refs;
  uint64_t serial;
  std::string name;  // empty for an unnamed event
};

namespace {

std::mutex g_registry_mutex;
std::atomic<uint64_t> g_serials{0};
std::vector<Event*> g_named;  // every named event with at least one reference

Event* FindNamed(const char* name) {
  for (Event* e : g_named) {
    if (e->name == name) return e;
  }
  return nullptr;
}

// Wraps `handle` (closed when no wrapper can be made); null keeps errno.
Event* Wrap(HANDLE handle, const char* name) {
  if (handle == nullptr) return nullptr;
  Event* event = new (std::nothrow) Event{handle, 1, ++g_serials, name ? name : ""};
  if (event == nullptr) {
    CloseHandle(handle);
    errno = ENOMEM;
    return nullptr;
  }
  if (name != nullptr) g_named.push_back(event);
  return event;
}

}  // namespace

Event* event_create(const char* name_or_null) {
  const char* name = name_or_null != nullptr && *name_or_null != '\0' ? name_or_null : nullptr;
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (Event* e = name ? FindNamed(name) : nullptr) {
    ++e->refs;
    return e;
  }
  HANDLE handle = CreateEventA(nullptr, FALSE, FALSE, name);
  // A name that another kind of object holds is refused.
  if (handle == nullptr) errno = GetLastError() == ERROR_INVALID_HANDLE ? EEXIST : ENOMEM;
  return Wrap(handle, name);
}

Event* event_open(const char* name) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (Event* e = name ? FindNamed(name) : nullptr) {
    ++e->refs;
    return e;
  }
  // Made by another process of the session (the service's, say).
  HANDLE handle =
      name != nullptr ? OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name) : nullptr;
  if (handle == nullptr) errno = ENOENT;
  return Wrap(handle, name);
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
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    if (--event->refs > 0) return;
    for (auto it = g_named.begin(); it != g_named.end(); ++it) {
      if (*it == event) {
        g_named.erase(it);
        break;
      }
    }
  }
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
