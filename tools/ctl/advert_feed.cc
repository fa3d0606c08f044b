// See advert_feed.h.
#include "tools/ctl/advert_feed.h"

#include "tools/ctl/browse_output.h"
#include "tools/ctl/stop_signal.h"

namespace ctl {

bool AdvertFeed::Open(const NetOptions& options, std::string* error) {
  if (!group_.OpenGroup(options.group, options.port, options.iface, error)) {
    *error = "cannot listen on " + IpText(options.group) + ":" + std::to_string(options.port) +
             ": " + *error +
             (options.iface != 0 ? " (is --interface " + IpText(options.iface) +
                                       " an address of this machine that carries multicast?)"
                                 : " (choose the audio network's interface with --interface)");
    return false;
  }
  std::string iface = options.iface != 0 ? IpText(options.iface) : std::string();
  if (!client_.Open(false, options.iface != 0 ? iface.c_str() : nullptr, 0, nullptr, nullptr)) {
    *error = "cannot open the sending client (error " + std::to_string(client_.GetError()) + ")" +
             (options.iface != 0 ? " on --interface " + iface : std::string());
    return false;
  }
  return true;
}

AdvertFeed::Result AdvertFeed::Next(int wait_ms, AdvertInfo* advert, Datagram* heard) {
  if (StopRequested()) return kStopped;
  int ready = WaitAny({&group_}, wait_ms);
  if (ready == -2 || StopRequested()) return kStopped;
  if (ready < 0 || !group_.Receive(heard)) return kNothing;
  PacketInfo info =
      DecodePacket(heard->bytes.data(), static_cast<uint32_t>(heard->bytes.size()), &msg_);
  if (info.kind != PacketKind::kMessage || !DecodeAdvert(msg_, advert)) return kOther;
  return kAdvert;
}

void AdvertFeed::Drain() {
  Datagram dropped;
  while (group_.Receive(&dropped)) {
  }
}

bool AdvertFeed::Send(uint32_t ip, uint16_t port, CMessage* msg, uint8_t kind, uint32_t* error) {
  RUdpAddr to;
  to.SetAddress(ip);
  to.SetPort(port);
  bool sent = client_.SendMsg(to, msg, kind);
  *error = client_.GetError();
  return sent;
}

}  // namespace ctl
