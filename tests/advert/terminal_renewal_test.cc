// Renewing a terminal from the bytes of an advertisement, without decoding
// it: taken only where handling the decoded message would do no more than
// mark the terminal heard, and refused for everything else, so that the
// undecoded path and the decoded one always leave the same table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "advert/terminal_table.h"
#include "platform/tick.h"
#include "rudp/byte_order.h"
#include "rudp/msg2.h"

namespace {

constexpr uint32_t kPeer = 0xC6120002;  // 198.18.0.2
using Bytes = std::vector<uint8_t>;

NodeState PeerNode(int sources, uint32_t advv = 7, uint32_t hwid = 1) {
  NodeState node;
  memset(&node, 0, sizeof node);
  node.INIP = kPeer;
  node.HWID = hwid;
  node.UDPC = 4000;
  node.ADVV = advv;
  strcpy(node.ATRN, "peer-host");
  for (int n = 1; n <= sources; ++n) {
    node_slot(node, n).PSID = 0x100 + n;
    node_slot(node, n).FSID = 0xEFC00100 + n;
  }
  return node;
}

Bytes Encoded(const CMsg2& msg) {
  Bytes bytes(msg.GetEncodedSize());
  msg.Encode(bytes.data());
  return bytes;
}

// The messages of one advertisement: its pieces when full.
std::vector<CMessage> Built(NodeState node, int mode) {
  std::vector<CMessage> out;
  AdvertCursor cursor;
  do {
    out.emplace_back();
    if (!BuildAdvert(node, mode, &cursor, &out.back()).send) out.pop_back();
  } while (mode == kAdvertFull && cursor.index != 0);
  return out;
}

Bytes Piece(NodeState node, int mode, size_t index = 0) {
  return Encoded(Built(node, mode).at(index));
}

// The same message with one more field, encoded as `field` gives it.
Bytes WithField(Bytes bytes, const Bytes& field) {
  PutBE16(bytes.data() + 4, GetBE16(bytes.data() + 4) + 1u);
  bytes.insert(bytes.end(), field.begin(), field.end());
  return bytes;
}

Bytes Int8Field(uint32_t id, uint8_t value) {
  Bytes f(6);
  PutBE32(f.data(), id);
  f[4] = INT8;
  f[5] = value;
  return f;
}

Bytes MsgField(uint32_t id, const Bytes& inner) {
  Bytes f(7);
  PutBE32(f.data(), id);
  f[4] = MSG;
  PutBE16(f.data() + 5, static_cast<uint32_t>(inner.size()));
  f.insert(f.end(), inner.begin(), inner.end());
  return f;
}

// A full advert of no source records whose terminal record is `term`, as
// encoded.
Bytes AroundTerm(const Bytes& term) {
  CMsg2 envelope;
  envelope.SetCode(adv::NEST);
  envelope.SetInt16(adv::PVER, kAdvertPVER);
  envelope.SetInt8(adv::ADVT, kAdvertFull);
  return WithField(Encoded(envelope), MsgField(adv::TERM, term));
}

Bytes HeldTerm() {
  return Encoded(*Built(PeerNode(10), kAdvertFull).at(0).GetMsg(adv::TERM));
}

// A full piece whose terminal record is changed by `edit`.
Bytes WithTerm(const std::function<void(CMsg2&)>& edit) {
  CMessage msg = Built(PeerNode(10), kAdvertFull).at(0);
  CMsg2 term(*msg.GetMsg(adv::TERM));
  edit(term);
  msg.SetMsg(adv::TERM, &term);
  return Encoded(msg);
}

class TerminalRenewal : public ::testing::Test {
 protected:
  void SetUp() override {
    tick::UseManual(0xFFFFFFFFu - 500);  // renewals land across the wrap
    for (CMessage& piece : Built(PeerNode(10), kAdvertFull)) {
      HandleTerminalAdvert(table, &piece, nullptr, nullptr);
    }
    ASSERT_NE(FindTerminal(table, 1, kPeer), nullptr);
  }

  // What the decoded message does to a table like ours: "renewed" when it
  // only marked the terminal heard at `now`, else "changed" or "untouched".
  std::string Decoded(const Bytes& bytes, uint32_t now) {
    TerminalTable other;
    tick::UseManual(now - 1000);  // heard before, so that a renewal shows
    for (CMessage& piece : Built(PeerNode(10), kAdvertFull)) {
      HandleTerminalAdvert(other, &piece, nullptr, nullptr);
    }
    tick::UseManual(now);
    TerminalEntry* entry = FindTerminal(other, 1, kPeer);
    uint16_t filled = entry->filled;
    uint32_t before = entry->last_heard;
    CMessage msg;
    if (msg.Decode(bytes.data(), uint32_t(bytes.size())) != bytes.size()) return "untouched";
    int requests = 0;
    int changed = HandleTerminalAdvert(other, &msg, nullptr, &requests);
    entry = FindTerminal(other, 1, kPeer);
    if (changed || requests || !entry || entry->filled != filled || TerminalCount(other) != 1)
      return "changed";
    if (entry->last_heard == before) return "untouched";
    return entry->last_heard == now ? "renewed" : "changed";
  }

  TerminalTable table;
};

struct Case {
  const char* what;
  std::function<Bytes()> bytes;
  bool renewed;
};

TEST_F(TerminalRenewal, TakenExactlyWhereDecodingWouldOnlyMarkTheTerminalHeard) {
  const Bytes full = Piece(PeerNode(10), kAdvertFull, 1);
  const Case cases[] = {
      {"a piece of the version held", [&] { return full; }, true},
      {"the short advert of the version held", [] { return Piece(PeerNode(10), kAdvertShort); },
       true},
      {"a piece with a source not held", [] { return Piece(PeerNode(12), kAdvertFull, 1); }, false},
      {"another version", [] { return Piece(PeerNode(10, 8), kAdvertFull); }, false},
      {"another terminal", [] { return Piece(PeerNode(10, 7, 2), kAdvertFull); }, false},
      {"an advert type of neither kind",
       [] {
         CMessage msg = Built(PeerNode(10), kAdvertFull).at(0);
         msg.SetInt8(adv::ADVT, 3);
         return Encoded(msg);
       },
       false},
      {"ADVT twice", [&] { return WithField(full, Int8Field(adv::ADVT, kAdvertFull)); }, false},
      {"TERM twice", [&] { return WithField(full, MsgField(adv::TERM, HeldTerm())); }, false},
      {"a full advert of no sources", [] { return AroundTerm(HeldTerm()); }, true},
      {"HWID twice",
       [] {
         Bytes hwid = {0, 0, 0, 0, INT16, 0, 1};
         PutBE32(hwid.data(), adv::HWID);
         return AroundTerm(WithField(HeldTerm(), hwid));
       },
       false},
      {"ADVT of another type",
       [] {
         CMessage msg = Built(PeerNode(10), kAdvertFull).at(0);
         msg.SetInt16(adv::ADVT, kAdvertFull);
         return Encoded(msg);
       },
       false},
      {"INIP of another type", [] { return WithTerm([](CMsg2& t) { t.SetInt16(adv::INIP, 1); }); },
       false},
      {"no ADVV in the terminal record",
       [] {
         return WithTerm([](CMsg2& t) {
           CMsg2 copy;
           copy.SetCode(t.GetCode());
           copy.SetInt32(adv::INIP, kPeer);
           copy.SetInt16(adv::HWID, 1);
           t = copy;
         });
       },
       false},
      {"one byte short", [&] { return Bytes(full.begin(), full.end() - 1); }, false},
      {"one byte more",
       [&] {
         Bytes b = full;
         b.push_back(0);
         return b;
       },
       false},
      {"a field count the bytes cannot hold",
       [&] {
         Bytes b = full;
         PutBE16(b.data() + 4, 0xFFFF);
         return b;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = c.bytes();
    tick::Advance(1000);
    uint32_t now = GetTickCount();
    TerminalEntry* entry = FindTerminal(table, 1, kPeer);
    uint32_t before = entry->last_heard;
    EXPECT_EQ(FindRenewedTerminal(table, bytes.data(), uint32_t(bytes.size())) != nullptr,
              c.renewed);
    EXPECT_EQ(entry->last_heard, before) << "the look changed the table";
    EXPECT_EQ(RenewHeldTerminal(table, bytes.data(), uint32_t(bytes.size()), now), c.renewed);
    EXPECT_EQ(entry->last_heard, c.renewed ? now : before);
    // Wherever the bytes are taken, decoding them would only have renewed.
    if (c.renewed) {
      EXPECT_EQ(Decoded(bytes, now), "renewed");
    }
  }
}

// Source records S001 to S0nn (nn <= 99) in one full advert of the held terminal.
CMessage WithSources(int count) {
  CMessage msg = Built(PeerNode(10), kAdvertFull).at(0);
  for (int n = 9; n <= count; ++n) {
    CMsg2 record;
    record.SetCode(adv::INDI);
    record.SetInt32(adv::PSID, 0x100 + n);
    msg.SetMsg(adv::SourceId(n), &record);
  }
  return msg;
}

TEST_F(TerminalRenewal, EverySourceOfALargeMessageIsLookedAt) {
  // More source records than one scan keeps: the one not held comes last.
  CMessage fewer = WithSources(59);
  ClearTerminalTable(table);
  fewer.GetMsg(adv::TERM)->SetInt16(adv::NUMS, 60);
  HandleTerminalAdvert(table, &fewer, nullptr, nullptr);
  TerminalEntry* entry = FindTerminal(table, 1, kPeer);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->filled, 59);

  CMessage all = WithSources(60);
  Bytes bytes = Encoded(all);
  EXPECT_EQ(FindRenewedTerminal(table, bytes.data(), uint32_t(bytes.size())), nullptr);
  EXPECT_EQ(HandleTerminalAdvert(table, &all, nullptr, nullptr), 1);
  EXPECT_EQ(FindRenewedTerminal(table, bytes.data(), uint32_t(bytes.size())), entry);
}

}  // namespace
