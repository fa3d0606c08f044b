// Datagrams read from a socket in batches: one recvmmsg call takes every
// datagram already queued, up to kReceiveBatch, and they are handed out one
// at a time afterwards, so that a burst costs one system call rather than a
// poll and a read for each datagram. From a socket that the waits receive
// ahead (platform/receive_ahead.h) a batch takes what they received instead:
// no system call while they hold some, one look without waiting otherwise.
// Nothing here waits.
#pragma once

#include <cstdint>

#include "platform/receive_ahead.h"

class CInetAddress;

constexpr int kReceiveBatch = 16;

class CRUdpReceiveBatch {
 public:
  CRUdpReceiveBatch() = default;
  ~CRUdpReceiveBatch();
  CRUdpReceiveBatch(const CRUdpReceiveBatch&) = delete;
  CRUdpReceiveBatch& operator=(const CRUdpReceiveBatch&) = delete;

  // Reads what is queued on `fd` without waiting, each datagram into room for
  // `slot_size` bytes. Returns the datagrams read, 0 when none was queued, or
  // -1 with errno when the read failed (ENOMEM when there is no room).
  int Fill(int fd, uint32_t slot_size);
  // True while datagrams read are still to be taken.
  bool Pending() const { return next_ < count_; }
  // Copies the next datagram into `out` (room for `size` bytes) and its
  // sender into `from`; returns its length, or -1 with errno EMSGSIZE when it
  // was longer than its slot or than `size` (it is consumed either way).
  int Take(CInetAddress& from, uint8_t* out, int size);
  // How many datagrams the last Fill read (0 after Drop).
  int LastFill() const { return count_; }
  // Whether a read without a wait first will likely find more: the last Fill
  // read a backlog from the socket itself. Datagrams received ahead come in
  // with the waits, which return at once when more have come: for them a
  // read without a wait would only add a system call.
  bool MayHaveMore() const { return !ahead_ && count_ > 1; }
  // Forgets the datagrams not taken.
  void Drop();

 private:
  static int TakeAhead(const AheadDatagram& datagram, CInetAddress& from, uint8_t* out, int size);

  struct Entry {
    uint32_t length;
    bool truncated;
    uint32_t address;
    uint16_t port;
  };
  bool ahead_ = false;  // the batch holds datagrams received ahead
  AheadDatagram received_[kReceiveBatch] = {};
  uint8_t* slots_ = nullptr;
  uint32_t slot_size_ = 0;
  Entry entries_[kReceiveBatch] = {};
  int count_ = 0;
  int next_ = 0;
};
