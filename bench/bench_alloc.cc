// Cost of the allocation service's heavy steps: one allocation advert of 240
// eligible slots (8 pieces built, every slot mirrored in the key store on
// tmpfs), one expiry pass over 240 held slots, and the largest allocation
// request a datagram can carry (about 1870 items of PSID 0, each concerning
// all 232 empty slots of a node with 8 sources), decoded, decided, answered
// and mirrored. Its raw baseline in the same run writes the two values of
// every slot once straight into the key store: the least any mirror must do.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "alloc/alloc_advert.h"
#include "alloc/allocation.h"
#include "core/alloc_housekeeping.h"
#include "platform/keystore.h"
#include "platform/tick.h"
#include "tests/alloc/max_request.h"

namespace {

int CountPiece(CMessage*, CRUdpLayer3Client*, const RUdpAddr&, int) {
  return 0;
}

void FillNode(NodeState& node) {
  node_state_reset(node);
  for (int i = 0; i < kSourceSlots; ++i) {
    node.slots[i].PSID = static_cast<uint32_t>(i + 1);
    node.slots[i].FSID = 0xEFC00000u | static_cast<uint32_t>(i + 1);
    node.slots[i].SWID = i % 2 != 0 ? 0x0123456789ABCDEFull : 0;
    node.slots[i].Expire = 0x7FFFFFFFu;
  }
}

// A key store of the benchmark's own on tmpfs, removed afterwards. When it
// cannot be made the benchmark stops: it must never write to the machine's
// store, nor remove a directory it did not make.
struct TempStore {
  TempStore() {
    char tmpl[] = "/dev/shm/tolvan-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      perror("tolvan-bench: temporary key store");
      exit(1);
    }
    root = tmpl;
    setenv("TOLVAN_KEYSTORE_ROOT", root.c_str(), 1);
  }
  ~TempStore() { std::filesystem::remove_all(root); }
  std::string root;
};

void BM_AllocationAdvert240(benchmark::State& state) {
  TempStore store;
  static NodeState node;
  FillNode(node);
  SetAllocationAdvertSender(CountPiece);
  for (auto _ : state)
    SendAllocationAdvert(nullptr, kDefaultADIP, 4001, node, kAdvertAllocPeriodic, 0);
  state.SetItemsProcessed(state.iterations() * kSourceSlots);
}
BENCHMARK(BM_AllocationAdvert240)->Unit(benchmark::kMicrosecond);

void BM_ExpireAllocations240Held(benchmark::State& state) {
  TempStore store;
  static NodeState node;
  FillNode(node);
  for (SourceSlot& slot : node.slots) slot.SWID = 1;
  tick::UseManual(0);
  for (auto _ : state) benchmark::DoNotOptimize(ExpireAllocations(node));
}
BENCHMARK(BM_ExpireAllocations240Held);

// Each iteration takes the request of another owner, so every empty slot
// changes hands and both its values are written.
void BM_MaxSizeRequest(benchmark::State& state) {
  TempStore store;
  node_state_reset(g_node);
  for (int i = 0; i < 8; ++i) {
    g_node.slots[i].PSID = static_cast<uint32_t>(i + 1);
    g_node.slots[i].FSID = 0xEFC00000u | static_cast<uint32_t>(i + 1);
  }
  SetAllocationAdvertSender(CountPiece);
  ResetAllocationMirror();
  const std::vector<uint8_t> wire[2] = {alloctest::MaxPsidZeroWire(0x1111),
                                        alloctest::MaxPsidZeroWire(0x2222)};
  int turn = 0;
  for (auto _ : state) {
    for (SourceSlot& slot : g_node.slots) slot.SWID = 0;  // the previous owner's time is up
    CMessage msg;
    msg.Decode(wire[turn].data(), static_cast<uint32_t>(wire[turn].size()));
    alloc_request_step(&msg, false);
    turn ^= 1;
  }
  ResetAllocationMirror();
}
BENCHMARK(BM_MaxSizeRequest)->Unit(benchmark::kMillisecond);

void BM_RawMirrorWrites240(benchmark::State& state) {
  TempStore store;
  keystore::Key* keys[kSourceSlots] = {};
  for (int i = 0; i < kSourceSlots; ++i) {
    char path[sizeof kSourceAllocationKey + 16];
    snprintf(path, sizeof path, "%s\\%04d", kSourceAllocationKey, i);
    keystore::CreateKey(path, true, &keys[i]);
  }
  uint64_t owner = 0;
  for (auto _ : state) {
    ++owner;
    uint32_t expiry = static_cast<uint32_t>(owner);
    for (keystore::Key* key : keys) {
      keystore::SetValue(key, "SWID", keystore::REG_QWORD, &owner, 8);
      keystore::SetValue(key, "Expire", keystore::REG_DWORD, &expiry, 4);
    }
  }
  for (keystore::Key* key : keys) keystore::CloseKey(key);
}
BENCHMARK(BM_RawMirrorWrites240)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
