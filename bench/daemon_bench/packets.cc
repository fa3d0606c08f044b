// Building the benchmark's datagrams with the project's message and advert
// code; see packets.h.
#include "bench/daemon_bench/packets.h"

#include <cstdio>
#include <cstring>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "bench/daemon_bench/bench_system.h"
#include "core/routing_parser.h"
#include "rudp/msg2.h"
#include "rudp/rudp_packet.h"
#include "state/node_state.h"

namespace bench {
namespace {

constexpr uint32_t kRefiId = 0xFFFFFFFEu;
constexpr uint8_t kVersion = 2;

std::string Packet(const CMsg2& msg, uint8_t kind, uint32_t id) {
  std::string bytes(RUDP_HEADER_SIZE + msg.GetEncodedSize(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  p[0] = 3;
  p[1] = kind;
  p[2] = kVersion;
  p[3] = RUDP_MARK;
  PutBE32(p + 4, id);
  msg.Encode(p + RUDP_HEADER_SIZE);
  return bytes;
}

void FillSources(NodeState& node, int sources) {
  char line[160];
  for (int n = 1; n <= sources && n <= kSourceSlots; ++n) {
    snprintf(line, sizeof line,
             "SRC %d PSNM:\"Source %03d\" LABL:\"L%03d\" RTPE:1 RTPA:239.192.%d.%d", n, n, n,
             n / 200 + 1, n % 200 + 1);
    parse_routing_line(node, line);
  }
}

}  // namespace

std::vector<std::string> FullAdvertPieces(int terminals, int sources, uint32_t advv) {
  auto* node = new NodeState{};
  node_state_reset(*node);
  FillSources(*node, sources);
  std::vector<std::vector<std::string>> by_terminal(terminals);
  for (int t = 0; t < terminals; ++t) {
    node->INIP = 0xC6120000u + uint32_t(t / 250) * 256 + uint32_t(t % 250) + 1;  // 198.18.x.y
    node->HWID = uint32_t(t + 1);
    node->ADVV = advv;
    snprintf(node->ATRN, sizeof node->ATRN, "bench-terminal-%04d", t + 1);
    AdvertCursor cursor;
    do {
      CMessage piece;
      BuildAdvert(*node, kAdvertFull, &cursor, &piece);
      by_terminal[t].push_back(Packet(piece, RUDP_DGRM, uint32_t(by_terminal[t].size() + 1)));
    } while (cursor.index != 0);
  }
  delete node;
  std::vector<std::string> out;
  for (size_t piece = 0; !by_terminal.empty() && piece < by_terminal[0].size(); ++piece) {
    for (auto& pieces : by_terminal) out.push_back(pieces[piece]);
  }
  return out;
}

bool SendFresh(int fd, uint32_t ip, uint16_t port, const std::string& packet) {
  static uint32_t next_id = 1;
  uint8_t bytes[65536];
  if (packet.size() > sizeof bytes) return false;
  memcpy(bytes, packet.data(), packet.size());
  PutBE32(bytes + 4, next_id++);
  return SendTo(fd, ip, port, bytes, packet.size());
}

std::string AllocationRequest(uint32_t id, int slot, uint64_t busy, uint64_t refi) {
  CMsg2 item;
  item.SetCode(adv::INDI);
  item.SetInt64(FourCC("BUSY"), busy);
  CMessage msg;
  msg.SetCode(FourCC("WRIN"));
  msg.SetInt64(kRefiId, refi);
  msg.SetMsg(adv::SourceId(slot), &item);
  return Packet(msg, RUDP_MSG, id);
}

AdvertSeen ReadAdvert(const uint8_t* data, int size) {
  AdvertSeen seen;
  if (size <= int(RUDP_HEADER_SIZE) || data[3] != RUDP_MARK) return seen;
  CMessage msg;
  uint32_t length = uint32_t(size) - RUDP_HEADER_SIZE;
  if (msg.Decode(data + RUDP_HEADER_SIZE, length) != length || msg.GetCode() != adv::NEST)
    return seen;
  seen.advt = msg.GetInt8(adv::ADVT);
  seen.refi = msg.GetInt64(kRefiId);
  return seen;
}

}  // namespace bench
