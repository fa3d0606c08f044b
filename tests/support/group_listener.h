// A test listener on the advertisement group: an RUDP server on a port of its
// own, joined to the group on loopback, that collects what arrives; and the
// small pieces a test peer needs to talk to the daemon.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kGroup = 0xEFC0FF03;  // 239.192.255.3

class GroupListener {
 public:
  // Binds `port` and joins kGroup on loopback; ok() tells whether it worked.
  explicit GroupListener(uint16_t port);
  bool ok() const { return ok_; }

  // Everything that arrived, waiting up to `wait_ms` for the first message.
  std::vector<std::unique_ptr<CMessage>> Take(uint32_t wait_ms = 0);

 private:
  CRUdpLayer3Server server_;
  bool ok_ = false;
};

// The source numbers of the records in an advert, in order.
std::vector<int> SourceNumbers(CMsg2& advert);

// Opens a test peer's client that sends its multicasts out of loopback.
bool OpenPeer(CRUdpLayer3Client& peer);
// The destination ip:port.
RUdpAddr To(uint32_t ip, uint16_t port);
// A full-information request as another terminal sends it: READ with ADVD 1.
CMessage FullInfoRequest();
