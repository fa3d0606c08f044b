// The waits of the daemon's loop.
//
// wait_for_input waits on the stop event and on a set of sockets together for
// at most timeout_ms; it ends on the stop event (which it clears), on a socket
// that is readable or closed, or on the time-out. It reads nothing: data left
// unread makes the next wait return at once. A wait cut short by a signal
// counts as a time-out. Any other failure returns kFailed (errno set) after a
// pause that grows with each failure in a row (kFailPauseFirstMs doubling up
// to kFailPauseMostMs, never past the time-out), so that a loop whose waits
// keep failing does not spin; the stop event is still looked at after the
// pause and wins. When the stop event and a socket are both ready, the stop
// event wins.
//
// A wait whose set holds a socket that this thread receives ahead
// (platform/receive_ahead.h) waits and receives in one system call; its
// rules are the same. When the kernel fails such a wait for good, the
// wait drops the ring and waits again on poll(2) at once, within the same
// call; the datagrams the ring had taken in count as readable until taken.
//
// wait_event waits on one event alone; wait_readable on one socket alone;
// sleep_ms waits on nothing.
//
// Simulated time: while the tick counter is frozen (tick::IsManual()), every
// wait here follows one rule: it looks whether something is ready, giving the
// other threads of a test at most kFrozenGraceMs of real time to make it so,
// and when nothing is it moves the tick counter forward by its whole time-out
// instead of sleeping. A test thus runs minutes of the daemon's life in
// milliseconds, and a peer thread of the test still gets to answer.
#pragma once

#include <cstdint>

constexpr uint32_t kFrozenGraceMs = 5;
constexpr uint32_t kFailPauseFirstMs = 1;
constexpr uint32_t kFailPauseMostMs = 100;

// The grace of simulated time (kFrozenGraceMs unless set): 0 for a test that
// acts only on the waiting thread itself (tick::SetAdvanceHook), so that
// months of the daemon's life pass in seconds.
void wait_set_frozen_grace(uint32_t ms);

struct Event;

enum class WaitResult { kStop, kInput, kTimeout, kFailed };

// Makes what this thread's waits on sockets need (on Windows the event the
// sockets signal), so that a loop learns at its start, not in its first wait,
// that the system has no room for it. 0, or an errno code. The waits make it
// themselves where it was not made.
int wait_prepare();

WaitResult wait_for_input(Event* stop, const int* fds, int nfds, uint32_t timeout_ms);
// The same, and marks in `ready` each socket that its poll found readable or
// closed (none on the time-out or the stop event), so that no second poll is
// needed to learn which.
WaitResult wait_for_input(Event* stop, const int* fds, int nfds, uint32_t timeout_ms, bool* ready);
// The same for at most `timeout_us` microseconds of real time (a whole
// millisecond, rounded up, of simulated time): a wait that gives the
// processor away briefly, yet ends at once on input or the stop event.
WaitResult wait_for_input_us(Event* stop, const int* fds, int nfds, uint32_t timeout_us,
                             bool* ready);
// True when the event was set (and is now cleared), false on the time-out;
// a failed wait pauses as wait_for_input's does, then looks at the event.
bool wait_event(Event* event, uint32_t timeout_ms);
void sleep_ms(uint32_t ms);
// 1 when `fd` is readable or has an error or hang-up pending, 0 when nothing
// came within `timeout_ms` (0 only looks, 0xFFFFFFFF waits without limit, in
// simulated time too), -1 with errno on failure (EBADF for a descriptor that
// is not open). A signal does not cut the wait short.
int wait_readable(int fd, uint32_t timeout_ms);

// Lets go of a descriptor before it is closed: a wait that receives it ahead
// (platform/receive_ahead.h) or keeps a watch on it in the kernel ends that
// watch, so that the close closes it and a later descriptor of the same
// number is watched afresh. Nothing happens for a descriptor no wait keeps.
void wait_forget(int fd);

// Polls the sockets once, without waiting; marks in `ready` each that is
// readable or closed. Returns how many are, or -1 (with errno) when the poll failed.
int poll_ready(const int* fds, int nfds, bool* ready);
