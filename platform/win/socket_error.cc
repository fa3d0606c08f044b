// WSAGetLastError's codes turned into errno values, once, at the boundary,
// and errno values back into the system's text of the socket error.
#include "platform/win/socket_error.h"

#include <winsock2.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace {

struct Pair {
  int wsa;
  int posix;
};

// The first pair of a POSIX code gives its Windows code back.
constexpr Pair kPairs[] = {
    {WSAEWOULDBLOCK, EAGAIN},
    {WSAEINTR, EINTR},
    {WSAEMSGSIZE, EMSGSIZE},
    {WSAECONNRESET, ECONNRESET},
    {WSAENETRESET, ECONNRESET},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAENOTCONN, ENOTCONN},
    {WSAEISCONN, EISCONN},
    {WSAESHUTDOWN, EPIPE},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAEHOSTDOWN, EHOSTUNREACH},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAEINPROGRESS, EINPROGRESS},
    {WSAEALREADY, EALREADY},
    {WSAENOBUFS, ENOBUFS},
    {WSAEMFILE, EMFILE},
    {WSAEACCES, EACCES},
    {WSAEFAULT, EFAULT},
    {WSAEINVAL, EINVAL},
    {WSAENOTSOCK, EBADF},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEPFNOSUPPORT, EAFNOSUPPORT},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
    {WSAEOPNOTSUPP, EOPNOTSUPP},
    {WSAENOPROTOOPT, ENOPROTOOPT},
    {WSAEDESTADDRREQ, EDESTADDRREQ},
    {WSANOTINITIALISED, ENOSYS},
    {WSASYSNOTREADY, ENOSYS},
    {WSAVERNOTSUPPORTED, ENOSYS},
};

}  // namespace

int errno_of_wsa_error(int wsa_error) {
  for (const Pair& pair : kPairs) {
    if (pair.wsa == wsa_error) return pair.posix;
  }
  return EIO;
}

int fail_with_wsa_error() {
  errno = errno_of_wsa_error(WSAGetLastError());
  return -1;
}

namespace {

// The system's message text for `code` in `language`; "" when it has none.
std::string SystemText(DWORD code, DWORD language) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<char*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "";
  std::string result(text, length);
  LocalFree(text);
  // The system's texts end in a line break of their own; the log adds one.
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result;
}

}  // namespace

int socket_error_code(int error) {
  for (const Pair& pair : kPairs) {
    if (pair.posix == error) return pair.wsa;
  }
  return error;
}

std::string socket_error_text(int error) {
  int code = socket_error_code(error);
  if (code == error) return strerror(error);
  std::string text = SystemText(DWORD(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  if (text.empty()) text = SystemText(DWORD(code), 0);
  // A system without the text (Wine has none for most of these) still
  // names the error.
  if (text.empty()) text = "Windows Sockets error " + std::to_string(code);
  return text;
}
