// IPv4 socket addresses and datagram sockets for the messaging library.
//
// CInetAddress holds one IPv4 socket address; every interface takes and gives
// addresses and ports in host byte order, the network order stays inside.
// CInetSocket owns one BSD socket descriptor (-1 when closed) and offers the
// calls the RUDP transport and the daemon need: datagrams, the routing link's
// stream, and the multicast and buffer options. Failures are results (-1); the
// socket error code of the failed call is errno, read at once by the caller.
// Nothing here prints, and no socket header leaks out of this one.
#pragma once

#include <cstdint>

// "192.168.1.20" or "192.168.1.20:4000" -> 0xC0A80114; 0 for anything that is
// not four decimal numbers of at most 255 joined by dots (0.0.0.0 included).
uint32_t ParseDottedAddress(const char* text);

// The dotted text of an address in host order: 0xC0A80114 -> "192.168.1.20".
struct DottedAddress {
  char text[16];
};
DottedAddress FormatDottedAddress(uint32_t address);

// The most bytes the kernel's IPv4 neighbour queues of this network namespace
// can hold for packets awaiting address resolution: the neighbour table's
// hard limit (gc_thresh3) times the queue of one neighbour
// (unres_qlen_bytes), with the kernel's defaults when they cannot be read.
int64_t NeighbourQueueBytes();

class CInetAddress {
 public:
  CInetAddress();
  virtual ~CInetAddress();

  // Each setter clears the whole address first. Results: 0, or -1 on failure,
  // which leaves the address as it was.
  int SetAddress(uint32_t address, uint16_t port);
  int SetAny(uint16_t port);
  // The first IPv4 address the name service gives for this machine's host name.
  int SetLocalHost(uint16_t port);
  // "host" or "host:port"; host is a dotted address or a name of 1 to 79
  // characters ("localhost" means this machine's own host name).
  int SetFromString(const char* text, uint16_t default_port);

  uint32_t GetAddress() const { return address_; }
  uint16_t GetPort() const { return port_; }

 private:
  uint32_t address_ = 0;
  uint16_t port_ = 0;
};

class CInetSocket {
 public:
  CInetSocket() = default;
  virtual ~CInetSocket();
  CInetSocket(const CInetSocket&) = delete;
  CInetSocket& operator=(const CInetSocket&) = delete;

  // A UDP socket (stream false) or a TCP socket (stream true). An earlier
  // handle still open is closed first. 0, or -1.
  int Create(bool stream);
  // Binds to `port` on `host` (text as for SetFromString) or on every
  // interface when host is null; multicast sent from the socket leaves
  // through that interface. A failed bind closes the socket; a host text that
  // gives no address does not. 0, or -1.
  int Bind(uint16_t port, const char* host);
  // The result of close (0), or -1 when no socket was open.
  int Close();
  int GetRcvBufSize() const;
  int GetSndBufSize() const;
  // Asks for a send buffer of `bytes`: beyond the system's limit where the
  // process may (SO_SNDBUFFORCE), else as far as the limit allows. The size
  // now in force, or -1.
  int SetSndBufSize(int bytes);
  // One datagram into `buffer`: its length, or -1 on a socket error. A
  // datagram longer than `size` is consumed and reported as -1 with errno
  // EMSGSIZE.
  int ReceiveFrom(CInetAddress& from, void* buffer, int size);
  // 1 readable, 0 nothing within `ms` (0 only polls, 0xFFFFFFFF waits without
  // limit), -1 on error. The wait of platform/wait.h: simulated time on a
  // frozen tick counter.
  int WaitReadable(uint32_t ms);
  // Bytes sent, or -1. Never waits: when the send buffer is full the datagram
  // is not sent (-1, errno EAGAIN).
  int SendTo(const CInetAddress& to, const void* data, int length);

  // Stream sockets. A blocking connect: 0, or -1.
  int Connect(const CInetAddress& to);
  // One send of `length` bytes (no SIGPIPE) that never waits: bytes sent,
  // or -1 (errno EAGAIN when the send buffer is full).
  int Send(const void* data, int length);
  // One read of at most `size` bytes: their count, 0 when the peer closed, -1.
  int Receive(void* buffer, int size);
  // Turns off the delay that gathers small writes (TCP_NODELAY): 0, or -1.
  int SetNoDelay();

  // Options; addresses in host order. Each 0, or -1.
  int SetRcvBufSize(int bytes);
  int SetMulticastTtl(int ttl);
  // Multicasts sent from the socket leave through `interface`.
  int SetMulticastInterface(uint32_t interface);
  // Adds or drops the membership of `group` on `interface` (0: any).
  int JoinGroup(uint32_t group, uint32_t interface);
  int LeaveGroup(uint32_t group, uint32_t interface);
  int GetHandle() const { return fd_; }

 private:
  int fd_ = -1;
};
