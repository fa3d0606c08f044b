// The daemon's run-time settings: process-wide values with built-in defaults,
// written only by the option parser (core/options.h) at the start of a run and
// only read afterwards.
//
// The names in the extern "C" block are looked up by other programs in the
// executable's dynamic symbol table, so they keep unmangled names.
#pragma once

#include <cstdint>

#include "rudp/msgdump.h"  // kMsgDumpSize, the size of the msgdump buffer

extern "C" {
extern int cfg_msgdump;             // message dump: bit 0 hex field ids, bit 1 names
extern char* msgdump;               // 4000-byte dump text buffer when cfg_msgdump != 0
extern int dbg_adv;                 // debug lines of advertising
extern int dbg_sac;                 // debug lines of source allocation
extern int dbg_spy;                 // debug lines of the spy side
extern uint32_t sac_alloc_timeout;  // ms an allocation lives unless renewed (21000)
}

extern uint32_t sac_adv_period;  // ms between periodic allocation adverts (10000)
extern int cfg_ttl;              // multicast TTL, applied when > 1 (128)
extern int cfg_spy_rcvbuf;       // spy socket receive buffer, applied when > 0 (-1)
extern bool testmode;            // no routing link; made-up sources (false)
extern uint32_t testmode_txbch;  // base channel of the test sources (1)
extern uint32_t testmode_inip;   // interface address in test mode, host order (0)
extern uint32_t testmode_shab;   // SHAB of the test sources (0)
extern uint32_t testmode_delay;  // ms before answering a server allocation request (0)
extern uint32_t testmode_count;  // number of test sources (8)

// Every setting back to its built-in default (the values in brackets above);
// msgdump becomes null without being freed (it may point to a caller's buffer).
void settings_reset();
