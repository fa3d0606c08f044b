// The acknowledged send through a lossy link: a relay drops exactly the first
// k copies of one message, and the default schedule (62, 124, 248, 566 ms)
// delivers it after 0, 62, 186 and 434 ms, or gives up after the fourth copy.
// Times are read on the frozen tick counter, which a wait that finds nothing
// moves by exactly its time-out; the relay and the receiver get a generous
// real moment to answer within (the grace of simulated time), so a loaded
// machine does not turn a late answer into a lost one.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/tick.h"
#include "platform/wait.h"
#include "rudp/rudp_layers.h"
#include "tests/support/lossy_relay.h"
#include "tests/support/server_thread.h"

namespace {

struct DropCase {
  uint32_t lost;      // copies the relay drops
  bool delivered;     // the send succeeds
  uint32_t after_ms;  // tick time until the send returns
};

TEST(LossySend, ScriptedDropsFollowTheDefaultSchedule) {
  const DropCase cases[] = {
      {0, true, 0}, {1, true, 62}, {2, true, 186}, {3, true, 434}, {4, false, 1000},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(c.lost);
    tick::UseManual(0xFFFFFFFFu - 300u);  // the schedule runs across the wrap
    wait_set_frozen_grace(200);
    CRUdpLayer2Server server;
    ASSERT_TRUE(server.Open(4100));
    std::mutex mutex;
    std::vector<uint32_t> delivered;
    testnet::ServerThread receiver(server.GetSocket().GetHandle(), [&] {
      RUdpMsg* packet = nullptr;
      if (!server.WaitForMessage(&packet, 0)) return;
      std::lock_guard<std::mutex> lock(mutex);
      delivered.push_back(packet->GetId());
    });

    CRUdpLayer2Client client;
    ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
    client.SetMsgId(0x5000);
    testnet::LossyRelay relay(0x7F000001, 4100);
    relay.SetScript(testnet::LossyRelay::DropFirstCopies(0x5001, c.lost));
    ASSERT_TRUE(relay.Start());

    RUdpAddr to;
    to.SetAddress(0x7F000001);
    to.SetPort(relay.port());
    RUdpMsg packet(16);
    packet.SetLength(4);
    const uint32_t start = GetTickCount();
    const auto real_start = std::chrono::steady_clock::now();
    bool sent = client.SendPacket(to, &packet, 'M', 2);
    const uint32_t ticks = GetTickCount() - start;
    const auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - real_start)
                             .count();

    EXPECT_EQ(sent, c.delivered);
    EXPECT_EQ(client.GetError(), c.delivered ? RUDP_OK : RUDP_ERR_TIMEOUT);
    EXPECT_EQ(ticks, c.after_ms);
    EXPECT_LT(real_ms, 2000);
    relay.Stop();
    receiver.Stop();
    EXPECT_EQ(relay.counts().received, c.lost + (c.delivered ? 2u : 0u));  // copies and the ack
    EXPECT_EQ(delivered, c.delivered ? std::vector<uint32_t>{0x5001} : std::vector<uint32_t>{});
  }
  wait_set_frozen_grace(kFrozenGraceMs);
  tick::UseOffset(0);
}

// The seeded pattern decides by id and copy, not by timing: two relays with
// one seed lose the same transmissions.
TEST(LossySend, SeededPatternRepeatsItsLosses) {
  auto run = [](uint64_t seed) {
    CRUdpLayer2Server server;
    EXPECT_TRUE(server.Open(4101));
    testnet::ServerThread receiver(server.GetSocket().GetHandle(), [&] {
      RUdpMsg* packet = nullptr;
      server.WaitForMessage(&packet, 0);
    });
    testnet::LossyRelay relay(0x7F000001, 4101);
    relay.SetPattern({0.3, 0.1, 0, 0, seed, true});
    EXPECT_TRUE(relay.Start());
    CRUdpLayer2Client client;
    EXPECT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
    client.SetMsgId(0x9000);
    RUdpAddr to;
    to.SetAddress(0x7F000001);
    to.SetPort(relay.port());
    RUdpMsg packet(16);
    std::vector<bool> results;
    for (int i = 0; i < 20; ++i) results.push_back(client.SendPacket(to, &packet, 'M', 2));
    relay.Stop();
    return std::make_pair(results, relay.counts().dropped);
  };
  auto first = run(7);
  EXPECT_EQ(run(7), first);
  EXPECT_GT(first.second, 0u);
}

}  // namespace
