// The datagrams the benchmark sends and reads, built and decoded with the
// project's own message code, so they are exactly what peers put on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Every piece of the full advertisements of `terminals` made-up terminals
// (HWID 1..n on 198.18.x.y) with `sources` sources each, at version `advv`,
// as RUDP datagrams; ordered piece by piece across the terminals (the first
// piece of every terminal, then the second, ...).
std::vector<std::string> FullAdvertPieces(int terminals, int sources, uint32_t advv);

// Sends a copy of `packet` under a message id never used before in this run,
// as every sender's own id counter would, so the receiver's duplicate filter
// takes it for the new datagram it is.
bool SendFresh(int fd, uint32_t ip, uint16_t port, const std::string& packet);

// An allocation request as an acknowledged RUDP message: WRIN with refi and
// the item S<slot> holding BUSY.
std::string AllocationRequest(uint32_t id, int slot, uint64_t busy, uint64_t refi);

// What a received advert says: ADVT (0 when it is none) and refi.
struct AdvertSeen {
  int advt = 0;
  uint64_t refi = 0;
};
AdvertSeen ReadAdvert(const uint8_t* data, int size);

}  // namespace bench
