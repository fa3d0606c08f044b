// tolvanmirror: lists the allocation mirror that tolvanadvd keeps in the key
// store, one line per mirrored slot: the slot, its key, the owner id as 16
// hex digits (0 when free), the expiry tick and how far off it lies from this
// machine's tick count now. Honours TOLVAN_KEYSTORE_ROOT like the daemon.
// Exits 0 when the mirror could be read (also when it is empty), 1 otherwise.
#include <cstdio>

#include "alloc/alloc_advert.h"
#include "alloc/mirror_reader.h"
#include "platform/tick.h"

int main(int argc, char**) {
  if (argc > 1) {
    fprintf(stderr, "usage: tolvanmirror\n(lists %s; TOLVAN_KEYSTORE_ROOT moves the store)\n",
            kSourceAllocationKey);
    return 1;
  }
  return ListMirror(stdout, stderr, GetTickCount()) ? 0 : 1;
}
