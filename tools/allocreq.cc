// allocreq: sends one source allocation request to a node, the way a remote
// device does: a WRIN message with one source item S<slot> holding BUSY (the
// owner id, 0 to release) and the requester reference refi, as an
// acknowledged RUDP message to the node's server port (4000 by default).
// Exits 0 when the node acknowledged the message, 1 when it did not (the
// transport's error code is printed), 2 on a usage error. It does not wait
// for the allocation advert that answers the request: that goes to the
// advertisement group, where any listener hears it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "advert/advert_fields.h"
#include "rudp/inet.h"
#include "rudp/msg2.h"
#include "rudp/rudp_layers.h"

namespace {

constexpr const char* kUsage =
    "usage: allocreq [-s SOURCE_ADDRESS] ADDRESS[:PORT] SLOT BUSY [REFI]\n"
    "Sends WRIN {refi: REFI, S<SLOT>: {BUSY: BUSY}} as an acknowledged message to\n"
    "ADDRESS:PORT (port 4000 by default), from SOURCE_ADDRESS when given. SLOT is\n"
    "1 to 240; BUSY and REFI are 64-bit numbers (decimal, 0x hexadecimal), REFI 0\n"
    "by default. Exit status: 0 acknowledged, 1 not acknowledged, 2 usage.\n";

// A whole 64-bit number in strtoull's base-0 forms; false for anything else.
bool ParseNumber(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

struct Request {
  const char* source = nullptr;
  const char* destination = nullptr;
  uint64_t slot = 0;
  uint64_t busy = 0;
  uint64_t refi = 0;
};

bool ParseArgs(int argc, char** argv, Request* req) {
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-s") == 0) {
    req->source = argv[i + 1];
    i += 2;
  }
  int left = argc - i;
  if (left < 3 || left > 4) return false;
  req->destination = argv[i];
  if (!ParseNumber(argv[i + 1], &req->slot) || req->slot < 1 || req->slot > 240) return false;
  if (!ParseNumber(argv[i + 2], &req->busy)) return false;
  return left == 3 || ParseNumber(argv[i + 3], &req->refi);
}

void BuildRequest(const Request& req, CMessage* msg) {
  CMsg2 item;
  item.SetCode(adv::INDI);
  item.SetInt64(adv::BUSY, req.busy);
  msg->SetCode(adv::WRIN);
  msg->SetInt64(adv::REFI, req.refi);
  msg->SetMsg(adv::SourceId(static_cast<int>(req.slot)), &item);
}

}  // namespace

int main(int argc, char** argv) {
  Request req;
  if (!ParseArgs(argc, argv, &req)) {
    fputs(kUsage, stderr);
    return 2;
  }
  CInetAddress dest;
  if (dest.SetFromString(req.destination, 4000) != 0 || dest.GetAddress() == 0) {
    fprintf(stderr, "allocreq: bad destination %s\n", req.destination);
    return 2;
  }
  if (req.source != nullptr && ParseDottedAddress(req.source) == 0) {
    fprintf(stderr, "allocreq: bad source address %s\n", req.source);
    return 2;
  }
  CRUdpLayer3Client client;
  if (!client.Open(false, req.source, 0, nullptr, nullptr)) {
    fprintf(stderr, "allocreq: cannot open the client (error %u)\n", client.GetError());
    return 1;
  }
  CMessage msg;
  BuildRequest(req, &msg);
  RUdpAddr to;
  to.SetAddress(dest.GetAddress());
  to.SetPort(dest.GetPort());
  if (!client.SendMsg(to, &msg, RUDP_MSG)) {
    fprintf(stderr, "allocreq: not acknowledged (error %u)\n", client.GetError());
    return 1;
  }
  printf("allocreq: S%03u BUSY %016llX refi %016llX acknowledged\n",
         static_cast<unsigned>(req.slot), static_cast<unsigned long long>(req.busy),
         static_cast<unsigned long long>(req.refi));
  return 0;
}
