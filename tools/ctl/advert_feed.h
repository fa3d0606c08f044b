// What every network command of tolvanctl shares: a listener on the
// advertisement group that yields decoded adverts, and an RUDP client (of the
// project's messaging library) that sends requests to nodes from the chosen
// interface.
#pragma once

#include <cstdint>
#include <string>

#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"
#include "tools/ctl/advert_decode.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/listener.h"

namespace ctl {

class AdvertFeed {
 public:
  enum Result { kAdvert, kOther, kNothing, kStopped };

  // False with a message when the group cannot be heard or the client opened.
  bool Open(const NetOptions& options, std::string* error);

  // Waits up to `wait_ms` for one datagram. kAdvert fills `advert` and
  // `heard`; kOther is any other datagram; kStopped means Ctrl+C.
  Result Next(int wait_ms, AdvertInfo* advert, Datagram* heard);
  // The interfaces the group is heard on.
  const std::vector<Interface>& joined() const { return group_.joined(); }
  // Drops every datagram already waiting.
  void Drain();

  // Sends `msg` to ip:port, kind 0 (datagram) or 'M' (acknowledged: waits
  // for the acknowledgement). False with the transport's error code.
  bool Send(uint32_t ip, uint16_t port, CMessage* msg, uint8_t kind, uint32_t* error);

 private:
  Listener group_;
  CRUdpLayer3Client client_;
  CMessage msg_;
};

}  // namespace ctl
