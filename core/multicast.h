// Membership of the advertisement multicast group: the server and the spy
// server join the group ADIP on the node's interface INIP so they hear what
// is sent to it, and the client sends its multicasts out of that interface.
//
// joined_group and membership_interface are process-wide, 0 at process start
// and at the start of every run (multicast_reset), not reset with the node
// state; the schedule writes them, rejoin_groups only reads them.
//
// What each server socket holds (group and interface) and the interface the
// client sends from are kept here too, so that a group is left on the
// interface it was joined on, and a retry that fails as the try before it
// did adds no line to the log.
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

// Back to no group, the default interface and no membership held: a run's
// new sockets hold none yet.
void multicast_reset();

// Adds the membership of `group` on `iface` to `socket` (both addresses in
// host order). 0 on success, -1 on failure; the success is logged, the
// failure when `report_failure`.
int join_group(CInetSocket& socket, uint32_t iface, uint32_t group, bool report_failure = true);
// Drops the membership of `group` on `iface` (host order, the interface the
// group was joined on) from `socket`; logged.
void leave_group(CInetSocket& socket, uint32_t group, uint32_t iface);

// Points the client's multicasts at `iface` (host order; 0: the system's
// choice by route) unless they leave there already. 0 when they do now, -1
// when the option failed; the failure is logged unless the try before failed
// the same way.
int point_client_at(CRUdpLayer3Client* client, uint32_t iface);

// Points the client's multicasts at INIP of the node state, leaves on each
// server what it holds unless that is ADIP on INIP already, and joins ADIP on
// INIP with each server that does not hold it. 0 when both servers hold the
// group on the interface, non-zero otherwise. A missing endpoint counts as a
// closed socket: its steps fail and are logged.
int rejoin_groups(CRUdpLayer3Client* client, CRUdpLayer3Server* server, CRUdpLayer3Server* spy);
