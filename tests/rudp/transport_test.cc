// The RUDP packet transport over real sockets: retry schedules, acknowledged
// sends against a raw peer, acknowledgement matching, the receive loop and
// its duplicate filter, id counter and error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/tick.h"
#include "rudp/dup_filter.h"
#include "rudp/rudp_layer1.h"
#include "tests/rudp/raw_peer.h"
#include "tests/support/capture.h"

namespace {

// An endpoint whose classification the test chooses.
class Endpoint : public CRUdpLayer1Base {
 public:
  RUdpVerdict verdict{true, true, true};
  RUdpVerdict Classify(const RUdpMsg&) override { return verdict; }
};

CInetAddress Loopback(uint16_t port) {
  CInetAddress a;
  a.SetAddress(RawPeer::kLoopback, port);
  return a;
}

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point t0) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

struct ScheduleCase {
  uint32_t count, total;
  bool exponential;
  uint32_t percent;
  std::vector<uint32_t> waits;
};

TEST(RetrySchedule, Computed) {
  const ScheduleCase cases[] = {
      {4, 1000, true, 200, {62, 124, 248, 566}}, {1, 1000, true, 200, {1000}},
      {3, 700, true, 150, {103, 154, 443}},      {4, 1000, false, 0, {250, 250, 250, 250}},
      {3, 1000, false, 0, {333, 333, 334}},
  };
  for (const ScheduleCase& c : cases) {
    Endpoint e;
    ASSERT_TRUE(e.SetRetrySchedule(c.count, c.total, c.exponential, c.percent, nullptr, false));
    std::vector<uint32_t> got(e.GetRetrySchedule(), e.GetRetrySchedule() + e.GetRetryCount());
    EXPECT_EQ(got, c.waits) << c.count << " " << c.total << " " << c.percent;
  }
}

TEST(RetrySchedule, RefusedAndCallersArray) {
  Endpoint e;
  ASSERT_TRUE(e.SetRetrySchedule(4, 1000, true, 200, nullptr, false));
  EXPECT_FALSE(e.SetRetrySchedule(0, 1000, false, 0, nullptr, false));
  EXPECT_FALSE(e.SetRetrySchedule(2, 1000, true, 100, nullptr, false));
  EXPECT_FALSE(e.SetRetrySchedule(2, 1000, true, 0x80000000u, nullptr, false));  // G(2) wraps to 0
  ASSERT_EQ(e.GetRetryCount(), 4u);  // a refused call leaves the schedule as it was
  EXPECT_EQ(e.GetRetrySchedule()[3], 566u);

  uint32_t mine[2] = {30, 40};
  ASSERT_TRUE(e.SetRetrySchedule(2, 0, true, 0, mine, true));  // kept as given
  EXPECT_EQ(e.GetRetrySchedule(), mine);
  EXPECT_EQ(mine[1], 40u);
  ASSERT_TRUE(e.SetRetrySchedule(2, 100, false, 0, mine, false));  // filled in
  EXPECT_EQ(mine[0], 50u);
}

TEST(Layer1Open, ServerAndClient) {
  Endpoint server;
  EXPECT_FALSE(server.Open(true, nullptr, 0, nullptr, nullptr));  // a server needs a port
  EXPECT_FALSE(server.IsOpen());
  ASSERT_TRUE(server.Open(true, nullptr, 4000, nullptr, nullptr));
  EXPECT_NE(server.GetDupFilter(), nullptr);
  EXPECT_EQ(server.GetRetryCount(), 0u);
  int rcv = server.GetSocket().GetRcvBufSize(), snd = server.GetSocket().GetSndBufSize();
  EXPECT_EQ(server.GetPacketBuffer()->GetCapacity(),
            static_cast<uint32_t>(std::min(rcv, snd) - 16));

  const uint32_t now = GetTickCount();
  Endpoint client;
  EXPECT_LE(now - client.GetMsgId(), 5u);  // the id counter starts at the tick count
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(client.GetDupFilter(), nullptr);
  ASSERT_EQ(client.GetRetryCount(), 4u);
  RUdpMsg* buffer = client.GetPacketBuffer();
  RawPeer peer;
  ASSERT_TRUE(client.SendRaw(Loopback(peer.port()), buffer, RUDP_DGRM, 3));
  const uint32_t id = client.GetMsgId();
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));  // again: same counter, buffer
  EXPECT_EQ(client.GetMsgId(), id);
  EXPECT_EQ(client.GetPacketBuffer(), buffer);

  RUdpMsg* packet = nullptr;
  EXPECT_FALSE(client.WaitForMessage(&packet, 0));
  EXPECT_EQ(client.GetError(), RUDP_ERR_NOT_SERVER);
}

TEST(SendRaw, RefusedBeforeSending) {
  Endpoint client, server;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(server.Open(true, nullptr, 4000, nullptr, nullptr));
  RawPeer peer;
  RUdpMsg* p = client.GetPacketBuffer();
  struct Case {
    Endpoint* e;
    RUdpMsg* packet;
    uint8_t kind, layer;
    uint32_t error;
  } cases[] = {
      {&client, nullptr, RUDP_MSG, 3, RUDP_ERR_NO_PACKET},
      {&server, server.GetPacketBuffer(), RUDP_MSG, 3, RUDP_ERR_NO_SCHEDULE},
      {&client, p, RUDP_DGRM, 0, RUDP_ERR_LAYER},
      {&client, p, RUDP_REQ, 1, RUDP_ERR_LAYER},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.e->SendRaw(Loopback(peer.port()), c.packet, c.kind, c.layer));
    EXPECT_EQ(c.e->GetError(), c.error);
  }
  EXPECT_TRUE(peer.Drain(50).empty());
}

TEST(SendRaw, DatagramBytesAndIdWrap) {
  Endpoint client;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  RawPeer peer;
  RUdpMsg* p = client.GetPacketBuffer();
  p->GetBuffer()[2] = 5;  // left as the caller put it
  p->GetPayload()[0] = 0xAB;
  p->SetLength(1);
  client.SetMsgId(0xFFFFFFFF);
  ASSERT_TRUE(client.SendRaw(Loopback(peer.port()), p, RUDP_DGRM, 3));
  bool got = false;
  std::vector<uint8_t> expected = MakePacket(3, 0, 1, {0xAB}, 5);
  EXPECT_EQ(peer.Receive(1000, &got), expected);  // after 0xFFFFFFFF comes 1
}

TEST(SendRaw, KernelRefusesOversizedDatagram) {
  Endpoint client;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  RUdpMsg* p = client.GetPacketBuffer();
  ASSERT_GE(p->GetCapacity(), 65535u);
  p->SetLength(65535);
  RawPeer peer;
  EXPECT_FALSE(client.SendRaw(Loopback(peer.port()), p, RUDP_DGRM, 3));
  EXPECT_EQ(client.GetError(), RUDP_ERR_TIMEOUT);
  EXPECT_FALSE(client.SendRaw(Loopback(peer.port()), p, RUDP_MSG, 3));
  EXPECT_EQ(client.GetError(), RUDP_ERR_SEND);
}

TEST(SendRaw, SilentPeerGetsFourCopiesOfOneId) {
  Endpoint client;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  RawPeer peer;
  auto t0 = Clock::now();
  EXPECT_FALSE(client.SendRaw(Loopback(peer.port()), client.GetPacketBuffer(), RUDP_MSG, 3));
  int took = MsSince(t0);
  EXPECT_EQ(client.GetError(), RUDP_ERR_TIMEOUT);
  EXPECT_GE(took, 990);
  EXPECT_LT(took, 1500);
  auto copies = peer.Drain(50);
  ASSERT_EQ(copies.size(), 4u);
  for (const auto& c : copies) {
    EXPECT_EQ(c, MakePacket(3, 'M', client.GetMsgId(), {}, 0));
  }
}

TEST(SendRaw, SilentPeerTimesOutOnAFrozenTickCounter) {
  // Whole-daemon tests freeze the counter; an acknowledged send must still end.
  tick::UseManual(0xFFFFFF00u);
  Endpoint client;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  RawPeer peer;
  EXPECT_FALSE(client.SendRaw(Loopback(peer.port()), client.GetPacketBuffer(), RUDP_MSG, 3));
  EXPECT_EQ(client.GetError(), RUDP_ERR_TIMEOUT);
  EXPECT_GE(GetTickCount() - 0xFFFFFF00u, 1000u);
  EXPECT_EQ(peer.Drain(50).size(), 4u);
}

TEST(SendRaw, NakOnSecondTransmissionEndsTheSend) {
  Endpoint client;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  RawPeer peer;
  std::thread answer([&] {
    bool got = false;
    uint16_t from = 0;
    peer.Receive(2000, &got);
    std::vector<uint8_t> second = peer.Receive(2000, &got, &from);
    if (got) peer.SendTo(MakeAck('N', IdOf(second)), from);
  });
  EXPECT_FALSE(client.SendRaw(Loopback(peer.port()), client.GetPacketBuffer(), RUDP_MSG, 3));
  answer.join();
  EXPECT_EQ(client.GetError(), RUDP_ERR_NAK);
  EXPECT_TRUE(peer.Drain(400).empty());  // no third transmission
}

TEST(SendRaw, AckMustComeFromTheDestinationPort) {
  Endpoint client;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  RawPeer peer, other;
  std::thread answer([&] {
    bool got = false;
    uint16_t from = 0;
    std::vector<uint8_t> first = peer.Receive(2000, &got, &from);
    other.SendTo(MakeAck('A', IdOf(first)), from);     // right id, wrong port
    peer.SendTo(MakeAck('A', IdOf(first) + 1), from);  // right port, wrong id
    peer.SendTo({0, 'A', 0, 7, 0, 0, 0, 0, 0}, from);  // not 8 bytes
    std::vector<uint8_t> second = peer.Receive(2000, &got);
    peer.SendTo(MakeAck('A', IdOf(second)), from);
  });
  EXPECT_TRUE(client.SendRaw(Loopback(peer.port()), client.GetPacketBuffer(), RUDP_MSG, 3));
  answer.join();
  EXPECT_TRUE(peer.Drain(100).empty());  // ended by the second copy's acknowledgement
}

TEST(SendRaw, GroupAckMayComeFromAnyMemberOnTheGroupPort) {
  const uint32_t group = 0xEFC0FF03;  // 239.192.255.3
  Endpoint client;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  RawPeer member(4001, true), other;
  ASSERT_TRUE(member.Join(group));
  std::thread answer([&] {
    bool got = false;
    uint16_t from = 0;
    std::vector<uint8_t> first = member.Receive(2000, &got, &from);
    if (got) member.SendTo(MakeAck('A', IdOf(first)), from);  // from 127.0.0.1:4001
  });
  CInetAddress to;
  to.SetAddress(group, 4001);
  auto t0 = Clock::now();
  EXPECT_TRUE(client.SendRaw(to, client.GetPacketBuffer(), RUDP_MSG, 3));
  EXPECT_LT(MsSince(t0), 62 + 100);  // the first acknowledgement ended it
  answer.join();
}

class ServerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Open(true, nullptr, 4000, nullptr, nullptr)); }
  // Waits up to `ms` for a delivered packet.
  bool Next(uint32_t ms) { return server.WaitForMessage(&packet, ms); }
  Endpoint server;
  RawPeer peer;
  RUdpMsg* packet = nullptr;
};

TEST_F(ServerTest, RepeatsAnsweredButDeliveredOnceUntilTheEntryAges) {
  const auto msg = MakePacket(3, 'M', 77, {1, 2, 3});
  const auto ack = MakeAck('A', 77);
  bool got = false;
  peer.SendTo(msg, 4000);
  ASSERT_TRUE(Next(1000));
  EXPECT_EQ(packet->GetLength(), 3u);
  EXPECT_EQ(packet->GetSource(), RawPeer::kLoopback);
  EXPECT_EQ(packet->GetId(), 77u);
  EXPECT_EQ(peer.Receive(1000, &got), ack);

  tick::Advance(6000);
  peer.SendTo(msg, 4000);
  EXPECT_FALSE(Next(100));  // a repeat: answered, not delivered
  EXPECT_EQ(server.GetError(), RUDP_ERR_TIMEOUT);
  EXPECT_EQ(peer.Receive(1000, &got), ack);

  tick::Advance(4001);  // past 10 s since the id was recorded; the repeat did not renew it
  peer.SendTo(msg, 4000);
  EXPECT_TRUE(Next(1000));
  EXPECT_EQ(peer.Receive(1000, &got), ack);

  peer.SendTo(MakePacket(3, 'M', 78), 4000);  // a new id is never a repeat
  EXPECT_TRUE(Next(1000));
}

TEST_F(ServerTest, ShortDatagramsAndEmptyPayload) {
  peer.SendTo(std::vector<uint8_t>(15, 7), 4000);
  EXPECT_FALSE(Next(0));
  EXPECT_EQ(server.GetError(), RUDP_ERR_TIMEOUT);
  peer.SendTo(std::vector<uint8_t>(15, 7), 4000);
  peer.SendTo(MakePacket(3, 0, 5), 4000);
  ASSERT_TRUE(Next(1000));  // the 15 bytes are skipped, 16 bytes are a packet
  EXPECT_EQ(packet->GetLength(), 0u);
  EXPECT_EQ(packet->GetId(), 5u);
}

TEST_F(ServerTest, AnswerFollowsTheVerdict) {
  bool got = false;
  server.verdict = {false, true, false};
  peer.SendTo(MakePacket(1, 0, 9), 4000);
  EXPECT_FALSE(Next(100));
  EXPECT_EQ(peer.Receive(1000, &got), MakeAck('N', 9));
  server.verdict = {true, false, false};
  peer.SendTo(MakePacket(3, 'M', 10), 4000);
  EXPECT_TRUE(Next(1000));
  peer.Receive(100, &got);
  EXPECT_FALSE(got);
}

// The kernel drops packets with a group source before any socket sees them,
// so the rule is checked on the decision itself, with forged sources.
TEST(Acknowledge, NeverAnsweredToAGroupSource) {
  const RUdpVerdict asks{true, true, true}, refuses{false, true, false}, silent{true, false, true};
  struct Case {
    RUdpVerdict verdict;
    uint32_t source;
    bool answered;
  } cases[] = {
      {asks, 0x7F000001, true},      // 127.0.0.1
      {refuses, 0xC6120005, true},   // 198.18.0.5, answered negatively
      {asks, 0xDFFFFFFF, true},      // 223.255.255.255
      {asks, 0xE0000000, false},     // 224.0.0.0
      {refuses, 0xEFC0FF03, false},  // 239.192.255.3
      {asks, 0xF0000001, false},     // 240.0.0.1
      {asks, 0xFFFFFFFF, false},     // 255.255.255.255
      {silent, 0x7F000001, false},   // nothing asked for
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RUdpAnswers(c.verdict, c.source), c.answered) << std::hex << c.source;
  }
}

TEST_F(ServerTest, PollsWithLimitZero) {
  auto t0 = Clock::now();
  EXPECT_FALSE(Next(0));
  EXPECT_EQ(server.GetError(), RUDP_ERR_TIMEOUT);
  EXPECT_LT(MsSince(t0), 50);
}

// What the daemon prints for a datagram too long for its buffer: the
// system's code of the error (EMSGSIZE, 90, on Linux; WSAEMSGSIZE, 10040, on
// Windows).
const std::string kTooLongReadError = "ERROR: WaitForMessage: Error on Read! (cbMsg=-1,WSA=" +
                                      std::to_string(socket_error_code(EMSGSIZE)) + ")\n";

TEST_F(ServerTest, DatagramLongerThanTheBufferIsAReadError) {
  RUdpMsg small(100);
  ASSERT_TRUE(server.Open(true, nullptr, 4000, &small, nullptr));
  EXPECT_EQ(server.GetPacketBuffer(), &small);
  peer.SendTo(MakePacket(3, 0, 1, std::vector<uint8_t>(101)), 4000);
  Captured capture;
  EXPECT_FALSE(Next(1000));
  EXPECT_EQ(capture.TakeOut(), kTooLongReadError);
  EXPECT_EQ(server.GetError(), RUDP_ERR_READ);
  peer.SendTo(MakePacket(3, 0, 2, std::vector<uint8_t>(100)), 4000);
  EXPECT_TRUE(Next(1000));  // the endpoint keeps working
}

// A burst is read in one batch and handed out one datagram per call, in the
// order sent, while the socket itself shows nothing more; a datagram too long
// for the buffer inside the batch is the read error of its own call only.
TEST_F(ServerTest, BurstIsHandedOutOneByOneInOrder) {
  RUdpMsg small(100);
  ASSERT_TRUE(server.Open(true, nullptr, 4000, &small, nullptr));
  for (uint32_t id = 1; id <= kReceiveBatch + 4; ++id) {
    peer.SendTo(MakePacket(3, 0, id, std::vector<uint8_t>(id == 3 ? 101 : 10)), 4000);
  }
  Captured capture;
  std::vector<uint32_t> ids;
  for (int call = 0; call < kReceiveBatch + 6; ++call) {
    if (Next(0)) ids.push_back(packet->GetId());
    if (call == 0) {
      EXPECT_TRUE(server.HasPending());
    } else if (call == 2) {
      EXPECT_EQ(server.GetError(), RUDP_ERR_READ);
    }
  }
  EXPECT_EQ(capture.TakeOut(), kTooLongReadError);
  std::vector<uint32_t> expected;
  for (uint32_t id = 1; id <= kReceiveBatch + 4; ++id) {
    if (id != 3) expected.push_back(id);
  }
  EXPECT_EQ(ids, expected);
  EXPECT_FALSE(server.HasPending());
  EXPECT_EQ(server.GetError(), RUDP_ERR_TIMEOUT);
}

TEST(Transport, ClientAndServerOverLoopback) {
  Endpoint client, server;
  ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(server.Open(true, "127.0.0.1", 4000, nullptr, nullptr));
  RUdpMsg* got = nullptr;
  std::thread receive([&] { server.WaitForMessage(&got, 2000); });
  RUdpMsg* p = client.GetPacketBuffer();
  p->GetPayload()[0] = 42;
  p->SetLength(1);
  EXPECT_TRUE(client.SendRaw(Loopback(4000), p, RUDP_MSG, 3));
  receive.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetPayload()[0], 42);
  EXPECT_EQ(got->GetKind(), 'M');
}

TEST(DupFilter, ManySendersAgeAcrossTheWrap) {
  tick::UseManual(0xFFFFFFFFu - 5000u);
  CRUdpDupFilter filter;
  for (uint16_t port = 1; port <= 100; ++port) {  // several chunks, every chain
    EXPECT_FALSE(filter.IsRepeat(0x7F000001, port, port));
  }
  EXPECT_EQ(filter.GetCount(), 100u);
  for (uint16_t port = 1; port <= 100; ++port) {
    EXPECT_TRUE(filter.IsRepeat(0x7F000001, port, port));
  }
  tick::Advance(9000);                                // through the wrap
  EXPECT_FALSE(filter.IsRepeat(0x7F000001, 50, 51));  // renewed
  filter.Age();
  EXPECT_EQ(filter.GetCount(), 100u);
  tick::Advance(1002);
  filter.Age();
  EXPECT_EQ(filter.GetCount(), 1u);  // only the renewed sender is left
  EXPECT_TRUE(filter.IsRepeat(0x7F000001, 50, 51));
  EXPECT_FALSE(filter.IsRepeat(0x7F000001, 1, 1));
  tick::Advance(10001);
  filter.Age();
  EXPECT_EQ(filter.GetCount(), 0u);
}

// Senders beyond the pool's maximum take the places of the oldest entries:
// memory stays fixed whatever a flood of new senders does.
TEST(DupFilter, PoolStopsAtItsMaximumAndReusesTheOldest) {
  tick::UseManual(1000);
  CRUdpDupFilter filter;
  const uint32_t senders = kDupFilterMaxEntries + 1000;
  for (uint32_t i = 0; i < senders; ++i) {
    EXPECT_FALSE(filter.IsRepeat(0x0A000000u + i, 4000, 7));
  }
  EXPECT_EQ(filter.GetCount(), kDupFilterMaxEntries);
  EXPECT_EQ(filter.GetPoolSize(), kDupFilterMaxEntries);
  EXPECT_TRUE(filter.IsRepeat(0x0A000000u + senders - 1, 4000, 7));  // the newest stay
  EXPECT_TRUE(filter.IsRepeat(0x0A000000u + 1000, 4000, 7));
  EXPECT_FALSE(filter.IsRepeat(0x0A000000u + 999, 4000, 7));  // the oldest were reused
  EXPECT_EQ(filter.GetPoolSize(), kDupFilterMaxEntries);
}

// Senders chosen so that a plain product of address and port puts them all in
// one chain are spread like any others: the chain is chosen by a keyed hash.
TEST(DupFilter, SendersCannotBeLinedUpInOneChain) {
  CRUdpDupFilter filter;
  for (uint32_t k = 0; k < kDupFilterMaxEntries; ++k) {
    EXPECT_FALSE(filter.IsRepeat(0xC6120000u + 17u * k, static_cast<uint16_t>(17u * (k + 1)), 1));
  }
  EXPECT_EQ(filter.GetCount(), kDupFilterMaxEntries);
  EXPECT_LT(filter.LongestChain(), 32u);
}

// Copies that arrive late, after newer messages of their sender, are still
// known within the window; a sender that starts its ids afresh, far from the
// old ones, is heard at once; ids keep their order across the wrap.
TEST(DupFilter, LateCopiesWithinTheWindowAndRestartedSenders) {
  tick::UseManual(1000);
  CRUdpDupFilter filter;
  const uint32_t a = 0x7F000001;
  EXPECT_FALSE(filter.IsRepeat(a, 9, 100));
  EXPECT_FALSE(filter.IsRepeat(a, 9, 101));
  EXPECT_FALSE(filter.IsRepeat(a, 9, 103));  // 102 still on its way
  EXPECT_TRUE(filter.IsRepeat(a, 9, 100));   // a late copy of a delivered one
  EXPECT_TRUE(filter.IsRepeat(a, 9, 101));
  EXPECT_FALSE(filter.IsRepeat(a, 9, 102));  // overtaken, delivered once
  EXPECT_TRUE(filter.IsRepeat(a, 9, 102));
  EXPECT_FALSE(filter.IsRepeat(a, 9, 103 + kDupFilterWindow - 1));
  EXPECT_TRUE(filter.IsRepeat(a, 9, 103));  // the window's far end
  tick::Advance(kDupFilterLateMs);          // the old run has been quiet long enough
  EXPECT_FALSE(filter.IsRepeat(a, 9, 5));   // a restart behind: heard
  EXPECT_FALSE(filter.IsRepeat(a, 9, 6));
  EXPECT_TRUE(filter.IsRepeat(a, 9, 5));
  EXPECT_FALSE(filter.IsRepeat(a, 9, 3000000000u));  // a restart far ahead: heard
  EXPECT_TRUE(filter.IsRepeat(a, 9, 3000000000u));
  EXPECT_FALSE(filter.IsRepeat(a, 9, 0xFFFFFFFFu));
  EXPECT_FALSE(filter.IsRepeat(a, 9, 1));  // after the wrap (0 is never used)
  EXPECT_TRUE(filter.IsRepeat(a, 9, 0xFFFFFFFFu));
  EXPECT_FALSE(filter.IsRepeat(a, 10, 0xFFFFFFFFu));  // another port, another sender
}

// A copy that comes after 64 or more newer ids of its sender is a late copy
// within the late window: dropped, and the window stays, so the copies of
// the later messages are still known (the retransmission of a later release
// is not decided again). Beyond the late window, or once the sender has been
// quiet for kDupFilterLateMs, an id behind is a restarted sender, heard at
// once; so is one far ahead. Also across the wrap of the ids.
TEST(DupFilter, LateCopiesBeyondTheWindowAreDroppedAndLeaveItAlone) {
  for (uint32_t first : {1000u, 0xFFFFFFA0u}) {
    SCOPED_TRACE(first);
    tick::UseManual(5000);
    CRUdpDupFilter filter;
    const uint32_t a = 0x7F000001;
    auto id = [&](uint32_t k) { return first + k + (first + k < first ? 1 : 0); };  // 0 is skipped
    for (uint32_t k = 0; k < 200; ++k) ASSERT_FALSE(filter.IsRepeat(a, 9, id(k)));
    EXPECT_TRUE(filter.IsRepeat(a, 9, id(0)));    // 199 behind: late
    EXPECT_TRUE(filter.IsRepeat(a, 9, id(199)));  // the window was left alone
    EXPECT_TRUE(filter.IsRepeat(a, 9, id(150)));
    EXPECT_FALSE(filter.IsRepeat(a, 9, id(200)));
    EXPECT_TRUE(filter.IsRepeat(a, 9, id(200) - (kDupFilterLateWindow - 1)));
    tick::Advance(kDupFilterLateMs - 1);
    EXPECT_TRUE(filter.IsRepeat(a, 9, id(100)));  // still late just before the limit
    tick::Advance(1);
    EXPECT_FALSE(filter.IsRepeat(a, 9, id(50)));  // quiet long enough: a restart behind
    EXPECT_FALSE(filter.IsRepeat(a, 9, id(51)));
    EXPECT_TRUE(filter.IsRepeat(a, 9, id(50)));
    EXPECT_FALSE(filter.IsRepeat(a, 9, id(51) - kDupFilterLateWindow));  // far behind: restart
    EXPECT_FALSE(filter.IsRepeat(a, 9, id(51) - kDupFilterLateWindow + 1));
    EXPECT_TRUE(filter.IsRepeat(a, 9, id(51) - kDupFilterLateWindow - 100));  // late
    EXPECT_FALSE(filter.IsRepeat(a, 9, id(51) + 0x7FFFFFF0u));                // far ahead: heard
  }
}

}  // namespace
