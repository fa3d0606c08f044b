// The advertisement builder: byte-exact envelopes, the piece cursor, the
// packet kind by destination, and the recognition of full-information requests.
#include "advert/advert_sender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "advert/advert_fields.h"
#include "platform/tick.h"
#include "rudp/msg2.h"
#include "state/settings.h"
#include "tests/support/group_listener.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const CMsg2& msg) {
  Bytes out(msg.GetEncodedSize());
  out.resize(msg.Encode(out.data()));
  return out;
}

void UseSlot(NodeState& node, int n, uint32_t psid, const char* name = "", const char* label = "") {
  SourceSlot& slot = node_slot(node, n);
  slot.PSID = psid;
  slot.FSID = 0xEFC00000u | psid;
  slot.FAST = 2;
  slot.FASM = 1;
  slot.BSID = 0xEFC10000u | psid;
  slot.BAST = 1;
  slot.LPID = psid;
  strncpy(slot.PSNM, name, sizeof slot.PSNM - 1);
  strncpy(slot.LABL, label, sizeof slot.LABL - 1);
}

class AdvertBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&node, 0, sizeof node);
    node.INIP = 0x0A010203;  // 10.1.2.3
    node.UDPC = 4000;
    node.UDPA = 4001;
    node.ADIP = 0xEFC0FF03;
    node.HWID = 0x0203;
    node.ADVV = 5;
    strcpy(node.ATRN, "studio-pc");
  }

  NodeState node;
};

TEST_F(AdvertBuild, ShortAdvertIsByteExact) {
  UseSlot(node, 1, 0x101);
  UseSlot(node, 7, 0x107);
  CMessage msg;
  AdvertPiece piece = BuildAdvert(node, kAdvertShort, nullptr, &msg);
  EXPECT_TRUE(piece.send);
  EXPECT_EQ(node.NUMS, 2u);
  const Bytes expected = {
      'N', 'E', 'S', 'T', 0x00, 0x03,                    // envelope, 3 fields
      'P', 'V', 'E', 'R', 8,    0x00, 0x02,              // PVER INT16 2
      'A', 'D', 'V', 'T', 7,    0x02,                    // ADVT INT8 2
      'T', 'E', 'R', 'M', 6,    0x00, 0x2D,              // TERM MSG, 45 bytes
      'I', 'N', 'D', 'I', 0x00, 0x05,                    // terminal record, 5 fields
      'A', 'D', 'V', 'V', 1,    0x00, 0x00, 0x00, 0x05,  // ADVV INT32 5
      'H', 'W', 'I', 'D', 8,    0x02, 0x03,              // HWID INT16
      'I', 'N', 'I', 'P', 1,    0x0A, 0x01, 0x02, 0x03,  // INIP INT32 10.1.2.3
      'U', 'D', 'P', 'C', 8,    0x0F, 0xA0,              // UDPC INT16 4000
      'N', 'U', 'M', 'S', 8,    0x00, 0x02,              // NUMS INT16 2
  };
  EXPECT_EQ(Encode(msg), expected);
}

TEST_F(AdvertBuild, SourceRecordIsByteExactAndLabelOnlyWhenSet) {
  UseSlot(node, 1, 0x105, "Studio A", "Mic 1");
  node_slot(node, 1).FSID = 0xEFC00105;
  node_slot(node, 1).SHAB = 0x1FF;  // only the low 8 bits go out
  CMsg2 record;
  BuildSourceRecord(node_slot(node, 1), &record);
  const Bytes expected = {
      'I', 'N',  'D',  'I',  0x00, 0x0C, 'P', 'S', 'I',  'D',  1,    0x00, 0x00, 0x01, 0x05,
      'S', 'H',  'A',  'B',  7,    0xFF, 'F', 'S', 'I',  'D',  1,    0xEF, 0xC0, 0x01, 0x05,
      'F', 'A',  'S',  'T',  7,    0x02, 'F', 'A', 'S',  'M',  7,    0x01, 'B',  'S',  'I',
      'D', 1,    0xEF, 0xC1, 0x01, 0x05, 'B', 'A', 'S',  'T',  7,    0x01, 'B',  'A',  'S',
      'M', 7,    0x00, 'L',  'P',  'I',  'D', 1,   0x00, 0x00, 0x01, 0x05, 'S',  'T',  'P',
      'L', 7,    0x00, 'P',  'S',  'N',  'M', 3,   0x00, 0x10, 'S',  't',  'u',  'd',  'i',
      'o', ' ',  'A',  0,    0,    0,    0,   0,   0,    0,    0,    'L',  'A',  'B',  'L',
      3,   0x00, 0x0A, 'M',  'i',  'c',  ' ', '1', 0,    0,    0,    0,    0,
  };
  EXPECT_EQ(Encode(record), expected);

  UseSlot(node, 2, 0x106, "Studio B");
  CMsg2 unlabelled;
  BuildSourceRecord(node_slot(node, 2), &unlabelled);
  EXPECT_EQ(unlabelled.GetFieldCount(), 11);
  EXPECT_FALSE(unlabelled.HasField(adv::LABL));
}

TEST_F(AdvertBuild, FullAdvertOfNodeWithoutSourcesHoldsOnlyTerm) {
  AdvertCursor cursor;
  CMessage msg;
  AdvertPiece piece = BuildAdvert(node, kAdvertFull, &cursor, &msg);
  EXPECT_TRUE(piece.send);
  EXPECT_EQ(piece.start, 0);
  EXPECT_EQ(piece.last, 0);
  EXPECT_EQ(cursor.index, 0u);
  ASSERT_EQ(msg.GetFieldCount(), 3);
  EXPECT_EQ(msg.GetInt8(adv::ADVT), 1);
  CMsg2* term = msg.GetMsg(adv::TERM);
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(term->GetFieldCount(), 6);
  EXPECT_EQ(term->GetInt16(adv::NUMS), 0);
  ASSERT_EQ(term->GetLength(adv::ATRN), 32);
  Bytes atrn(term->GetBytes(adv::ATRN), term->GetBytes(adv::ATRN) + 32);
  Bytes expected(32, 0);
  memcpy(expected.data(), "studio-pc", 9);
  EXPECT_EQ(atrn, expected);
}

TEST_F(AdvertBuild, FullAdvertPieceIsByteExact) {
  UseSlot(node, 2, 0x102, "Mic");
  CMessage msg;
  BuildAdvert(node, kAdvertFull, nullptr, &msg);
  Bytes expected = {
      'N', 'E', 'S', 'T', 0x00, 0x04,                    // envelope, 4 fields
      'P', 'V', 'E', 'R', 8,    0x00, 0x02,              // PVER INT16 2
      'A', 'D', 'V', 'T', 7,    0x01,                    // ADVT INT8 1
      'T', 'E', 'R', 'M', 6,    0x00, 0x54,              // TERM MSG, 84 bytes
      'I', 'N', 'D', 'I', 0x00, 0x06,                    // terminal record, 6 fields
      'A', 'D', 'V', 'V', 1,    0x00, 0x00, 0x00, 0x05,  // ADVV INT32 5
      'H', 'W', 'I', 'D', 8,    0x02, 0x03,              // HWID INT16
      'I', 'N', 'I', 'P', 1,    0x0A, 0x01, 0x02, 0x03,  // INIP INT32 10.1.2.3
      'U', 'D', 'P', 'C', 8,    0x0F, 0xA0,              // UDPC INT16 4000
      'N', 'U', 'M', 'S', 8,    0x00, 0x01,              // NUMS INT16 1
      'A', 'T', 'R', 'N', 3,    0x00, 0x20,              // ATRN BYTES, 32 bytes
      's', 't', 'u', 'd', 'i',  'o',  '-',  'p',  'c',
  };
  expected.resize(expected.size() + 32 - 9, 0);  // the host name padded with zeros
  CMsg2 record;
  BuildSourceRecord(node_slot(node, 2), &record);
  Bytes nested = Encode(record);
  ASSERT_LT(nested.size(), 256u);
  Bytes source = {'S', '0', '0', '2', 6, 0x00, uint8_t(nested.size())};  // S002 MSG
  expected.insert(expected.end(), source.begin(), source.end());
  expected.insert(expected.end(), nested.begin(), nested.end());
  EXPECT_EQ(Encode(msg), expected);
}

TEST_F(AdvertBuild, HostNameOf32CharactersFillsAtrnWithoutTerminator) {
  memcpy(node.ATRN, "abcdefghijklmnopqrstuvwxyz012345", 32);
  CMessage msg;
  BuildAdvert(node, kAdvertFull, nullptr, &msg);
  CMsg2* term = msg.GetMsg(adv::TERM);
  ASSERT_EQ(term->GetLength(adv::ATRN), 32);
  EXPECT_EQ(memcmp(term->GetBytes(adv::ATRN), "abcdefghijklmnopqrstuvwxyz012345", 32), 0);
}

struct CursorCase {
  const char* name;
  std::vector<int> used;                    // source numbers in use
  std::vector<std::vector<int>> pieces;     // slots of each piece, in order
  std::vector<uint32_t> index_after;        // cursor index after each call
  std::vector<std::pair<int, int>> traces;  // start and last index of each piece
};

void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << c.name;
}

class AdvertCursorWalk : public AdvertBuild, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(AdvertCursorWalk, OnePiecePerCall) {
  const CursorCase& c = GetParam();
  for (int n : c.used) UseSlot(node, n, 0x100 + n);
  AdvertCursor cursor;
  for (size_t call = 0; call < c.pieces.size(); ++call) {
    CMessage msg;
    AdvertPiece piece = BuildAdvert(node, kAdvertFull, &cursor, &msg);
    ASSERT_TRUE(piece.send) << "call " << call;
    EXPECT_EQ(SourceNumbers(msg), c.pieces[call]) << "call " << call;
    EXPECT_EQ(cursor.index, c.index_after[call]) << "call " << call;
    if (!c.traces.empty()) {
      EXPECT_EQ(std::make_pair(piece.start, piece.last), c.traces[call]) << "call " << call;
    }
    EXPECT_EQ(msg.GetMsg(adv::TERM)->GetInt16(adv::NUMS), c.used.size());
  }
}

std::vector<int> Range(int from, int to) {
  std::vector<int> r;
  for (int n = from; n <= to; ++n) r.push_back(n);
  return r;
}

CursorCase All240() {
  CursorCase c{"all240", Range(1, 240), {}, {}, {}};
  for (int p = 0; p < 30; ++p) {
    c.pieces.push_back(Range(p * 8 + 1, p * 8 + 8));
    c.index_after.push_back(p == 29 ? 0 : (p + 1) * 8);
    c.traces.push_back({p * 8, p * 8 + 7});
  }
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvertCursorWalk,
    ::testing::Values(CursorCase{"twenty",
                                 Range(1, 20),
                                 {Range(1, 8), Range(9, 16), Range(17, 20)},
                                 {8, 16, 0},
                                 {{0, 7}, {8, 15}, {16, 19}}},
                      CursorCase{"slots_1_2_100", {1, 2, 100}, {{1, 2, 100}}, {0}, {{0, 99}}},
                      CursorCase{"gap_after_eight",
                                 {1, 2, 3, 4, 5, 6, 7, 8, 200},
                                 {Range(1, 8), {200}},
                                 {199, 0},
                                 {{0, 7}, {199, 199}}},
                      All240()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdvertBuild, VersionChangeBetweenPiecesRestartsFromFirstSlot) {
  for (int n = 1; n <= 20; ++n) UseSlot(node, n, 0x100 + n);
  AdvertCursor cursor;
  CMessage first;
  BuildAdvert(node, kAdvertFull, &cursor, &first);
  ASSERT_EQ(cursor.index, 8u);
  node.ADVV = 6;
  CMessage again;
  AdvertPiece piece = BuildAdvert(node, kAdvertFull, &cursor, &again);
  EXPECT_EQ(piece.start, 0);
  EXPECT_EQ(SourceNumbers(again), Range(1, 8));
  EXPECT_EQ(cursor.advv, 6u);
  EXPECT_EQ(cursor.index, 8u);
  EXPECT_EQ(again.GetMsg(adv::TERM)->GetInt32(adv::ADVV), 6u);
}

TEST_F(AdvertBuild, CursorBeyondTheLastUsedSlotSendsNothing) {
  for (int n = 1; n <= 20; ++n) UseSlot(node, n, 0x100 + n);
  AdvertCursor cursor;
  CMessage first;
  BuildAdvert(node, kAdvertFull, &cursor, &first);
  for (int n = 9; n <= 20; ++n) node_slot(node, n).PSID = 0;  // emptied meanwhile
  CMessage second;
  EXPECT_FALSE(BuildAdvert(node, kAdvertFull, &cursor, &second).send);
  EXPECT_EQ(cursor.index, 0u);

  AdvertCursor out_of_range{node.ADVV, 240};
  EXPECT_FALSE(BuildAdvert(node, kAdvertFull, &out_of_range, &second).send);
  EXPECT_EQ(out_of_range.index, 0u);
}

TEST_F(AdvertBuild, ShortAdvertLeavesTheCursorAlone) {
  for (int n = 1; n <= 20; ++n) UseSlot(node, n, 0x100 + n);
  AdvertCursor cursor{node.ADVV, 8};
  CMessage msg;
  BuildAdvert(node, kAdvertShort, &cursor, &msg);
  EXPECT_EQ(cursor.index, 8u);
  EXPECT_FALSE(msg.GetMsg(adv::TERM)->HasField(adv::ATRN));
  EXPECT_EQ(msg.GetFieldCount(), 3);
}

// Sending through a real client, to a listener in the test's own network.
class AdvertSend : public AdvertBuild {
 protected:
  void SetUp() override {
    AdvertBuild::SetUp();
    ASSERT_TRUE(listener.ok());
    ASSERT_TRUE(OpenPeer(client));
  }
  void TearDown() override {
    dbg_adv = 0;
    tick::UseReal();
  }

  static constexpr uint16_t kPort = 5002;
  GroupListener listener{kPort};
  CRUdpLayer3Client client;
};

TEST_F(AdvertSend, PiecesGoToTheGroupAsDatagramsWithTheirTraceLines) {
  for (int n : {1, 2, 100}) UseSlot(node, n, 0x100 + n);
  dbg_adv = 1;
  ::testing::internal::CaptureStdout();
  AdvertCursor cursor;
  SendAdvert(&client, kGroup, kPort, node, kAdvertFull, &cursor);
  SendAdvert(&client, kGroup, kPort, node, kAdvertShort, &cursor);
  std::string out = ::testing::internal::GetCapturedStdout();
  auto got = listener.Take(500);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->GetKind(), 0);
  EXPECT_EQ(SourceNumbers(*got[0]), (std::vector<int>{1, 2, 100}));
  EXPECT_EQ(got[1]->GetInt8(adv::ADVT), kAdvertShort);
  size_t full = out.find(" advertise to: 239.192.255.3:5002\n");
  ASSERT_NE(full, std::string::npos) << out;
  EXPECT_NE(out.find(" adv full 0-99\n", full), std::string::npos) << out;
  EXPECT_NE(out.find(" adv short\n", full), std::string::npos) << out;
}

TEST_F(AdvertSend, WithoutACursorEveryPieceGoesOutInOneCall) {
  struct Case {
    int sources;
    std::vector<size_t> records;  // per piece
  };
  for (const Case& c : {Case{20, {8, 8, 4}}, Case{0, {0}}}) {
    for (int n = 1; n <= 20; ++n) node_slot(node, n).PSID = 0;
    for (int n = 1; n <= c.sources; ++n) UseSlot(node, n, 0x100 + n);
    SendAdvert(&client, kGroup, kPort, node, kAdvertFull, nullptr);
    auto got = listener.Take(500);
    ASSERT_EQ(got.size(), c.records.size()) << c.sources;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(SourceNumbers(*got[i]).size(), c.records[i]) << c.sources << " piece " << i;
    }
  }
}

TEST_F(AdvertSend, UnicastIsAcknowledgedAndAnUnansweredSendIsReported) {
  // Nothing services this server while the client waits for its acknowledgement;
  // on the frozen clock the retries take simulated time only.
  tick::UseManual(0xFFFFFFFFu - 500u);
  CRUdpLayer3Server silent;
  ASSERT_TRUE(silent.Open(5003));
  CMessage msg;
  BuildAdvert(node, kAdvertShort, nullptr, &msg);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SendAdvertMessage(&msg, &client, To(kLoopback, 5003), 0), -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("SendMsg() to 127.0.0.1:5003 failed errno=", 0), 0u) << err;
  CMessage got;
  ASSERT_TRUE(silent.WaitForMsg(&got, 100));
  EXPECT_EQ(got.GetKind(), 'M');
  EXPECT_EQ(SendAdvertMessage(&msg, &client, To(kGroup, kPort), 0), 0);
}

TEST(AdvertKind, ByDestination) {
  EXPECT_EQ(AdvertKindFor(0xEFC0FF03), 0);    // 239.192.255.3
  EXPECT_EQ(AdvertKindFor(0xFFFFFFFF), 0);    // 255.255.255.255
  EXPECT_EQ(AdvertKindFor(0xEF000000), 0);    // 239.0.0.0
  EXPECT_EQ(AdvertKindFor(0xEEFFFFFF), 'M');  // 238.255.255.255
  EXPECT_EQ(AdvertKindFor(0x0A000005), 'M');  // 10.0.0.5
}

struct RequestCase {
  const char* name;
  uint32_t code;
  bool advd;
  int psid_type;  // 0 none, else the type of PSID
  uint32_t psid;
  int qide_type;
  uint32_t qide;
  int expected;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class AdvertRequest : public AdvertBuild, public ::testing::WithParamInterface<RequestCase> {};

void SetTyped(CMsg2& msg, uint32_t id, int type, uint32_t value) {
  switch (type) {
    case INT32:
      msg.SetInt32(id, value);
      break;
    case INT16:
      msg.SetInt16(id, static_cast<uint16_t>(value));
      break;
    case INT8:
      msg.SetInt8(id, static_cast<uint8_t>(value));
      break;
    case STRING:
      msg.SetString(id, "0x105");
      break;
    default:
      break;
  }
}

TEST_P(AdvertRequest, Recognised) {
  const RequestCase& c = GetParam();
  UseSlot(node, 3, 0x105);
  UseSlot(node, 4, 0x42);
  CMessage msg;
  msg.SetCode(c.code);
  if (c.advd) msg.SetInt8(adv::ADVD, 1);
  SetTyped(msg, adv::PSID, c.psid_type, c.psid);
  SetTyped(msg, adv::QIDE, c.qide_type, c.qide);
  EXPECT_EQ(CheckAdvertRequest(&msg, node), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvertRequest,
    ::testing::Values(RequestCase{"whole_node", adv::READ, true, 0, 0, 0, 0, -1},
                      RequestCase{"own_psid", adv::READ, true, INT32, 0x105, 0, 0, 0x105},
                      RequestCase{"own_psid16", adv::READ, true, INT16, 0x105, 0, 0, 0x105},
                      RequestCase{"own_psid8", adv::READ, true, INT8, 0x42, 0, 0, 0x42},
                      RequestCase{"psid_zero", adv::READ, true, INT32, 0, 0, 0, 0},
                      RequestCase{"foreign_psid", adv::READ, true, INT32, 0x999, 0, 0, 0},
                      RequestCase{"psid_as_text_reads_0", adv::READ, true, STRING, 0, 0, 0, 0},
                      RequestCase{"qide", adv::READ, true, 0, 0, INT32, 0x42, 0x42},
                      RequestCase{"psid_decides", adv::READ, true, INT32, 0x999, INT32, 0x105, 0},
                      RequestCase{"no_advd", adv::READ, false, 0, 0, 0, 0, 0},
                      RequestCase{"other_code", adv::NEST, true, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdvertBuild, RequestTraceShowsForeignSourcesToo) {
  dbg_adv = 1;
  CMessage msg;
  msg.SetCode(adv::READ);
  msg.SetInt8(adv::ADVD, 1);
  msg.SetInt32(adv::PSID, 0x999);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(CheckAdvertRequest(&msg, node), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tolvanadvd adv request for PSID=0x999\n");
}

}  // namespace
