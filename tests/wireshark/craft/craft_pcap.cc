// craft_pcap: writes the capture of crafted packets that the dissector tests
// decode next to the recorded ones: a message with a field of every type,
// packets on other ports for the heuristic (and one it must not take), and
// malformed and cut-short packets of every kind the decoder checks. Valid
// messages are built with the project's own message container; the broken
// ones are written byte by byte.
//
// Usage: craft_pcap OUT.pcap      (raw IPv4 frames, one second apart)
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rudp/msg2.h"
#include "rudp/rudp_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNodeA = 0xC6120001;  // 198.18.0.1
constexpr uint32_t kNodeB = 0xC6120002;  // 198.18.0.2
constexpr uint32_t kGroup = 0xEFC0FF03;  // 239.192.255.3

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}

// A message head: code and field count.
Bytes Head(const char* code, uint32_t count) {
  Bytes b;
  Put32(b, MakeFieldId(code));
  Put16(b, count);
  return b;
}

// A field: id, type and the value bytes as given.
Bytes Field(const char* id, uint8_t type, const Bytes& value) {
  Bytes b;
  Put32(b, MakeFieldId(id));
  b.push_back(type);
  Append(b, value);
  return b;
}

Bytes Len16(uint32_t n, const Bytes& rest = {}) {
  Bytes b;
  Put16(b, n);
  Append(b, rest);
  return b;
}

Bytes Encode(const CMsg2& m) {
  Bytes b(m.GetEncodedSize());
  m.Encode(b.data());
  return b;
}

Bytes Header(uint8_t layer, uint8_t kind, uint32_t id, uint8_t mark = RUDP_MARK) {
  Bytes b{layer, kind, 2, mark};
  Put32(b, id);
  b.resize(RUDP_HEADER_SIZE, 0);
  return b;
}

Bytes Packet(const Bytes& payload, uint32_t id, uint8_t kind = RUDP_DGRM) {
  Bytes b = Header(3, kind, id);
  Append(b, payload);
  return b;
}

// ------------------------------------------------------------ valid content

CMsg2 SourceRecord(uint32_t psid, const char* name) {
  CMsg2 s;
  s.SetCode(MakeFieldId("INDI"));
  s.SetInt32(MakeFieldId("PSID"), psid);
  s.SetInt8(MakeFieldId("SHAB"), 0);
  s.SetInt32(MakeFieldId("FSID"), 0xEFC00000u | psid);
  char block[16] = {};
  snprintf(block, sizeof block, "%s", name);
  s.SetBytes(MakeFieldId("PSNM"), sizeof block, block);
  return s;
}

Bytes FullAdvert() {
  CMsg2 term;
  term.SetCode(MakeFieldId("INDI"));
  term.SetInt32(MakeFieldId("ADVV"), 7);
  term.SetInt16(MakeFieldId("HWID"), 0x63);
  term.SetInt32(MakeFieldId("INIP"), 0xC6120063);  // 198.18.0.99
  term.SetInt16(MakeFieldId("UDPC"), 4000);
  term.SetInt16(MakeFieldId("NUMS"), 1);
  CMsg2 env;
  env.SetCode(MakeFieldId("NEST"));
  env.SetInt16(MakeFieldId("PVER"), 2);
  env.SetInt8(MakeFieldId("ADVT"), 1);
  env.SetMsg(MakeFieldId("TERM"), &term);
  CMsg2 src = SourceRecord(0x42, "ODD PORT");
  env.SetMsg(MakeFieldId("S017"), &src);
  return Encode(env);
}

// One field of every type, so that every value rendering is seen.
Bytes EveryType() {
  CMsg2 inner;
  inner.SetCode(MakeFieldId("INNR"));
  inner.SetInt8(MakeFieldId("DEEP"), 9);
  const uint16_t a16[] = {1, 2, 0xFFFF};
  const uint32_t a32[] = {258, 0xDEADBEEF};
  const uint8_t block[] = {0xDE, 0xAD, 0, 1};
  CMsg2 m;
  m.SetCode(MakeFieldId("TEST"));
  m.SetInt32(MakeFieldId("I32 "), 258);
  m.SetString(MakeFieldId("STR "), "ab");
  m.SetString(MakeFieldId("NULS"), nullptr);
  m.SetBytes(MakeFieldId("BLK "), sizeof block, block);
  m.SetInt16Array(MakeFieldId("A16 "), 3, a16);
  m.SetInt32Array(MakeFieldId("A32 "), 2, a32);
  m.SetInt16Array(MakeFieldId("BIG "), 300, nullptr);
  m.SetMsg(MakeFieldId("SUB "), &inner);
  m.SetInt8(MakeFieldId("I8  "), 0xFF);
  m.SetInt16(MakeFieldId("I16 "), 258);
  m.SetInt64(MakeFieldId("I64 "), (uint64_t{1} << 32) + 2);
  m.SetInt64(0xFFFFFFFFu, 0);
  return Encode(m);
}

// -------------------------------------------------------------- malformed

// A message nested `depth` levels below the outermost one.
Bytes Nested(int depth) {
  Bytes inner = Head("LEAF", 1);
  Append(inner, Field("ADVD", INT8, {1}));
  for (int i = 0; i < depth; ++i) {
    Bytes outer = Head("NEST", 1);
    Append(outer, Field("DOWN", MSG, Len16(static_cast<uint32_t>(inner.size()), inner)));
    inner = outer;
  }
  return inner;
}

Bytes WithFields(const char* code, std::initializer_list<Bytes> fields, uint32_t count) {
  Bytes b = Head(code, count);
  for (const Bytes& f : fields) Append(b, f);
  return b;
}

Bytes WithFields(const char* code, std::initializer_list<Bytes> fields) {
  return WithFields(code, fields, static_cast<uint32_t>(fields.size()));
}

// A NEST envelope around one source item S004 of the given code, holding BUSY.
Bytes Enveloped(const char* code) {
  CMsg2 item;
  item.SetCode(MakeFieldId(code));
  item.SetInt64(MakeFieldId("BUSY"), 0x1234);
  CMsg2 env;
  env.SetCode(MakeFieldId("NEST"));
  env.SetMsg(MakeFieldId("S004"), &item);
  return Encode(env);
}

// ------------------------------------------------------------- pcap output

struct Frame {
  uint32_t src, dst;
  uint16_t sport, dport;
  Bytes payload;
  uint32_t snap = 0;  // bytes kept in the capture; 0 keeps all
};

Bytes IpUdp(const Frame& f) {
  Bytes b{0x45, 0};
  Put16(b, static_cast<uint32_t>(28 + f.payload.size()));
  Put32(b, 0);             // identification, flags, fragment offset
  Put16(b, 64 << 8 | 17);  // time to live, UDP
  Put16(b, 0);             // checksum, below
  Put32(b, f.src);
  Put32(b, f.dst);
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(b[i] << 8 | b[i + 1]);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  b[10] = static_cast<uint8_t>(~sum >> 8);
  b[11] = static_cast<uint8_t>(~sum);
  Put16(b, f.sport);
  Put16(b, f.dport);
  Put16(b, static_cast<uint32_t>(8 + f.payload.size()));
  Put16(b, 0);  // no UDP checksum
  Append(b, f.payload);
  return b;
}

void PutLe32(FILE* out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  fwrite(b, 1, 4, out);
}

bool WritePcap(const char* path, const std::vector<Frame>& frames) {
  FILE* out = fopen(path, "wb");
  if (out == nullptr) return false;
  PutLe32(out, 0xA1B2C3D4);
  PutLe32(out, 2 | 4 << 16);  // version 2.4
  PutLe32(out, 0);
  PutLe32(out, 0);
  PutLe32(out, 65535);
  PutLe32(out, 101);  // raw IPv4
  uint32_t second = 1700000000;
  for (const Frame& f : frames) {
    Bytes b = IpUdp(f);
    uint32_t kept = f.snap != 0 ? 28 + f.snap : static_cast<uint32_t>(b.size());
    PutLe32(out, second++);
    PutLe32(out, 0);
    PutLe32(out, kept);
    PutLe32(out, static_cast<uint32_t>(b.size()));
    fwrite(b.data(), 1, kept, out);
  }
  return fclose(out) == 0;
}

std::vector<Frame> Frames() {
  Bytes read_advd = WithFields("READ", {Field("ADVD", INT8, {1})});
  Bytes trailing = read_advd;
  Append(trailing, {0xAA, 0xBB, 0xCC});
  Bytes bad_term = WithFields("INDI", {Field("ADVV", INT32, {0, 0, 0, 1})}, 5);
  Bytes slack_term = WithFields("INDI", {Field("HWID", INT16, {0, 5})});
  Bytes slack = slack_term;
  Append(slack, {0, 0, 0, 0});
  Bytes ack_bad{0, 'X', 0, 6, 0, 0, 0, 9};
  Bytes ack_for_heuristic{0, 'A', 0, 7, 0, 0, 0, 77};
  Bytes text(20, 'x');
  return {
      // 1-4: valid content on other ports (heuristic) and a stranger it must leave alone
      {kNodeA, kNodeB, 40001, 4000, Packet(EveryType(), 1)},
      {kNodeB, kGroup, 41000, 41001, Packet(FullAdvert(), 2)},
      {kNodeB, kNodeA, 41001, 41000, ack_for_heuristic},
      {kNodeA, kNodeB, 41002, 41002, text},
      // 5-9: transport
      {kNodeA, kNodeB, 40003, 4000, Bytes(10, 3)},
      {kNodeB, kNodeA, 4000, 40003, ack_bad},
      {kNodeA, kNodeB, 40003, 4000, Header(3, 'M', 10)},
      {kNodeA, kNodeB, 40003, 4000,
       [&] {
         Bytes b = Header(3, 0, 11, 5);
         Append(b, read_advd);
         return b;
       }()},
      {kNodeA, kNodeB, 40003, 4000,
       [&] {
         Bytes b = Header(2, 'M', 12);
         Append(b, read_advd);
         return b;
       }()},
      // 10-15: lengths past the end
      {kNodeA, kNodeB, 40004, 4000, Packet({'R', 'E', 'A', 'D', 0}, 13)},
      {kNodeA, kNodeB, 40004, 4000, Packet(WithFields("READ", {Field("ADVD", INT8, {1})}, 3), 14)},
      {kNodeA, kNodeB, 40004, 4000,
       Packet(WithFields("READ", {Field("PSID", INT32, {0, 0, 0, 1}), Bytes{'Q', 'I', 'D'}}, 2),
              15)},
      {kNodeA, kNodeB, 40004, 4000,
       Packet(WithFields("TEST", {Field("NAME", STRING, Len16(200, {'a', 'b', 0}))}), 16)},
      {kNodeA, kNodeB, 40004, 4000,
       Packet(WithFields("TEST", {Field("ARR ", INT32_ARRAY, Len16(1000, {0, 0, 0, 1}))}), 17)},
      {kNodeA, kNodeB, 40004, 4000,
       Packet(WithFields("NEST", {Field("TERM", MSG, Len16(60, Head("INDI", 0)))}), 18)},
      // 16-19: nested messages
      {kNodeB, kGroup, 4001, 4001,
       Packet(WithFields("NEST", {Field("PVER", INT16, {0, 2}), Field("ADVT", INT8, {2}),
                                  Field("TERM", MSG,
                                        Len16(static_cast<uint32_t>(bad_term.size()), bad_term))}),
              19)},
      {kNodeB, kGroup, 4001, 4001, Packet(Nested(40), 20)},
      {kNodeB, kGroup, 4001, 4001,
       Packet(WithFields("NEST",
                         {Field("ADVT", INT8, {2}),
                          Field("TERM", MSG, Len16(static_cast<uint32_t>(slack.size()), slack))}),
              21)},
      {kNodeB, kGroup, 4001, 4001, Packet(Nested(32), 22)},
      // 20-24: unknown types, trailing bytes, strings, short values, wrong types
      {kNodeA, kNodeB, 40005, 4000,
       Packet(WithFields("TEST", {Field("T12 ", 12, Len16(5)), Field("T0  ", 0, Len16(0))}), 23)},
      {kNodeA, kNodeB, 40005, 4000, Packet(trailing, 24)},
      {kNodeA, kNodeB, 40005, 4000,
       Packet(WithFields("TEST", {Field("STR ", STRING, Len16(3, {'a', 'b', 'c'}))}), 25)},
      {kNodeA, kNodeB, 40005, 4000,
       Packet(WithFields("WRIN", {Field("BUSY", INT64, {1, 2, 3})}), 26)},
      {kNodeB, kGroup, 4001, 4001,
       Packet(WithFields("NEST", {Field("ADVT", INT32, {0, 0, 0, 1}), Field("S001", INT8, {1}),
                                  Field("TERM", STRING, Len16(1, {0}))}),
              27)},
      // 25: a whole packet of which the capture kept only 40 bytes
      {kNodeB, kGroup, 4001, 4001, Packet(FullAdvert(), 28), 40},
      // 26: source items outside the slots 1-240
      {kNodeA, kNodeB, 40006, 4000,
       Packet(WithFields("WRIN", {Field("S000", MSG, Len16(6, Head("INDI", 0))),
                                  Field("S241", MSG, Len16(6, Head("INDI", 0)))}),
              29, 'M')},
      // 27: the NAK a message server gives the layer-2 packet of frame 9
      {kNodeB, kNodeA, 4000, 40003, {0, 'N', 0, 7, 0, 0, 0, 12}},
      // 28-29: the id of frame 7 again, 21 s later (a new message for the
      // receiver, whose filter forgot it after 10 s), then repeated 1 s later
      {kNodeA, kNodeB, 40003, 4000, Packet(read_advd, 10, 'M')},
      {kNodeA, kNodeB, 40003, 4000, Packet(read_advd, 10, 'M')},
      // 30: a message version other than the nodes' 2
      {kNodeA, kNodeB, 40007, 4000, [&] {
         Bytes b = Header(3, 0, 30);
         b[2] = 3;
         Append(b, read_advd);
         return b;
       }()},
      // 31-32: requests in an envelope, whose first source item's code decides
      {kNodeA, kNodeB, 40008, 4000, Packet(Enveloped("WRIN"), 31, 'M')},
      {kNodeA, kNodeB, 40008, 4000, Packet(Enveloped("INDI"), 32, 'M')},
      // 33: a full-information request for one source, its id as an INT16
      {kNodeA, kNodeB, 40009, 4000,
       Packet(WithFields("READ", {Field("ADVD", INT8, {1}), Field("PSID", INT16, {0, 17})}), 33)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: craft_pcap OUT.pcap\n", stderr);
    return 2;
  }
  if (!WritePcap(argv[1], Frames())) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
