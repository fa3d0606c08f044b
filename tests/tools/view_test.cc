// tolvanctl's decoders and browse model fed with adverts that the daemon's own
// builders make: pieces gathered before they replace the shown sources, the
// changes of a new version, ageing across the tick wrap, the requests for
// missing information, owners from allocation adverts, and the judging of
// allocation replies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "advert/advert_sender.h"
#include "alloc/alloc_advert.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"
#include "state/node_state.h"
#include "tools/ctl/advert_decode.h"
#include "tools/ctl/alloc_request.h"
#include "tools/ctl/network_view.h"

namespace ctl {
namespace {

constexpr uint32_t kNodeIp = 0xC6120002;  // 198.18.0.2

void SetSource(NodeState& node, int n, const char* name) {
  SourceSlot& s = node_slot(node, n);
  s.PSID = static_cast<uint32_t>(n);
  s.FSID = 0xEFC00000u | static_cast<uint32_t>(n);
  s.FAST = 2;
  memset(s.PSNM, 0, sizeof s.PSNM);
  memcpy(s.PSNM, name, strnlen(name, sizeof s.PSNM - 1));
}

NodeState Node(int sources) {
  NodeState node;
  node_state_reset(node);
  node.INIP = kNodeIp;
  node.HWID = 2;
  node.ADVV = 7;
  strcpy(node.ATRN, "studio-b");
  for (int n = 1; n <= sources; ++n) SetSource(node, n, ("SRC " + std::to_string(n)).c_str());
  return node;
}

// The message as a receiver decodes it from the wire.
AdvertInfo OverTheWire(const CMsg2& msg) {
  std::vector<uint8_t> bytes(msg.GetEncodedSize());
  msg.Encode(bytes.data());
  CMsg2 heard;
  EXPECT_EQ(heard.Decode(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  AdvertInfo info;
  EXPECT_TRUE(DecodeAdvert(heard, &info));
  return info;
}

// Every piece of the node's full advert, as the schedule sends them.
std::vector<AdvertInfo> FullAdvert(NodeState& node) {
  std::vector<AdvertInfo> pieces;
  AdvertCursor cursor;
  do {
    CMessage msg;
    if (BuildAdvert(node, kAdvertFull, &cursor, &msg).send) pieces.push_back(OverTheWire(msg));
  } while (cursor.index != 0);
  return pieces;
}

AdvertInfo ShortAdvert(NodeState& node) {
  CMessage msg;
  BuildAdvert(node, kAdvertShort, nullptr, &msg);
  return OverTheWire(msg);
}

std::vector<CMsg2> g_allocation_pieces;
int RecordPiece(CMessage* msg, CRUdpLayer3Client*, const RUdpAddr&, int) {
  g_allocation_pieces.push_back(*msg);
  return 0;
}

// The allocation advert (mode 3 or 4) the node sends now, piece by piece.
std::vector<AdvertInfo> AllocationAdvert(NodeState& node, int mode, uint64_t refi) {
  g_allocation_pieces.clear();
  SetAllocationAdvertSender(RecordPiece);
  SendAllocationAdvert(nullptr, kDefaultADIP, 4001, node, mode, refi);
  SetAllocationAdvertSender(nullptr);
  std::vector<AdvertInfo> pieces;
  for (const CMsg2& m : g_allocation_pieces) pieces.push_back(OverTheWire(m));
  return pieces;
}

std::vector<Change::Kind> Kinds(const std::vector<Change>& changes) {
  std::vector<Change::Kind> kinds;
  for (const Change& c : changes) kinds.push_back(c.kind);
  return kinds;
}

TEST(AdvertDecode, ReadsTheTerminalAndSourceRecordsOfAFullAdvert) {
  NodeState node = Node(2);
  strcpy(node_slot(node, 2).LABL, "Desk");
  node_slot(node, 2).SHAB = 1;
  std::vector<AdvertInfo> pieces = FullAdvert(node);
  ASSERT_EQ(pieces.size(), 1u);
  const AdvertInfo& a = pieces[0];
  EXPECT_EQ(a.type, kAdvertFull);
  EXPECT_EQ(a.pver, 2u);
  EXPECT_TRUE(a.has_advv && a.has_inip && a.has_udpc && a.has_nums && a.has_name);
  EXPECT_EQ(a.advv, 7u);
  EXPECT_EQ(a.hwid, 2);
  EXPECT_EQ(a.inip, kNodeIp);
  EXPECT_EQ(a.udpc, 4000);
  EXPECT_EQ(a.nums, 2);
  EXPECT_EQ(a.name, "studio-b");
  ASSERT_EQ(a.sources.size(), 2u);
  EXPECT_EQ(a.sources[1].slot, 2);
  EXPECT_EQ(a.sources[1].psid, 2u);
  EXPECT_EQ(a.sources[1].fsid, 0xEFC00002u);
  EXPECT_EQ(a.sources[1].name, "SRC 2");
  EXPECT_EQ(a.sources[1].label, "Desk");
  EXPECT_EQ(a.sources[1].shab, 1u);
  EXPECT_EQ(a.sources[0].label, "");

  AdvertInfo s = ShortAdvert(node);
  EXPECT_EQ(s.type, kAdvertShort);
  EXPECT_FALSE(s.has_name);
  EXPECT_TRUE(s.sources.empty());
}

TEST(AdvertDecode, TellsPacketsApart) {
  CMsg2 msg;
  msg.SetCode(MakeFieldId("READ"));
  msg.SetInt8(MakeFieldId("ADVD"), 1);
  std::vector<uint8_t> packet(16 + msg.GetEncodedSize());
  packet[0] = 3;  // layer
  packet[2] = 2;  // version
  packet[3] = 7;  // mark
  packet[7] = 0x2A;
  msg.Encode(packet.data() + 16);
  CMessage out;
  PacketInfo info = DecodePacket(packet.data(), static_cast<uint32_t>(packet.size()), &out);
  EXPECT_EQ(info.kind, PacketKind::kMessage);
  EXPECT_EQ(info.id, 0x2Au);
  EXPECT_EQ(out.GetCode(), MakeFieldId("READ"));

  struct Case {
    std::vector<uint8_t> bytes;
    PacketKind kind;
  } cases[] = {
      {std::vector<uint8_t>(packet.begin(), packet.end() - 1), PacketKind::kUndecodable},
      {{0, 'A', 0, 7, 0, 0, 0, 0x2A}, PacketKind::kAck},
      {{0, 'N', 0, 7, 0, 0, 0, 0x2A}, PacketKind::kAck},
      {{3, 0, 2, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, PacketKind::kForeign},
      {{2, 0, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, PacketKind::kForeign},
      {{3, 0, 2, 7}, PacketKind::kTooShort},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodePacket(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &out).kind,
              c.kind);
    EXPECT_EQ(out.GetFieldCount(), 0);
  }
}

TEST(NetworkView, GathersThePiecesBeforeTheSourcesAreShown) {
  NodeState node = Node(20);
  std::vector<AdvertInfo> pieces = FullAdvert(node);
  ASSERT_EQ(pieces.size(), 3u);
  NetworkView view;
  std::vector<Change> changes;
  view.Apply(pieces[0], kNodeIp, 100, 0, &changes);
  view.Apply(pieces[1], kNodeIp, 150, 0, &changes);
  EXPECT_EQ(Kinds(changes), std::vector<Change::Kind>{Change::kNodeAdded});
  const Terminal* t = view.Find(kNodeIp);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->complete);
  EXPECT_EQ(t->Shown().size(), 16u);  // what has come so far, until a set is complete
  changes.clear();
  view.Apply(pieces[2], kNodeIp, 200, 0, &changes);
  ASSERT_EQ(changes.size(), 21u);  // the sources, then the node now complete
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(changes[i].kind, Change::kSourceAdded);
  EXPECT_EQ(changes[20].kind, Change::kNodeChanged);
  EXPECT_TRUE(changes[20].terminal.complete);
  EXPECT_TRUE(t->complete);
  EXPECT_EQ(t->name, "studio-b");
  EXPECT_EQ(t->Shown().size(), 20u);
}

TEST(NetworkView, ANewVersionIsAskedForAndReportsOnlyWhatChanged) {
  NodeState node = Node(3);
  NetworkView view;
  std::vector<Change> changes;
  for (const AdvertInfo& a : FullAdvert(node)) view.Apply(a, kNodeIp, 100, 0, &changes);
  EXPECT_TRUE(view.DueForRequest(100, 2000).empty());  // complete: nothing to ask

  SetSource(node, 2, "RENAMED");
  node_slot(node, 3).PSID = 0;
  SetSource(node, 21, "NEW");
  node.ADVV = 8;
  changes.clear();
  view.Apply(ShortAdvert(node), kNodeIp, 200, 0, &changes);
  EXPECT_EQ(Kinds(changes), std::vector<Change::Kind>{Change::kNodeChanged});
  std::vector<const Terminal*> due = view.DueForRequest(200, 2000);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0]->udpc, 4000);
  EXPECT_TRUE(view.DueForRequest(1000, 2000).empty());  // asked 0.8 s ago
  EXPECT_EQ(view.DueForRequest(2200, 2000).size(), 1u);
  EXPECT_EQ(view.Find(kNodeIp)->Shown().size(), 3u);  // the old set until the new one is whole

  changes.clear();
  for (const AdvertInfo& a : FullAdvert(node)) view.Apply(a, kNodeIp, 300, 0, &changes);
  ASSERT_EQ(Kinds(changes),
            (std::vector<Change::Kind>{Change::kSourceRemoved, Change::kSourceChanged,
                                       Change::kSourceAdded, Change::kNodeChanged}));
  EXPECT_EQ(changes[0].source.slot, 3);
  EXPECT_EQ(changes[1].source.name, "RENAMED");
  EXPECT_EQ(changes[1].old_name, "SRC 2");
  EXPECT_EQ(changes[2].source.slot, 21);
  EXPECT_TRUE(view.DueForRequest(9000, 2000).empty());
}

TEST(NetworkView, ASilentNodeGoesAfterTheAgeLimitAlsoAcrossTheTickWrap) {
  NodeState node = Node(1);
  for (uint32_t heard : {1000u, 0xFFFFFF00u}) {
    NetworkView view;
    std::vector<Change> changes;
    view.Apply(ShortAdvert(node), kNodeIp, heard, 0, &changes);
    changes.clear();
    view.Age(heard + 180000, 180000, &changes);
    EXPECT_TRUE(changes.empty());
    view.Age(heard + 180001, 180000, &changes);
    EXPECT_EQ(Kinds(changes), std::vector<Change::Kind>{Change::kNodeGone});
    EXPECT_EQ(view.Find(kNodeIp), nullptr);
  }
}

TEST(NetworkView, AllocationAdvertsTellWhoHoldsASource) {
  NodeState node = Node(2);
  NetworkView view;
  std::vector<Change> changes;
  for (const AdvertInfo& a : FullAdvert(node)) view.Apply(a, kNodeIp, 100, 0, &changes);
  changes.clear();
  for (const AdvertInfo& a : AllocationAdvert(node, kAdvertAllocPeriodic, 0))
    view.Apply(a, kNodeIp, 200, 0, &changes);
  EXPECT_TRUE(changes.empty());  // free, as a source is until told otherwise
  EXPECT_EQ(view.Find(kNodeIp)->owners.at(2), 0u);

  node_slot(node, 2).SWID = 0x0123456789ABCDEFull;
  for (const AdvertInfo& a : AllocationAdvert(node, kAdvertAllocPeriodic, 0))
    view.Apply(a, kNodeIp, 300, 0, &changes);
  ASSERT_EQ(Kinds(changes), std::vector<Change::Kind>{Change::kOwnerChanged});
  EXPECT_EQ(changes[0].source.slot, 2);
  EXPECT_EQ(changes[0].source.name, "SRC 2");
  EXPECT_EQ(changes[0].owner, 0x0123456789ABCDEFull);
  // An allocation advert from a sender without an address names no node.
  changes.clear();
  view.Apply(AllocationAdvert(node, kAdvertAllocPeriodic, 0)[0], 0, 400, 0, &changes);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(view.terminals().size(), 1u);
}

TEST(AllocRequest, JudgesTheReplyThatCarriesTheRequestersReference) {
  constexpr uint64_t kOwner = 0x0123456789ABCDEFull, kOther = 0x7777000000000001ull;
  NodeState node = Node(40);
  node_slot(node, 1).SWID = kOwner;
  node_slot(node, 2).SWID = kOther;
  node_slot(node, 3).SHAB = 1;
  node_slot(node, 4).FSID = 0xEFC10004;  // a backfeed: never in the reply
  std::vector<AdvertInfo> reply = AllocationAdvert(node, kAdvertAllocReply, kOwner);
  ASSERT_EQ(reply.size(), 2u);  // 39 eligible slots: 32 and 7

  struct Case {
    AllocAction action;
    int slot;
    Verdict::Outcome outcome;
    uint64_t holder;
  } cases[] = {
      {AllocAction::kAlloc, 1, Verdict::kGranted, kOwner},
      {AllocAction::kRenew, 1, Verdict::kGranted, kOwner},
      {AllocAction::kAlloc, 2, Verdict::kRefused, kOther},
      {AllocAction::kAlloc, 3, Verdict::kRefused, 0},  // shareable: stays free
      {AllocAction::kRelease, 5, Verdict::kGranted, 0},
      {AllocAction::kRelease, 2, Verdict::kRefused, kOther},
  };
  for (const Case& c : cases) {
    Verdict v = JudgeReply(c.action, c.slot, kOwner, reply[0]);
    EXPECT_EQ(v.outcome, c.outcome) << "slot " << c.slot;
    EXPECT_EQ(v.holder, c.holder) << "slot " << c.slot;
  }
  // The backfeed slot 4 lies inside the first piece: not offered.
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 4, kOwner, reply[0]).outcome, Verdict::kNotListed);
  // Slot 38 comes in the second piece; slot 41 has no source at all.
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 38, kOwner, reply[0]).outcome, Verdict::kPending);
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 38, kOwner, reply[1]).outcome, Verdict::kRefused);
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 41, kOwner, reply[1]).outcome, Verdict::kNotListed);
  // Another requester's reply, or a periodic advert, decides nothing.
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 1, kOther, reply[0]).outcome, Verdict::kPending);
  std::vector<AdvertInfo> periodic = AllocationAdvert(node, kAdvertAllocPeriodic, kOwner);
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 1, kOwner, periodic[0]).outcome, Verdict::kPending);
}

}  // namespace
}  // namespace ctl
