// The TCP connection to the local routing daemon (127.0.0.1 port 93).
// Failures are printed on standard error with the prefix "bmrlib" and the
// socket error code (errno); they never reach the system log.
#pragma once

#include <cstdint>

constexpr uint32_t kRoutingAddress = 0x7F000001;  // 127.0.0.1
constexpr uint16_t kRoutingPort = 93;

// The request sent right after every connection: the topics IP, SET and SRC.
constexpr const char* kRoutingRequest = "IP\nSET\nSRC\n";

// A blocking connect with TCP_NODELAY to `address` (network order) and `port`,
// each 0 for the defaults above. The connected socket, or -1.
int routing_connect(uint32_t address, uint16_t port);
// One send of the whole text, which never waits: 0, or -1 when the send
// failed (a link whose send buffer is full included).
int routing_send(int socket, const char* text);
void routing_close(int socket);
