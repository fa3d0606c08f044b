// The heap in use on Windows: the C library's heap walked block by block.
#include "tests/support/heap_in_use.h"

#include <malloc.h>

namespace testnet {

size_t HeapInUse() {
  size_t used = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
}

}  // namespace testnet
