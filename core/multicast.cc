// Joining and leaving the advertisement group on the servers' sockets and
// choosing the client's sending interface, each step logged.
#include "core/multicast.h"

#include <errno.h>

#include <cstring>

#include "rudp/inet.h"
#include "rudp/rudp_layers.h"
#include "state/identity.h"
#include "state/log.h"
#include "state/node_state.h"

uint32_t joined_group = 0;
uint32_t membership_interface = 0;

namespace {

// Stands in for a missing endpoint: a socket that is not open.
CInetSocket g_no_socket;

CInetSocket& SocketOf(CRUdpLayer3Client* client) {
  return client ? client->GetSocket() : g_no_socket;
}
CInetSocket& SocketOf(CRUdpLayer3Server* server) {
  return server ? server->GetSocket() : g_no_socket;
}

}  // namespace

void multicast_reset() {
  joined_group = 0;
  membership_interface = 0;
}

int join_group(CInetSocket& socket, uint32_t iface, uint32_t group) {
  DottedAddress g = FormatDottedAddress(group);
  if (socket.JoinGroup(group, iface) != 0) {
    int code = errno;
    log_message(LOG_LEVEL_ERROR, "%s S(%d) join %s: %s\n", SERVICE_NAME, socket.GetHandle(), g.text,
                strerror(code));
    return -1;
  }
  log_message(LOG_LEVEL_INFO, "%s S(%d) join %s on %s ok\n", SERVICE_NAME, socket.GetHandle(),
              g.text, FormatDottedAddress(iface).text);
  return 0;
}

void leave_group(CInetSocket& socket, uint32_t group) {
  const uint32_t any = 0;  // the membership is dropped on whichever interface holds it
  bool ok = socket.LeaveGroup(group, any) == 0;
  log_message(LOG_LEVEL_INFO, "%s S(%d) leave %s on %s %s\n", SERVICE_NAME, socket.GetHandle(),
              FormatDottedAddress(group).text, FormatDottedAddress(any).text, ok ? "ok" : "error");
}

int rejoin_groups(CRUdpLayer3Client* client, CRUdpLayer3Server* server, CRUdpLayer3Server* spy) {
  if (SocketOf(client).SetMulticastInterface(membership_interface) != 0) {
    log_message(LOG_LEVEL_ERROR, "setsockopt(IP_MULTICAST_IF) failed error: %lu\n",
                static_cast<unsigned long>(errno));
  }
  if (joined_group != 0) {
    leave_group(SocketOf(server), joined_group);
    leave_group(SocketOf(spy), joined_group);
  }
  int server_result = join_group(SocketOf(server), g_node.INIP, g_node.ADIP);
  int spy_result = join_group(SocketOf(spy), g_node.INIP, g_node.ADIP);
  return server_result | spy_result;
}
