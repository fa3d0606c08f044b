// Events on eventfd: the counter is non-zero while the event is set.
//
// Named events live in a small process-wide registry; it is reached from the
// control handler's thread as well as the daemon's, so it is guarded by one
// mutex (the registry only, never a wait).
#include "platform/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wait.h"

struct Event {
  int fd;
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

Event* NewEvent(const char* name) {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  return new Event{fd, 1, ++g_serials, name ? name : ""};
}

}  // namespace

Event* event_create(const char* name_or_null) {
  if (name_or_null == nullptr || *name_or_null == '\0') return NewEvent(nullptr);
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  if (Event* e = FindNamed(name_or_null)) {
    ++e->refs;
    return e;
  }
  Event* e = NewEvent(name_or_null);
  if (e) g_named.push_back(e);
  return e;
}

Event* event_open(const char* name) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Event* e = name ? FindNamed(name) : nullptr;
  if (e == nullptr) {
    errno = ENOENT;
    return nullptr;
  }
  ++e->refs;
  return e;
}

bool event_set(Event* event) {
  uint64_t one = 1;
  // EAGAIN means the counter is saturated: the event is set already.
  return write(event->fd, &one, sizeof one) == sizeof one || errno == EAGAIN;
}

bool event_take(Event* event) {
  uint64_t value = 0;
  return read(event->fd, &value, sizeof value) == sizeof value;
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
  // The last reference: nobody can reach the event any more.
  wait_forget(event->fd);
  close(event->fd);
  delete event;
}

int event_fd(const Event* event) {
  return event->fd;
}

uint64_t event_serial(const Event* event) {
  return event->serial;
}
