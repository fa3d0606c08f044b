// IPv4 sockets: the system calls behind rudp/inet.h and rudp/receive_batch.h.
//
// A socket is an int descriptor (-1: none); addresses and ports are in host
// byte order. Failures return -1 with errno set to the POSIX code of the
// failure (EAGAIN, EMSGSIZE, EINTR, ECONNRESET, ...), whatever the system's
// own codes are, so that callers compare one set of values everywhere.
// Sends never wait: when the send buffer is full they fail with EAGAIN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Starts the system's socket layer once per process (Windows Sockets 2.0;
// nothing to do elsewhere). 0, or an error code when the system has no
// usable socket layer. socket_open starts it too; the daemon calls it first
// to say what is missing.
int socket_startup();

// A datagram (UDP) or stream (TCP) socket, not inherited by programs the
// process starts. Datagram sockets never wait from the start; stream sockets
// once connected.
int socket_open(bool stream);
// Ends both directions of the socket, so that what waits on it returns; errno
// stays as it was (a datagram socket is never connected, and its failure to
// shut down is no error of the caller's).
void socket_shutdown(int fd);
// Closes the socket: 0, or -1.
int socket_close(int fd);

int socket_bind(int fd, uint32_t address, uint16_t port);
// A blocking connect of a stream socket.
int socket_connect(int fd, uint32_t address, uint16_t port);

// Bytes sent, or -1.
int socket_send_to(int fd, uint32_t address, uint16_t port, const void* data, int length);
int socket_send(int fd, const void* data, int length);
// One datagram: its length, or -1. A datagram longer than `size` is consumed
// and reported as -1 with errno EMSGSIZE.
int socket_receive_from(int fd, void* buffer, int size, uint32_t* address, uint16_t* port);
// One read of a stream: bytes read, 0 when the peer closed, or -1.
int socket_receive(int fd, void* buffer, int size);

// One datagram of a batch read; its bytes are in its slot.
struct SocketDatagram {
  uint32_t length;  // the bytes in the slot (its whole length, where known)
  bool truncated;   // longer than the slot
  uint32_t address;
  uint16_t port;
};
// Reads the datagrams queued on `fd` without waiting, at most `count`, the
// i-th into `slots` + i * `slot_size`. Returns how many, 0 when none was
// queued, or -1. On Linux one call takes all that is queued; where the
// system has no batch read, one datagram a call.
int socket_receive_batch(int fd, uint8_t* slots, uint32_t slot_size, int count,
                         SocketDatagram* out);

enum class SocketOption {
  kReuseAddress,
  kReceiveBuffer,
  kSendBuffer,
  kSendBufferForce,  // beyond the system's limit where the process may
  kNoDelay,          // TCP_NODELAY
  kMulticastTtl,
};
int socket_set_option(int fd, SocketOption option, int value);
int socket_get_option(int fd, SocketOption option, int* value);
// Multicasts sent from the socket leave through `interface`.
int socket_multicast_interface(int fd, uint32_t interface);
// Adds (join) or drops the membership of `group` on `interface` (0: any).
int socket_membership(int fd, bool join, uint32_t group, uint32_t interface);

// The first IPv4 address the name service gives for `name`.
bool socket_lookup_ipv4(const char* name, uint32_t* address);
// This machine's host name, NUL-terminated; 0 or -1.
int socket_host_name(char* out, size_t size);

// The most bytes the system's IPv4 neighbour queues can hold for packets
// awaiting address resolution (on Linux the neighbour table's hard limit
// times the queue of one neighbour, with the kernel's defaults when they
// cannot be read; elsewhere those defaults).
int64_t socket_neighbour_queue_bytes();

// The system's text for `error`, an errno value that one of these calls set
// (on Windows the text of the Windows Sockets error it came from).
std::string socket_error_text(int error);
// The system's own number for `error` as its logs show it: the errno value
// itself on Linux, the Windows Sockets code it came from on Windows.
int socket_error_code(int error);
