// The allocation mirror: every slot's owner and expiry in the volatile key
// "System\CurrentControlSet\Services\tolvanadvd\SourceAllocation\NNNN" (NNNN
// the slot index from 0), for other programs on the machine to read.
//
// PublishAllocation only notes the values a slot should show; nothing reaches
// the key store until FlushAllocationMirror. The flush writes each noted value
// whose bytes differ from the ones this process last wrote there (an image in
// memory of what was written), so one handled message writes each slot's
// values at most once however many decisions touched it, and a value that has
// not changed is not written again. The key store ends with the values last
// noted, exactly as if every note had been written at once. A value whose
// write failed counts as unknown and is written at its next flush; a failure
// is not reported and leaves the allocations and the adverts alone.
#pragma once

#include <cstdint>

inline constexpr char kSourceAllocationKey[] =
    "System\\CurrentControlSet\\Services\\tolvanadvd\\SourceAllocation";

// Notes the owner and expiry that the slot (index from 0) should show.
void PublishAllocation(int index, uint64_t owner, uint32_t expiry);
// Writes what was noted since the last flush and differs from what is there.
void FlushAllocationMirror();
// Forgets the image and every note: the next flush of each slot writes both
// values (for a test that starts a new key store).
void ResetAllocationMirror();

// Where the flush writes one value of a slot; the key store unless a test
// puts a recorder in its place (nullptr restores the key store). Returns 0 on
// success or an errno code.
using MirrorValueWriter = int (*)(int index, const char* name, uint32_t type, const void* data,
                                  uint32_t size);
void SetMirrorValueWriter(MirrorValueWriter writer);
