// One line of `tolvanctl dump`: the time, sender and receiver of a datagram
// and what it holds (the message as the daemon's message dump renders it, an
// acknowledgement, or what kind of packet it is), escaped by the rule of
// text_escape.h, so every datagram is one line whatever its bytes.
#pragma once

#include <string>

#include "tools/ctl/listener.h"

namespace ctl {

// `mode` is the message dump's: 1 field ids in hexadecimal, 2 names, 3 both.
// The line has no newline at its end.
std::string DumpLine(const Datagram& d, int mode);

}  // namespace ctl
