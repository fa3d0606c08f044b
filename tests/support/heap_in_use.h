// The bytes the C library's heap has handed out and not taken back, for the
// long-run tests that check the heap stays level. One file per system:
// heap_in_use.cc, win/heap_in_use.cc.
#pragma once

#include <cstddef>

namespace testnet {

size_t HeapInUse();

}  // namespace testnet
