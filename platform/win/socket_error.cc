// WSAGetLastError's codes turned into errno values, once, at the boundary.
#include "platform/win/socket_error.h"

#include <winsock2.h>

#include <cerrno>

int errno_of_wsa_error(int wsa_error) {
  switch (wsa_error) {
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEINTR:
      return EINTR;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    case WSAECONNRESET:
    case WSAENETRESET:
      return ECONNRESET;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAEISCONN:
      return EISCONN;
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
      return EHOSTUNREACH;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAEINPROGRESS:
      return EINPROGRESS;
    case WSAEALREADY:
      return EALREADY;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAEMFILE:
      return EMFILE;
    case WSAEACCES:
      return EACCES;
    case WSAEFAULT:
      return EFAULT;
    case WSAEINVAL:
      return EINVAL;
    case WSAENOTSOCK:
      return EBADF;
    case WSAEAFNOSUPPORT:
    case WSAEPFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAEPROTONOSUPPORT:
      return EPROTONOSUPPORT;
    case WSAEOPNOTSUPP:
      return EOPNOTSUPP;
    case WSAENOPROTOOPT:
      return ENOPROTOOPT;
    case WSAEDESTADDRREQ:
      return EDESTADDRREQ;
    case WSANOTINITIALISED:
    case WSASYSNOTREADY:
    case WSAVERNOTSUPPORTED:
      return ENOSYS;
    default:
      return EIO;
  }
}

int fail_with_wsa_error() {
  errno = errno_of_wsa_error(WSAGetLastError());
  return -1;
}
