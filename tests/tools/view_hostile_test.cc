// tolvanctl's browse model against what a hostile or broken network sends:
// adverts naming addresses no host has, terminals that never answer, more
// terminals than it keeps, and the requests it may send on their behalf
// (bounded per terminal, backing off, and per call). Also what the watch
// stream learns late (a name, completeness, the age of a node gone), the
// allocation-state query, and the capture socket of dump --port beside a
// program that holds the port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "advert/advert_sender.h"
#include "alloc/alloc_advert.h"
#include "rudp/msg2.h"
#include "state/node_state.h"
#include "tools/ctl/advert_decode.h"
#include "tools/ctl/browse_output.h"
#include "tools/ctl/listener.h"
#include "tools/ctl/network_view.h"

namespace ctl {
namespace {

NodeState Node(uint32_t ip, uint16_t hwid, int sources) {
  NodeState node;
  node_state_reset(node);
  node.INIP = ip;
  node.HWID = hwid;
  node.ADVV = 7;
  strcpy(node.ATRN, "studio-b");
  for (int n = 1; n <= sources; ++n) {
    SourceSlot& s = node_slot(node, n);
    s.PSID = static_cast<uint32_t>(n);
    s.FSID = 0xEFC00000u | static_cast<uint32_t>(n);
    snprintf(s.PSNM, sizeof s.PSNM, "SRC %d", n);
  }
  return node;
}

AdvertInfo OverTheWire(const CMsg2& msg) {
  std::vector<uint8_t> bytes(msg.GetEncodedSize());
  msg.Encode(bytes.data());
  CMsg2 heard;
  heard.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()));
  AdvertInfo info;
  EXPECT_TRUE(DecodeAdvert(heard, &info));
  return info;
}

AdvertInfo Advert(NodeState& node, int mode) {
  AdvertCursor cursor;
  CMessage msg;
  BuildAdvert(node, mode, &cursor, &msg);
  return OverTheWire(msg);
}

std::vector<Change::Kind> Kinds(const std::vector<Change>& changes) {
  std::vector<Change::Kind> kinds;
  for (const Change& c : changes) kinds.push_back(c.kind);
  return kinds;
}

TEST(NetworkViewHostile, AdvertsNamingNoHostAddressAreNeitherListedNorAsked) {
  struct Case {
    uint32_t ip;
    bool kept;
  } cases[] = {
      {0xC6120005, true},   // 198.18.0.5
      {0x0000C612, false},  // 0.0.198.18
      {0x7F000001, false},  // 127.0.0.1: would ask this machine's own daemon
      {0xE01200FB, false},  // 224.18.0.251
      {0xEFC0FF03, false},  // the advertisement group itself
      {0xF01200FB, false},  // 240.18.0.251, reserved
      {0xFFFFFFFF, false},  // broadcast
  };
  for (const Case& c : cases) {
    NodeState node = Node(c.ip, 9, 0);
    NetworkView view;
    std::vector<Change> changes;
    view.Apply(Advert(node, kAdvertShort), 0xC6120001, 100, 0, &changes);
    EXPECT_EQ(view.terminals().size(), c.kept ? 1u : 0u) << std::hex << c.ip;
    EXPECT_EQ(view.DueForRequest(100, 2000).size(), c.kept ? 1u : 0u) << std::hex << c.ip;
    EXPECT_EQ(IsHostAddress(c.ip), c.kept);
  }
}

TEST(NetworkViewHostile, AnUnansweredTerminalIsAskedLessAndLessThenShownAsSuch) {
  // Around the wrap of the tick counter as well as after a boot.
  for (uint32_t t0 : {1000u, 0xFFFFF000u}) {
    NodeState node = Node(0xC6120005, 5, 3);
    NetworkView view;
    std::vector<Change> changes;
    view.Apply(Advert(node, kAdvertShort), 0, t0, 0, &changes);
    std::vector<uint32_t> asked;
    for (uint32_t ms = 0; ms <= 60000; ms += 500) {
      if (!view.DueForRequest(t0 + ms, 2000).empty()) asked.push_back(ms);
    }
    EXPECT_EQ(asked, (std::vector<uint32_t>{0, 2000, 6000, 14000}));
    const Terminal* t = view.Find(0xC6120005);
    EXPECT_TRUE(t->unanswered);
    EXPECT_FALSE(t->complete);

    // A new version is asked for again, but not sooner than 2 s after the last ask.
    node.ADVV = 8;
    view.Apply(Advert(node, kAdvertShort), 0, t0 + 60000, 0, &changes);
    EXPECT_FALSE(t->unanswered);
    EXPECT_EQ(view.DueForRequest(t0 + 60000, 2000).size(), 1u);
    node.ADVV = 9;
    view.Apply(Advert(node, kAdvertShort), 0, t0 + 60100, 0, &changes);
    EXPECT_TRUE(view.DueForRequest(t0 + 60100, 2000).empty());
    EXPECT_EQ(view.DueForRequest(t0 + 62000, 2000).size(), 1u);
  }
}

TEST(NetworkViewHostile, RequestsPerCallAreCappedAndTakenInTurn) {
  NetworkView view;
  std::vector<Change> changes;
  for (uint32_t i = 0; i < 50; ++i) {
    NodeState node = Node(0xC6120100 + i, 1, 0);
    view.Apply(Advert(node, kAdvertShort), 0, 100, 0, &changes);
  }
  std::set<uint32_t> asked;
  for (size_t want : {20u, 20u, 10u, 0u}) {
    std::vector<const Terminal*> due = view.DueForRequest(100, 2000, 20);
    EXPECT_EQ(due.size(), want);
    for (const Terminal* t : due) asked.insert(t->address);
  }
  EXPECT_EQ(asked.size(), 50u);  // each once, none starved
}

TEST(NetworkViewHostile, KeepsAtMostItsBoundReplacingTheLeastRecentlyHeardAndSaysSoOnce) {
  NetworkView view(3);
  std::vector<Change> changes;
  std::vector<NodeState> nodes;
  for (uint32_t i = 0; i < 5; ++i) nodes.push_back(Node(0xC6120010 + i, 1, 0));
  view.Apply(Advert(nodes[0], kAdvertShort), 0, 100, 0, &changes);
  view.Apply(Advert(nodes[1], kAdvertShort), 0, 200, 0, &changes);
  view.Apply(Advert(nodes[2], kAdvertShort), 0, 300, 0, &changes);
  view.Apply(Advert(nodes[0], kAdvertShort), 0, 350, 0, &changes);  // heard again
  EXPECT_FALSE(view.TakeBoundNotice());
  changes.clear();
  view.Apply(Advert(nodes[3], kAdvertShort), 0, 400, 0, &changes);
  ASSERT_EQ(Kinds(changes), (std::vector<Change::Kind>{Change::kNodeGone, Change::kNodeAdded}));
  EXPECT_EQ(changes[0].terminal.address, 0xC6120011u);
  EXPECT_EQ(view.terminals().size(), 3u);
  EXPECT_TRUE(view.TakeBoundNotice());
  view.Apply(Advert(nodes[4], kAdvertShort), 0, 500, 0, &changes);
  EXPECT_FALSE(view.TakeBoundNotice());
  EXPECT_EQ(view.terminals().size(), 3u);
  EXPECT_NE(view.Find(0xC6120010), nullptr);
}

TEST(NetworkViewHostile, TheWatchStreamLearnsTheNameCompletenessAndTheAgeOfANodeGone) {
  NodeState node = Node(0xC6120003, 3, 2);
  NetworkView view;
  std::vector<Change> changes;
  view.Apply(Advert(node, kAdvertShort), 0, 1000, 0, &changes);
  ASSERT_EQ(Kinds(changes), std::vector<Change::Kind>{Change::kNodeAdded});
  EXPECT_FALSE(changes[0].terminal.name_known);
  changes.clear();
  view.Apply(Advert(node, kAdvertFull), 0, 1500, 0, &changes);
  ASSERT_EQ(Kinds(changes),
            (std::vector<Change::Kind>{Change::kNodeChanged, Change::kSourceAdded,
                                       Change::kSourceAdded, Change::kNodeChanged}));
  EXPECT_EQ(changes[0].terminal.name, "studio-b");
  EXPECT_FALSE(changes[0].terminal.complete);
  EXPECT_TRUE(changes[3].terminal.complete);

  changes.clear();
  view.Age(1500 + 180001, 180000, &changes);
  ASSERT_EQ(Kinds(changes), std::vector<Change::Kind>{Change::kNodeGone});
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  PrintChange(out, changes[0], Format::kJson, 0);
  fclose(out);
  nlohmann::json j = nlohmann::json::parse(text);
  free(text);
  EXPECT_EQ(j["node"]["age_ms"], 180001);
  EXPECT_EQ(j["node"]["name"], "studio-b");
}

TEST(NetworkViewHostile, TheAllocationStateIsAskedOnceTheSourcesAreKnownAndAtMostTwice) {
  NodeState node = Node(0xC6120003, 3, 2);
  NetworkView view;
  std::vector<Change> changes;
  view.Apply(Advert(node, kAdvertShort), 0, 1000, 0, &changes);
  EXPECT_TRUE(view.DueForStateQuery(1000).empty());  // no sources known yet
  view.Apply(Advert(node, kAdvertFull), 0, 1100, 0, &changes);
  std::vector<uint32_t> asked;
  for (uint32_t ms = 1100; ms <= 20000; ms += 100)
    if (!view.DueForStateQuery(ms).empty()) asked.push_back(ms);
  EXPECT_EQ(asked, (std::vector<uint32_t>{1100, 4100}));

  // A node whose answer (or any allocation advert) was heard is not asked.
  NetworkView answered;
  answered.Apply(Advert(node, kAdvertFull), 0, 1100, 0, &changes);
  AllocationInfo free_slot{1, 1, 0};
  AdvertInfo reply = Advert(node, kAdvertShort);
  reply.type = kAdvertAllocReply;
  reply.allocations = {free_slot};
  answered.Apply(reply, 0, 1200, 0, &changes);
  EXPECT_TRUE(answered.DueForStateQuery(1200).empty());
  EXPECT_EQ(answered.Find(0xC6120003)->owners.at(1), 0u);
}

// A datagram sent to 127.0.0.1:port, read by `holder` within 1 s.
bool Delivered(int holder, uint16_t port, const char* text) {
  int sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(sender, text, strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(sender);
  timeval wait{1, 0};
  setsockopt(holder, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char got[64] = {};
  return recv(holder, got, sizeof got - 1, 0) > 0 && strcmp(got, text) == 0;
}

TEST(DumpCapture, HearsAHeldPortWithoutTakingItsDatagrams) {
  // The daemon's server: the port held with SO_REUSEADDR, as the daemon binds it.
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  socklen_t length = sizeof local;
  getsockname(holder, reinterpret_cast<sockaddr*>(&local), &length);
  uint16_t port = ntohs(local.sin_port);
  EXPECT_TRUE(PortHeld(port));

  Listener capture;
  std::string error;
  if (!capture.OpenCapture(port, 0, &error)) {
    close(holder);
    if (errno == EPERM) GTEST_SKIP() << "no CAP_NET_RAW: " << error;
    FAIL() << error;
  }
  EXPECT_TRUE(Delivered(holder, port, "WRIN one"));
  EXPECT_TRUE(Delivered(holder, port, "WRIN two"));
  std::vector<std::string> heard;
  Datagram d;
  while (WaitAny({&capture}, 200) >= 0 && capture.Receive(&d))
    heard.emplace_back(d.bytes.begin(), d.bytes.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"WRIN one", "WRIN two"}));
  EXPECT_EQ(d.to, INADDR_LOOPBACK);
  EXPECT_EQ(d.to_port, port);
  close(holder);
  EXPECT_FALSE(PortHeld(port));
}

}  // namespace
}  // namespace ctl
