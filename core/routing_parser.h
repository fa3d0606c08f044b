// The lines of the routing daemon and what they do to the node state.
//
//   SET items        the node's settings (UDPC, HWID, ADIP, NIC_IPADDR, UDPA,
//                    ADTS, SACE) and the host name
//   SRC n items      source n (1..240): PSNM, LABL, SHAB, FASM, BASM, RTPE,
//                    RTPA, NCHN, RTPB
//   BEGIN... END...  a block: its SET and SRC lines count as one change,
//                    reported by the END line
//
// Any other line, a source number outside 1..240, unknown keys and malformed
// values are ignored or read with their defaults; nothing fails. Line text is
// untrusted: every value is copied within the bounds of its field.
#pragma once

#include "state/node_state.h"

// The block flags: process-wide, false at start; a lost link ends its block.
extern bool in_block;
extern bool block_changed;
// Outside any block, nothing changed: the parser's state at process start.
void routing_parser_reset();

// Applies one line (without its line end). Returns 1 when the node state
// changed and the change is to be announced now, else 0.
int parse_routing_line(NodeState& node, const char* line);

// The routing link was lost: a block it left open ends with it, so that the
// lines of the next connection count as changes again. Returns 1 when the
// block held SET or SRC lines whose change is still to be announced, else 0.
int routing_block_lost();
