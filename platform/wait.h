// The waits of the daemon's loop.
//
// wait_for_input waits on the stop event and on a set of sockets together for
// at most timeout_ms; it ends on the stop event (which it clears), on a socket
// that is readable or closed, or on the time-out. It reads nothing: data left
// unread makes the next wait return at once. A failed wait (an interrupting
// signal, say) counts as a time-out. When the stop event and a socket are both
// ready, the stop event wins.
//
// wait_event waits on one event alone; sleep_ms waits on nothing.
//
// Simulated time: while the tick counter is frozen (tick::IsManual()), the
// waits only look whether something is ready, and when nothing is they move the
// tick counter forward by their whole time-out instead of sleeping, so a test
// can run minutes of the daemon's life in milliseconds.
#pragma once

#include <cstdint>

struct Event;

enum class WaitResult { kStop, kInput, kTimeout };

WaitResult wait_for_input(Event* stop, const int* fds, int nfds, uint32_t timeout_ms);
// True when the event was set (and is now cleared), false on the time-out.
bool wait_event(Event* event, uint32_t timeout_ms);
void sleep_ms(uint32_t ms);

// Polls the sockets once, without waiting; marks in `ready` each that is
// readable or closed. Returns how many are, or -1 (with errno) when the poll failed.
int poll_ready(const int* fds, int nfds, bool* ready);
