// The terminal table: entries made from full advertisements (in one piece or
// several), renewed and replaced by version, full-information requests for
// versions not held, the bounds on names, source room and terminals, and the
// ageing.
#include "advert/terminal_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "platform/tick.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"
#include "state/settings.h"
#include "tests/support/capture.h"

namespace {

constexpr uint32_t kPeer = 0x7F000001;  // 127.0.0.1: requests to it stay on loopback

NodeState PeerNode(int sources, uint32_t advv = 7) {
  NodeState node;
  memset(&node, 0, sizeof node);
  node.INIP = kPeer;
  node.HWID = 0x0001;
  node.UDPC = 4000;
  node.ADVV = advv;
  strcpy(node.ATRN, "peer-host");
  for (int n = 1; n <= sources; ++n) {
    SourceSlot& slot = node_slot(node, n);
    slot.PSID = 0x100 + n;
    slot.FSID = 0xEFC00100 + n;
    slot.FAST = 3;
    std::string name = "Source " + std::to_string(n);
    memcpy(slot.PSNM, name.c_str(), name.size() + 1);
  }
  return node;
}

// The advert as a peer's spy server would receive it: encoded and decoded.
void Received(const CMsg2& sent, CMessage* out) {
  std::vector<uint8_t> bytes(sent.GetEncodedSize());
  sent.Encode(bytes.data());
  ASSERT_EQ(out->Decode(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
}

// The pieces of one full advertisement, or the short advertisement.
std::vector<CMessage*> Adverts(NodeState node, int mode) {
  std::vector<CMessage*> out;
  AdvertCursor cursor;
  do {
    CMessage built;
    if (!BuildAdvert(node, mode, &cursor, &built).send) break;
    out.push_back(new CMessage);
    Received(built, out.back());
  } while (mode == kAdvertFull && cursor.index != 0);
  return out;
}

int Feed(TerminalTable& table, NodeState node, int mode, int* counter = nullptr,
         CRUdpLayer3Client* client = nullptr) {
  int changed = 0;
  for (CMessage* msg : Adverts(node, mode)) {
    changed |= HandleTerminalAdvert(table, msg, client, counter);
    delete msg;
  }
  return changed;
}

class TerminalTableTest : public ::testing::Test {
 protected:
  void SetUp() override { tick::UseManual(1000); }
  TerminalTable table;
};

TEST_F(TerminalTableTest, FullAdvertEntersTerminalAndItsSources) {
  EXPECT_EQ(Feed(table, PeerNode(3), kAdvertFull), 1);
  ASSERT_EQ(TerminalCount(table), 1);
  TerminalEntry* entry = FindTerminal(table, 1, kPeer);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ADVV, 7u);
  EXPECT_EQ(entry->NUMS, 3);
  EXPECT_STREQ(entry->name, "peer-host");
  EXPECT_EQ(entry->last_heard, 1000u);
  for (int i = 0; i < 3; ++i) {
    const TerminalSource& s = entry->sources[i];
    EXPECT_EQ(s.terminal, entry);
    EXPECT_EQ(s.id, adv::SourceId(i + 1));
    EXPECT_EQ(s.PSID, 0x101u + i);
    EXPECT_EQ(s.FSID, 0xEFC00101u + i);
    EXPECT_EQ(s.FAST, 3);
    EXPECT_EQ(std::string(s.PSNM), "Source " + std::to_string(i + 1));
  }

  tick::Advance(5000);
  EXPECT_EQ(Feed(table, PeerNode(3), kAdvertFull), 0);  // the same again: only heard
  EXPECT_EQ(entry->last_heard, 6000u);
  tick::Advance(5000);
  EXPECT_EQ(Feed(table, PeerNode(3), kAdvertShort), 0);
  EXPECT_EQ(entry->last_heard, 11000u);
}

TEST_F(TerminalTableTest, PiecesOfOneFullAdvertFillOneEntry) {
  std::vector<CMessage*> pieces = Adverts(PeerNode(10), kAdvertFull);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(HandleTerminalAdvert(table, pieces[0], nullptr, nullptr), 1);
  EXPECT_EQ(HandleTerminalAdvert(table, pieces[1], nullptr, nullptr), 1);
  for (CMessage* p : pieces) delete p;
  TerminalEntry* entry = FindTerminal(table, 1, kPeer);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->NUMS, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(entry->sources[i].id, adv::SourceId(i + 1));
  EXPECT_EQ(TerminalCount(table), 1);
}

TEST_F(TerminalTableTest, NewVersionReplacesTheEntry) {
  Feed(table, PeerNode(3, 7), kAdvertFull);
  EXPECT_EQ(Feed(table, PeerNode(2, 8), kAdvertShort), 1);  // removed; no counter, no request
  EXPECT_EQ(TerminalCount(table), 0);
  EXPECT_EQ(Feed(table, PeerNode(2, 8), kAdvertFull), 1);
  TerminalEntry* entry = FindTerminal(table, 1, kPeer);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ADVV, 8u);
  EXPECT_EQ(entry->NUMS, 2);
}

TEST_F(TerminalTableTest, TerminalsAreKeyedByHwidAndAddress) {
  NodeState other = PeerNode(1);
  other.INIP = 0x7F000002;
  Feed(table, PeerNode(1), kAdvertFull);
  Feed(table, other, kAdvertFull);
  EXPECT_EQ(TerminalCount(table), 2);
  EXPECT_EQ(table.head->INIP, 0x7F000002u);  // newest first
}

// A hand-made full advertisement for the cases a real sender never makes.
CMessage FullAdvert(uint16_t nums, int records, uint16_t atrn_len = 9, uint16_t psnm_len = 16) {
  CMessage msg;
  msg.SetCode(adv::NEST);
  msg.SetInt16(adv::PVER, 2);
  msg.SetInt8(adv::ADVT, 1);
  std::vector<char> name(atrn_len, 'n');
  CMsg2 term;
  term.SetCode(adv::INDI);
  term.SetInt32(adv::ADVV, 1);
  term.SetInt16(adv::HWID, 9);
  term.SetInt32(adv::INIP, kPeer);
  term.SetInt16(adv::NUMS, nums);
  term.SetBytes(adv::ATRN, atrn_len, name.data());
  msg.SetMsg(adv::TERM, &term);
  std::vector<char> psnm(psnm_len, 'p');
  for (int n = 1; n <= records; ++n) {
    CMsg2 source;
    source.SetCode(adv::INDI);
    source.SetInt32(adv::PSID, n);
    source.SetBytes(adv::PSNM, psnm_len, psnm.data());
    msg.SetMsg(adv::SourceId(n), &source);
  }
  return msg;
}

TEST_F(TerminalTableTest, ExtraSourcesAreReportedOnEveryAdvert) {
  const std::string failure =
      "tolvanadvd failed to register source 9:S003 (NUMS=2).\n"
      "Make sure that terminal doesn't advertise more sources than NUMS.\n";
  CMessage msg = FullAdvert(2, 3);
  Captured capture;
  EXPECT_EQ(HandleTerminalAdvert(table, &msg, nullptr, nullptr), 1);
  EXPECT_EQ(HandleTerminalAdvert(table, &msg, nullptr, nullptr), 0);
  EXPECT_EQ(capture.TakeOut(), failure + failure);

  // Many extras in one message make one line, with their number.
  TerminalTable many;
  CMessage crowded = FullAdvert(2, 50);
  Captured crowded_capture;
  EXPECT_EQ(HandleTerminalAdvert(many, &crowded, nullptr, nullptr), 1);
  EXPECT_EQ(crowded_capture.TakeOut(),
            "tolvanadvd failed to register source 9:S003 and 47 more (NUMS=2).\n"
            "Make sure that terminal doesn't advertise more sources than NUMS.\n");

  TerminalTable none;
  CMessage zero = FullAdvert(0, 1);
  Captured zero_capture;
  HandleTerminalAdvert(none, &zero, nullptr, nullptr);
  EXPECT_NE(zero_capture.TakeOut().find("S001 (NUMS=0)"), std::string::npos);
}

TEST_F(TerminalTableTest, NamesAreCutAndTerminated) {
  CMessage msg = FullAdvert(1, 1, 40, 20);
  HandleTerminalAdvert(table, &msg, nullptr, nullptr);
  TerminalEntry* entry = FindTerminal(table, 9, kPeer);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::string(entry->name), std::string(32, 'n'));
  EXPECT_EQ(std::string(entry->sources[0].PSNM), std::string(16, 'p'));
}

// The room of an entry follows the records received, not the NUMS claimed.
TEST_F(TerminalTableTest, SourceRoomGrowsWithTheRecordsReceived) {
  CMessage msg = FullAdvert(65535, 2);
  HandleTerminalAdvert(table, &msg, nullptr, nullptr);
  TerminalEntry* entry = FindTerminal(table, 9, kPeer);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->NUMS, kMaxTerminalSources);
  EXPECT_EQ(entry->filled, 2);
  EXPECT_LE(entry->room, 8);
  EXPECT_EQ(entry->sources[1].id, adv::SourceId(2));

  // A real terminal's 240 sources, in pieces of 8: room for 240, no more.
  EXPECT_EQ(Feed(table, PeerNode(240), kAdvertFull), 1);
  entry = FindTerminal(table, 1, kPeer);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->filled, 240);
  EXPECT_EQ(entry->room, 240);
  for (int i = 0; i < 240; ++i) EXPECT_EQ(entry->sources[i].id, adv::SourceId(i + 1));
}

// A full table takes a new terminal in place of the one heard least recently,
// and says so once.
TEST_F(TerminalTableTest, FullTableReplacesTheTerminalHeardLeastRecently) {
  NodeState node = PeerNode(1);
  for (int i = 0; i < kMaxTerminals; ++i) {
    node.HWID = static_cast<uint16_t>(i);
    Feed(table, node, kAdvertFull);
    tick::Advance(1);
  }
  ASSERT_EQ(TerminalCount(table), kMaxTerminals);
  node.HWID = 0;
  Feed(table, node, kAdvertShort);  // terminal 0 heard again: 1 is now the oldest
  Captured capture;
  for (uint16_t hwid : {5000, 5001}) {
    node.HWID = hwid;
    EXPECT_EQ(Feed(table, node, kAdvertFull), 1);
  }
  std::string out = capture.TakeOut();
  EXPECT_EQ(TerminalCount(table), kMaxTerminals);
  EXPECT_NE(FindTerminal(table, 0, kPeer), nullptr);
  EXPECT_EQ(FindTerminal(table, 1, kPeer), nullptr);
  EXPECT_EQ(FindTerminal(table, 2, kPeer), nullptr);
  EXPECT_NE(FindTerminal(table, 3, kPeer), nullptr);
  EXPECT_NE(FindTerminal(table, 5001, kPeer), nullptr);
  const std::string line =
      "tolvanadvd terminal table full (1000 terminals): a new terminal replaces the unconfirmed "
      "one heard least recently, or the confirmed one when none is left\n";
  ASSERT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;  // once
}

// A flood of terminals each heard once replaces only unconfirmed ones while
// any is left: terminals heard again 1000 ms or more after their entry was
// made (by a short advert, a repeated full one or the renewal from bytes)
// stay, also when they move to a new version; 999 ms is not enough. Once no
// unconfirmed one is left, the confirmed one heard least recently goes.
TEST_F(TerminalTableTest, FloodReplacesUnconfirmedTerminalsFirst) {
  NodeState node = PeerNode(1);
  auto feed = [&](int hwid, int mode) {
    node.HWID = static_cast<uint16_t>(hwid);
    Feed(table, node, mode);
  };
  for (int i = 0; i < kMaxTerminals; ++i) feed(i, kAdvertFull);  // all at one tick
  tick::Advance(999);
  feed(0, kAdvertShort);  // too soon: stays unconfirmed
  tick::Advance(1);
  feed(1, kAdvertShort);
  feed(2, kAdvertFull);
  feed(3, kAdvertShort);
  node.ADVV = 8;
  feed(3, kAdvertFull);  // a new version of a confirmed terminal
  node.ADVV = 7;
  std::vector<uint8_t> bytes = [&] {
    node.HWID = 4;
    std::vector<CMessage*> adverts = Adverts(node, kAdvertShort);
    std::vector<uint8_t> out(adverts[0]->GetEncodedSize());
    adverts[0]->Encode(out.data());
    for (CMessage* m : adverts) delete m;
    return out;
  }();
  EXPECT_TRUE(RenewHeldTerminal(table, bytes.data(), uint32_t(bytes.size()), GetTickCount()));
  for (int i = 0; i < 3 * kMaxTerminals; ++i) {  // each made-up terminal heard once
    tick::Advance(i % 2);
    feed(10000 + i, kAdvertFull);
  }
  EXPECT_EQ(TerminalCount(table), kMaxTerminals);
  for (int hwid = 0; hwid <= 4; ++hwid) {
    EXPECT_EQ(FindTerminal(table, uint16_t(hwid), kPeer) != nullptr, hwid != 0) << hwid;
  }
  EXPECT_EQ(FindTerminal(table, 3, kPeer)->ADVV, 8u);
  EXPECT_NE(FindTerminal(table, 10000 + 3 * kMaxTerminals - 1, kPeer), nullptr);
  // Every terminal left confirmed: the one heard least recently goes first.
  tick::Advance(1000);
  for (int hwid : {4, 1, 2}) feed(hwid, kAdvertShort);
  for (int i = 2 * kMaxTerminals + 4; i < 3 * kMaxTerminals; ++i) feed(10000 + i, kAdvertShort);
  node.ADVV = 8;
  feed(3, kAdvertShort);
  node.ADVV = 7;
  feed(30000, kAdvertFull);  // all confirmed now: replaces 4, heard least recently of those
  EXPECT_EQ(FindTerminal(table, 4, kPeer), nullptr);
  EXPECT_NE(FindTerminal(table, 1, kPeer), nullptr);
  EXPECT_NE(FindTerminal(table, 30000, kPeer), nullptr);
}

// Entries leave the table from anywhere (ageing, a new version, a full table)
// and every one left is still found, every one gone is not.
TEST_F(TerminalTableTest, EntriesAreFoundAfterRemovalsFromAnywhere) {
  NodeState node = PeerNode(1);
  auto at = [&](int i) {
    node.HWID = static_cast<uint16_t>(i % 7);
    node.INIP = kPeer + static_cast<uint32_t>(i / 7);
  };
  for (int i = 0; i < 600; ++i) {
    at(i);
    Feed(table, node, kAdvertFull);
  }
  tick::Advance(100000);
  for (int i = 0; i < 600; i += 2) {  // the even ones are heard again
    at(i);
    Feed(table, node, kAdvertShort);
  }
  tick::Advance(80001);
  EXPECT_EQ(AgeTerminalTable(table), 1);  // the odd ones go
  node.ADVV = 8;
  for (int i = 0; i < 600; i += 6) {  // a new version replaces every third even one
    at(i);
    Feed(table, node, kAdvertFull);
  }
  EXPECT_EQ(TerminalCount(table), 300);
  for (int i = 0; i < 600; ++i) {
    at(i);
    TerminalEntry* entry = FindTerminal(table, node.HWID, node.INIP);
    ASSERT_EQ(entry != nullptr, i % 2 == 0) << i;
    if (entry) {
      EXPECT_EQ(entry->ADVV, i % 6 == 0 ? 8u : 7u) << i;
    }
  }
}

TEST_F(TerminalTableTest, NonSourceFieldsAndOtherAdvertTypesAreIgnored) {
  CMessage msg = FullAdvert(2, 0);
  msg.SetInt32(adv::SourceId(1), 5);  // source form, but no record
  EXPECT_EQ(HandleTerminalAdvert(table, &msg, nullptr, nullptr), 1);
  EXPECT_EQ(FindTerminal(table, 9, kPeer)->filled, 0);

  TerminalTable empty;
  for (int type : {3, 4}) {
    CMessage alloc = FullAdvert(2, 2);
    alloc.SetInt8(adv::ADVT, static_cast<uint8_t>(type));
    EXPECT_EQ(HandleTerminalAdvert(empty, &alloc, nullptr, nullptr), 0);
  }
  CMessage no_term;
  no_term.SetCode(adv::NEST);
  no_term.SetInt8(adv::ADVT, 1);
  EXPECT_EQ(HandleTerminalAdvert(empty, &no_term, nullptr, nullptr), 0);
  EXPECT_EQ(TerminalCount(empty), 0);
}

TEST_F(TerminalTableTest, AgesOutAfter180000MsAlsoAcrossTheWrap) {
  for (uint32_t start : {1000u, 0xFFFFFFFFu - 90000u}) {
    tick::Set(start);
    TerminalTable t;
    Feed(t, PeerNode(1), kAdvertFull);
    tick::Set(start + 180000);
    EXPECT_EQ(AgeTerminalTable(t), 0) << start;
    EXPECT_EQ(TerminalCount(t), 1);
    tick::Set(start + 180001);
    EXPECT_EQ(AgeTerminalTable(t), 1) << start;
    EXPECT_EQ(TerminalCount(t), 0);
  }
}

TEST_F(TerminalTableTest, DebugLinesTellWhatHappened) {
  dbg_spy = 1;
  Captured capture;
  Feed(table, PeerNode(1), kAdvertFull);
  Feed(table, PeerNode(1), kAdvertShort);
  tick::Advance(180001);
  AgeTerminalTable(table);
  std::string out = capture.TakeOut();
  dbg_spy = 0;
  EXPECT_NE(out.find(" tolvanadvd Register term 127.0.0.1 (1) ADVV=7\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" register S001 [257] \"Source 1\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" tolvanadvd Heard 127.0.0.1 [1] ADVV=7\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Delete term 1 peer-host\n"), std::string::npos) << out;
}

// Full-information requests go out over a real client, in the test's own network.
class TerminalRequest : public TerminalTableTest {
 protected:
  void SetUp() override {
    TerminalTableTest::SetUp();
    ASSERT_TRUE(client.Open(false, nullptr, 0, nullptr, nullptr));
  }

  // The request that arrived on `port`, if any.
  bool Received(uint16_t port, CMessage* out) {
    CRUdpLayer3Server server;
    if (!server.Open(port)) return false;
    return server.WaitForMsg(out, 200);
  }

  CRUdpLayer3Client client;
};

TEST_F(TerminalRequest, ShortAdvertOfUnknownTerminalAsksOnceToTheRightPort) {
  struct Case {
    const char* name;
    uint16_t udpc;
    bool pver;
    uint16_t port;
  };
  for (const Case& c : {Case{"udpc", 4100, true, 4100}, Case{"udpc0", 0, true, 4000},
                        Case{"no_pver", 4100, false, 4001}}) {
    CRUdpLayer3Server server;
    ASSERT_TRUE(server.Open(c.port)) << c.name;
    NodeState peer = PeerNode(0);
    peer.UDPC = c.udpc;
    std::vector<CMessage*> adverts = Adverts(peer, kAdvertShort);
    if (!c.pver) {
      CMessage* stripped = new CMessage;
      stripped->SetCode(adv::NEST);
      stripped->SetInt8(adv::ADVT, 2);
      stripped->SetMsg(adv::TERM, adverts[0]->GetMsg(adv::TERM));
      delete adverts[0];
      adverts[0] = stripped;
    }
    int counter = 0;
    EXPECT_EQ(HandleTerminalAdvert(table, adverts[0], &client, &counter), 0) << c.name;
    EXPECT_EQ(counter, 1) << c.name;
    EXPECT_EQ(TerminalCount(table), 0);
    CMessage request;
    ASSERT_TRUE(server.WaitForMsg(&request, 500)) << c.name;
    EXPECT_EQ(request.GetCode(), adv::READ);
    EXPECT_EQ(request.GetKind(), 0);
    EXPECT_EQ(request.GetFieldCount(), 1);
    EXPECT_EQ(request.GetType(adv::ADVD), INT8);
    EXPECT_EQ(request.GetInt8(adv::ADVD), 1);

    EXPECT_EQ(HandleTerminalAdvert(table, adverts[0], &client, nullptr), 0);  // no counter
    EXPECT_FALSE(server.WaitForMsg(&request, 100)) << c.name;
    delete adverts[0];
  }
}

TEST_F(TerminalRequest, ShortAdvertOfNewerVersionRemovesEntryAndAsks) {
  CRUdpLayer3Server server;
  ASSERT_TRUE(server.Open(4000));
  Feed(table, PeerNode(2, 7), kAdvertFull);
  int counter = 0;
  EXPECT_EQ(Feed(table, PeerNode(2, 8), kAdvertShort, &counter, &client), 1);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(TerminalCount(table), 0);
  CMessage request;
  EXPECT_TRUE(server.WaitForMsg(&request, 500));
}

}  // namespace
