// Joining and leaving the advertisement group on the servers' sockets and
// choosing the client's sending interface, each step logged.
#include "core/multicast.h"

#include <errno.h>

#include <cstring>

#include "platform/socket.h"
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

// The last failure of a step, so that a retry failing the same way stays
// quiet: its error code (0: the last try did not fail) and what it was for.
struct Failure {
  int code = 0;
  uint32_t group = 0, iface = 0;
  bool Same(int c, uint32_t g, uint32_t i) const { return code == c && group == g && iface == i; }
};

// What one server socket holds. `fd` names the socket the record is about:
// a record of another socket (closed since) holds nothing.
struct Membership {
  int fd = -1;
  bool held = false;
  uint32_t group = 0, iface = 0;
  Failure failure;
};

Membership g_server, g_spy;

// The client: the interface its multicasts leave from, once set.
struct Sending {
  int fd = -1;
  uint32_t iface = 0;
  Failure failure;
};

Sending g_sending;

// Moves one server socket to `group` on `iface`: leaves what it holds
// elsewhere, joins unless it holds the group there already. 0 when it does.
int MoveMembership(CInetSocket& socket, Membership& m, uint32_t group, uint32_t iface) {
  if (m.fd != socket.GetHandle()) {
    m = Membership{};
    m.fd = socket.GetHandle();
  }
  if (m.held && m.group == group && m.iface == iface) return 0;
  if (m.held) {
    leave_group(socket, m.group, m.iface);
    m.held = false;
  }
  int result = join_group(socket, iface, group, /*report_failure=*/false);
  if (result == 0) {
    m.held = true;
    m.group = group;
    m.iface = iface;
    m.failure = Failure{};
    return 0;
  }
  int code = errno;
  if (!m.failure.Same(code, group, iface)) {
    log_message(LOG_LEVEL_ERROR, "%s S(%d) join %s: %s\n", SERVICE_NAME, socket.GetHandle(),
                FormatDottedAddress(group).text, socket_error_text(code).c_str());
  }
  m.failure = Failure{code, group, iface};
  return -1;
}

}  // namespace

void multicast_reset() {
  joined_group = 0;
  membership_interface = 0;
  g_server = Membership{};
  g_spy = Membership{};
  g_sending = Sending{};
}

int join_group(CInetSocket& socket, uint32_t iface, uint32_t group, bool report_failure) {
  DottedAddress g = FormatDottedAddress(group);
  if (socket.JoinGroup(group, iface) != 0) {
    int code = errno;
    if (report_failure) {
      log_message(LOG_LEVEL_ERROR, "%s S(%d) join %s: %s\n", SERVICE_NAME, socket.GetHandle(),
                  g.text, socket_error_text(code).c_str());
    }
    errno = code;
    return -1;
  }
  log_message(LOG_LEVEL_INFO, "%s S(%d) join %s on %s ok\n", SERVICE_NAME, socket.GetHandle(),
              g.text, FormatDottedAddress(iface).text);
  return 0;
}

void leave_group(CInetSocket& socket, uint32_t group, uint32_t iface) {
  bool ok = socket.LeaveGroup(group, iface) == 0;
  log_message(LOG_LEVEL_INFO, "%s S(%d) leave %s on %s %s\n", SERVICE_NAME, socket.GetHandle(),
              FormatDottedAddress(group).text, FormatDottedAddress(iface).text,
              ok ? "ok" : "error");
}

int point_client_at(CRUdpLayer3Client* client, uint32_t iface) {
  CInetSocket& socket = SocketOf(client);
  Sending& s = g_sending;
  if (s.fd >= 0 && s.fd == socket.GetHandle() && s.iface == iface) return 0;
  if (socket.SetMulticastInterface(iface) == 0) {
    s.fd = socket.GetHandle();
    s.iface = iface;
    s.failure = Failure{};
    return 0;
  }
  int code = errno;
  s.fd = -1;
  if (!s.failure.Same(code, 0, iface)) {
    log_message(LOG_LEVEL_ERROR, "setsockopt(IP_MULTICAST_IF) failed error: %lu\n",
                static_cast<unsigned long>(code));
  }
  s.failure = Failure{code, 0, iface};
  return -1;
}

int rejoin_groups(CRUdpLayer3Client* client, CRUdpLayer3Server* server, CRUdpLayer3Server* spy) {
  (void)point_client_at(client, g_node.INIP);
  int server_result = MoveMembership(SocketOf(server), g_server, g_node.ADIP, g_node.INIP);
  int spy_result = MoveMembership(SocketOf(spy), g_spy, g_node.ADIP, g_node.INIP);
  return server_result | spy_result;
}
