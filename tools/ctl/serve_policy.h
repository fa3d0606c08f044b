// Which requests the web server of `tolvanctl serve` answers, and the
// reading of an allocation request from the page. Pure functions of the
// request's headers and body, so they are tested without a socket.
//
//  - Every request must name the server by an address literal or as
//    "localhost" in its Host header (or by a name given with --host): a page
//    of some other site whose name was made to resolve to this server
//    (DNS rebinding) is refused.
//  - A request that changes state must carry the session token that the page
//    got from the server, in the X-Tolvan-Token header, with a JSON body; an
//    Origin or Sec-Fetch-Site header, when the browser sends one, must say
//    that the request comes from the server's own page. A plain cross-site
//    form post can set neither the header nor the content type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ctl/commands.h"

namespace ctl {

// True when `host` (a Host header, with or without a port) names this server.
bool HostAllowed(const std::string& host, const std::vector<std::string>& names);

struct WriteHeaders {
  std::string host, origin, fetch_site, content_type, token;
};
// Empty when a state-changing request may go on, else why it is refused.
std::string CheckWrite(const WriteHeaders& request, const std::string& session_token);

struct AllocCall {
  AllocAction action = AllocAction::kAlloc;
  uint32_t node = 0;
  int slot = 0;
  uint64_t owner = 0;
};
// Reads {"action": "alloc"|"renew"|"release", "node": "198.18.0.3",
// "slot": 2, "owner": "0123456789ABCDEF"} (owner in hexadecimal, 0x optional).
// False with a one-line message for anything else.
bool ParseAllocCall(const std::string& body, AllocCall* out, std::string* error);

// --listen ADDRESS:PORT: an IPv4 address or a bracketed IPv6 one, and a
// port 1-65535 ("127.0.0.1:8080", "[::1]:8080", "0.0.0.0:8080").
bool ParseListen(const std::string& text, std::string* address, uint16_t* port, std::string* error);

// A fresh random token of 32 hexadecimal digits.
std::string NewSessionToken();

}  // namespace ctl
