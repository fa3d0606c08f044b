// Advertisements of the node: building the envelope NEST with the terminal
// record and the source records, sending it (short, or full in pieces of at
// most eight sources), and recognising full-information requests.
//
// Building and sending are split: BuildAdvert makes the message that one
// SendAdvert call would send and moves the caller's cursor, so the bytes and
// the cursor can be checked without a socket. SendAdvertMessage is the common
// send step, also used for the allocation adverts.
#pragma once

#include <cstdint>

#include "state/node_state.h"

class CMsg2;
class CMessage;
class CRUdpLayer3Client;
class RUdpAddr;

// Values of the envelope's ADVT field.
constexpr int kAdvertFull = 1;
constexpr int kAdvertShort = 2;
constexpr int kAdvertAllocPeriodic = 3;
constexpr int kAdvertAllocReply = 4;

constexpr int kSourcesPerPiece = 8;
constexpr uint16_t kAdvertPVER = 2;

// Where a full advertisement stands: the ADVV it was started for and the slot
// index (0..239) at which its next piece starts; index 0 also means that the
// next piece is the first one. Owned by the caller, starts at (0, 0).
struct AdvertCursor {
  uint32_t advv = 0;
  uint32_t index = 0;
};

// What BuildAdvert decided for one piece.
struct AdvertPiece {
  bool send = false;  // false: nothing is to go out for this call
  int start = 0;      // slot index the piece started at
  int last = 0;       // index of the last slot put into it (start when none)
  int records = 0;    // source records in the piece
};

// Counts the slots whose PSID is not 0 and stores the count in node.NUMS.
uint32_t CountUsedSlots(NodeState& node);

// The terminal record INDI: ADVV, HWID, INIP, UDPC, NUMS and, for a full
// advertisement, all 32 bytes of ATRN. Uses node.NUMS as it stands.
void BuildTerminalRecord(const NodeState& node, bool full, CMsg2* out);
// The source record INDI of one used slot.
void BuildSourceRecord(const SourceSlot& slot, CMsg2* out);
// The envelope every advert piece starts from, allocation adverts included:
// NEST {PVER 2, ADVT mode, TERM term}; `out` is cleared first.
void BuildAdvertEnvelope(int mode, const CMsg2& term, CMsg2* out);

// Builds into `out` what one SendAdvert call with `mode` would send and
// updates node.NUMS and the cursor exactly as SendAdvert does. With a null
// cursor it builds the first piece.
AdvertPiece BuildAdvert(NodeState& node, int mode, AdvertCursor* cursor, CMessage* out);

// Sends a short advertisement (mode other than 1, which goes into ADVT as it
// is) or the next piece of the full advertisement to group:port. With a null
// cursor every piece of the full advertisement goes out in this one call.
void SendAdvert(CRUdpLayer3Client* client, uint32_t group, uint16_t port, NodeState& node, int mode,
                AdvertCursor* cursor);

// Sends a copy of `msg` to `to`: unacknowledged when the destination's first
// octet is 239 or more, acknowledged otherwise. With `trace` set it prints the
// destination and, with the message dump on, the message. Returns 0 on
// success, -1 (after a line on standard error) when the client's send fails.
int SendAdvertMessage(CMessage* msg, CRUdpLayer3Client* client, const RUdpAddr& to, int trace);

// The packet kind for a destination: 0 (datagram) for 239.0.0.0 and above,
// 'M' (acknowledged message) below.
uint8_t AdvertKindFor(uint32_t ip);

// Is `msg` a full-information request (READ with ADVD) for this node?
// 0: none, or one naming a source this node lacks; -1: for the whole node;
// otherwise the requested PSID, which is one of the node's own sources.
int CheckAdvertRequest(CMsg2* msg, const NodeState& node);
