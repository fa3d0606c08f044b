// Scanning an encoded message in place; see msg_scan.h.
#include "rudp/msg_scan.h"

EncodedMessage::EncodedMessage(const uint8_t* data, uint32_t length)
    : data_(data), length_(length) {
  if (data == nullptr || length < 6) return;
  code_ = GetBE32(data);
  count_ = GetBE16(data + 4);
  // The decoder refuses a count that the bytes cannot hold before reading any field.
  valid_ = count_ <= (length - 6) / msgscan::kMinFieldBytes;
}

bool EncodedMessage::Complete() const {
  return valid_ && read_ == count_ && pos_ == length_ && pos_ <= msgscan::kMaxEncoded;
}

uint32_t EncodedCode(const uint8_t* data, uint32_t length) {
  return data != nullptr && length >= 4 ? GetBE32(data) : 0;
}
