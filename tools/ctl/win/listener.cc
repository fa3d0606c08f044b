// The Windows side of listener.h, on Windows Sockets 2.
//
// Windows refuses to bind a socket to a multicast address. The group socket
// therefore first tries the group address (a Windows Sockets layer over a
// POSIX system, as Wine is, accepts it, and unicast traffic to the port then
// stays with the daemon's socket) and otherwise binds the wildcard address
// with SO_REUSEADDR, as Windows programs hear a group: every such socket gets
// a copy of each group datagram. The destination of each datagram comes from
// IP_PKTINFO through WSARecvMsg where the system offers it.
//
// The interfaces come from GetAdaptersAddresses, named by their friendly
// names. A capture socket needs a packet driver that Windows does not ship:
// OpenCapture always fails with a message saying so.
//
// WaitAny waits on the sockets and on the stop event of the console control
// handler together (WSAEventSelect onto one event, WaitForMultipleObjects),
// so that Ctrl+C ends a wait at once.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: it brings windows.h without the old Windows Sockets.
#include <iphlpapi.h>
#include <mswsock.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "tools/ctl/listener.h"
#include "tools/ctl/win/stop_event.h"

namespace ctl {

namespace {

constexpr size_t kMaxDatagram = 65536;

// Windows Sockets, started once for the process and left running to its end.
bool StartSockets(std::string* error) {
  static int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (status != 0) *error = "cannot start Windows Sockets (error " + std::to_string(status) + ")";
  return status == 0;
}

std::string SocketError(const char* what) {
  int code = WSAGetLastError();
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = 0;
  std::string message = std::string(what) + ": error " + std::to_string(code);
  return n > 0 ? message + " (" + text + ")" : message;
}

SOCKET Handle(intptr_t fd) {
  return static_cast<SOCKET>(fd);
}

std::string Utf8(const wchar_t* wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.pop_back();
  return text;
}

// WSARecvMsg is reached through a pointer that the system hands out per
// socket provider; null where it has none.
LPFN_WSARECVMSG RecvMsgOf(SOCKET s) {
  GUID guid = WSAID_WSARECVMSG;
  LPFN_WSARECVMSG function = nullptr;
  DWORD bytes = 0;
  if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &function,
               sizeof function, &bytes, nullptr, nullptr) != 0)
    return nullptr;
  return function;
}

}  // namespace

std::string InterfaceText(const Interface& i) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{};
  a.s_addr = htonl(i.address);
  inet_ntop(AF_INET, &a, text, sizeof text);
  return i.name.empty() ? std::string(text) : i.name + " " + text;
}

std::vector<Interface> MulticastInterfaces() {
  std::vector<Interface> found;
  ULONG size = 16384;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 4 && status == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.resize(size);
    status = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (status != NO_ERROR) return found;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || (a->Flags & IP_ADAPTER_NO_MULTICAST) ||
        a->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
      continue;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      const sockaddr* s = u->Address.lpSockaddr;
      if (s == nullptr || s->sa_family != AF_INET) continue;
      uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(s)->sin_addr.s_addr);
      found.push_back({Utf8(a->FriendlyName), address});
    }
  }
  return found;
}

Listener::~Listener() {
  Close();
}

void Listener::Close() {
  if (fd_ != -1) closesocket(Handle(fd_));
  fd_ = -1;
  capture_ = false;
  joined_.clear();
}

bool Listener::Bind(uint32_t address, uint16_t port, std::string* error) {
  if (!StartSockets(error)) return false;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return *error = SocketError("socket"), false;
  fd_ = static_cast<intptr_t>(s);
  // Not inherited by programs this one starts; reads never block.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long nonblocking = 1;
  ioctlsocket(s, FIONBIO, &nonblocking);
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  DWORD pktinfo = 1;
  setsockopt(s, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&pktinfo), sizeof pktinfo);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(address);
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    *error = SocketError("bind");
    return false;
  }
  port_ = port;
  return true;
}

bool Listener::Join(uint32_t group, const Interface& on, std::string* error) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(on.address);
  if (setsockopt(Handle(fd_), IPPROTO_IP, IP_ADD_MEMBERSHIP,
                 reinterpret_cast<const char*>(&request), sizeof request) != 0) {
    *error = SocketError("joining the group");
    return false;
  }
  joined_.push_back(on);
  return true;
}

bool Listener::OpenGroup(uint32_t group, uint16_t port, uint32_t iface, std::string* error) {
  if (!Bind(group, port, error)) {
    Close();
    if (!Bind(0, port, error)) return false;
  }
  return JoinInterfaces(group, iface, error);
}

bool Listener::OpenPort(uint16_t port, uint32_t iface, std::string* error) {
  return Bind(iface, port, error);
}

bool Listener::OpenCapture(uint16_t, uint32_t, std::string* error) {
  *error = "Windows has no capture socket";
  errno = ENOSYS;
  return false;
}

bool Listener::ReceiveCaptured(Datagram*) {
  return false;
}

bool Listener::Receive(Datagram* out) {
  if (fd_ == -1) return false;
  SOCKET s = Handle(fd_);
  out->bytes.resize(kMaxDatagram);
  sockaddr_in from{};
  int n = -1;
  out->to = 0;
  static LPFN_WSARECVMSG recv_msg = RecvMsgOf(s);
  if (recv_msg != nullptr) {
    WSABUF data{static_cast<ULONG>(out->bytes.size()), reinterpret_cast<char*>(out->bytes.data())};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
    WSAMSG msg{};
    msg.name = reinterpret_cast<sockaddr*>(&from);
    msg.namelen = sizeof from;
    msg.lpBuffers = &data;
    msg.dwBufferCount = 1;
    msg.Control = WSABUF{sizeof control, control};
    DWORD got = 0;
    if (recv_msg(s, &msg, &got, nullptr, nullptr) != 0) return false;
    n = static_cast<int>(got);
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&msg); c != nullptr; c = WSA_CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        IN_PKTINFO info;
        memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
        out->to = ntohl(info.ipi_addr.s_addr);
      }
    }
  } else {
    int length = sizeof from;
    n = recvfrom(s, reinterpret_cast<char*>(out->bytes.data()), static_cast<int>(kMaxDatagram), 0,
                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return false;
  }
  out->bytes.resize(static_cast<size_t>(n));
  out->from = ntohl(from.sin_addr.s_addr);
  out->from_port = ntohs(from.sin_port);
  out->to_port = port_;
  StampArrival(out);
  return true;
}

int WaitAny(const std::vector<Listener*>& listeners, int timeout_ms) {
  HANDLE stop = StopEvent();
  if (stop != nullptr && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return -2;
  // Data already waiting is found by a poll; anything later sets the event.
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) return -1;
  for (Listener* l : listeners) WSAEventSelect(Handle(l->fd()), event, FD_READ | FD_CLOSE);
  int result = -1;
  for (int pass = 0; pass < 2 && result == -1; ++pass) {
    fd_set readable;
    FD_ZERO(&readable);
    for (Listener* l : listeners) FD_SET(Handle(l->fd()), &readable);
    timeval now{0, 0};
    if (select(0, &readable, nullptr, nullptr, &now) > 0) {
      for (size_t i = 0; i < listeners.size() && result == -1; ++i)
        if (FD_ISSET(Handle(listeners[i]->fd()), &readable)) result = static_cast<int>(i);
      break;
    }
    if (pass == 1) break;
    HANDLE handles[2] = {event, stop};
    DWORD count = stop != nullptr ? 2 : 1;
    DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    DWORD woke = WaitForMultipleObjects(count, handles, FALSE, limit);
    if (woke == WAIT_OBJECT_0 + 1) result = -2;
    if (woke != WAIT_OBJECT_0) break;  // the time-out, the stop event or a failed wait
  }
  for (Listener* l : listeners) WSAEventSelect(Handle(l->fd()), nullptr, 0);
  WSACloseEvent(event);
  return result;
}

bool PortHeld(uint16_t port) {
  std::string error;
  if (!StartSockets(&error)) return false;
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  bool held = bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 &&
              (WSAGetLastError() == WSAEADDRINUSE || WSAGetLastError() == WSAEACCES);
  closesocket(s);
  return held;
}

int64_t WallMicros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace ctl
