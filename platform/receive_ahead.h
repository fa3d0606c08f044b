// Datagrams received ahead by the loop's waits.
//
// A datagram socket handed to receive_ahead() is read by the waits of the
// thread that handed it over (platform/wait.h) in the same system call that
// waits: a wake then costs one call, not a wait and a read. What they took
// stays queued here, in arrival order, until receive_ahead_take() hands it
// out; a socket with datagrams queued here counts as readable in every wait.
// The kernel keeps what arrives while all of the (kAheadDatagrams) buffers are
// held, so nothing is lost for want of room here.
//
// Where the system has no such waits (an old kernel, or a sandbox that
// forbids them), receive_ahead() says no and the socket stays with the
// ordinary waits and reads. When a wait on the ring fails for good (a
// sandbox that lets a ring be made but refuses its waits), the thread drops
// the ring within that wait: the datagrams it had taken in are handed out
// first, in order, and the sockets go back to the ordinary waits and reads. A socket handed over
// must be forgotten (wait_forget) before it is closed, as CInetSocket::Close does.
#pragma once

#include <cstdint>

// The buffers shared by the sockets of a thread; one datagram each.
constexpr int kAheadDatagrams = 16;
// The longest datagram a buffer holds whole (the largest IPv4 datagram).
constexpr uint32_t kAheadDatagramSize = 65536;

struct AheadDatagram {
  const uint8_t* data;
  uint32_t length;   // the datagram's whole length, also when truncated
  bool truncated;    // longer than its buffer
  uint32_t address;  // the sender, host order
  uint16_t port;
  uint16_t buffer;  // given back with receive_ahead_release
};

// From now on this thread's waits receive `fd`'s datagrams. False (nothing
// changed) when the system cannot, or when switched off.
bool receive_ahead(int fd);
// Whether `fd` is received ahead by this thread's waits.
bool receiving_ahead(int fd);
// Moves up to `max` datagrams queued for `fd` into `out`; each stays valid
// until given back. With none queued here it first takes in, without
// waiting, what has arrived meanwhile (one system call, as a read would be).
// Returns how many, 0 when none came, or -1 with the errno of a failed read
// (reported once, in its place among the datagrams).
int receive_ahead_take(int fd, AheadDatagram* out, int max);
// Gives a datagram's buffer back, so that the waits may receive into it again.
void receive_ahead_release(const AheadDatagram& datagram);

// Which way this thread's waits receive, for the start-up log and for a
// loop that reports a change: kNone before anything was handed over, kAhead
// on the ring, kOff when switched off, kRefused when the system refused the
// ring (its errno in `error`), kDropped when a wait on the ring failed
// (errno in `error`) and the waits went on without it; kPlain where the
// system has no such waits at all (plain reads, one datagram at a time).
enum class ReceivePath { kNone, kAhead, kOff, kRefused, kDropped, kPlain };
struct ReceivePathStatus {
  ReceivePath path;
  int error;
};
ReceivePathStatus receive_path();

// Off, receive_ahead() says no (for tests and measurements of the plain
// waits); sockets handed over before stay handed over. On by default.
void receive_ahead_enable(bool on);
