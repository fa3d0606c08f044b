// The heap in use from glibc's own figures.
#include "tests/support/heap_in_use.h"

#include <malloc.h>

namespace testnet {

size_t HeapInUse() {
  return mallinfo2().uordblks;
}

}  // namespace testnet
