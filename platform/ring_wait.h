// The waits of a thread that receives sockets ahead (receive_ahead.h), on
// io_uring; platform/wait.cc turns to them when a set holds such a socket.
//
// Every other descriptor of such a wait is watched by a one-shot poll that
// stays in the kernel until it fires, so that a wait that finds nothing new
// costs one system call whatever the set. A socket received ahead counts as
// ready while datagrams (or a read error) are queued for it; any other
// descriptor once for each time its poll found it ready, which a wait renews
// at once while it stays ready: the waits stay level-triggered.
#pragma once

#include <cstdint>

// True when this thread receives one of the descriptors ahead on a ring that
// still works.
bool ring_waits_on(const int* fds, int nfds);
// Waits at most `timeout_us` microseconds of real time (-1: no limit) until one of the
// descriptors (-1 entries skipped) is ready; marks each in `ready`. `keys`
// (null: all 0) tells an event's descriptor from an earlier one's under the
// same number (event_serial), 0 for sockets. Returns how many are ready, 0 on
// the time-out, -1 with errno when the wait failed: EINTR for a signal;
// any other failure has dropped the ring (receive_ahead.h), and the caller
// waits again without it.
int ring_wait(const int* fds, const uint64_t* keys, int nfds, int64_t timeout_us, bool* ready);
// After the ring was dropped: marks each socket whose datagrams it still
// holds (they count as readable); how many. 0 while the ring works.
int ring_queued(const int* fds, int nfds, bool* ready);
// Takes `fd` out of this thread's waits, waiting for the kernel to let go of
// it, and gives back the buffers of what it still held.
void ring_forget(int fd);
