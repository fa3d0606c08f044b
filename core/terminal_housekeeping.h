// Housekeeping of the terminal table: feeding it the spy server's messages
// with at most one full-information request per 200 ms, and ageing it about
// every 12 s at the very end of every pass of the loop. Its timers and the
// table live in the AdvertSchedule.
#pragma once

#include <cstdint>

class CMessage;

constexpr uint32_t kFullInfoGapMs = 200;
constexpr uint32_t kAgeingPeriodMs = 12000;

// May the terminal table send a full-information request for the message at
// hand? Yes when more than 200 ms have passed since the last one went out.
bool full_info_gate(uint32_t now);
// The terminal-table step of the spy server's message servicing; the gate
// reads the tick count as the message is handled.
void terminal_table_step(CMessage* msg);
// The terminal-table step for a spy message still undecoded: when it is an
// advertisement that can only renew a terminal held (see RenewHeldTerminal),
// renews it at `now` (when the message was taken) and returns true; the
// message then needs no decoding. False, with nothing done, otherwise.
bool terminal_renewal_step(const uint8_t* data, uint32_t length, uint32_t now);
// The ageing, last in every pass.
void terminal_ageing(uint32_t now);
