// A test listener on the advertisement group, and a test peer's helpers.
#include "tests/support/group_listener.h"

#include "advert/advert_fields.h"
#include "rudp/inet.h"

GroupListener::GroupListener(uint16_t port) {
  if (!server_.Open(port)) return;
  ok_ = server_.GetSocket().JoinGroup(kGroup, kLoopback) == 0;
}

std::vector<std::unique_ptr<CMessage>> GroupListener::Take(uint32_t wait_ms) {
  std::vector<std::unique_ptr<CMessage>> out;
  for (;;) {
    auto msg = std::make_unique<CMessage>();
    if (!server_.WaitForMsg(msg.get(), out.empty() ? wait_ms : 0)) break;
    out.push_back(std::move(msg));
  }
  return out;
}

std::vector<int> SourceNumbers(CMsg2& advert) {
  std::vector<int> numbers;
  for (uint32_t i = 0; i < advert.GetFieldCount(); ++i) {
    uint32_t id = advert.FieldAt(i).id;
    if (!adv::IsSourceId(id)) continue;
    int hundreds = int((id >> 16) & 0xFF) - '0', tens = int((id >> 8) & 0xFF) - '0';
    numbers.push_back(hundreds * 100 + tens * 10 + int(id & 0xFF) - '0');
  }
  return numbers;
}

bool OpenPeer(CRUdpLayer3Client& peer) {
  if (!peer.Open(false, nullptr, 0, nullptr, nullptr)) return false;
  return peer.GetSocket().SetMulticastInterface(kLoopback) == 0;
}

RUdpAddr To(uint32_t ip, uint16_t port) {
  RUdpAddr to;
  to.SetAddress(ip);
  to.SetPort(port);
  return to;
}

CMessage FullInfoRequest() {
  CMessage msg;
  msg.SetCode(adv::READ);
  msg.SetInt8(adv::ADVD, 1);
  return msg;
}
