// The RUDP packet record: buffer ownership.
#include "rudp/rudp_packet.h"

#include <cstdlib>

// calloc, not a zeroing new: the system hands out a large buffer as zero
// pages, so the part no packet has used yet costs no memory (the endpoints'
// buffers are as large as their sockets' buffers, some 200 KiB each).
RUdpMsg::RUdpMsg(uint32_t capacity) {
  buffer_ = static_cast<uint8_t*>(calloc(1, RUDP_HEADER_SIZE + static_cast<uint64_t>(capacity)));
  owned_ = true;
  capacity_ = buffer_ != nullptr ? capacity : 0;
}

// Bytes too few for a header are not taken at all, so that no header access
// can run past them.
RUdpMsg::RUdpMsg(uint8_t* bytes, uint32_t total)
    : capacity_(total > RUDP_HEADER_SIZE ? total - RUDP_HEADER_SIZE : 0),
      buffer_(total >= RUDP_HEADER_SIZE ? bytes : nullptr) {}

RUdpMsg::~RUdpMsg() {
  if (owned_) free(buffer_);
}
