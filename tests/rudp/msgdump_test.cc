// The message dump: kind words, labels by mode, the text of every field type,
// nesting, and the cut at the end of the 4000-byte buffer.
#include "rudp/msgdump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

uint32_t Id(const char* text) {
  return MakeFieldId(text);
}

std::string Render(const CMessage& m, int mode) {
  std::vector<char> buf(kMsgDumpSize, '\x5A');
  EXPECT_EQ(Message2String(&m, buf.data(), mode), buf.data());
  return std::string(buf.data());
}

// READ with ADVD = 1 and PSID = 0x1234.
CMessage ReadRequest(uint8_t kind) {
  CMessage m;
  m.SetKind(kind);
  m.SetCode(Id("READ"));
  m.SetInt8(Id("ADVD"), 1);
  m.SetInt32(Id("PSID"), 0x1234);
  return m;
}

TEST(MsgDump, KindWordsAndLabelModes) {
  struct Case {
    uint8_t kind;
    int mode;
    const char* text;
  };
  const Case cases[] = {
      {'R', 2, "REQ  [READ ADVD=01,PSID=00001234]"},
      {'R', 1, "REQ  [READ 41445644=01,50534944=00001234]"},
      {'R', 3, "REQ  [READ 41445644/ADVD=01,50534944/PSID=00001234]"},
      {'R', 0, "REQ  [READ =01,=00001234]"},
      {'R', 6, "REQ  [READ ADVD=01,PSID=00001234]"},  // other bits ignored
      {0, 2, "DGRM [READ ADVD=01,PSID=00001234]"},
      {'M', 2, "MSG  [READ ADVD=01,PSID=00001234]"},
      {'T', 2, "RES  [READ ADVD=01,PSID=00001234]"},
      {'?', 2, "     [READ ADVD=01,PSID=00001234]"},
      {' ', 2, "[READ ADVD=01,PSID=00001234]"},
      {'A', 2, "UNKN [READ ADVD=01,PSID=00001234]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.kind)) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(Render(ReadRequest(c.kind), c.mode), c.text);
  }
  CMessage empty;
  empty.SetCode(Id("NEST"));
  EXPECT_EQ(Render(empty, 2), "DGRM [NEST ]");
}

TEST(MsgDump, EveryFieldType) {
  struct Case {
    const char* name;
    std::function<void(CMsg2&)> set;
    const char* text;  // the field as rendered with mode 2
  };
  const uint16_t a16[] = {1, 0xFFFF};
  const uint32_t a32[] = {0xDEADBEEF, 7};
  const char padded[32] = "host-1";
  const Case cases[] = {
      {"int32", [](CMsg2& m) { m.SetInt32(Id("FELD"), 0xAB); }, "FELD=000000AB"},
      {"int8", [](CMsg2& m) { m.SetInt8(Id("FELD"), 0xF); }, "FELD=0F"},
      {"int16", [](CMsg2& m) { m.SetInt16(Id("FELD"), 0xABC); }, "FELD=0ABC"},
      {"int64 one", [](CMsg2& m) { m.SetInt64(Id("FELD"), 1); }, "FELD=0000000000000001"},
      {"int64 halves", [](CMsg2& m) { m.SetInt64(Id("FELD"), 0x1234567890ABCDEFull); },
       "FELD=1234567890ABCDEF"},
      {"string", [](CMsg2& m) { m.SetString(Id("FELD"), "ab"); }, "FELD='ab'"},
      {"null string", [](CMsg2& m) { m.SetString(Id("FELD"), nullptr); }, "FELD=''"},
      {"padded name", [&](CMsg2& m) { m.SetBytes(Id("ATRN"), 32, padded); }, "ATRN={host-1}"},
      {"bytes without zero", [](CMsg2& m) { m.SetBytes(Id("FELD"), 3, "abcdef"); }, "FELD={abc}"},
      {"empty bytes", [](CMsg2& m) { m.SetBytes(Id("FELD"), 0, nullptr); }, "FELD={}"},
      {"int16 array", [&](CMsg2& m) { m.SetInt16Array(Id("FELD"), 2, a16); }, "FELD={0001, FFFF}"},
      {"int32 array", [&](CMsg2& m) { m.SetInt32Array(Id("FELD"), 2, a32); },
       "FELD={DEADBEEF, 00000007}"},
      {"empty int16 array", [](CMsg2& m) { m.SetInt16Array(Id("FELD"), 0, nullptr); }, "FELD={}"},
      {"empty int32 array", [](CMsg2& m) { m.SetInt32Array(Id("FELD"), 0, nullptr); }, "FELD={}"},
      {"refi", [](CMsg2& m) { m.SetInt64(0xFFFFFFFEu, 2); }, "refi=0000000000000002"},
      {"*id*", [](CMsg2& m) { m.SetInt8(0xFFFFFFFFu, 3); }, "*id*=03"},
      {"short id", [](CMsg2& m) { m.SetInt8(Id("AB"), 3); }, "AB=03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMessage m;
    m.SetCode(Id("CODE"));
    c.set(m);
    EXPECT_EQ(Render(m, 2), std::string("DGRM [CODE ") + c.text + "]");
  }
  CMessage ids;
  ids.SetCode(Id("CODE"));
  ids.SetInt8(0xFFFFFFFEu, 1);
  ids.SetInt8(0xFFFFFFFFu, 2);
  EXPECT_EQ(Render(ids, 1), "DGRM [CODE FFFFFFFE=01,FFFFFFFF=02]");
  EXPECT_EQ(Render(ids, 3), "DGRM [CODE FFFFFFFE/refi=01,FFFFFFFF/*id*=02]");
}

TEST(MsgDump, NestedMessagesToAnyDepthAndUnknownTypes) {
  CMsg2 leaf;
  leaf.SetCode(Id("LEAF"));
  leaf.SetInt8(Id("X"), 1);
  CMsg2 term;
  term.SetCode(Id("INDI"));
  term.SetMsg(Id("SUB"), &leaf);
  term.SetInt16(Id("HWID"), 7);
  CMessage m;
  m.SetKind('M');
  m.SetCode(Id("NEST"));
  m.SetMsg(Id("TERM"), &term);
  m.SetInt16(Id("PVER"), 2);
  EXPECT_EQ(Render(m, 2), "MSG  [NEST TERM=DGRM [INDI SUB=DGRM [LEAF X=01],HWID=0007],PVER=0002]");

  // A received field of a type outside the table is shown as a marker alone.
  const uint8_t wire[] = {'R', 'E', 'A', 'D', 0,   2,   'O', 'D', 'D', ' ',
                          12,  0,   5,   'A', 'D', 'V', 'D', 7,   1};
  CMessage odd;
  ASSERT_EQ(odd.Decode(wire, sizeof wire), sizeof wire);
  EXPECT_EQ(Render(odd, 2), "DGRM [READ *unknown type=12*,ADVD=01]");
}

TEST(MsgDump, NullMessageOrBufferWritesNothing) {
  char buf[8] = "intact";
  CMessage m;
  EXPECT_EQ(Message2String(nullptr, buf, 2), nullptr);
  EXPECT_EQ(Message2String(&m, nullptr, 2), nullptr);
  EXPECT_EQ(Msg2String(nullptr, 0, buf, 2), nullptr);
  EXPECT_STREQ(buf, "intact");
}

// Renders into a buffer with guard bytes behind its 4000 bytes, checks that
// the guard is untouched, and gives the text.
std::string RenderGuarded(const CMessage& m) {
  std::vector<char> buf(kMsgDumpSize + 64, '\x5A');
  Message2String(&m, buf.data(), 3);
  for (size_t i = kMsgDumpSize; i < buf.size(); ++i) EXPECT_EQ(buf[i], '\x5A') << "at " << i;
  return std::string(buf.data(), strnlen(buf.data(), kMsgDumpSize));
}

TEST(MsgDump, TextIsCutToTheBufferAndStillEndsInABracket) {
  // "DGRM [CODE 42000000/B={" is 23 characters, "}]" two more: a block of
  // 3974 bytes fills the buffer exactly (3999 characters and the zero).
  for (uint16_t size : {3974, 3975, 5000}) {
    SCOPED_TRACE(size);
    CMessage m;
    m.SetCode(Id("CODE"));
    std::string block(size, 'b');
    m.SetBytes(Id("B"), size, block.data());
    std::string text = RenderGuarded(m);
    ASSERT_LE(text.size(), kMsgDumpSize - 1);
    EXPECT_EQ(text.back(), ']');
    if (size == 3974) {
      EXPECT_EQ(text.size(), kMsgDumpSize - 1);
      EXPECT_EQ(text.substr(text.size() - 3), "b}]");
    } else {
      EXPECT_EQ(text.substr(text.size() - 2), "b]");
    }
  }

  // Many fields, with the cut falling inside a nested message.
  CMsg2 inner;
  inner.SetCode(Id("INDI"));
  for (uint32_t i = 0; i < 300; ++i) inner.SetInt32(0x53000000u + i, i);
  CMessage outer;
  outer.SetCode(Id("NEST"));
  for (uint32_t i = 0; i < 3; ++i) outer.SetMsg(0x54000000u + i, &inner);
  std::string text = RenderGuarded(outer);
  EXPECT_EQ(text.size(), kMsgDumpSize - 1);
  EXPECT_EQ(text.back(), ']');
}

}  // namespace
