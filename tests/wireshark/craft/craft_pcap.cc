// craft_pcap: writes the capture of crafted packets that the dissector tests
// decode next to the recorded ones: a message with a field of every type,
// packets on other ports for the heuristic (and one it must not take), and
// malformed and cut-short packets of every kind the decoder checks. Valid
// messages are built with the project's own message container; the broken
// ones are written byte by byte.
//
// With --hostile-arrays or --hostile-fields it writes instead a capture of
// 100 maximum-size packets that cost a dissector the most: one INT16_ARRAY of
// 32,000 elements each, or 8,000 INT8 fields each (hostile_cpu.sh measures
// the dissector's CPU on them).
//
// Usage: craft_pcap [--hostile-arrays | --hostile-fields] OUT.pcap
//        (raw IPv4 frames, one second apart)
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rudp/msg2.h"
#include "rudp/rudp_packet.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNodeA = 0xC6120001;   // 198.18.0.1
constexpr uint32_t kNodeB = 0xC6120002;   // 198.18.0.2
constexpr uint32_t kOtherB = 0xC6130002;  // 198.19.0.2, B's other interface
constexpr uint32_t kGroup = 0xEFC0FF03;   // 239.192.255.3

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

// A message of `count` INT8 fields, of which the last one can be replaced.
Bytes ManyFields(const char* code, uint32_t count, const Bytes& last = {}) {
  Bytes b = Head(code, count);
  for (uint32_t i = 0; i + 1 < count; ++i) Append(b, Field("BYTE", INT8, {1}));
  Append(b, last.empty() ? Field("BYTE", INT8, {1}) : last);
  return b;
}

// A message of 7 nested messages of 200 fields each: 1407 fields in all.
Bytes ManyNestedFields() {
  const Bytes inner = ManyFields("SUB ", 200);
  Bytes b = Head("TEST", 7);
  for (int i = 0; i < 7; ++i) {
    Append(b, Field("SUB ", MSG, Len16(static_cast<uint32_t>(inner.size()), inner)));
  }
  return b;
}

// Five arrays of 300 elements each.
Bytes ManyArrays() {
  CMsg2 m;
  m.SetCode(MakeFieldId("TEST"));
  for (int i = 0; i < 5; ++i)
    m.SetInt16Array(MakeFieldId("A16A") + static_cast<uint32_t>(i), 300, nullptr);
  return Encode(m);
}

// An allocation request for S001 (owner 0xAB) and for PSID 0x202 (owner 0xAB),
// under the given refi; and a reply that shows S001 granted and PSID 0x202 held by 0xCD.
Bytes MixedRequest(uint64_t refi) {
  CMsg2 s1, s2;
  s1.SetCode(MakeFieldId("INDI"));
  s1.SetInt64(MakeFieldId("BUSY"), 0xAB);
  s2.SetCode(MakeFieldId("INDI"));
  s2.SetInt32(MakeFieldId("PSID"), 0x202);
  s2.SetInt64(MakeFieldId("BUSY"), 0xAB);
  CMsg2 m;
  m.SetCode(MakeFieldId("WRIN"));
  m.SetInt64(0xFFFFFFFEu, refi);
  m.SetMsg(MakeFieldId("S001"), &s1);
  m.SetMsg(MakeFieldId("S009"), &s2);
  return Encode(m);
}

Bytes MixedReply(uint64_t refi) {
  CMsg2 term, r1, r2;
  term.SetCode(MakeFieldId("INDI"));
  term.SetInt16(MakeFieldId("HWID"), 2);
  r1.SetCode(MakeFieldId("INDI"));
  r1.SetInt32(MakeFieldId("PSID"), 0x201);
  r1.SetInt64(MakeFieldId("BUSY"), 0xAB);
  r2.SetCode(MakeFieldId("INDI"));
  r2.SetInt32(MakeFieldId("PSID"), 0x202);
  r2.SetInt64(MakeFieldId("BUSY"), 0xCD);
  CMsg2 env;
  env.SetCode(MakeFieldId("NEST"));
  env.SetInt16(MakeFieldId("PVER"), 2);
  env.SetInt8(MakeFieldId("ADVT"), 4);
  env.SetMsg(MakeFieldId("TERM"), &term);
  env.SetMsg(MakeFieldId("S001"), &r1);
  env.SetMsg(MakeFieldId("S002"), &r2);
  env.SetInt64(0xFFFFFFFFu, 0);
  env.SetInt64(0xFFFFFFFEu, refi);
  return Encode(env);
}

// ------------------------------------------------------------- pcap output

struct Frame {
  uint32_t src, dst;
  uint16_t sport, dport;
  Bytes payload;
  uint32_t snap = 0;        // bytes kept in the capture; 0 keeps all
  bool icmp_error = false;  // the frame is the ICMP error that answers this datagram
};

// The Internet checksum of b[from, from + n).
uint32_t Checksum(const Bytes& b, size_t from, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 2) {
    sum += static_cast<uint32_t>(b[from + i] << 8 | (i + 1 < n ? b[from + i + 1] : 0));
  }
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return ~sum & 0xFFFF;
}

// An IPv4 header (no options) around the given body.
Bytes Ip(uint32_t src, uint32_t dst, uint8_t protocol, const Bytes& body) {
  Bytes b{0x45, 0};
  Put16(b, static_cast<uint32_t>(20 + body.size()));
  Put32(b, 0);                    // identification, flags, fragment offset
  Put16(b, 64u << 8 | protocol);  // time to live, protocol
  Put16(b, 0);                    // checksum, below
  Put32(b, src);
  Put32(b, dst);
  const uint32_t sum = Checksum(b, 0, 20);
  b[10] = static_cast<uint8_t>(sum >> 8);
  b[11] = static_cast<uint8_t>(sum);
  Append(b, body);
  return b;
}

Bytes IpUdp(const Frame& f) {
  Bytes udp;
  Put16(udp, f.sport);
  Put16(udp, f.dport);
  Put16(udp, static_cast<uint32_t>(8 + f.payload.size()));
  Put16(udp, 0);  // no UDP checksum
  Append(udp, f.payload);
  return Ip(f.src, f.dst, 17, udp);
}

// The ICMP port-unreachable error with which the destination of f answers it,
// quoting the whole datagram.
Bytes IcmpError(const Frame& f) {
  Bytes icmp{3, 3, 0, 0, 0, 0, 0, 0};
  Append(icmp, IpUdp(f));
  const uint32_t sum = Checksum(icmp, 0, icmp.size());
  icmp[2] = static_cast<uint8_t>(sum >> 8);
  icmp[3] = static_cast<uint8_t>(sum);
  return Ip(f.dst, f.src, 1, icmp);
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
    Bytes b = f.icmp_error ? IcmpError(f) : IpUdp(f);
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
      // 34-36: more fields than are dissected one by one: 300 in one message,
      // 300 of which the last runs past the end, 1407 in nested messages
      {kNodeA, kNodeB, 40010, 4000, Packet(ManyFields("TEST", 300), 34)},
      {kNodeA, kNodeB, 40010, 4000,
       Packet(ManyFields("TEST", 300, Field("LAST", STRING, Len16(200, {'a'}))), 35)},
      {kNodeA, kNodeB, 40010, 4000, Packet(ManyNestedFields(), 36)},
      // 37-39: a request, the ICMP port-unreachable error quoting it, the
      // request's retransmission
      {kNodeA, kNodeB, 40011, 4000, Packet(read_advd, 37, 'M')},
      {kNodeA, kNodeB, 40011, 4000, Packet(read_advd, 37, 'M'), 0, true},
      {kNodeA, kNodeB, 40011, 4000, Packet(read_advd, 37, 'M')},
      // 40-41: a request for two items, and the reply that grants one of them
      {kNodeA, kNodeB, 40012, 4000, Packet(MixedRequest(0x77), 40)},
      {kNodeB, kGroup, 4001, 4001, Packet(MixedReply(0x77), 41)},
      // 42: five arrays of 300 elements
      {kNodeA, kNodeB, 40013, 4000, Packet(ManyArrays(), 42)},
      // 43-44: the same request and reply, the reply from B's other interface
      {kNodeA, kNodeB, 40014, 4000, Packet(MixedRequest(0x88), 43)},
      {kOtherB, kGroup, 4001, 4001, Packet(MixedReply(0x88), 44)},
  };
}

// 100 packets to the request port, each one message of the largest size that
// fits a datagram: one array of 32,000 elements, or 8,000 fields.
std::vector<Frame> Hostile(bool arrays) {
  Bytes payload;
  if (arrays) {
    payload = WithFields("TEST", {Field("ARR ", INT16_ARRAY, Len16(32000, Bytes(64000, 0x5A)))});
  } else {
    payload = Head("TEST", 8000);
    for (int i = 0; i < 8000; ++i) Append(payload, Field("BYTE", INT8, {static_cast<uint8_t>(i)}));
  }
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < 100; ++i)
    frames.push_back({kNodeA, kNodeB, 40010, 4000, Packet(payload, 100 + i)});
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 3 ? argv[1] : "";
  if ((argc != 2 && argc != 3) ||
      (argc == 3 && mode != "--hostile-arrays" && mode != "--hostile-fields")) {
    fputs("usage: craft_pcap [--hostile-arrays | --hostile-fields] OUT.pcap\n", stderr);
    return 2;
  }
  const char* path = argv[argc - 1];
  if (!WritePcap(path, mode.empty() ? Frames() : Hostile(mode == "--hostile-arrays"))) {
    perror(path);
    return 1;
  }
  return 0;
}
