// The message dump: one line of text for a message, with the packet kind, the
// message code and every field with its label and value, nested messages
// included.
//
// The text is built in place in the caller's buffer, which must hold
// kMsgDumpSize bytes; nothing is written beyond it. A message whose text does
// not fit is cut, and the text still ends in "]" and its terminating zero.
// The mode's bit 0 labels each field with its id in hexadecimal, bit 1 with
// its four-character name; other bits are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rudp/msg2.h"

// The size of the dump buffer that every caller passes.
constexpr size_t kMsgDumpSize = 4000;

// Renders `msg` with its own kind byte. Returns `buffer`, or null (writing
// nothing) when `msg` or `buffer` is null. Exported from the executable under
// this name.
extern "C" char* Message2String(const CMessage* msg, char* buffer, int mode);

// Renders `msg` as if carried by a packet of kind `kind`; the worker behind
// Message2String, also used for nested messages (kind 0). Same result rules.
char* Msg2String(const CMsg2* msg, uint8_t kind, char* buffer, int mode);
