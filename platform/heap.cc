// Heap block sizes on Linux: the C library's malloc_usable_size.
#include "platform/heap.h"

#include <malloc.h>

size_t heap_usable_size(void* block) {
  return malloc_usable_size(block);
}
