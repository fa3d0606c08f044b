// tolvanctl's decoders and browse model fed with adverts that the daemon's own
// builders make: pieces gathered before they replace the shown sources, the
// changes of a new version, ageing across the tick wrap, the requests for
// missing information, owners from allocation adverts, the judging of
// allocation replies and what is said of them, and the selection, order and
// compact form of a listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "advert/advert_sender.h"
#include "alloc/alloc_advert.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"
#include "state/node_state.h"
#include "tools/ctl/advert_decode.h"
#include "tools/ctl/alloc_request.h"
#include "tools/ctl/browse_output.h"
#include "tools/ctl/network_view.h"
#include "tools/ctl/view_select.h"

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
  // Slot 38 comes in the second piece (the first, full, leaves it open);
  // slot 41 has no source at all.
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 38, kOwner, reply[0]).outcome,
            Verdict::kNotListedUnlessMore);
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 38, kOwner, reply[1]).outcome, Verdict::kRefused);
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 41, kOwner, reply[1]).outcome, Verdict::kNotListed);
  // Another requester's reply, or a periodic advert, decides nothing.
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 1, kOther, reply[0]).outcome, Verdict::kPending);
  std::vector<AdvertInfo> periodic = AllocationAdvert(node, kAdvertAllocPeriodic, kOwner);
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 1, kOwner, periodic[0]).outcome, Verdict::kPending);
}

// A slot past the last source: a short last piece says so at once; pieces
// that are all full (a multiple of 32 eligible sources) say so unless another
// piece follows.
TEST(AllocRequest, ASlotPastTheLastSourceIsJudgedFromThePiecesReceived) {
  constexpr uint64_t kOwner = 5;
  NodeState three = Node(3), sixty_four = Node(64);
  std::vector<AdvertInfo> short_reply = AllocationAdvert(three, kAdvertAllocReply, kOwner);
  std::vector<AdvertInfo> full_reply = AllocationAdvert(sixty_four, kAdvertAllocReply, kOwner);
  ASSERT_EQ(short_reply.size(), 1u);
  ASSERT_EQ(full_reply.size(), 2u);
  EXPECT_EQ(FindSlot(5, kOwner, short_reply[0]).outcome, Verdict::kNotListed);
  EXPECT_EQ(FindSlot(65, kOwner, full_reply[0]).outcome, Verdict::kNotListedUnlessMore);
  EXPECT_EQ(FindSlot(65, kOwner, full_reply[1]).outcome, Verdict::kNotListedUnlessMore);
  EXPECT_EQ(FindSlot(64, kOwner, full_reply[1]).outcome, Verdict::kGranted);
  EXPECT_EQ(JudgeReply(AllocAction::kAlloc, 65, kOwner, full_reply[1]).outcome,
            Verdict::kNotListedUnlessMore);
}

// What each action says, against the holder the node announced before it.
TEST(AllocRequest, TheOutcomeNamesWhatHappened) {
  constexpr uint64_t kMe = 2, kRelated = 1, kOther = 0x10000;
  using A = AllocAction;
  Verdict granted_to_me{Verdict::kGranted, kMe}, freed{Verdict::kGranted, 0};
  Verdict refused{Verdict::kRefused, kOther}, shareable{Verdict::kRefused, 0};
  struct Case {
    A action;
    uint64_t before;
    Verdict after;
    int status;
    const char* text;
  } cases[] = {
      {A::kAlloc, 0, granted_to_me, 0, "S007 on 198.18.0.2 allocated for 0x0000000000000002"},
      {A::kAlloc, kMe, granted_to_me, 0,
       "S007 on 198.18.0.2 renewed for 0x0000000000000002 (already held)"},
      {A::kAlloc, kOther, refused, 1, "refused: S007 on 198.18.0.2 is held by 0x0000000000010000"},
      {A::kAlloc, 0, shareable, 1,
       "refused: S007 on 198.18.0.2 is not allocated (a shareable source)"},
      {A::kRenew, kMe, granted_to_me, 0, "S007 on 198.18.0.2 renewed for 0x0000000000000002"},
      {A::kRenew, 0, granted_to_me, 0,
       "S007 on 198.18.0.2 was free: allocated afresh for 0x0000000000000002"},
      {A::kRelease, kMe, freed, 0, "S007 on 198.18.0.2 released for 0x0000000000000002"},
      {A::kRelease, kRelated, freed, 0,
       "S007 on 198.18.0.2 released: it was held by 0x0000000000000001 (the upper 48 bits of "
       "0x0000000000000002 match)"},
      {A::kRelease, 0, freed, 0, "S007 on 198.18.0.2 was not allocated: nothing to release"},
      {A::kRelease, kOther, refused, 1,
       "refused: S007 on 198.18.0.2 is held by 0x0000000000010000"},
      {A::kRenew, 0, Verdict{Verdict::kNotListed, 0}, 1,
       "refused: S007 on 198.18.0.2 is not offered for allocation (no source, or a backfeed)"},
      {A::kAlloc, 0, Verdict{}, 2, ""},
  };
  for (const Case& c : cases) {
    Outcome out = Report(c.action, 7, kNodeIp, kMe, c.before, c.after);
    EXPECT_EQ(out.text, c.text);
    EXPECT_EQ(out.status, c.status) << c.text;
  }
}

// The listing as text, through a temporary file (the C library of Windows
// has no memory stream).
std::string Listed(const NetworkView& view, const Listing& listing) {
  FILE* out = tmpfile();
  if (out == nullptr) return "(no temporary file)";
  PrintNetwork(out, view, listing, 1000);
  rewind(out);
  std::string s;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) s.append(buffer, n);
  fclose(out);
  return s;
}

// Two nodes; the listing filtered by node and source, sorted, and compact.
TEST(Listing, FiltersSortsAndTheCompactFormCarriesTheNodeOnEveryLine) {
  NetworkView view;
  std::vector<Change> changes;
  NodeState b = Node(3);  // 198.18.0.2 "studio-b": SRC 1-3
  for (const AdvertInfo& piece : FullAdvert(b)) view.Apply(piece, kNodeIp, 100, 0, &changes);
  NodeState a = Node(2);
  a.INIP = 0xC6120009;
  a.HWID = 9;
  strcpy(a.ATRN, "Atelier");
  SetSource(a, 2,
            "Regie S\xC3\xBC"
            "d");
  for (const AdvertInfo& piece : FullAdvert(a)) view.Apply(piece, 0xC6120009, 900, 0, &changes);

  Listing compact;
  compact.compact = true;
  std::string text = Listed(view, compact);
  size_t lines = 0, with_node = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    ++lines;
    with_node += text.compare(at, 10, "198.18.0.2") == 0 || text.compare(at, 10, "198.18.0.9") == 0;
  }
  EXPECT_EQ(lines, 6u) << text;  // one header, five sources
  EXPECT_EQ(with_node, 5u) << text;
  EXPECT_NE(text.find("\"Regie S\xC3\xBC"
                      "d\""),
            std::string::npos)
      << text;

  struct Case {
    const char* node;
    const char* source;
    Sort sort;
    const char* want;  // the node records of the parsable form, in order
  } cases[] = {
      {"", "", Sort::kAddress, "198.18.0.2 198.18.0.9 "},
      {"", "", Sort::kName, "198.18.0.9 198.18.0.2 "},  // Atelier, studio-b
      {"", "", Sort::kHeard, "198.18.0.9 198.18.0.2 "},
      {"", "", Sort::kHwid, "198.18.0.2 198.18.0.9 "},
      {"STUDIO", "", Sort::kAddress, "198.18.0.2 "},  // by name, any case
      {"198.18.0.9", "", Sort::kAddress, "198.18.0.9 "},
      {"198.18.0.*", "", Sort::kAddress, "198.18.0.2 198.18.0.9 "},
      {"", "s\xC3\xBC", Sort::kAddress, "198.18.0.9 "},
      {"", "SRC [23]", Sort::kAddress, "198.18.0.2 "},  // a pattern: the whole name
      {"", "nothing", Sort::kAddress, ""},
  };
  for (const Case& c : cases) {
    Listing l;
    l.format = Format::kParsable;
    l.select = {c.node, c.source, c.sort};
    std::string out = Listed(view, l), nodes;
    for (size_t at = out.find("=;node;"); at != std::string::npos; at = out.find("=;node;", at + 1))
      nodes += out.substr(at + 7, 10) + " ";
    EXPECT_EQ(nodes, c.want) << c.node << "|" << c.source;
  }
  Listing only_src2;
  only_src2.format = Format::kParsable;
  only_src2.select.source = "src 2";
  EXPECT_EQ(Listed(view, only_src2).find(";SRC 1;"), std::string::npos);
}

}  // namespace
}  // namespace ctl
