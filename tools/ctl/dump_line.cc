// See dump_line.h.
#include "tools/ctl/dump_line.h"

#include <cstdio>

#include "rudp/msg2.h"
#include "rudp/msgdump.h"
#include "tools/ctl/advert_decode.h"
#include "tools/ctl/browse_output.h"
#include "tools/ctl/text_escape.h"

namespace ctl {

namespace {

// What a datagram holds, as text.
std::string Describe(const Datagram& d, int mode) {
  CMessage msg;
  PacketInfo info = DecodePacket(d.bytes.data(), static_cast<uint32_t>(d.bytes.size()), &msg);
  char text[kMsgDumpSize + 64];
  switch (info.kind) {
    case PacketKind::kMessage:
      // Strings, byte blocks and even field ids are the sender's bytes.
      return EscapeText(Message2String(&msg, text, mode));
    case PacketKind::kAck:
      snprintf(text, sizeof text, "%s id=%08X", info.packet_kind == 'A' ? "ACK" : "NAK", info.id);
      return text;
    case PacketKind::kUndecodable:
      snprintf(text, sizeof text, "undecodable: layer %u kind %u id=%08X, %u payload bytes",
               info.layer, info.packet_kind, info.id, info.payload);
      return text;
    case PacketKind::kForeign:
    case PacketKind::kTooShort:
      break;
  }
  snprintf(text, sizeof text, "not an RUDP message (%zu bytes)", d.bytes.size());
  return text;
}

std::string Endpoint(uint32_t ip, uint16_t port) {
  return IpText(ip) + ":" + std::to_string(port);
}

}  // namespace

std::string DumpLine(const Datagram& d, int mode) {
  return UtcText(d.wall_us / 1000) + " " + Endpoint(d.from, d.from_port) + " > " +
         Endpoint(d.to, d.to_port) + " " + Describe(d, mode);
}

}  // namespace ctl
