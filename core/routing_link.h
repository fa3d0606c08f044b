// The TCP connection to the local routing daemon (127.0.0.1 port 93).
// Failures are printed on standard error with the prefix "bmrlib" and the
// socket error code (errno); they never reach the system log.
#pragma once

#include <cstdint>

class CInetSocket;

constexpr uint32_t kRoutingAddress = 0x7F000001;  // 127.0.0.1
constexpr uint16_t kRoutingPort = 93;

// The request sent right after every connection: the topics IP, SET and SRC.
constexpr const char* kRoutingRequest = "IP\nSET\nSRC\n";

// A blocking connect with TCP_NODELAY of `link` to `address` (host order) and
// `port`, each 0 for the defaults above. 0, or -1 with the link closed.
int routing_connect(CInetSocket& link, uint32_t address, uint16_t port);
// One send of the whole text, which never waits: 0, or -1 when the send
// failed (a link whose send buffer is full included).
int routing_send(CInetSocket& link, const char* text);
// One read of at most `size` bytes: their count, 0 when the routing daemon
// closed the link, -1 (errno) on a failure.
int routing_receive(CInetSocket& link, char* buffer, int size);
void routing_close(CInetSocket& link);
