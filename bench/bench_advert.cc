// Benchmarks of the advertisement side: building one full advert piece (eight
// sources), building and sending it to the group through a client, and
// handling an advert with a terminal table of 1000 entries (the linear lookup).
//
// The send benchmark runs in a network namespace of its own that has only
// loopback (it needs root), so nothing reaches a real network; without one it
// is skipped.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "advert/advert_sender.h"
#include "advert/terminal_table.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"

namespace {

constexpr uint32_t kGroup = 0xEFC0FF03;
constexpr uint32_t kLoopback = 0x7F000001;

NodeState Node(int sources) {
  NodeState node;
  memset(&node, 0, sizeof node);
  node.INIP = 0x0A000001;
  node.HWID = 1;
  node.UDPC = 4000;
  node.ADVV = 1;
  strcpy(node.ATRN, "bench-host");
  for (int n = 1; n <= sources; ++n) {
    SourceSlot& slot = node_slot(node, n);
    slot.PSID = 0x100 + n;
    slot.FSID = 0xEFC00100 + n;
    snprintf(slot.PSNM, sizeof slot.PSNM, "Source %03d", n % 1000);
    strcpy(slot.LABL, "Label");
  }
  return node;
}

// A private network with loopback up, multicast on, 224.0.0.0/4 routed to it.
bool PrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_MULTICAST;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  rtentry rt{};
  auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
  auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
  dst->sin_family = mask->sin_family = AF_INET;
  dst->sin_addr.s_addr = htonl(0xE0000000);
  mask->sin_addr.s_addr = htonl(0xF0000000);
  rt.rt_flags = RTF_UP;
  rt.rt_dev = ifr.ifr_name;
  ok = ok && ioctl(fd, SIOCADDRT, &rt) == 0;
  close(fd);
  return ok;
}

void BM_BuildFullPiece(benchmark::State& state) {
  NodeState node = Node(240);
  for (auto _ : state) {
    AdvertCursor cursor{node.ADVV, 0};
    CMessage msg;
    benchmark::DoNotOptimize(BuildAdvert(node, kAdvertFull, &cursor, &msg));
  }
}
BENCHMARK(BM_BuildFullPiece);

void BM_BuildAndSendFullPiece(benchmark::State& state) {
  static const bool isolated = PrivateNetwork();
  if (!isolated) {
    state.SkipWithError("no private network namespace (needs root)");
    return;
  }
  CRUdpLayer3Client client;
  if (!client.Open(false, nullptr, 0, nullptr, nullptr)) {
    state.SkipWithError("client open failed");
    return;
  }
  in_addr iface{htonl(kLoopback)};
  setsockopt(client.GetSocket().GetHandle(), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  NodeState node = Node(240);
  for (auto _ : state) {
    AdvertCursor cursor{node.ADVV, 0};
    SendAdvert(&client, kGroup, 4001, node, kAdvertFull, &cursor);
  }
}
BENCHMARK(BM_BuildAndSendFullPiece);

// A full advert (one source) from terminal `i` of the table, as received.
CMessage* ReceivedAdvert(int i) {
  NodeState node = Node(1);
  node.INIP = 0x0A000000 + i;
  node.HWID = static_cast<uint32_t>(i);
  CMessage built;
  BuildAdvert(node, kAdvertFull, nullptr, &built);
  return new CMessage(built);
}

void BM_HandleTerminalAdvert1000(benchmark::State& state) {
  TerminalTable table;
  std::vector<CMessage*> adverts;
  for (int i = 0; i < 1000; ++i) {
    adverts.push_back(ReceivedAdvert(i));
    HandleTerminalAdvert(table, adverts.back(), nullptr, nullptr);
  }
  // The oldest entry sits at the end of the list: the longest walk.
  CMessage* oldest = adverts.front();
  for (auto _ : state)
    benchmark::DoNotOptimize(HandleTerminalAdvert(table, oldest, nullptr, nullptr));
  for (CMessage* msg : adverts) delete msg;
}
BENCHMARK(BM_HandleTerminalAdvert1000);

// A flood of made-up terminals, each heard once: every advert enters a new
// terminal. Into a full table (arg 1), where each takes the place of the
// unconfirmed terminal heard least recently, against the same adverts while
// the table has room (arg 0, emptied between rounds outside the timing): the
// ratio of the two is the cost of the replacement, which does not walk the
// table.
void BM_FloodOfNewTerminals(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  constexpr int kAdverts = 4 * kMaxTerminals;
  std::vector<CMessage*> adverts;
  for (int i = 0; i < kAdverts; ++i) adverts.push_back(ReceivedAdvert(i));
  TerminalTable table;
  int next = 0;
  if (full) {
    while (next < kMaxTerminals) HandleTerminalAdvert(table, adverts[next++], nullptr, nullptr);
  }
  for (auto _ : state) {
    if (!full && TerminalCount(table) == kMaxTerminals - 1) {
      state.PauseTiming();
      ClearTerminalTable(table);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(HandleTerminalAdvert(table, adverts[next], nullptr, nullptr));
    next = (next + 1) % kAdverts;
  }
  for (CMessage* msg : adverts) delete msg;
}
BENCHMARK(BM_FloodOfNewTerminals)->Arg(0)->Arg(1);

// The first piece of a full advert of 240 sources from terminal `i`, encoded.
std::vector<uint8_t> FirstFullPiece(int i) {
  NodeState node = Node(240);
  node.INIP = 0x0A000000 + i;
  node.HWID = static_cast<uint32_t>(i);
  AdvertCursor cursor;
  CMessage piece;
  BuildAdvert(node, kAdvertFull, &cursor, &piece);
  std::vector<uint8_t> bytes(piece.GetEncodedSize());
  piece.Encode(bytes.data());
  return bytes;
}

// A repeated piece of a terminal held at its version: renewed from its bytes.
void BM_RenewHeldTerminal1000(benchmark::State& state) {
  TerminalTable table;
  std::vector<std::vector<uint8_t>> pieces;
  for (int i = 0; i < 1000; ++i) {
    pieces.push_back(FirstFullPiece(i));
    CMessage msg;
    msg.Decode(pieces.back().data(), uint32_t(pieces.back().size()));
    HandleTerminalAdvert(table, &msg, nullptr, nullptr);
  }
  size_t next = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& piece = pieces[next];
    next = (next + 1) % pieces.size() * size_t(state.range(0));
    benchmark::DoNotOptimize(RenewHeldTerminal(table, piece.data(), uint32_t(piece.size()), 1));
  }
  state.counters["bytes"] = double(pieces[0].size());
}
BENCHMARK(BM_RenewHeldTerminal1000)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
