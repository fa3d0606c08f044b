// The run loop's RUDP endpoints.
#include "core/endpoints.h"

CRUdpLayer3Client* ep_client = nullptr;
CRUdpLayer3Server* ep_server = nullptr;
CRUdpLayer3Server* ep_spy = nullptr;

// placeholder until the endpoints are built
int endpoints_open() {
  return 0;
}

// placeholder until the endpoints are built
void endpoints_close() {}

int endpoints_server_fd() {
  return -1;
}
int endpoints_spy_fd() {
  return -1;
}

// placeholder until the endpoints are built
void endpoints_service(uint32_t, bool, bool) {}
