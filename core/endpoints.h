// The RUDP endpoints of the run loop: a client for everything the daemon sends,
// the server on the node's request port for requests addressed to the node,
// and the spy server on the advertisement port for the adverts of the others.
// Opened at start-up right after the node state reset, closed at shut-down in
// reverse order; only the daemon's thread uses them.
#pragma once

#include <cstdint>

class CRUdpLayer3Client;
class CRUdpLayer3Server;

// Null while closed.
extern CRUdpLayer3Client* ep_client;
extern CRUdpLayer3Server* ep_server;
extern CRUdpLayer3Server* ep_spy;

// Opens the client, the server and the spy server and sets their socket
// options; logs each failure. 0 on success; -1 after closing what was opened,
// with the error code of the open that failed in *error (when given).
int endpoints_open(int* error = nullptr);
// Closes the spy server, the server and the client (those that are open).
void endpoints_close();

// Raw sockets for the loop's read set; -1 while closed.
int endpoints_server_fd();
int endpoints_spy_fd();

// Whether the server and the spy server hold messages already read from
// their sockets (in one batch) that their sockets no longer show.
bool endpoints_server_pending();
bool endpoints_spy_pending();
// Whether the last read of the server's and the spy server's socket found a
// backlog, so that a read without a poll first will likely find more.
bool endpoints_server_backlog();
bool endpoints_spy_backlog();

// Services at most one message of the server, then one of the spy server,
// each only when the loop's poll found its socket readable.
void endpoints_service(bool server_readable, bool spy_readable);
