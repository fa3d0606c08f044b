// The property that the decoder fuzz target checks, shared with the test that
// replays saved inputs: arbitrary bytes either do not decode, or decode into a
// message whose encoding decodes again to the very same encoding; copying the
// message and rendering it for the dump stay within their buffers. The
// scanner that reads messages in place takes exactly the bytes the decoder
// takes whole, and sees the same fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rudp/msg2.h"
#include "rudp/msg_scan.h"
#include "rudp/msgdump.h"

// Empty when the scanner agrees with the decoder about `data` and with the
// fields of `decoded` (what Decode made of it, `used` bytes taken).
inline std::string CheckScan(const uint8_t* data, uint32_t length, CMsg2& decoded, uint32_t used) {
  EncodedMessage scan(data, length);
  EncodedField field;
  uint32_t index = 0;
  bool whole = length > 0 && used == length;
  while (scan.Next(&field)) {
    if (whole) {
      if (index >= decoded.GetFieldCount()) return "the scanner found more fields";
      CMsg2::FieldView view = decoded.FieldAt(index);
      if (view.id != field.id || view.type != field.type) return "the scanner read another field";
      bool number =
          field.type == INT8 || field.type == INT16 || field.type == INT32 || field.type == INT64;
      if (number && view.number != field.number) return "the scanner read another value";
      if (field.type == MSG && view.msg->GetCode() != EncodedCode(field.data, field.size))
        return "the scanner read another nested code";
    }
    ++index;
  }
  if (scan.Complete() != whole) return "the scanner and the decoder disagree on the whole";
  if (whole && scan.code() != decoded.GetCode()) return "the scanner read another code";
  return "";
}

// Empty when the property holds for `data`, else what went wrong.
inline std::string CheckDecodeRoundTrip(const uint8_t* data, size_t size) {
  uint32_t length = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  CMessage m;
  if (size > 0) m.SetKind(data[0]);
  uint32_t used = m.Decode(data, length);

  // Rendered even when nothing decoded: the text must end in "]" inside the buffer.
  std::vector<char> text(kMsgDumpSize);
  Message2String(&m, text.data(), size > 1 ? data[1] & 3 : 2);
  size_t text_length = strnlen(text.data(), text.size());
  if (text_length == text.size()) return "dump text not terminated";
  if (text_length == 0 || text[text_length - 1] != ']') return "dump text does not end in ]";

  std::string scan = CheckScan(data, length, m, used);
  if (!scan.empty()) return scan;
  if (used == 0) return m.GetFieldCount() == 0 ? "" : "failed decode left fields";
  if (used > length) return "decode used more bytes than given";
  // A nested message that did not decode is kept empty and so encodes to 6
  // bytes, maybe more than it took: the encoding may outgrow the input, and an
  // encoding beyond 65535 bytes is one that the transport refuses to send.
  std::vector<uint8_t> first(m.GetEncodedSize());
  if (m.Encode(first.data()) != first.size()) return "encoded length differs from its size";
  if (first.size() > 65535) return "";

  CMessage again;
  if (again.Decode(first.data(), static_cast<uint32_t>(first.size())) != first.size())
    return "own encoding does not decode";
  std::vector<uint8_t> second(again.GetEncodedSize());
  again.Encode(second.data());
  if (second != first) return "decoding the encoding changed it";

  CMsg2 copy(m);
  std::vector<uint8_t> copied(copy.GetEncodedSize());
  copy.Encode(copied.data());
  if (again.Decode(copied.data(), static_cast<uint32_t>(copied.size())) != copied.size())
    return "a copy's encoding does not decode";
  return "";
}
