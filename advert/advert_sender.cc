// Sending advertisements: one short advertisement or the next piece of the
// full one per SendAdvert call, and the common send step that picks the packet
// kind from the destination and reports a failed send.
#include "advert/advert_sender.h"

#include <cstdio>

#include "rudp/inet.h"
#include "rudp/msg2.h"
#include "rudp/msgdump.h"
#include "rudp/rudp_layers.h"
#include "state/log.h"
#include "state/settings.h"

namespace {

void SendPiece(CRUdpLayer3Client* client, const RUdpAddr& to, CMessage* msg,
               const AdvertPiece& piece, int mode) {
  SendAdvertMessage(msg, client, to, dbg_adv);
  if (!dbg_adv) return;
  if (mode == kAdvertFull) {
    printf("%s adv full %d-%d\n", dbg_time(), piece.start, piece.last);
  } else {
    printf("%s adv short\n", dbg_time());
  }
}

}  // namespace

void SendAdvert(CRUdpLayer3Client* client, uint32_t group, uint16_t port, NodeState& node, int mode,
                AdvertCursor* cursor) {
  RUdpAddr to;
  to.SetAddress(group);
  to.SetPort(port);
  // Without a cursor of the caller's, one of our own walks every piece now.
  AdvertCursor walk{node.ADVV, 0};
  AdvertCursor* position = cursor ? cursor : &walk;
  do {
    CMessage msg;
    AdvertPiece piece = BuildAdvert(node, mode, position, &msg);
    if (piece.send) SendPiece(client, to, &msg, piece, mode);
  } while (!cursor && mode == kAdvertFull && walk.index != 0);
}

int SendAdvertMessage(CMessage* msg, CRUdpLayer3Client* client, const RUdpAddr& to, int trace) {
  CMessage copy;
  copy.CopyFrom(msg);
  uint32_t ip = to.GetAddress();
  if (trace) {
    printf("%s advertise to: %s:%d\n", dbg_time(), FormatDottedAddress(ip).text, to.GetPort());
    if (cfg_msgdump && msgdump) printf("%s\n", Message2String(&copy, msgdump, 2));
  }
  if (!client->SendMsg(to, &copy, AdvertKindFor(ip))) {
    fprintf(stderr, "SendMsg() to %s:%d failed errno=%d\n", FormatDottedAddress(ip).text,
            to.GetPort(), static_cast<int>(client->GetError()));
    return -1;
  }
  return 0;
}
