// Membership of the advertisement multicast group: the server and the spy
// server join the group ADIP on the node's interface INIP so they hear what
// is sent to it, and the client sends its multicasts out of that interface.
//
// joined_group and membership_interface are process-wide, 0 at process start
// and at the start of every run (multicast_reset), not reset with the node
// state; the schedule writes them, rejoin_groups only reads them.
#pragma once

#include <cstdint>

class CInetSocket;
class CRUdpLayer3Client;
class CRUdpLayer3Server;

// The group the servers were last moved to because the group changed (host
// order); 0: none yet.
extern uint32_t joined_group;
// The interface address last adopted for sending (host order); 0: the
// system's default interface.
extern uint32_t membership_interface;

// Back to no group and the default interface: a run's new sockets hold no
// membership yet.
void multicast_reset();

// Adds the membership of `group` on `iface` to `socket` (both addresses in
// host order). 0 on success, -1 on failure; both logged.
int join_group(CInetSocket& socket, uint32_t iface, uint32_t group);
// Drops the membership of `group` (host order) on `socket`; logged.
void leave_group(CInetSocket& socket, uint32_t group);

// Points the client's multicasts at membership_interface, leaves
// joined_group (when set) on both servers, and joins ADIP on INIP of the node
// state with both. 0 when both joins succeeded, non-zero otherwise. A missing
// endpoint counts as a closed socket: its steps fail and are logged.
int rejoin_groups(CRUdpLayer3Client* client, CRUdpLayer3Server* server, CRUdpLayer3Server* spy);
