// The RUDP packet record: a 16-byte header and a payload in one buffer.
//
// Header: layer (byte 0), kind (1), version (2), mark 7 (3), message id
// (4-7, big-endian) and three header words (8-9, 10-11, 12-15, big-endian).
// An acknowledgement is a datagram of its own, 8 bytes: 0, 'A' or 'N', 0,
// mark 7, the id answered (big-endian). The record owns its buffer only when
// it made it; the length never exceeds the capacity.
#pragma once

#include <cstdint>

#include "rudp/byte_order.h"

// Packet kinds (header byte 1). Named apart from the field type codes.
enum : uint8_t {
  RUDP_DGRM = 0,   // unacknowledged datagram
  RUDP_MSG = 'M',  // acknowledged message
  RUDP_REQ = 'R',  // known to the message dump; never sent here
  RUDP_RES = 'T',  // known to the message dump; never sent here
  RUDP_ACK = 'A',  // positive acknowledgement
  RUDP_NAK = 'N',  // negative acknowledgement
};

constexpr uint32_t RUDP_HEADER_SIZE = 16;
constexpr uint32_t RUDP_ACK_SIZE = 8;
constexpr uint8_t RUDP_MARK = 7;

class RUdpMsg {
 public:
  // An owned, zeroed buffer of 16 + capacity bytes (capacity 0 when it
  // cannot be had).
  explicit RUdpMsg(uint32_t capacity);
  // Around `total` existing bytes, header included; not owned. Fewer than 16
  // bytes give a record without a buffer.
  RUdpMsg(uint8_t* bytes, uint32_t total);
  virtual ~RUdpMsg();
  RUdpMsg(const RUdpMsg&) = delete;
  RUdpMsg& operator=(const RUdpMsg&) = delete;

  uint32_t GetCapacity() const { return capacity_; }
  uint32_t GetLength() const { return length_; }
  // Clamped to the capacity.
  void SetLength(uint32_t length) { length_ = length < capacity_ ? length : capacity_; }
  uint32_t GetSource() const { return source_; }
  void SetSource(uint32_t address) { source_ = address; }

  // The header, then the payload; null when there is no buffer.
  uint8_t* GetBuffer() { return buffer_; }
  const uint8_t* GetBuffer() const { return buffer_; }
  uint8_t* GetPayload() { return buffer_ != nullptr ? buffer_ + RUDP_HEADER_SIZE : nullptr; }
  const uint8_t* GetPayload() const {
    return buffer_ != nullptr ? buffer_ + RUDP_HEADER_SIZE : nullptr;
  }

  uint8_t GetLayer() const { return buffer_[0]; }
  uint8_t GetKind() const { return buffer_[1]; }
  uint8_t GetVersion() const { return buffer_[2]; }
  uint8_t GetMark() const { return buffer_[3]; }
  uint32_t GetId() const { return GetBE32(buffer_ + 4); }
  uint16_t GetWord8() const { return GetBE16(buffer_ + 8); }
  uint16_t GetWord10() const { return GetBE16(buffer_ + 10); }
  uint32_t GetWord12() const { return GetBE32(buffer_ + 12); }

 private:
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint32_t source_ = 0;
  uint8_t* buffer_ = nullptr;
  bool owned_ = false;
};

// Elapsed time between two readings of the 32-bit millisecond tick counter:
// the unsigned difference, which stays exact across a wrap of the counter
// (counting 0xFFFFFFFF - then + now there would make every wait that spans
// the wrap a millisecond long).
inline uint32_t RUdpElapsed(uint32_t then, uint32_t now) {
  return now - then;
}
