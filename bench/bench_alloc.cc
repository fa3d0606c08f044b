// Cost of the allocation housekeeping's heavy steps: one allocation advert of
// 240 eligible slots (8 pieces built, every slot mirrored in the key store on
// tmpfs) and one expiry pass over 240 held slots.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "alloc/alloc_advert.h"
#include "alloc/allocation.h"
#include "platform/tick.h"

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

}  // namespace

BENCHMARK_MAIN();
