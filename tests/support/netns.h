// Moves the calling process into a private network namespace of its own,
// with loopback up, multicast on and 224.0.0.0/4 routed to loopback, so that
// tests may bind any port and send to any group without reaching a real
// network. Needs root, or unprivileged user namespaces (then the process
// becomes root of a new user namespace first). Call it before any thread starts.
#pragma once

#include <string>

namespace testnet {

// Returns true when the namespace is ready; otherwise false with a reason.
bool EnterPrivateNetwork(std::string* error);

}  // namespace testnet
