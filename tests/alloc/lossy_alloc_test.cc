// Allocation round trips through a lossy link: requesters that do not pause
// between messages send acknowledged requests (allocate, renew, release)
// through a relay that loses 30 % of the datagrams each way, sends 10 % twice
// and delays every copy by 0-50 ms, so copies overtake one another; the node
// decides what it is given and answers with its type-4 advert to the group,
// which reaches the requesters through a second lossy relay.
//
// Every request must be decided at most once, at least 99 % must be decided
// within the retry schedule (a request is lost only when all four copies
// are), every send that was acknowledged must have been decided, and the
// mirror must hold what the decisions left.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "alloc/alloc_advert.h"
#include "alloc/allocation.h"
#include "rudp/rudp_layers.h"
#include "state/node_state.h"
#include "tests/support/alloc_fixture.h"
#include "tests/rudp/raw_peer.h"
#include "tests/support/lossy_relay.h"
#include "tests/support/server_thread.h"

namespace alloctest {
namespace {

constexpr int kRequesters = 8;
constexpr int kRounds = 50;  // requests per requester
constexpr uint16_t kNodePort = 4200;
constexpr uint32_t kGroup = 0xEFC0FF03;  // 239.192.255.3
constexpr uint16_t kGroupPort = 4201;
constexpr uint32_t kLoopback = 0x7F000001;

// Requester r owns slot r under this id; its requests carry references with
// the same upper 48 bits, so its releases are granted.
uint64_t Owner(int r) {
  return (uint64_t{0xA110C} << 32 | uint64_t(r + 1) << 16) | 1;
}
uint64_t Reference(int r, int round) {
  return (Owner(r) & ~uint64_t{0xFFFF}) | uint64_t(round + 2);
}
// Round by round: allocate, renew, renew, release, and again.
bool Releases(int round) {
  return round % 4 == 3;
}

CMsg2 Request(int r, int round) {
  CMsg2 item;
  item.SetCode(FourCC("INDI"));
  item.SetInt64(adv::BUSY, Releases(round) ? 0 : Owner(r));
  CMsg2 msg;
  msg.SetCode(adv::WRIN);
  msg.SetInt64(adv::REFI, Reference(r, round));
  msg.SetMsg(adv::SourceId(r + 1), &item);
  return msg;
}

struct Node {
  NodeState state{};
  CRUdpLayer3Server server;
  CRUdpLayer3Client client;
  std::mutex mutex;
  std::map<uint64_t, int> decided;  // reference -> times decided
  std::vector<uint64_t> order;      // references in the order decided
};

TEST(LossyAllocation, RoundTripsThroughLossDuplicationAndReordering) {
  Node node;
  node_state_reset(node.state);
  for (int r = 0; r < kRequesters; ++r) node.state.slots[r].PSID = 0x101 + r;
  ASSERT_TRUE(node.server.Open(kNodePort));
  ASSERT_TRUE(node.client.Open(false, nullptr, 0, nullptr, nullptr));
  SetAllocationAdvertSender(nullptr);

  // The way back: the type-4 adverts go to the group, where a relay hears
  // them and hands them on, lossy, to the requesters' listener.
  RawPeer listener;
  testnet::LossyRelay replies(kLoopback, listener.port());
  replies.Join(kGroup, kGroupPort);
  replies.SetPattern({0.3, 0.1, 0, 50, 11, false});
  ASSERT_TRUE(replies.Start());

  testnet::ServerThread service(node.server.GetSocket().GetHandle(), [&] {
    CMessage msg;
    if (!node.server.WaitForMsg(&msg, 0)) return;
    uint64_t refi = RequestReference(&msg);
    {
      std::lock_guard<std::mutex> lock(node.mutex);
      ++node.decided[refi];
      node.order.push_back(refi);
    }
    if (HandleAllocationRequest(&msg, node.state) != 0) {
      SendAllocationAdvert(&node.client, kGroup, kGroupPort, node.state, kAdvertAllocReply, refi);
    }
    FlushAllocationMirror();
  });

  testnet::LossyRelay link(kLoopback, kNodePort);
  link.SetPattern({0.3, 0.1, 0, 50, 5, true});
  ASSERT_TRUE(link.Start());

  std::vector<std::vector<bool>> acked(kRequesters);
  std::vector<std::thread> requesters;
  for (int r = 0; r < kRequesters; ++r) {
    requesters.emplace_back([&, r] {
      CRUdpLayer3Client client;
      if (!client.Open(false, nullptr, 0, nullptr, nullptr)) return;
      client.SetMsgId(0x01000000u * (r + 1));  // ids of their own, so fates do not depend on timing
      RUdpAddr to;
      to.SetAddress(kLoopback);
      to.SetPort(link.port());
      for (int round = 0; round < kRounds; ++round) {
        CMessage msg;
        CMsg2 request = Request(r, round);
        msg.CopyFrom(&request);
        acked[r].push_back(client.SendMsg(to, &msg, 'M'));
      }
    });
  }
  for (std::thread& t : requesters) t.join();
  link.Stop();
  service.Stop();
  replies.Stop();

  // Every request decided at most once; 99 % decided; every acknowledged one decided.
  int decided = 0, acknowledged = 0;
  for (int r = 0; r < kRequesters; ++r) {
    for (int round = 0; round < kRounds; ++round) {
      uint64_t refi = Reference(r, round);
      int times = node.decided.count(refi) ? node.decided[refi] : 0;
      EXPECT_LE(times, 1) << "requester " << r << " round " << round << " decided twice";
      decided += times > 0;
      acknowledged += acked[r][round];
      if (acked[r][round]) {
        EXPECT_EQ(times, 1) << "requester " << r << " round " << round;
      }
    }
  }
  const int total = kRequesters * kRounds;
  EXPECT_GE(decided * 100, total * 99) << decided << " of " << total << " decided";
  printf("lossy allocation: %d requests, %d decided, %d acknowledged; relay: %llu of %llu lost\n",
         total, decided, acknowledged, static_cast<unsigned long long>(link.counts().dropped),
         static_cast<unsigned long long>(link.counts().received));

  // Each slot ends as its requester's last decided request left it, and the
  // mirror holds the same.
  for (int r = 0; r < kRequesters; ++r) {
    int last = -1;
    for (uint64_t refi : node.order) {
      if ((refi & ~uint64_t{0xFFFF}) == (Owner(r) & ~uint64_t{0xFFFF}))
        last = static_cast<int>(refi & 0xFFFF) - 2;
    }
    ASSERT_GE(last, 0);
    const SourceSlot& slot = node.state.slots[r];
    EXPECT_EQ(slot.SWID, Releases(last) ? 0 : Owner(r)) << "requester " << r;
    MirrorEntry mirror = ReadMirror(r);
    EXPECT_TRUE(mirror.present);
    EXPECT_EQ(mirror.swid, slot.SWID) << "requester " << r;
    if (slot.SWID != 0) {
      EXPECT_EQ(mirror.expire, slot.Expire) << "requester " << r;
    }
  }

  // The replies that came through name decided requests only.
  int heard = 0;
  for (const std::vector<uint8_t>& datagram : listener.Drain(20)) {
    if (datagram.size() <= 16) continue;
    CMsg2 advert(datagram.data() + 16, static_cast<uint32_t>(datagram.size() - 16), 16);
    if (advert.GetInt8(adv::ADVT) != kAdvertAllocReply) continue;
    EXPECT_EQ(node.decided.count(advert.GetInt64(adv::REFI)), 1u);
    ++heard;
  }
  EXPECT_GT(heard, 0);
}

}  // namespace
}  // namespace alloctest
