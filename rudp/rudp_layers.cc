// The layered RUDP servers and clients: layer rules, message send and receive.
#include "rudp/rudp_layers.h"

uint8_t rudp_msg_version = 2;

namespace {

uint8_t VersionByte() {
  return rudp_msg_version & 0x7F;
}

// Refuses, with a negative answer, every packet below `layer`.
RUdpVerdict RefuseBelow(const RUdpMsg& packet, uint8_t layer, bool* refused) {
  *refused = packet.GetLayer() < layer;
  RUdpVerdict v;
  v.acknowledge = *refused;
  return v;
}

}  // namespace

RUdpVerdict CRUdpLayer2Server::Classify(const RUdpMsg& packet) {
  bool refused = false;
  RUdpVerdict v = RefuseBelow(packet, 2, &refused);
  return refused ? v : CRUdpGenericServer<CRUdpLayer2Base>::Classify(packet);
}

RUdpVerdict CRUdpLayer3Server::Classify(const RUdpMsg& packet) {
  bool refused = false;
  RUdpVerdict v = RefuseBelow(packet, 3, &refused);
  return refused ? v : CRUdpLayer2Server::Classify(packet);
}

bool CRUdpLayer3Server::WaitForPacket(const RUdpMsg** packet, uint32_t limit_ms) {
  RUdpMsg* next = nullptr;
  if (!WaitForMessage(&next, limit_ms)) return false;
  if (next == nullptr) {
    error_ = RUDP_ERR_NO_BUFFER;
    return false;
  }
  if (next->GetVersion() != VersionByte()) {
    error_ = RUDP_ERR_VERSION;
    return false;
  }
  *packet = next;
  return true;
}

bool CRUdpLayer3Server::DecodePacket(const RUdpMsg& packet, CMessage* msg) {
  // A header-only packet carries an empty message: Decode's 0 then equals
  // the payload length, and the message arrives with no code and no fields.
  const uint32_t length = packet.GetLength();
  const uint32_t used = msg->Decode(packet.GetPayload(), length);
  if (used != length) {
    error_ = RUDP_ERR_DECODE;
    return false;
  }
  if (length == 0) msg->SetCode(0);  // Decode leaves the code of a message it could not read
  msg->SetSender(packet.GetSource());
  msg->SetHeaderWords(packet.GetWord8(), packet.GetWord10(), packet.GetWord12());
  msg->SetKind(packet.GetKind());
  msg->SetReliable(packet.GetKind() != RUDP_DGRM);
  return true;
}

bool CRUdpLayer3Server::WaitForMsg(CMessage* msg, uint32_t limit_ms) {
  if (msg == nullptr) {
    error_ = RUDP_ERR_NO_PACKET;
    return false;
  }
  const RUdpMsg* packet = nullptr;
  return WaitForPacket(&packet, limit_ms) && DecodePacket(*packet, msg);
}

bool CRUdpLayer2Client::SendPacket(const RUdpAddr& to, RUdpMsg* packet, uint8_t kind,
                                   uint8_t layer) {
  if (layer < 2) return false;
  if (layer == 2 && kind != RUDP_DGRM && kind != RUDP_MSG) return false;
  if (packet == nullptr) {
    error_ = RUDP_ERR_NO_PACKET;
    return false;
  }
  CInetAddress address;
  address.SetAddress(to.GetAddress(), to.GetPort());
  return SendRaw(address, packet, kind, layer);
}

bool CRUdpLayer3Client::SendMsg(const RUdpAddr& to, CMessage* msg, uint8_t kind) {
  if (msg == nullptr) {
    error_ = RUDP_ERR_NO_PACKET;
    return false;
  }
  if (kind != RUDP_DGRM && kind != RUDP_MSG && kind != 0xFF) return false;
  RUdpMsg* packet = GetPacketBuffer();
  if (packet == nullptr || packet->GetBuffer() == nullptr) {
    error_ = RUDP_ERR_NO_BUFFER;
    return false;
  }
  const uint32_t size = msg->GetEncodedSize();
  if (size > packet->GetCapacity() || size > 65535) {
    error_ = RUDP_ERR_TOO_BIG;
    return false;
  }
  if (msg->Encode(packet->GetPayload()) != size) {
    error_ = RUDP_ERR_ENCODE;
    return false;
  }
  packet->SetLength(size);
  if (kind == 0xFF) kind = msg->IsReliable() ? RUDP_MSG : RUDP_DGRM;
  uint8_t* header = packet->GetBuffer();
  header[2] = VersionByte();
  // The header words mean nothing to this program and go out as 0, even
  // when the buffer last held a received packet.
  for (int i = 8; i < 16; ++i) header[i] = 0;
  return SendPacket(to, packet, kind, 3);
}
