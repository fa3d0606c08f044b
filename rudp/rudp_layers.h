// The RUDP endpoint classes the daemon uses, layered on CRUdpLayer1Base.
//
// Servers are bound to a port, keep a duplicate filter and take packets by
// their layer byte: a layer-N server answers every unicast packet of a lower
// layer with a negative acknowledgement and delivers nothing of it. Clients
// are unbound, keep the retry schedule and take nothing. The layer-3 pair
// carries encoded messages: CRUdpLayer3Client::SendMsg encodes a message into
// the packet buffer and sends it; CRUdpLayer3Server::WaitForMsg checks the
// version byte and decodes the next packet into a CMessage with its envelope.
// Failures are false with the endpoint's error code (see rudp_layer1.h).
#pragma once

#include <cstdint>

#include "rudp/msg2.h"
#include "rudp/rudp_layer1.h"

// The message version; its low 7 bits go into every message sent and are
// required of every message received. Set by the daemon's options.
extern uint8_t rudp_msg_version;

// A destination: IPv4 address and UDP port, host order.
class RUdpAddr {
 public:
  uint32_t ip = 0;
  uint16_t port = 0;
  void Clear() {
    ip = 0;
    port = 0;
  }
  void SetAddress(uint32_t address) { ip = address; }
  uint32_t GetAddress() const { return ip; }
  void SetPort(uint16_t value) { port = value; }
  uint16_t GetPort() const { return port; }
};

class CRUdpLayer2Base : public CRUdpLayer1Base {
 public:
  ~CRUdpLayer2Base() override = default;
};

// A server: takes packets of layer 2 or more that carry the mark, and
// answers those that ask for it positively.
template <class Base>
class CRUdpGenericServer : public Base {
 public:
  ~CRUdpGenericServer() override = default;
  RUdpVerdict Classify(const RUdpMsg& packet) override {
    RUdpVerdict v;
    if (packet.GetMark() == RUDP_MARK && packet.GetLayer() >= 2) {
      v.accept = true;
      v.acknowledge = packet.GetKind() != RUDP_DGRM;
      v.positive = true;
    }
    return v;
  }
  bool Open(uint16_t port, const char* host = nullptr, RUdpMsg* buffer = nullptr,
            CRUdpDupFilter* filter = nullptr) {
    return Base::Open(true, host, port, buffer, filter);
  }
};

class CRUdpLayer2Server : public CRUdpGenericServer<CRUdpLayer2Base> {
 public:
  ~CRUdpLayer2Server() override = default;
  RUdpVerdict Classify(const RUdpMsg& packet) override;
};

class CRUdpLayer3Server : public CRUdpLayer2Server {
 public:
  ~CRUdpLayer3Server() override = default;
  RUdpVerdict Classify(const RUdpMsg& packet) override;
  // The next message: limit_ms 0 only polls, 0xFFFFFFFF waits without limit.
  // 1001 means nothing new arrived. WaitForPacket and DecodePacket in one.
  bool WaitForMsg(CMessage* msg, uint32_t limit_ms);
  // The next packet of this message version, undecoded, so that a caller can
  // look at its bytes first; valid until the next receive.
  bool WaitForPacket(const RUdpMsg** packet, uint32_t limit_ms);
  // Decodes the packet's message, with its envelope, into `msg`.
  bool DecodePacket(const RUdpMsg& packet, CMessage* msg);
};

// A client: sends only, takes nothing it receives.
template <class Base>
class CRUdpGenericClient : public Base {
 public:
  ~CRUdpGenericClient() override = default;
  RUdpVerdict Classify(const RUdpMsg&) override { return RUdpVerdict{}; }
};

class CRUdpLayer2Client : public CRUdpGenericClient<CRUdpLayer2Base> {
 public:
  ~CRUdpLayer2Client() override = default;
  // Layer 2 or more; layer 2 only with kind 0 or 'M'.
  bool SendPacket(const RUdpAddr& to, RUdpMsg* packet, uint8_t kind, uint8_t layer);
};

class CRUdpLayer3Client : public CRUdpLayer2Client {
 public:
  ~CRUdpLayer3Client() override = default;
  // kind 0 (datagram), 'M' (acknowledged) or 0xFF (as the message's reliable
  // flag says). Nothing is sent when the message does not fit (9005).
  bool SendMsg(const RUdpAddr& to, CMessage* msg, uint8_t kind);
};
