// The loop's pieces around the advertisements: the endpoints and their socket
// options, the servicing of one message per server and pass, the group
// membership, the test sources, and the terminal-table housekeeping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "core/endpoints.h"
#include "core/multicast.h"
#include "core/schedule.h"
#include "core/terminal_housekeeping.h"
#include "core/testmode.h"
#include "platform/tick.h"
#include "state/log.h"
#include "state/node_state.h"
#include "state/settings.h"
#include "tests/support/capture.h"
#include "tests/support/group_listener.h"

namespace {

class Endpoints : public ::testing::Test {
 protected:
  void SetUp() override { node_state_reset(g_node); }
  void TearDown() override { endpoints_close(); }

  static int ClientTtl() {
    unsigned char ttl = 0;
    socklen_t length = sizeof ttl;
    getsockopt(ep_client->GetSocket().GetHandle(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &length);
    return ttl;
  }
};

TEST_F(Endpoints, OpenSetsTheOptionsAndLogsThem) {
  cfg_ttl = 300;
  cfg_spy_rcvbuf = 65536;
  dbg_adv = dbg_spy = 1;
  Captured capture;
  ASSERT_EQ(endpoints_open(), 0);
  std::string out = capture.Out();
  std::string err = capture.TakeErr();
  EXPECT_EQ(ClientTtl(), 44);  // the low eight bits of 300
  EXPECT_NE(out.find("tolvanadvd server at port 4000 opened\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tolvanadvd spy server at port 4001 opened\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tolvanadvd: IP TTL=300\n"), std::string::npos) << out;
  EXPECT_NE(err.find("setsockopt(fd_spy, 65536) err=0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("getsockopt(fd_spy): 131072 err=0\n"), std::string::npos) << err;
  EXPECT_GE(endpoints_server_fd(), 0);
  EXPECT_GE(endpoints_spy_fd(), 0);
}

TEST_F(Endpoints, TtlOfOneIsLeftAlone) {
  cfg_ttl = 1;
  Captured capture;
  ASSERT_EQ(endpoints_open(), 0);
  std::string out = capture.TakeOut();
  EXPECT_EQ(ClientTtl(), 1);  // the system's default
  EXPECT_EQ(out.find("IP TTL"), std::string::npos);
}

TEST_F(Endpoints, PortInUseFailsTheOpenAndClosesWhatWasOpened) {
  int blocker = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(4001);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  Captured capture;
  int error = 0;
  EXPECT_EQ(endpoints_open(&error), -1);
  EXPECT_EQ(error, EADDRINUSE);  // the failed bind's own code
  std::string err = capture.TakeErr();
  close(blocker);
  EXPECT_NE(err.find("tolvanadvd server at port 4001 open failed\r\n"), std::string::npos) << err;
  EXPECT_EQ(ep_client, nullptr);
  EXPECT_EQ(ep_server, nullptr);
  EXPECT_EQ(ep_spy, nullptr);
}

TEST_F(Endpoints, OneMessagePerServerAndPassWithDump) {
  ASSERT_EQ(endpoints_open(), 0);
  CRUdpLayer3Client peer;
  ASSERT_TRUE(OpenPeer(peer));
  CMessage request = FullInfoRequest();
  // Datagrams: nothing here would read the server to acknowledge a message.
  ASSERT_TRUE(peer.SendMsg(To(kLoopback, 4000), &request, 0));
  ASSERT_TRUE(peer.SendMsg(To(kLoopback, 4000), &request, 0));

  cfg_msgdump = 1;
  char buffer[kMsgDumpSize];
  msgdump = buffer;
  node_state_valid = true;
  schedule_start(GetTickCount());
  g_schedule.full_request_allowed = true;
  dbg_adv = 1;
  Captured capture;
  endpoints_service(true, false);
  std::string first = capture.TakeOut();
  Captured second_capture;
  endpoints_service(true, false);
  std::string second = second_capture.TakeOut();
  msgdump = nullptr;
  cfg_msgdump = dbg_adv = 0;
  // Mode 1 of the server: field ids in hexadecimal.
  EXPECT_NE(first.find(" S< 127.0.0.1\nDGRM [READ 41445644=01]\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Full req from 127.0.0.1 accepted"), std::string::npos) << first;
  EXPECT_NE(second.find(" S< 127.0.0.1\n"), std::string::npos) << second;
  EXPECT_NE(second.find("Full req from 127.0.0.1 ignored"), std::string::npos) << second;
  EXPECT_EQ(g_schedule.full_period, 0u);
}

TEST_F(Endpoints, SpyMessagesAreDumpedWithNamesAndEnterTheTable) {
  ASSERT_EQ(endpoints_open(), 0);
  tick::UseManual(5000);
  schedule_start(GetTickCount());
  NodeState peer_node;
  memset(&peer_node, 0, sizeof peer_node);
  peer_node.INIP = 0x7F000002;
  peer_node.HWID = 2;
  node_slot(peer_node, 1).PSID = 9;
  CRUdpLayer3Client peer;
  ASSERT_TRUE(OpenPeer(peer));  // its multicasts carry 127.0.0.1 as their source
  CMessage advert;
  BuildAdvert(peer_node, kAdvertFull, nullptr, &advert);
  // The spy joins the group first, as the schedule has it do.
  ASSERT_EQ(join_group(ep_spy->GetSocket(), kLoopback, kGroup), 0);
  ASSERT_TRUE(peer.SendMsg(To(kGroup, 4001), &advert, 0));

  cfg_msgdump = 1;
  char buffer[kMsgDumpSize];
  msgdump = buffer;
  Captured capture;
  endpoints_service(false, true);
  std::string out = capture.TakeOut();
  msgdump = nullptr;
  cfg_msgdump = 0;
  EXPECT_NE(out.find(" A< 127.0.0.1\nDGRM [NEST PVER=0002,ADVT=01,TERM=DGRM [INDI ADVV="),
            std::string::npos)
      << out;
  EXPECT_NE(FindTerminal(g_schedule.terminals, 2, 0x7F000002), nullptr);
  EXPECT_TRUE(g_schedule.terminal_table_changed);
}

// A flood of datagrams that do not decode, to the server and the spy server:
// a few lines a second, then one line with the count of those left out, not a
// line for each.
TEST_F(Endpoints, JunkFloodLogsAFewLinesAndACount) {
  ASSERT_EQ(endpoints_open(), 0);
  tick::UseManual(9000);
  int junk = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(kLoopback);
  // An RUDP header of the right version, then a payload that is no message.
  unsigned char datagram[24] = {3, 0, 2, 7, 0,   0,   0,   0,   0,    0,    0,    0,
                                0, 0, 0, 0, 'N', 'E', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF};
  Captured capture;
  const int kDatagrams = 200;
  for (int i = 0; i < kDatagrams; ++i) {
    datagram[7] = static_cast<unsigned char>(i + 1);  // ids of their own: no repeats
    for (uint16_t port : {4000, 4001}) {
      to.sin_port = htons(port);
      ASSERT_EQ(
          sendto(junk, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
          ssize_t(sizeof datagram));
    }
    endpoints_service(true, true);
  }
  tick::Advance(kLogRepeatWindowMs);
  log_repeats_flush();
  close(junk);
  std::string err = capture.TakeErr();
  size_t lines = 0, failed = 0;
  for (size_t at = 0; (at = err.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (size_t at = 0; (at = err.find("WaitForMsg failed with error: ", at)) != std::string::npos;
       ++at)
    ++failed;
  EXPECT_EQ(failed, kLogRepeatBurst) << err.substr(0, 400);
  EXPECT_EQ(lines, kLogRepeatBurst + 1) << err.substr(0, 400);
  const std::string count =
      "tolvanadvd server RUDP:WaitForMsg failed: " + std::to_string(2 * kDatagrams - 5) +
      " more left out\n";
  EXPECT_NE(err.find(count), std::string::npos) << err.substr(0, 400);
}

TEST(Multicast, FirstRejoinOnlyJoinsLaterOnesLeaveFirst) {
  node_state_reset(g_node);
  ASSERT_EQ(endpoints_open(), 0);
  g_node.INIP = kLoopback;
  Captured capture;
  EXPECT_EQ(rejoin_groups(ep_client, ep_server, ep_spy), 0);
  std::string first = capture.TakeOut();
  EXPECT_EQ(first.find("leave"), std::string::npos) << first;
  std::string join = ") join 239.192.255.3 on 127.0.0.1 ok\n";
  EXPECT_NE(first.find("tolvanadvd S(" + std::to_string(endpoints_server_fd()) + join),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("tolvanadvd S(" + std::to_string(endpoints_spy_fd()) + join),
            std::string::npos);

  joined_group = kGroup;
  g_node.ADIP = 0xEFC0FF04;
  Captured second_capture;
  EXPECT_EQ(rejoin_groups(ep_client, ep_server, ep_spy), 0);
  std::string second = second_capture.TakeOut();
  size_t leave = second.find(") leave 239.192.255.3 on 127.0.0.1 ok\n");
  ASSERT_NE(leave, std::string::npos) << second;
  EXPECT_LT(leave, second.find(") join 239.192.255.4 on 127.0.0.1 ok\n"));

  // The server now hears the new group.
  CRUdpLayer3Client peer;
  ASSERT_TRUE(OpenPeer(peer));
  CMessage msg = FullInfoRequest();
  ASSERT_TRUE(peer.SendMsg(To(0xEFC0FF04, 4000), &msg, 0));
  CMessage got;
  EXPECT_TRUE(ep_server->WaitForMsg(&got, 500));
  endpoints_close();
}

TEST(Multicast, FailuresAreLoggedAndTheJoinsStillMade) {
  node_state_reset(g_node);
  ASSERT_EQ(endpoints_open(), 0);
  g_node.INIP = 0xC6120001;  // 198.18.0.1: not an interface of this network
  membership_interface = 0;
  Captured capture;
  EXPECT_NE(rejoin_groups(nullptr, ep_server, ep_spy), 0);
  std::string err = capture.TakeErr();
  EXPECT_NE(err.find("setsockopt(IP_MULTICAST_IF) failed error: 9\n"), std::string::npos) << err;
  std::string text = std::string(") join 239.192.255.3: ") + strerror(ENODEV) + "\n";
  EXPECT_NE(err.find("S(" + std::to_string(endpoints_server_fd()) + text), std::string::npos)
      << err;
  EXPECT_NE(err.find("S(" + std::to_string(endpoints_spy_fd()) + text), std::string::npos) << err;
  endpoints_close();
}

struct TestSourcesCase {
  const char* name;
  uint32_t txbch, inip;
  int slot;
  const char* psnm;
  uint32_t fsid;
  uint32_t hwid;
};

void PrintTo(const TestSourcesCase& c, std::ostream* os) {
  *os << c.name;
}

class TestSources : public ::testing::TestWithParam<TestSourcesCase> {};

TEST_P(TestSources, MadeThroughTheRoutingParser) {
  const TestSourcesCase& c = GetParam();
  node_state_reset(g_node);
  testmode_txbch = c.txbch;
  testmode_inip = c.inip;
  testmode_shab = 1;
  make_test_sources(g_node);
  EXPECT_EQ(g_node.INIP, c.inip);
  EXPECT_EQ(g_node.HWID, c.hwid);
  SourceSlot& slot = node_slot(g_node, c.slot);
  EXPECT_STREQ(slot.PSNM, c.psnm);
  EXPECT_EQ(slot.FSID, c.fsid);
  EXPECT_EQ(slot.PSID, c.fsid & 0x7FFF);
  EXPECT_EQ(slot.SHAB, 1u);
  int used = 0;
  for (const SourceSlot& s : g_node.slots) used += s.PSID != 0;
  EXPECT_EQ(used, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestSources,
    ::testing::Values(TestSourcesCase{"first", 1, 0, 1, "TEST 00001", 0xEFC00001, 1},
                      TestSourcesCase{"eighth", 1, 0, 8, "TEST 00008", 0xEFC00008, 1},
                      TestSourcesCase{"carry", 255, 0, 2, "TEST 00256", 0xEFC00100, 0xFF},
                      TestSourcesCase{"inip", 1, 0xC0A80A14, 1, "TEST 00001", 0xEFC00001, 1}),
    [](const auto& info) { return std::string(info.param.name); });

class TerminalHousekeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    tick::UseManual(0xFFFFFFFFu - 100000u);
    node_state_reset(g_node);
    ASSERT_EQ(endpoints_open(), 0);
    schedule_start(GetTickCount());
  }
  void TearDown() override { endpoints_close(); }

  // A short advert of a terminal the table does not hold.
  static CMessage UnknownShort(uint16_t hwid) {
    NodeState peer;
    memset(&peer, 0, sizeof peer);
    peer.INIP = kLoopback;
    peer.HWID = hwid;
    peer.UDPC = 4100;
    CMessage msg;
    BuildAdvert(peer, kAdvertShort, nullptr, &msg);
    return msg;
  }
};

TEST_F(TerminalHousekeeping, AtMostOneFullInfoRequestPer200ms) {
  CRUdpLayer3Server requests;
  ASSERT_TRUE(requests.Open(4100));
  struct Case {
    uint32_t gap;
    int expected;
  };
  for (Case c : {Case{100, 1}, Case{250, 2}}) {
    tick::Advance(1000);
    CMessage a = UnknownShort(1), b = UnknownShort(2);
    terminal_table_step(&a);
    tick::Advance(c.gap);
    terminal_table_step(&b);
    int got = 0;
    CMessage request;
    while (requests.WaitForMsg(&request, 100)) ++got;
    EXPECT_EQ(got, c.expected) << c.gap;
  }
}

// A pass reads its tick count before it waits (up to 1 s) for input; the gate
// must count from when each advert was handled, not from the pass's start.
TEST_F(TerminalHousekeeping, GateCountsFromWhenTheAdvertWasHandled) {
  CRUdpLayer3Server requests;
  ASSERT_TRUE(requests.Open(4100));
  CRUdpLayer3Client peer;
  ASSERT_TRUE(peer.Open(false, nullptr, 0, nullptr, nullptr));
  RUdpAddr spy;
  spy.SetAddress(kLoopback);
  spy.SetPort(static_cast<uint16_t>(g_node.UDPA));
  tick::Advance(1000);
  CMessage a = UnknownShort(1), b = UnknownShort(2);
  tick::Advance(800);  // the first pass waited 800 ms before the advert came
  ASSERT_TRUE(peer.SendMsg(spy, &a, 0));
  endpoints_service(false, true);
  tick::Advance(100);  // the next advert, 100 ms after the first, in the next pass
  ASSERT_TRUE(peer.SendMsg(spy, &b, 0));
  endpoints_service(false, true);
  int got = 0;
  CMessage request;
  while (requests.WaitForMsg(&request, 100)) ++got;
  EXPECT_EQ(got, 1);
}

TEST_F(TerminalHousekeeping, SilentTerminalIsGoneWithin12sAfterTheLimit) {
  NodeState peer;
  memset(&peer, 0, sizeof peer);
  peer.INIP = kLoopback;
  peer.HWID = 3;
  CMessage full;
  BuildAdvert(peer, kAdvertFull, nullptr, &full);
  uint32_t heard = GetTickCount();
  terminal_table_step(&full);
  ASSERT_EQ(TerminalCount(g_schedule.terminals), 1);
  uint32_t gone = 0;
  for (int pass = 0; pass < 400 && !gone; ++pass) {
    tick::Advance(500);
    terminal_ageing(GetTickCount());
    if (TerminalCount(g_schedule.terminals) == 0) gone = GetTickCount() - heard;
  }
  EXPECT_GT(gone, 180000u);
  EXPECT_LE(gone, 180000u + 12000u + 500u);
}

}  // namespace
