// What the C library's heap tells about a block it handed out.
#pragma once

#include <cstddef>

// The bytes usable in `block`, a live block from malloc, calloc or realloc:
// at least the size asked for, often more (the allocator rounds up).
size_t heap_usable_size(void* block);
