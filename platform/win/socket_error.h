// Windows Sockets error codes as the POSIX errno values that callers above
// the platform compare.
#pragma once

// The errno value for a Windows Sockets error code (EIO for one without a
// closer match).
int errno_of_wsa_error(int wsa_error);
// Sets errno from WSAGetLastError(); returns -1 for the caller to return.
int fail_with_wsa_error();
