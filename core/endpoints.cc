// The run loop's RUDP endpoints: opening the client, the server and the spy
// server with their socket options, taking at most one message from each
// server per pass and handing it to the handlers in their fixed order (dump,
// full-information request, allocation request, terminal table), and closing
// them in reverse order.
#include "core/endpoints.h"

#include <cerrno>
#include <cstdio>

#include "advert/advert_fields.h"
#include "advert/advert_sender.h"
#include "alloc/allocation.h"
#include "core/alloc_housekeeping.h"
#include "core/schedule.h"
#include "core/terminal_housekeeping.h"
#include "platform/receive_ahead.h"
#include "rudp/inet.h"
#include "rudp/msg2.h"
#include "rudp/msg_scan.h"
#include "rudp/msgdump.h"
#include "rudp/rudp_layers.h"
#include "state/identity.h"
#include "state/log.h"
#include "state/node_state.h"
#include "state/settings.h"

CRUdpLayer3Client* ep_client = nullptr;
CRUdpLayer3Server* ep_server = nullptr;
CRUdpLayer3Server* ep_spy = nullptr;

namespace {

constexpr uint32_t kNothingNew = 1001;  // WaitForMsg: no new message within the limit

template <typename T>
void CloseOne(T*& endpoint) {
  if (!endpoint) return;
  endpoint->Close();
  delete endpoint;
  endpoint = nullptr;
}

// 0, or the error code of the failed open, taken before anything else runs.
int OpenServer(CRUdpLayer3Server*& server, uint16_t port) {
  server = new CRUdpLayer3Server();
  if (server->Open(port)) return 0;
  int code = errno;
  log_message(LOG_LEVEL_ERROR, "%s server at port %d open failed\r\n", SERVICE_NAME, port);
  return code;
}

// Closes what was opened and hands on the failure's code.
int OpenFailed(int code, int* error) {
  endpoints_close();
  if (error) *error = code;
  return -1;
}

void SetMulticastTtl() {
  if (cfg_ttl <= 1) return;
  if (ep_client->GetSocket().SetMulticastTtl(cfg_ttl) != 0) {
    log_message(LOG_LEVEL_ERROR, "%s: WRN setsockopt(IP_MULTICAST_TTL, %d) failed err=%d\n",
                SERVICE_NAME, cfg_ttl, errno);
  } else {
    log_message(LOG_LEVEL_INFO, "%s: IP TTL=%d\n", SERVICE_NAME, cfg_ttl);
  }
}

void SetSpyBuffer() {
  CInetSocket& spy = ep_spy->GetSocket();
  if (cfg_spy_rcvbuf > 0) {
    int result = spy.SetRcvBufSize(cfg_spy_rcvbuf);
    log_message(LOG_LEVEL_ERROR, "setsockopt(fd_spy, %d) err=%d\n", cfg_spy_rcvbuf, result);
  }
  int size = spy.GetRcvBufSize();
  int result = size < 0 ? -1 : 0;
  log_message(LOG_LEVEL_ERROR, "getsockopt(fd_spy): %d err=%d\n", result < 0 ? 0 : size, result);
}

void Dump(const char* tag, CMessage* msg, int mode) {
  if (!cfg_msgdump || !msgdump) return;
  uint32_t ip = msg->GetSender();
  printf("%s %s %s\n%s\r\n", dbg_time(), tag, FormatDottedAddress(ip).text,
         Message2String(msg, msgdump, mode));
}

// Once per datagram that cannot be taken: limited, as a flood of junk would
// otherwise write a line for each.
void ReportReceiveError(uint32_t error) {
  if (error == kNothingNew) return;
  static LogRepeat kind{"server RUDP:WaitForMsg failed"};
  log_repeated(kind, "%s server RUDP:WaitForMsg failed with error: %lu\r\n", SERVICE_NAME,
               static_cast<unsigned long>(error));
}

// A spy message that the handlers would only take as the renewal of a
// terminal held at its version is handled from its bytes: decoding it is
// most of the cost of a repeated advertisement. Not while the dump or the
// spy debug output show each message.
bool TakenUndecoded(const RUdpMsg& packet, uint32_t received_at) {
  if ((cfg_msgdump && msgdump) || dbg_spy) return false;
  const uint8_t* data = packet.GetPayload();
  uint32_t length = packet.GetLength();
  // Only a message that asks nothing of the full-information and the
  // allocation handlers; the renewal looks at the whole of it.
  if (EncodedMessage(data, length).code() == adv::READ) return false;
  if (EncodedMayRequestAllocation(data, length)) return false;
  return terminal_renewal_step(data, length, received_at);
}

// Takes one message from `server` and hands it to the handlers.
void ServiceOne(CRUdpLayer3Server* server, bool spy) {
  const RUdpMsg* packet = nullptr;
  if (!server->WaitForPacket(&packet, 0)) return ReportReceiveError(server->GetError());
  if (spy && TakenUndecoded(*packet, server->ReceivedAt())) return;
  // One message per server, decoded into again and again, so its storage is
  // reused from one message to the next.
  static CMessage messages[2];
  CMessage& msg = messages[spy ? 1 : 0];
  if (!server->DecodePacket(*packet, &msg)) return ReportReceiveError(server->GetError());
  Dump(spy ? "A<" : "S<", &msg, spy ? 2 : cfg_msgdump);
  if (CheckAdvertRequest(&msg, g_node) != 0) handle_full_request(&msg);
  alloc_request_step(&msg, !spy);
  if (spy) terminal_table_step(&msg);
}

}  // namespace

int endpoints_open(int* error) {
  if (error) *error = 0;
  ep_client = new CRUdpLayer3Client();
  if (!ep_client->Open(false, nullptr, 0, nullptr, nullptr)) {
    int code = errno;
    log_message(LOG_LEVEL_ERROR, "%s client open failed\r\n", SERVICE_NAME);
    return OpenFailed(code, error);
  }
  if (int code = OpenServer(ep_server, static_cast<uint16_t>(g_node.UDPC))) {
    return OpenFailed(code, error);
  }
  if (dbg_adv) {
    log_message(LOG_LEVEL_INFO, "%s server at port %d opened\r\n", SERVICE_NAME, int(g_node.UDPC));
  }
  if (int code = OpenServer(ep_spy, static_cast<uint16_t>(g_node.UDPA))) {
    return OpenFailed(code, error);
  }
  if (dbg_spy) {
    log_message(LOG_LEVEL_INFO, "%s spy server at port %d opened\r\n", SERVICE_NAME,
                int(g_node.UDPA));
  }
  SetMulticastTtl();
  SetSpyBuffer();
  // The loop's waits receive both servers' datagrams themselves where the
  // system allows: a wake then costs one system call. Elsewhere they poll.
  (void)receive_ahead(endpoints_server_fd());
  (void)receive_ahead(endpoints_spy_fd());
  return 0;
}

void endpoints_close() {
  CloseOne(ep_spy);
  CloseOne(ep_server);
  CloseOne(ep_client);
}

int endpoints_server_fd() {
  return ep_server ? ep_server->GetSocket().GetHandle() : -1;
}
bool endpoints_server_pending() {
  return ep_server && ep_server->HasPending();
}
bool endpoints_spy_pending() {
  return ep_spy && ep_spy->HasPending();
}
bool endpoints_server_backlog() {
  return ep_server && ep_server->HadBacklog();
}
bool endpoints_spy_backlog() {
  return ep_spy && ep_spy->HadBacklog();
}

int endpoints_spy_fd() {
  return ep_spy ? ep_spy->GetSocket().GetHandle() : -1;
}

void endpoints_service(bool server_readable, bool spy_readable) {
  if (server_readable && ep_server) ServiceOne(ep_server, false);
  if (spy_readable && ep_spy) ServiceOne(ep_spy, true);
}
