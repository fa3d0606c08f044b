// Events: auto-reset signals that one thread sets and another waits on,
// together with sockets (platform/wait.h).
//
// An event is either unnamed or carries a process-wide name; a named event can
// be reached by that name from any thread of the process, as a control handler
// reaches the daemon's stop event. Creating a name that exists already gives
// that same event. Each create or open returns a reference that event_close
// gives back; the event goes away with its last reference.
//
// Auto-reset: setting an event that is already set changes nothing, and one
// wait that ends on the event clears it. Setting, opening and closing are safe
// from any thread; waiting is for one thread at a time.
#pragma once

#include <cstdint>

struct Event;

// A new event, not set; null (with errno) when the system has no room for one.
Event* event_create(const char* name_or_null);
// The named event, or null (errno ENOENT) when no event has that name.
Event* event_open(const char* name);
// Sets the event; false (with errno) when that failed.
bool event_set(Event* event);
// Clears the event; true when it had been set.
bool event_take(Event* event);
void event_close(Event* event);

// The descriptor that polls readable while the event is set (for the waits);
// -1 where events are no descriptors (Windows: the waits use the event).
int event_fd(const Event* event);
// A number no other event of the process has had or will have, which tells
// this event from an earlier one that had the same descriptor (for the waits).
uint64_t event_serial(const Event* event);
