// Decoding what tolvanctl hears: an RUDP packet into its header and message,
// and an advertisement envelope (full, short, allocation advert or reply)
// into plain values. Built on the project's packet record and message
// container; nothing here owns a socket or keeps state, so every function can
// be fed arbitrary bytes (the fuzz target for tolvanctl's decoders does).
//
// Fields that are absent or of another type than the advertisement schema
// gives read as "not known": the has_* flags tell which were present.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMsg2;
class CMessage;

namespace ctl {

// What one datagram held.
enum class PacketKind {
  kTooShort,     // fewer bytes than a header or an acknowledgement
  kAck,          // an acknowledgement ('A' or 'N')
  kMessage,      // a layer-3 packet whose payload decoded to a message
  kUndecodable,  // a packet whose payload is not a whole message
  kForeign,      // not an RUDP packet (wrong mark) or a layer below 3
};

struct PacketInfo {
  PacketKind kind = PacketKind::kTooShort;
  uint8_t layer = 0;
  uint8_t packet_kind = 0;  // header byte 1: 0 DGRM, 'M', 'A', 'N', ...
  uint8_t version = 0;
  uint32_t id = 0;       // the packet's message id (or the id acknowledged)
  uint32_t payload = 0;  // payload bytes
};

// Decodes one datagram. For kMessage, `msg` holds the message with its kind
// byte and reliable flag set from the header (the sender is the caller's to
// set); otherwise `msg` is left empty.
PacketInfo DecodePacket(const uint8_t* data, uint32_t length, CMessage* msg);

// One source record of a full advertisement.
struct SourceInfo {
  int slot = 0;  // 1..240 from the record's id; other numbers are skipped
  uint32_t psid = 0, shab = 0, fsid = 0, fast = 0, fasm = 0;
  uint32_t bsid = 0, bast = 0, basm = 0, lpid = 0, stpl = 0;
  std::string name;   // PSNM up to its first zero byte, at most 16 bytes
  std::string label;  // LABL likewise, at most 10 bytes; empty when absent
};

// One allocation record of an allocation advert: who holds the slot.
struct AllocationInfo {
  int slot = 0;
  uint32_t psid = 0;
  uint64_t owner = 0;  // BUSY; 0 when the slot is free
};

struct AdvertInfo {
  int type = 0;  // ADVT: 1 full, 2 short, 3 allocation advert, 4 allocation reply
  uint32_t pver = 0;
  bool has_advv = false, has_inip = false, has_udpc = false, has_nums = false;
  bool has_name = false, has_refi = false;
  uint32_t advv = 0;
  uint16_t hwid = 0;
  uint32_t inip = 0;
  uint16_t udpc = 0;
  uint16_t nums = 0;
  std::string name;  // ATRN up to its first zero byte, at most 32 bytes
  uint64_t refi = 0;
  std::vector<SourceInfo> sources;          // full adverts, in message order
  std::vector<AllocationInfo> allocations;  // allocation adverts and replies
};

// Reads an advertisement envelope: NEST holding ADVT 1 to 4 and a TERM
// record. False (and `out` unspecified) for any other message.
bool DecodeAdvert(CMsg2& msg, AdvertInfo* out);

}  // namespace ctl
