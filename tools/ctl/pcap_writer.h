// A capture file in the classic pcap format (link type 101, raw IPv4) that
// Wireshark and tcpdump read: each datagram heard is written as the IPv4 and
// UDP packet that carried it, rebuilt from its addresses and ports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/ctl/listener.h"

namespace ctl {

class PcapWriter {
 public:
  ~PcapWriter();
  // Creates (or truncates) the file, or takes standard output for "-", and
  // writes the header. False with a message.
  bool Open(const std::string& path, std::string* error);
  // Appends one packet; false when the write failed.
  bool Write(const Datagram& d);
  // Flushes and closes; false when anything could not be written.
  bool Close();

 private:
  FILE* file_ = nullptr;
  bool ok_ = true;
};

// The IPv4 and UDP headers and payload of a datagram, as it was on the wire
// (time to live 1, UDP checksum 0).
std::string RebuildPacket(const Datagram& d);

}  // namespace ctl
