// tolvanctl's decoders and browse model against what the network may send:
// the node's own adverts with names full of separators, quotes and bytes
// outside ASCII, cut short and heard from several senders across the tick
// wrap; and the replay of the decoder fuzz target's saved inputs (seeds and
// every input that ever broke it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "advert/advert_sender.h"
#include "alloc/alloc_advert.h"
#include "fuzz/ctl_decode_check.h"
#include "rudp/msg2.h"
#include "rudp/rudp_packet.h"
#include "state/node_state.h"
#include "tests/support/saved_inputs.h"

namespace {

std::vector<std::vector<uint8_t>> g_pieces;

// A message as its datagram: a layer-3 DGRM header, then its bytes.
std::vector<uint8_t> Datagram(const CMsg2& msg) {
  std::vector<uint8_t> packet(RUDP_HEADER_SIZE + msg.GetEncodedSize());
  packet[0] = 3;
  packet[2] = 2;
  packet[3] = RUDP_MARK;
  msg.Encode(packet.data() + RUDP_HEADER_SIZE);
  return packet;
}

int RecordPiece(CMessage* msg, CRUdpLayer3Client*, const RUdpAddr&, int) {
  g_pieces.push_back(Datagram(*msg));
  return 0;
}

// A node whose names hold what the output forms must escape.
NodeState HostileNode() {
  NodeState node;
  node_state_reset(node);
  node.INIP = 0xC6120002;
  node.HWID = 9;
  node.ADVV = 3;
  const char name[] = "a;b\\c\"d\n\xFF\x01";
  memcpy(node.ATRN, name, sizeof name - 1);
  for (int n = 1; n <= 40; ++n) {
    SourceSlot& s = node_slot(node, n);
    s.PSID = static_cast<uint32_t>(n);
    s.FSID = 0xEFC00000u | static_cast<uint32_t>(n);
    memcpy(s.PSNM, "x;y\\z\"\t\x80\xC3\x28;;;;;;", 16);
    memcpy(s.LABL, "l;\\\x7F\xFEqqqqq", 10);
  }
  node.slots[0].SWID = 0x0123456789ABCDEFull;
  return node;
}

// Every advert the node sends, piece by piece, as datagrams.
std::vector<std::vector<uint8_t>> NodeDatagrams(NodeState& node) {
  g_pieces.clear();
  AdvertCursor cursor;
  do {
    CMessage msg;
    if (BuildAdvert(node, kAdvertFull, &cursor, &msg).send) g_pieces.push_back(Datagram(msg));
  } while (cursor.index != 0);
  CMessage short_advert;
  BuildAdvert(node, kAdvertShort, nullptr, &short_advert);
  g_pieces.push_back(Datagram(short_advert));
  SetAllocationAdvertSender(RecordPiece);
  SendAllocationAdvert(nullptr, kDefaultADIP, 4001, node, kAdvertAllocPeriodic, 0);
  SendAllocationAdvert(nullptr, kDefaultADIP, 4001, node, kAdvertAllocReply, 42);
  SetAllocationAdvertSender(nullptr);
  return g_pieces;
}

// The frames of a fuzz input: sender, seconds before it, the datagram.
void Frame(std::vector<uint8_t>* input, int sender, int seconds, const std::vector<uint8_t>& d) {
  input->push_back(static_cast<uint8_t>(seconds << 2 | sender));
  input->push_back(static_cast<uint8_t>(d.size() >> 8));
  input->push_back(static_cast<uint8_t>(d.size()));
  input->insert(input->end(), d.begin(), d.end());
}

TEST(CtlDecode, HostileNamesAndCutAdvertsKeepEveryOutputForm) {
  NodeState node = HostileNode();
  std::vector<std::vector<uint8_t>> datagrams = NodeDatagrams(node);
  ASSERT_GE(datagrams.size(), 5u);
  std::vector<uint8_t> input;
  for (int sender = 0; sender < 4; ++sender) {
    for (const auto& d : datagrams) Frame(&input, sender, 1, d);
  }
  // Every advert again, each cut one byte short and then to its header.
  for (const auto& d : datagrams) {
    Frame(&input, 1, 20, std::vector<uint8_t>(d.begin(), d.end() - 1));
    Frame(&input, 2, 63, std::vector<uint8_t>(d.begin(), d.begin() + RUDP_HEADER_SIZE));
  }
  EXPECT_EQ(ctlcheck::CheckCtlInput(input.data(), input.size()), "");
}

TEST(CtlDecode, SeedsAndSavedCrashesHoldEveryProperty) {
  if (getenv("TOLVAN_SOURCE_DIR") == nullptr) GTEST_SKIP() << "TOLVAN_SOURCE_DIR not set";
  EXPECT_FALSE(testsupport::SavedInputs("fuzz/corpus/ctl_decode_fuzz").empty());
  for (const char* folder : {"fuzz/corpus/ctl_decode_fuzz", "fuzz/regressions/ctl_decode_fuzz"}) {
    for (const auto& input : testsupport::SavedInputs(folder)) {
      EXPECT_EQ(ctlcheck::CheckCtlInput(input.bytes.data(), input.bytes.size()), "")
          << folder << "/" << input.name;
    }
  }
}

}  // namespace
