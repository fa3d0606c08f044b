// Membership of the advertisement multicast group: the server and the spy
// server join the group ADIP on the node's interface INIP so they hear what
// is sent to it, and the client sends its multicasts out of that interface.
//
// joined_group and membership_interface are process-wide, 0 at process start
// and not reset with the node state; the schedule writes them, rejoin_groups
// only reads them.
#pragma once

#include <cstdint>

class CRUdpLayer3Client;
class CRUdpLayer3Server;

// The group the servers were last moved to because the group changed (host
// order); 0: none yet.
extern uint32_t joined_group;
// The interface address last adopted for sending (host order); 0: the
// system's default interface.
extern uint32_t membership_interface;

// Adds the membership of `group` on `iface` to socket `fd` (both addresses in
// network order). 0 on success, -1 on failure; both logged.
int join_group(int fd, uint32_t iface_net, uint32_t group_net);
// Drops the membership of `group` (network order) on `fd`; logged.
void leave_group(int fd, uint32_t group_net);

// Points the client's multicasts at membership_interface, leaves
// joined_group (when set) on both servers, and joins ADIP on INIP of the node
// state with both. 0 when both joins succeeded, non-zero otherwise.
int rejoin_groups(CRUdpLayer3Client* client, CRUdpLayer3Server* server, CRUdpLayer3Server* spy);
// The same on raw sockets.
int rejoin_group_sockets(int client_fd, int server_fd, int spy_fd);
