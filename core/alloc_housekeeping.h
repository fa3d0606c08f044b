// Housekeeping of the source allocations: answering allocation requests,
// ending lapsed allocations and announcing the allocations periodically.
//
// The periodic (type 3) allocation advert goes out on the first pass in which
// the node state is valid, at once whenever an allocation lapses, and every
// sac_adv_period ms while SACE enables it (1: always, 0: while something is
// held, other values: never); the period counts from the moment the adverts
// became enabled. Replies (type 4) carry the request's reference and go to
// the advertisement group like the periodic adverts.
//
// The allocation mirror is written once per message, and at the end of every
// pass; but a pass that sent a reply leaves its write to the end of the next
// pass, whose wait then lasts kMirrorDelayUs at the most
// (alloc_mirror_put_off): the requester gets the processor as soon as the
// loop waits, and the mirror follows a fraction of a millisecond later. The
// loop never yields its processor for this: on a busy machine a yield hands
// it to others' runnable work for whole time slices.
#pragma once

#include <cstdint>

constexpr uint32_t kMirrorDelayUs = 200;

class CMessage;

// Before the first pass: no periodic advert sent yet, the period runs from now.
void alloc_housekeeping_start(uint32_t now);
// The allocation step of the message servicing: decides the request in `msg`,
// answers it when needed (after the test-mode delay when with_delay), then
// flushes the allocation mirror unless a reply went out in this pass.
void alloc_request_step(CMessage* msg, bool with_delay);
// Sends the allocation reply (type 4) to the request in `msg`; with_delay
// first sleeps testmode_delay ms (server requests only).
void answer_allocation(CMessage* msg, bool with_delay);
// Every pass, before the terminal ageing; ends with a flush of the mirror
// (put off to the next pass once after a reply).
void alloc_housekeeping(uint32_t now);
// True while a mirror write is put off: the next wait lasts kMirrorDelayUs at
// the most.
bool alloc_mirror_put_off();
