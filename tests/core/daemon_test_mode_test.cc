// The whole daemon in test mode on simulated time: it advertises its eight
// made-up sources (full and short adverts), hears itself on its spy server,
// and answers a full-information request with a full advert.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "core/daemon.h"
#include "core/schedule.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "state/node_state.h"
#include "tests/support/capture.h"
#include "tests/support/group_listener.h"

namespace {

class DaemonTestMode : public ::testing::Test {
 protected:
  void SetUp() override {
    tick::UseManual(0xFFFFFFFFu - 100000u);  // the run passes the wrap
    stop = event_create(nullptr);
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(listener.ok());
  }
  void TearDown() override { event_close(stop); }

  void Start() {
    start = GetTickCount();
    daemon = std::thread([this] {
      static const char* argv[] = {"tolvanadvd", "-testmode", "-testmode_INIP", "127.0.0.1",
                                   "-dadv",      "-dspy",     nullptr};
      result = daemon_run(6, const_cast<char**>(argv), stop);
    });
  }

  // Starts the daemon and collects adverts until its first full advert, for
  // at most a minute of simulated time; true when one came.
  bool StartUntilFirstFullAdvert() {
    Start();
    while (Of(kAdvertFull).empty() && GetTickCount() - start < 60000) Collect(5);
    return !Of(kAdvertFull).empty();
  }

  // Collects adverts until `ms` of simulated time have passed since the start.
  void CollectUntil(uint32_t ms) {
    while (GetTickCount() - start < ms) Collect(5);
  }
  void Collect(uint32_t wait_ms) {
    for (auto& msg : listener.Take(wait_ms)) adverts.push_back(std::move(msg));
  }

  void Stop() {
    event_set(stop);
    daemon.join();
    Collect(0);
    fflush(stdout);
  }

  std::vector<CMessage*> Of(int advt) {
    std::vector<CMessage*> out;
    for (auto& msg : adverts) {
      if (msg->GetInt8(adv::ADVT) == advt) out.push_back(msg.get());
    }
    return out;
  }

  Event* stop = nullptr;
  GroupListener listener{4001};  // beside the daemon's spy server
  std::thread daemon;
  int result = -1;
  uint32_t start = 0;
  std::vector<std::unique_ptr<CMessage>> adverts;
};

TEST_F(DaemonTestMode, AdvertisesItsTestSourcesAndHearsItself) {
  Captured capture;
  Start();
  CollectUntil(320000);
  Stop();
  std::string out = capture.TakeOut();
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("ServiceStopEvent received\n"), std::string::npos);

  std::vector<CMessage*> full = Of(kAdvertFull), shorts = Of(kAdvertShort);
  ASSERT_GE(full.size(), 3u);     // on adopting the interface, then every 150 s
  EXPECT_GE(shorts.size(), 20u);  // every 5 to 15 s
  CMsg2* term = full[0]->GetMsg(adv::TERM);
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(full[0]->GetInt16(adv::PVER), 2);
  EXPECT_EQ(term->GetInt16(adv::HWID), 1);
  EXPECT_EQ(term->GetInt32(adv::INIP), kLoopback);
  EXPECT_EQ(term->GetInt16(adv::UDPC), 4000);
  EXPECT_EQ(term->GetInt16(adv::NUMS), 8);
  char host[64] = {0};
  host_name(host, sizeof host);
  EXPECT_EQ(strncmp(reinterpret_cast<const char*>(term->GetBytes(adv::ATRN)), host, 32), 0);
  ASSERT_EQ(SourceNumbers(*full[0]), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (int n = 1; n <= 8; ++n) {
    CMsg2* source = full[0]->GetMsg(adv::SourceId(n));
    char name[17] = {0};
    memcpy(name, source->GetBytes(adv::PSNM), 16);
    EXPECT_EQ(std::string(name), "TEST 0000" + std::to_string(n));
    EXPECT_EQ(source->GetInt32(adv::PSID), uint32_t(n));
    EXPECT_EQ(source->GetInt32(adv::FSID), 0xEFC00000u + n);
  }
  for (CMessage* s : shorts) {
    EXPECT_FALSE(s->GetMsg(adv::TERM)->HasField(adv::ATRN));
    EXPECT_TRUE(SourceNumbers(*s).empty());
  }

  // Its own adverts came back to its spy server.
  TerminalEntry* self = FindTerminal(g_schedule.terminals, 1, kLoopback);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->NUMS, 8);
  EXPECT_STREQ(self->sources[7].PSNM, "TEST 00008");
  EXPECT_NE(out.find(" tolvanadvd Register term 127.0.0.1 (1) ADVV=1\n"), std::string::npos);
}

TEST_F(DaemonTestMode, FullInformationRequestIsAnsweredWithAFullAdvert) {
  Captured capture;
  ASSERT_TRUE(StartUntilFirstFullAdvert());
  CRUdpLayer3Client peer;
  ASSERT_TRUE(OpenPeer(peer));
  CMessage request = FullInfoRequest();
  ASSERT_TRUE(peer.SendMsg(To(kLoopback, 4000), &request, 0));
  uint32_t sent = GetTickCount();
  CollectUntil(sent - start + 5000);
  Stop();
  std::string out = capture.TakeOut();
  size_t accepted = out.find(" tolvanadvd Full req from 127.0.0.1 accepted\n");
  ASSERT_NE(accepted, std::string::npos) << out;
  size_t next = out.find(" adv ", accepted);
  ASSERT_NE(next, std::string::npos);
  EXPECT_EQ(out.substr(next, 14), " adv full 0-7\n") << out.substr(accepted, 300);
  EXPECT_GE(Of(kAdvertFull).size(), 2u);
}

// A burst on the spy port is read ahead in batches, and the passes that take
// it neither wait nor poll: every advert of the burst still enters the table,
// a request that reaches the server meanwhile is still answered, and the stop
// event still ends the run.
TEST_F(DaemonTestMode, BurstReadAheadIsWorkedOffWithTheServerAndTheStopLookedAt) {
  Captured capture;
  ASSERT_TRUE(StartUntilFirstFullAdvert());
  CRUdpLayer3Client peer;
  ASSERT_TRUE(OpenPeer(peer));
  constexpr int kTerminals = 40;
  auto* other = new NodeState{};
  node_state_reset(*other);
  for (int t = 0; t < kTerminals; ++t) {
    other->HWID = 0x100u + uint32_t(t);
    other->INIP = 0xC6120001u + uint32_t(t);  // 198.18.0.1 ...
    other->ADVV = 7;
    CMessage piece;
    BuildAdvert(*other, kAdvertFull, nullptr, &piece);
    ASSERT_TRUE(peer.SendMsg(To(kLoopback, 4001), &piece, 0));
    if (t == kTerminals / 2) {
      CMessage request = FullInfoRequest();
      ASSERT_TRUE(peer.SendMsg(To(kLoopback, 4000), &request, 0));
    }
  }
  delete other;
  uint32_t sent = GetTickCount();
  CollectUntil(sent - start + 2000);
  Stop();
  std::string out = capture.TakeOut();
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find(" tolvanadvd Full req from 127.0.0.1 accepted\n"), std::string::npos);
  for (int t = 0; t < kTerminals; ++t) {
    EXPECT_NE(FindTerminal(g_schedule.terminals, uint16_t(0x100 + t), 0xC6120001u + uint32_t(t)),
              nullptr)
        << t;
  }
}

}  // namespace
