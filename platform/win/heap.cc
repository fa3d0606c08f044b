// Heap block sizes on Windows: the C runtime's _msize.
#include "platform/heap.h"

#include <malloc.h>

size_t heap_usable_size(void* block) {
  return _msize(block);
}
