// The layered RUDP servers and clients: messages end to end, layer and
// version rules, size limits and the error codes of SendMsg and WaitForMsg.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rudp/rudp_layers.h"
#include "tests/rudp/raw_peer.h"

namespace {

RUdpAddr To(uint16_t port, uint32_t ip = RawPeer::kLoopback) {
  RUdpAddr a;
  a.SetAddress(ip);
  a.SetPort(port);
  return a;
}

std::vector<uint8_t> Encoded(const CMsg2& m) {
  std::vector<uint8_t> bytes(m.GetEncodedSize());
  m.Encode(bytes.data());
  return bytes;
}

CMessage Sample() {
  CMessage m;
  m.SetCode(MakeFieldId("WRIN"));
  m.SetInt64(MakeFieldId("BUSY"), 0x1122334455667788ull);
  m.SetString(MakeFieldId("PSNM"), "source 3");
  return m;
}

class Layer3Test : public testing::Test {
 protected:
  void SetUp() override {
    rudp_msg_version = 2;
    ASSERT_TRUE(server.Open(4000));
    ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  }
  CRUdpLayer3Server server;
  CRUdpLayer3Client client;
  CMessage got;
  RawPeer peer;
};

TEST_F(Layer3Test, AcknowledgedMessageArrivesWithItsEnvelope) {
  CMessage sent = Sample();
  bool received = false;
  std::thread receive([&] { received = server.WaitForMsg(&got, 2000); });
  EXPECT_TRUE(client.SendMsg(To(4000), &sent, RUDP_MSG));
  receive.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(Encoded(got), Encoded(sent));
  EXPECT_EQ(got.GetSender(), RawPeer::kLoopback);
  EXPECT_EQ(got.GetKind(), RUDP_MSG);
  EXPECT_TRUE(got.IsReliable());
}

TEST_F(Layer3Test, DatagramArrivesUnreliableWithHeaderWords) {
  CMessage sent = Sample();
  std::vector<uint8_t> packet = MakePacket(3, RUDP_DGRM, 40, Encoded(sent));
  packet[8] = 0x01, packet[9] = 0x02, packet[10] = 0x03, packet[11] = 0x04;
  packet[12] = 0xA0, packet[13] = 0xB0, packet[14] = 0xC0, packet[15] = 0xD0;
  peer.SendTo(packet, 4000);
  ASSERT_TRUE(server.WaitForMsg(&got, 1000));
  EXPECT_EQ(got.GetKind(), RUDP_DGRM);
  EXPECT_FALSE(got.IsReliable());
  EXPECT_EQ(got.GetHeaderWord8(), 0x0102);
  EXPECT_EQ(got.GetHeaderWord10(), 0x0304);
  EXPECT_EQ(got.GetHeaderWord12(), 0xA0B0C0D0u);
  bool answered = false;
  peer.Receive(100, &answered);
  EXPECT_FALSE(answered);  // a datagram is not acknowledged
}

TEST_F(Layer3Test, KindFromTheReliableFlag) {
  for (bool reliable : {true, false}) {
    CMessage sent = Sample();
    sent.SetReliable(reliable);
    std::thread answer([&] {
      bool got_it = false;
      uint16_t from = 0;
      std::vector<uint8_t> p = peer.Receive(2000, &got_it, &from);
      if (got_it && p[1] == RUDP_MSG) peer.SendTo(MakeAck('A', IdOf(p)), from);
      ASSERT_TRUE(got_it);
      EXPECT_EQ(p[1], reliable ? RUDP_MSG : RUDP_DGRM);
      EXPECT_EQ(std::vector<uint8_t>(p.begin() + 16, p.end()), Encoded(sent));
    });
    EXPECT_TRUE(client.SendMsg(To(peer.port()), &sent, 0xFF));
    answer.join();
  }
}

TEST_F(Layer3Test, LowerLayersAreRefused) {
  bool answered = false;
  struct Case {
    uint8_t layer, kind, mark;
    bool nak;
  } cases[] = {
      {2, RUDP_MSG, 7, true},
      {1, RUDP_DGRM, 7, true},  // refused even though it asks for nothing
      {0, RUDP_DGRM, 0, true},
      {3, RUDP_MSG, 6, false},  // no mark: dropped silently
  };
  CMessage sent = Sample();
  for (const Case& c : cases) {
    peer.SendTo(MakePacket(c.layer, c.kind, 50, Encoded(sent), 2, c.mark), 4000);
    EXPECT_FALSE(server.WaitForMsg(&got, 100));
    EXPECT_EQ(server.GetError(), RUDP_ERR_TIMEOUT);
    std::vector<uint8_t> ack = peer.Receive(100, &answered);
    EXPECT_EQ(answered, c.nak) << int(c.layer);
    if (c.nak) {
      EXPECT_EQ(ack, MakeAck('N', 50));
    }
  }

  // A layer-2 message from a client: refused after its first transmission.
  CRUdpLayer2Client layer2;
  ASSERT_TRUE(layer2.Open(false, nullptr, 0, nullptr, nullptr));
  RUdpMsg* p = layer2.GetPacketBuffer();
  p->SetLength(0);
  std::thread serve([&] { server.WaitForMsg(&got, 300); });
  EXPECT_FALSE(layer2.SendPacket(To(4000), p, RUDP_MSG, 2));
  EXPECT_EQ(layer2.GetError(), RUDP_ERR_NAK);
  serve.join();
}

TEST_F(Layer3Test, VersionMismatchIsAcknowledgedThenRefused) {
  CMessage sent = Sample();
  peer.SendTo(MakePacket(3, RUDP_MSG, 60, Encoded(sent), 3), 4000);
  EXPECT_FALSE(server.WaitForMsg(&got, 1000));
  EXPECT_EQ(server.GetError(), RUDP_ERR_VERSION);
  bool answered = false;
  EXPECT_EQ(peer.Receive(1000, &answered), MakeAck('A', 60));

  rudp_msg_version = 130;  // only the low 7 bits go on the wire
  ASSERT_TRUE(client.SendMsg(To(peer.port()), &sent, RUDP_DGRM));
  std::vector<uint8_t> wire = peer.Receive(1000, &answered);
  ASSERT_TRUE(answered);
  EXPECT_EQ(wire[2], 2);
  EXPECT_EQ(wire[3], 7);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 8, wire.begin() + 16), std::vector<uint8_t>(8, 0));
}

TEST_F(Layer3Test, PayloadMustDecodeToExactlyItsLength) {
  std::vector<uint8_t> body = Encoded(Sample());
  std::vector<uint8_t> longer = body;
  longer.push_back(0);
  std::vector<uint8_t> shorter(body.begin(), body.end() - 1);
  const std::vector<uint8_t> payloads[] = {longer, shorter, {0, 0, 0}};
  uint32_t id = 70;
  for (const auto& payload : payloads) {
    peer.SendTo(MakePacket(3, RUDP_DGRM, ++id, payload), 4000);
    EXPECT_FALSE(server.WaitForMsg(&got, 1000)) << payload.size();
    EXPECT_EQ(server.GetError(), RUDP_ERR_DECODE) << payload.size();
  }
  peer.SendTo(MakePacket(3, RUDP_DGRM, ++id, body), 4000);
  EXPECT_TRUE(server.WaitForMsg(&got, 1000));  // the endpoint keeps working
}

TEST_F(Layer3Test, HeaderOnlyPacketIsAnEmptyMessage) {
  got.SetCode(0x41424344);
  got.SetInt8(0x41424344, 1);
  peer.SendTo(MakePacket(3, RUDP_MSG, 75, {}), 4000);
  ASSERT_TRUE(server.WaitForMsg(&got, 1000)) << server.GetError();
  EXPECT_EQ(got.GetCode(), 0u);
  EXPECT_EQ(got.GetFieldCount(), 0u);
  EXPECT_TRUE(got.IsReliable());
  EXPECT_EQ(got.GetSender(), RawPeer::kLoopback);
}

TEST_F(Layer3Test, RepeatWithLimitZeroIsNothingNew) {
  std::vector<uint8_t> packet = MakePacket(3, RUDP_MSG, 80, Encoded(Sample()));
  peer.SendTo(packet, 4000);
  ASSERT_TRUE(server.WaitForMsg(&got, 1000));
  peer.SendTo(packet, 4000);
  ASSERT_EQ(server.GetSocket().WaitReadable(1000), 1);
  EXPECT_FALSE(server.WaitForMsg(&got, 0));
  EXPECT_EQ(server.GetError(), RUDP_ERR_TIMEOUT);
}

TEST_F(Layer3Test, SendMsgRefusals) {
  EXPECT_FALSE(client.SendMsg(To(peer.port()), nullptr, RUDP_MSG));
  EXPECT_EQ(client.GetError(), RUDP_ERR_NO_PACKET);

  CMessage big;
  std::vector<uint8_t> block(40000, 1);
  big.SetBytes(MakeFieldId("AAAA"), 40000, block.data());
  big.SetBytes(MakeFieldId("BBBB"), 40000, block.data());
  ASSERT_GT(client.GetPacketBuffer()->GetCapacity(), big.GetEncodedSize());
  EXPECT_FALSE(client.SendMsg(To(peer.port()), &big, RUDP_DGRM));  // over 65535 bytes
  EXPECT_EQ(client.GetError(), RUDP_ERR_TOO_BIG);
  EXPECT_FALSE(client.SendMsg(To(peer.port()), &big, RUDP_REQ));  // bad kind: code stays
  EXPECT_EQ(client.GetError(), RUDP_ERR_TOO_BIG);

  RUdpMsg small(32);
  CRUdpLayer3Client tight;
  ASSERT_TRUE(tight.Open(false, nullptr, 0, &small, nullptr));
  CMessage sent = Sample();
  EXPECT_FALSE(tight.SendMsg(To(peer.port()), &sent, RUDP_DGRM));
  EXPECT_EQ(tight.GetError(), RUDP_ERR_TOO_BIG);
  EXPECT_TRUE(peer.Drain(50).empty());  // nothing was sent

  CRUdpLayer3Client unopened;
  EXPECT_FALSE(unopened.SendMsg(To(peer.port()), &sent, RUDP_DGRM));
  EXPECT_EQ(unopened.GetError(), RUDP_ERR_NO_BUFFER);
}

TEST_F(Layer3Test, KernelRefusesAnOversizedDatagram) {
  CMessage big;  // fits 65535 bytes and the buffer, not a UDP datagram
  std::vector<uint8_t> block(65500, 1);
  big.SetBytes(MakeFieldId("AAAA"), 65500, block.data());
  ASSERT_LE(big.GetEncodedSize(), 65535u);
  EXPECT_FALSE(client.SendMsg(To(peer.port()), &big, RUDP_DGRM));
  EXPECT_EQ(client.GetError(), RUDP_ERR_TIMEOUT);
  EXPECT_FALSE(client.SendMsg(To(peer.port()), &big, RUDP_MSG));
  EXPECT_EQ(client.GetError(), RUDP_ERR_SEND);
}

TEST(Layer2Client, SendPacketRefusals) {
  CRUdpLayer2Client c;
  ASSERT_TRUE(c.Open(false, nullptr, 0, nullptr, nullptr));
  RawPeer peer;
  EXPECT_FALSE(c.SendPacket(To(peer.port()), nullptr, RUDP_DGRM, 3));
  EXPECT_EQ(c.GetError(), RUDP_ERR_NO_PACKET);
  EXPECT_FALSE(c.SendPacket(To(peer.port()), c.GetPacketBuffer(), RUDP_DGRM, 1));
  EXPECT_FALSE(c.SendPacket(To(peer.port()), c.GetPacketBuffer(), RUDP_REQ, 2));
  EXPECT_EQ(c.GetError(), RUDP_ERR_NO_PACKET);  // unchanged by the layer refusals
  EXPECT_TRUE(c.SendPacket(To(peer.port()), c.GetPacketBuffer(), RUDP_DGRM, 2));
}

}  // namespace
