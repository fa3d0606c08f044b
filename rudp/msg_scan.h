// Reading an encoded message where it lies, without decoding it into a
// CMsg2: the code, the field count and the fields of one level in order, each
// with the bytes of its value. The framing rules are the decoder's own (the
// decoder reads every field through ReadEncodedField), so bytes that scan as
// one complete message are bytes that Decode takes whole. A nested message is
// handed over as its bytes; scan it in turn where it matters. Nothing here
// allocates, so a handler can look at a message before paying for its decode.
#pragma once

#include <cstdint>

#include "rudp/byte_order.h"
#include "rudp/msg2.h"

namespace msgscan {

// The largest encoding a message may take, and the fewest bytes a field takes
// (id, type and an INT8).
constexpr uint32_t kMaxEncoded = 65535;
constexpr uint32_t kMinFieldBytes = 6;

}  // namespace msgscan

// One field as encoded.
struct EncodedField {
  uint32_t id = 0;
  uint8_t type = 0;
  uint16_t length = 0;            // the length word: bytes, array entries or nested bytes
  uint64_t number = 0;            // INT8/16/32 zero-extended, INT64 whole
  const uint8_t* data = nullptr;  // the value's bytes (texts, blocks, arrays, MSG)
  uint32_t size = 0;              // bytes at data
};

// Reads the field at *pos of `length` bytes at `data` into `field` and moves
// *pos past it; false, with *pos unchanged, when the bytes run out.
[[gnu::always_inline]] inline bool ReadEncodedField(const uint8_t* data, uint32_t length,
                                                    uint32_t* pos, EncodedField* field) {
  uint32_t p = *pos;
  auto have = [&](uint32_t n) { return length - p >= n; };
  if (!have(5)) return false;
  field->id = GetBE32(data + p);
  field->type = data[p + 4];
  field->number = 0;
  field->length = 0;
  field->data = nullptr;
  field->size = 0;
  p += 5;
  switch (field->type) {
    case INT8:
      if (!have(1)) return false;
      field->number = data[p++];
      break;
    case INT16:
      if (!have(2)) return false;
      field->number = GetBE16(data + p);
      p += 2;
      break;
    case INT32:
      if (!have(4)) return false;
      field->number = GetBE32(data + p);
      p += 4;
      break;
    case INT64:
      if (!have(8)) return false;
      field->number = GetLE64(data + p);
      p += 8;
      break;
    default: {  // a length word, and for the block types that many units
      if (!have(2)) return false;
      field->length = GetBE16(data + p);
      p += 2;
      uint8_t t = field->type;
      bool block = t == STRING || t == BYTES || t == INT16_ARRAY || t == INT32_ARRAY || t == MSG;
      uint32_t unit = t == INT16_ARRAY ? 2 : t == INT32_ARRAY ? 4 : 1;
      uint32_t size = block ? unit * field->length : 0;
      if (!have(size)) return false;
      field->data = block ? data + p : nullptr;
      field->size = size;
      p += size;
      break;
    }
  }
  *pos = p;
  return true;
}

// The fields of one encoded message, one after the other.
class EncodedMessage {
 public:
  // Reads the head; valid() is false when it cannot begin a message.
  EncodedMessage(const uint8_t* data, uint32_t length);

  bool valid() const { return valid_; }
  uint32_t code() const { return code_; }
  uint16_t count() const { return count_; }
  // The next field; false after the last one, or (valid() false) when the
  // field is cut off.
  bool Next(EncodedField* field) {
    if (!valid_ || read_ == count_) return false;
    if (!ReadEncodedField(data_, length_, &pos_, field)) {
      valid_ = false;
      return false;
    }
    ++read_;
    return true;
  }
  // True when every field was read and they took exactly all the bytes: the
  // whole message, as the receiver would accept it.
  bool Complete() const;

 private:
  const uint8_t* data_;
  uint32_t length_;
  uint32_t pos_ = 6;
  uint32_t code_ = 0;
  uint16_t count_ = 0;
  uint16_t read_ = 0;
  bool valid_ = false;
};

// The code a message nested in an outermost one gets from these bytes when
// decoded, whether the rest of it decodes or not: its first four bytes, or 0
// when it has fewer.
uint32_t EncodedCode(const uint8_t* data, uint32_t length);
