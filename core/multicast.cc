// Joining and leaving the advertisement group on the servers' sockets and
// choosing the client's sending interface. The last membership request is
// kept in one record; the log lines print from it.
#include "core/multicast.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "rudp/rudp_layers.h"
#include "state/identity.h"
#include "state/log.h"
#include "state/node_state.h"

uint32_t joined_group = 0;
uint32_t membership_interface = 0;

namespace {

ip_mreq g_request;  // the last membership request, addresses in network order

// The four octets of a network-order address, first octet first.
struct Octets {
  int a, b, c, d;
};
Octets OctetsOf(in_addr addr) {
  uint32_t ip = ntohl(addr.s_addr);
  return {int(ip >> 24), int((ip >> 16) & 0xFF), int((ip >> 8) & 0xFF), int(ip & 0xFF)};
}

int HandleOf(CRUdpLayer3Client* client) {
  return client ? client->GetSocket().GetHandle() : -1;
}
int HandleOf(CRUdpLayer3Server* server) {
  return server ? server->GetSocket().GetHandle() : -1;
}

}  // namespace

int join_group(int fd, uint32_t iface_net, uint32_t group_net) {
  g_request.imr_multiaddr.s_addr = group_net;
  g_request.imr_interface.s_addr = iface_net;
  Octets g = OctetsOf(g_request.imr_multiaddr);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &g_request, sizeof g_request) != 0) {
    int code = errno;
    log_message(LOG_LEVEL_ERROR, "%s S(%d) join %d.%d.%d.%d: %s\n", SERVICE_NAME, fd, g.a, g.b, g.c,
                g.d, strerror(code));
    return -1;
  }
  Octets i = OctetsOf(g_request.imr_interface);
  log_message(LOG_LEVEL_INFO, "%s S(%d) join %d.%d.%d.%d on %d.%d.%d.%d ok\n", SERVICE_NAME, fd,
              g.a, g.b, g.c, g.d, i.a, i.b, i.c, i.d);
  return 0;
}

void leave_group(int fd, uint32_t group_net) {
  g_request.imr_multiaddr.s_addr = group_net;
  g_request.imr_interface.s_addr = htonl(INADDR_ANY);
  bool ok = setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &g_request, sizeof g_request) == 0;
  Octets g = OctetsOf(g_request.imr_multiaddr);
  Octets i = OctetsOf(g_request.imr_interface);
  log_message(LOG_LEVEL_INFO, "%s S(%d) leave %d.%d.%d.%d on %d.%d.%d.%d %s\n", SERVICE_NAME, fd,
              g.a, g.b, g.c, g.d, i.a, i.b, i.c, i.d, ok ? "ok" : "error");
}

int rejoin_group_sockets(int client_fd, int server_fd, int spy_fd) {
  in_addr iface{htonl(membership_interface)};
  if (setsockopt(client_fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0) {
    log_message(LOG_LEVEL_ERROR, "setsockopt(IP_MULTICAST_IF) failed error: %lu\n",
                static_cast<unsigned long>(errno));
  }
  if (joined_group != 0) {
    leave_group(server_fd, htonl(joined_group));
    leave_group(spy_fd, htonl(joined_group));
  }
  int server_result = join_group(server_fd, htonl(g_node.INIP), htonl(g_node.ADIP));
  int spy_result = join_group(spy_fd, htonl(g_node.INIP), htonl(g_node.ADIP));
  return server_result | spy_result;
}

int rejoin_groups(CRUdpLayer3Client* client, CRUdpLayer3Server* server, CRUdpLayer3Server* spy) {
  return rejoin_group_sockets(HandleOf(client), HandleOf(server), HandleOf(spy));
}
