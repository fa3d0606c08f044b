// The message container: byte encodings, round trips of every type, field
// replacement, growth limits, copying and the decoder's handling of malformed
// input.
#include "rudp/msg2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Id(const char* text) {
  return MakeFieldId(text);
}

const CMsg2* ptr(const CMsg2& m) {
  return &m;
}

Bytes Encoded(const CMsg2& m) {
  Bytes out(m.GetEncodedSize());
  EXPECT_EQ(m.Encode(out.data()), out.size());
  return out;
}

// Appends the bytes of a field head: id and type.
void PutHead(Bytes& b, const char* id, uint8_t type) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
  b.push_back(type);
}

// A message head: code and field count.
Bytes Head(const char* code, uint16_t count) {
  Bytes b(code, code + 4);
  b.push_back(static_cast<uint8_t>(count >> 8));
  b.push_back(static_cast<uint8_t>(count));
  return b;
}

TEST(FieldId, PacksFirstCharacterHighAndPadsShortText) {
  EXPECT_EQ(MakeFieldId("ADVT"), 0x41445654u);
  EXPECT_EQ(MakeFieldId("AB"), 0x41420000u);
  EXPECT_EQ(MakeFieldId("ADVTX"), 0x41445654u);
  EXPECT_EQ(MakeFieldId(""), 0u);
  EXPECT_EQ(MakeFieldId(nullptr), 0u);
  char text[5];
  EXPECT_STREQ(FieldIdToText(0x50534944u, text), "PSID");
}

TEST(Msg2Encoding, ReadRequestIsTwelveBytes) {
  CMsg2 m(16, 16);
  m.SetCode(Id("READ"));
  ASSERT_TRUE(m.SetInt8(Id("ADVD"), 1));
  EXPECT_EQ(m.GetEncodedSize(), 12u);
  EXPECT_EQ(Encoded(m), (Bytes{0x52, 0x45, 0x41, 0x44, 0, 1, 0x41, 0x44, 0x56, 0x44, 7, 1}));
}

// Each case sets one field "FELD" and gives the bytes after the field's type code.
TEST(Msg2Encoding, ValueBytesByType) {
  struct Case {
    const char* name;
    std::function<bool(CMsg2&)> set;
    uint8_t type;
    Bytes value;
  };
  const uint16_t a16[] = {0x0102, 0xA0B0};
  const uint32_t a32[] = {0x01020304};
  const Case cases[] = {
      {"int32 258", [](CMsg2& m) { return m.SetInt32(Id("FELD"), 258); }, INT32, {0, 0, 1, 2}},
      {"int16 258", [](CMsg2& m) { return m.SetInt16(Id("FELD"), 258); }, INT16, {1, 2}},
      {"int8", [](CMsg2& m) { return m.SetInt8(Id("FELD"), 0xFE); }, INT8, {0xFE}},
      {"bool", [](CMsg2& m) { return m.SetBool(Id("FELD"), true); }, INT8, {1}},
      {"int64 2^32+2",
       [](CMsg2& m) { return m.SetInt64(Id("FELD"), (1ull << 32) + 2); },
       INT64,
       {2, 0, 0, 0, 1, 0, 0, 0}},
      {"string ab",
       [](CMsg2& m) { return m.SetString(Id("FELD"), "ab"); },
       STRING,
       {0, 3, 'a', 'b', 0}},
      {"null string", [](CMsg2& m) { return m.SetString(Id("FELD"), nullptr); }, STRING, {0, 0}},
      {"bytes", [](CMsg2& m) { return m.SetBytes(Id("FELD"), 2, "xy"); }, BYTES, {0, 2, 'x', 'y'}},
      {"null bytes are zeros",
       [](CMsg2& m) { return m.SetBytes(Id("FELD"), 3, nullptr); },
       BYTES,
       {0, 3, 0, 0, 0}},
      {"int16 array",
       [&](CMsg2& m) { return m.SetInt16Array(Id("FELD"), 2, a16); },
       INT16_ARRAY,
       {0, 2, 1, 2, 0xA0, 0xB0}},
      {"int32 array",
       [&](CMsg2& m) { return m.SetInt32Array(Id("FELD"), 1, a32); },
       INT32_ARRAY,
       {0, 1, 1, 2, 3, 4}},
      {"null int32 array",
       [](CMsg2& m) { return m.SetInt32Array(Id("FELD"), 1, nullptr); },
       INT32_ARRAY,
       {0, 1, 0, 0, 0, 0}},
      {"nested message",
       [](CMsg2& m) {
         CMsg2 inner(4, 4);
         inner.SetCode(Id("INDI"));
         inner.SetInt8(Id("NUMS"), 5);
         return m.SetMsg(Id("FELD"), &inner);
       },
       MSG,
       {0, 12, 'I', 'N', 'D', 'I', 0, 1, 'N', 'U', 'M', 'S', 7, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMsg2 m(16, 16);
    m.SetCode(Id("CODE"));
    ASSERT_TRUE(c.set(m));
    Bytes want = Head("CODE", 1);
    PutHead(want, "FELD", c.type);
    want.insert(want.end(), c.value.begin(), c.value.end());
    EXPECT_EQ(m.GetEncodedSize(), want.size());
    EXPECT_EQ(Encoded(m), want);
  }
}

TEST(Msg2RoundTrip, EveryTypeSurvivesEncodeAndDecode) {
  const uint16_t a16[] = {1, 0xFFFF, 0x1234};
  const uint32_t a32[] = {0xDEADBEEF, 7};
  CMsg2 inner(16, 16);
  inner.SetCode(Id("INDI"));
  inner.SetInt32(Id("PSID"), 0x01020304);
  CMsg2 m(16, 16);
  m.SetCode(Id("NEST"));
  m.SetInt32(Id("I32 "), 0x80000001u);
  m.SetString(Id("STR "), "hello");
  m.SetString(Id("NULS"), nullptr);
  m.SetBytes(Id("BYT "), 4, "a\0b\0");
  m.SetInt16Array(Id("A16 "), 3, a16);
  m.SetInt32Array(Id("A32 "), 2, a32);
  m.SetInt32Array(Id("A0  "), 0, nullptr);
  m.SetMsg(Id("TERM"), &inner);
  m.SetInt8(Id("I8  "), 0xFF);
  m.SetInt16(Id("I16 "), 0xFFFE);
  m.SetInt64(Id("I64 "), 0x8877665544332211ull);
  m.SetInt32(0xFFFFFFFEu, 9);

  Bytes wire = Encoded(m);
  CMsg2 d(wire.data(), static_cast<uint32_t>(wire.size()), 16);
  ASSERT_EQ(d.GetFieldCount(), m.GetFieldCount());
  EXPECT_EQ(d.GetCode(), Id("NEST"));
  EXPECT_EQ(d.GetInt32(Id("I32 ")), 0x80000001u);
  EXPECT_STREQ(d.GetString(Id("STR ")), "hello");
  EXPECT_EQ(d.GetLength(Id("STR ")), 6);
  EXPECT_EQ(d.GetString(Id("NULS")), nullptr);
  EXPECT_EQ(d.GetType(Id("NULS")), STRING);
  EXPECT_EQ(memcmp(d.GetBytes(Id("BYT ")), "a\0b\0", 4), 0);
  EXPECT_EQ(d.GetLength(Id("A16 ")), 3);
  EXPECT_EQ(memcmp(d.GetInt16Array(Id("A16 ")), a16, sizeof a16), 0);
  EXPECT_EQ(memcmp(d.GetInt32Array(Id("A32 ")), a32, sizeof a32), 0);
  EXPECT_EQ(d.GetInt32Array(Id("A0  ")), nullptr);
  EXPECT_EQ(d.GetType(Id("A0  ")), INT32_ARRAY);
  ASSERT_NE(d.GetMsg(Id("TERM")), nullptr);
  EXPECT_EQ(d.GetMsg(Id("TERM"))->GetCode(), Id("INDI"));
  EXPECT_EQ(d.GetMsg(Id("TERM"))->GetInt32(Id("PSID")), 0x01020304u);
  EXPECT_EQ(d.GetInt8(Id("I8  ")), 0xFF);
  EXPECT_EQ(d.GetInt16(Id("I16 ")), 0xFFFE);
  EXPECT_EQ(d.GetInt64(Id("I64 ")), 0x8877665544332211ull);
  EXPECT_EQ(d.GetInt32(0xFFFFFFFEu), 9u);
  for (uint32_t i = 0; i < m.GetFieldCount(); ++i) {
    uint32_t a = 0, b = 0;
    ASSERT_TRUE(m.GetFieldId(i, &a));
    ASSERT_TRUE(d.GetFieldId(i, &b));
    EXPECT_EQ(a, b) << "field order at " << i;
  }
  EXPECT_FALSE(d.GetFieldId(m.GetFieldCount(), nullptr));
  EXPECT_EQ(Encoded(d), wire);
}

TEST(Msg2Fields, GettersGiveZeroForAbsentOrOtherType) {
  CMsg2 m(16, 16);
  m.SetInt8(Id("FLAG"), 0xFF);
  m.SetString(Id("NAME"), "x");
  EXPECT_EQ(m.GetInt(Id("FLAG")), 255u);
  EXPECT_EQ(m.GetInt32(Id("FLAG")), 0u);
  EXPECT_EQ(m.GetInt(Id("NAME")), 0u);
  EXPECT_EQ(m.GetMsg(Id("NAME")), nullptr);
  EXPECT_EQ(m.GetString(Id("NONE")), nullptr);
  EXPECT_FALSE(m.HasField(Id("NONE")));
  EXPECT_EQ(m.GetType(Id("NONE")), 0);
  EXPECT_EQ(m.GetLength(Id("NONE")), 0);
  Bytes wire = Encoded(m);
  CMsg2 d(wire.data(), static_cast<uint32_t>(wire.size()), 16);
  EXPECT_EQ(d.GetInt(Id("FLAG")), 255u);
}

TEST(Msg2Fields, ReplacingKeepsThePositionEvenWithAnotherType) {
  CMsg2 m(16, 16);
  m.SetInt32(Id("AAAA"), 1);
  m.SetInt32(Id("BBBB"), 2);
  m.SetInt32(Id("CCCC"), 3);
  ASSERT_TRUE(m.SetString(Id("BBBB"), "two"));
  EXPECT_EQ(m.GetFieldCount(), 3);
  uint32_t id = 0;
  ASSERT_TRUE(m.GetFieldId(1, &id));
  EXPECT_EQ(id, Id("BBBB"));
  EXPECT_EQ(m.GetInt32(Id("BBBB")), 0u);
  EXPECT_STREQ(m.GetString(Id("BBBB")), "two");
  EXPECT_EQ(m.GetInt32(Id("CCCC")), 3u);
}

TEST(Msg2Fields, SettingAFieldFromItsOwnValueIsSafe) {
  CMsg2 inner(2, 2);
  inner.SetCode(Id("INDI"));
  inner.SetString(Id("NAME"), "node");
  CMsg2 m(16, 16);
  m.SetString(Id("TEXT"), "same text");
  m.SetMsg(Id("TERM"), &inner);
  EXPECT_TRUE(m.SetString(Id("TEXT"), m.GetString(Id("TEXT"))));
  EXPECT_STREQ(m.GetString(Id("TEXT")), "same text");
  EXPECT_TRUE(m.SetMsg(Id("TERM"), m.GetMsg(Id("TERM"))));
  EXPECT_STREQ(m.GetMsg(Id("TERM"))->GetString(Id("NAME")), "node");
  EXPECT_TRUE(m.SetMsg(Id("SELF"), &m));
  EXPECT_EQ(m.GetMsg(Id("SELF"))->GetFieldCount(), 2);
}

TEST(Msg2Fields, GrowthLimitsAndRefusals) {
  CMsg2 fixed(2, 0);
  EXPECT_TRUE(fixed.SetInt8(Id("ONE "), 1));
  EXPECT_TRUE(fixed.SetInt8(Id("TWO "), 2));
  EXPECT_FALSE(fixed.SetInt8(Id("THRE"), 3));
  EXPECT_TRUE(fixed.SetInt32(Id("ONE "), 11));
  EXPECT_EQ(fixed.GetFieldCount(), 2);
  EXPECT_FALSE(fixed.HasField(Id("THRE")));

  CMsg2 growing(1, 1);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(growing.SetInt32(0x41000000u + i, i));
  EXPECT_EQ(growing.GetFieldCount(), 40);
  EXPECT_EQ(growing.GetInt32(0x41000000u + 39), 39u);

  CMsg2 m(16, 16);
  EXPECT_FALSE(m.SetMsg(Id("TERM"), nullptr));
  std::string longest(65534, 'x');
  EXPECT_TRUE(m.SetString(Id("LONG"), longest.c_str()));
  EXPECT_EQ(m.GetLength(Id("LONG")), 65535);
  std::string too_long(65535, 'x');
  EXPECT_FALSE(m.SetString(Id("LONG"), too_long.c_str()));
  EXPECT_EQ(m.GetLength(Id("LONG")), 65535);  // unchanged
  EXPECT_EQ(m.GetFieldCount(), 1);
}

TEST(Msg2Copy, DeepCopyAndItsLimits) {
  CMsg2 inner(4, 4);
  inner.SetCode(Id("INDI"));
  inner.SetString(Id("NAME"), "a");
  CMsg2 m(4, 4);
  m.SetCode(Id("NEST"));
  m.SetMsg(Id("TERM"), &inner);
  m.SetBytes(Id("BLOB"), 3, "xyz");

  CMsg2 copy(m);
  m.GetMsg(Id("TERM"))->SetString(Id("NAME"), "changed");
  m.SetBytes(Id("BLOB"), 1, "q");
  EXPECT_EQ(copy.GetCode(), Id("NEST"));
  EXPECT_STREQ(copy.GetMsg(Id("TERM"))->GetString(Id("NAME")), "a");
  EXPECT_EQ(memcmp(copy.GetBytes(Id("BLOB")), "xyz", 3), 0);

  Bytes before = Encoded(copy);
  copy.CopyFrom(nullptr);
  EXPECT_EQ(Encoded(copy), before);

  // Copying from a message nested in the target itself.
  m.CopyFrom(m.GetMsg(Id("TERM")));
  EXPECT_EQ(m.GetCode(), Id("INDI"));
  EXPECT_STREQ(m.GetString(Id("NAME")), "changed");
  EXPECT_FALSE(m.HasField(Id("BLOB")));
}

TEST(Msg2Copy, ClearKeepsCodeAndDropsFields) {
  CMsg2 m(2, 0);
  m.SetCode(Id("WRIN"));
  m.SetInt8(Id("ONE "), 1);
  m.SetInt8(Id("TWO "), 2);
  m.Clear();
  EXPECT_EQ(m.GetFieldCount(), 0);
  EXPECT_EQ(m.GetCode(), Id("WRIN"));
  EXPECT_TRUE(m.SetInt8(Id("THRE"), 3));  // the records are kept for reuse
  EXPECT_TRUE(m.SetInt8(Id("FOUR"), 4));
}

struct DecodeCase {
  const char* name;
  Bytes wire;
  uint32_t result;
  uint16_t fields;
};

TEST(Msg2Decode, MalformedAndBoundaryInputs) {
  Bytes one_field_missing = Head("READ", 1);
  Bytes exact_two = Head("READ", 2);
  PutHead(exact_two, "ADVD", INT8);
  exact_two.push_back(1);
  PutHead(exact_two, "FLAG", INT8);
  exact_two.push_back(0);
  Bytes short_value = Head("READ", 1);
  PutHead(short_value, "PSID", INT32);
  short_value.insert(short_value.end(), {0, 0, 1});
  Bytes short_string = Head("READ", 1);
  PutHead(short_string, "NAME", STRING);
  short_string.insert(short_string.end(), {0, 4, 'a', 'b', 0});
  Bytes nested_past_end = Head("NEST", 1);
  PutHead(nested_past_end, "TERM", MSG);
  nested_past_end.insert(nested_past_end.end(), {0, 7, 'I', 'N', 'D', 'I', 0, 0});
  Bytes trailing = Head("READ", 0);
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes huge_count = Head("READ", 65535);
  Bytes count_beyond_bytes = Head("READ", 3);
  PutHead(count_beyond_bytes, "ADVD", INT8);
  count_beyond_bytes.insert(count_beyond_bytes.end(), 11, 0);  // 17 bytes < 3 x 6
  const DecodeCase cases[] = {
      {"five bytes", Bytes{'R', 'E', 'A', 'D', 0}, 0, 0},
      {"empty message", Bytes(6, 0), 6, 0},
      {"trailing bytes are not read", trailing, 6, 0},
      {"one field announced, none present", one_field_missing, 0, 0},
      {"two minimal fields exactly", exact_two, 18, 2},
      {"value cut short", short_value, 0, 0},
      {"string longer than the data", short_string, 0, 0},
      {"nested length past the end", nested_past_end, 0, 0},
      {"field count the bytes cannot hold", huge_count, 0, 0},
      {"three fields in seventeen bytes", count_beyond_bytes, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMsg2 m(16, 16);
    m.SetInt8(Id("OLD "), 1);
    EXPECT_EQ(m.Decode(c.wire.data(), static_cast<uint32_t>(c.wire.size())), c.result);
    EXPECT_EQ(m.GetFieldCount(), c.fields);
  }
}

TEST(Msg2Decode, MalformedNestedMessageStaysEmptyAndOuterSucceeds) {
  Bytes wire = Head("NEST", 2);
  PutHead(wire, "TERM", MSG);
  // The nested bytes announce one field but hold none; two spare bytes follow.
  wire.insert(wire.end(), {0, 8, 'I', 'N', 'D', 'I', 0, 1, 0xAA, 0xBB});
  PutHead(wire, "PVER", INT16);
  wire.insert(wire.end(), {0, 2});
  CMsg2 m(0, 16);
  ASSERT_EQ(m.Decode(wire.data(), static_cast<uint32_t>(wire.size())), wire.size());
  ASSERT_NE(m.GetMsg(Id("TERM")), nullptr);
  EXPECT_EQ(m.GetMsg(Id("TERM"))->GetFieldCount(), 0);
  EXPECT_EQ(m.GetInt16(Id("PVER")), 2);
  // Spare nested bytes are skipped when reading and gone when writing again.
  Bytes again = Encoded(m);
  EXPECT_EQ(again.size(), wire.size() - 2);
  EXPECT_EQ(m.GetMsg(Id("TERM"))->GetCode(), Id("INDI"));
}

TEST(Msg2Decode, UnknownTypeIsKeptAndWrittenBackButNotCopied) {
  Bytes wire = Head("READ", 2);
  PutHead(wire, "ODD ", 12);
  wire.insert(wire.end(), {0x12, 0x34});
  PutHead(wire, "ADVD", INT8);
  wire.push_back(1);
  CMsg2 m(16, 16);
  ASSERT_EQ(m.Decode(wire.data(), static_cast<uint32_t>(wire.size())), wire.size());
  EXPECT_EQ(m.GetType(Id("ODD ")), 12);
  EXPECT_EQ(m.GetLength(Id("ODD ")), 0x1234);
  EXPECT_EQ(Encoded(m), wire);
  CMsg2 copy(16, 16);
  copy.CopyFrom(&m);
  EXPECT_FALSE(copy.HasField(Id("ODD ")));
  EXPECT_EQ(copy.GetInt8(Id("ADVD")), 1);
}

TEST(Msg2Decode, UnterminatedStringGetsATerminatorButKeepsItsLength) {
  Bytes wire = Head("READ", 1);
  PutHead(wire, "NAME", STRING);
  wire.insert(wire.end(), {0, 3, 'a', 'b', 'c'});
  CMsg2 m(16, 16);
  ASSERT_EQ(m.Decode(wire.data(), static_cast<uint32_t>(wire.size())), wire.size());
  EXPECT_STREQ(m.GetString(Id("NAME")), "abc");
  EXPECT_EQ(m.GetLength(Id("NAME")), 3);
  EXPECT_EQ(Encoded(m), wire);
}

// `levels` messages, each nested in the one before under TERM; the innermost
// holds an INT8 field.
Bytes Nested(int levels) {
  CMsg2 m(1, 1);
  m.SetCode(Id("LEAF"));
  m.SetInt8(Id("DEEP"), 1);
  for (int i = 0; i < levels; ++i) {
    CMsg2 outer(1, 1);
    outer.SetCode(Id("NEST"));
    outer.SetMsg(Id("TERM"), &m);
    m = outer;
  }
  return Encoded(m);
}

// How many nested levels of the decoded message still hold their content.
int LevelsKept(const Bytes& wire) {
  CMsg2 m(16, 16);
  EXPECT_EQ(m.Decode(wire.data(), static_cast<uint32_t>(wire.size())), wire.size());
  CMsg2* at = &m;
  int levels = 0;
  while (at->GetMsg(Id("TERM")) != nullptr) {
    at = at->GetMsg(Id("TERM"));
    if (at->GetFieldCount() == 0) return levels;
    ++levels;
  }
  EXPECT_EQ(at->GetInt8(Id("DEEP")), 1);
  return levels;
}

TEST(Msg2Decode, NestingDeeperThanThirtyTwoLevelsIsLeftEmpty) {
  EXPECT_EQ(LevelsKept(Nested(32)), 32);
  EXPECT_EQ(LevelsKept(Nested(33)), 32);
  EXPECT_EQ(LevelsKept(Nested(200)), 32);
}

TEST(Msg2Decode, ReusesTheContainerAcrossMessages) {
  CMsg2 big(16, 16);
  big.SetCode(Id("NEST"));
  for (int i = 0; i < 20; ++i) big.SetInt32(0x53000000u + i, i);
  CMsg2 small(16, 16);
  small.SetCode(Id("READ"));
  small.SetInt8(Id("ADVD"), 1);
  Bytes a = Encoded(big), b = Encoded(small);
  CMsg2 m(0, 16);
  ASSERT_EQ(m.Decode(a.data(), static_cast<uint32_t>(a.size())), a.size());
  ASSERT_EQ(m.Decode(b.data(), static_cast<uint32_t>(b.size())), b.size());
  EXPECT_EQ(m.GetFieldCount(), 1);
  EXPECT_EQ(m.GetInt8(Id("ADVD")), 1);
  EXPECT_FALSE(m.HasField(0x53000000u));
  ASSERT_EQ(m.Decode(a.data(), static_cast<uint32_t>(a.size())), a.size());
  EXPECT_EQ(Encoded(m), a);
}

// Nested messages kept from the last decode are decoded into again: each
// decode gives exactly what a fresh container would, whatever came before,
// also when the input breaks off or a nested message does not decode.
TEST(Msg2Decode, NestedMessagesKeptAcrossDecodesHoldOnlyTheNewContent) {
  auto nested = [](const char* code, int depth, int fields) {
    CMsg2 inner(16, 16);
    inner.SetCode(Id(code));
    for (int i = 0; i < fields; ++i) inner.SetString(0x53000000u + i, "text");
    for (int d = 0; d < depth; ++d) {
      CMsg2 outer(16, 16);
      outer.SetCode(Id("NEST"));
      outer.SetMsg(Id("DEEP"), &inner);
      inner = outer;
    }
    return inner;
  };
  CMsg2 first(16, 16), second(16, 16);
  first.SetCode(Id("NEST"));
  first.SetMsg(Id("S001"), ptr(nested("INDI", 2, 3)));
  first.SetMsg(Id("S002"), ptr(nested("INDI", 0, 5)));
  first.SetMsg(Id("S003"), ptr(nested("INDI", 1, 1)));
  second.SetCode(Id("NEST"));
  second.SetInt32(Id("S001"), 7);                        // a number where a message was
  second.SetMsg(Id("S002"), ptr(nested("TERM", 3, 0)));  // deeper, without fields
  Bytes broken = Head("NEST", 1);
  PutHead(broken, "TERM", MSG);
  broken.insert(broken.end(), {0, 2, 'I', 'N'});  // a nested message of two bytes
  Bytes a = Encoded(first), b = Encoded(second);
  CMsg2 m(0, 16);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(m.Decode(a.data(), uint32_t(a.size())), a.size());
    EXPECT_EQ(Encoded(m), a);
    ASSERT_EQ(m.Decode(b.data(), uint32_t(b.size())), b.size());
    EXPECT_EQ(Encoded(m), b);
    EXPECT_EQ(m.Decode(a.data(), uint32_t(a.size() - 3)), 0u);  // cut short
    EXPECT_EQ(m.GetFieldCount(), 0);
    ASSERT_EQ(m.Decode(a.data(), uint32_t(a.size())), a.size());
    ASSERT_EQ(m.Decode(broken.data(), uint32_t(broken.size())), broken.size());
    ASSERT_NE(m.GetMsg(Id("TERM")), nullptr);
    EXPECT_EQ(m.GetMsg(Id("TERM"))->GetCode(), 0u);  // as a fresh one: no code
    EXPECT_EQ(m.GetMsg(Id("TERM"))->GetFieldCount(), 0);
  }
}

}  // namespace
