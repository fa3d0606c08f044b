// See pcap_writer.h.
#include "tools/ctl/pcap_writer.h"

#include <errno.h>
#include <string.h>

#include "rudp/byte_order.h"
#include "tools/ctl/os.h"

namespace ctl {

namespace {

constexpr uint32_t kMagic = 0xA1B2C3D4;  // microsecond time stamps
constexpr uint32_t kLinkRawIp = 101;
constexpr uint32_t kSnapLength = 65535;
constexpr size_t kHeaders = 20 + 8;  // IPv4 without options, UDP

uint16_t HeaderChecksum(const uint8_t* header) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += GetBE16(header + i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Host-order fields of the file and record headers (the magic tells readers
// the byte order).
template <class T>
bool PutHost(FILE* f, T v) {
  return fwrite(&v, sizeof v, 1, f) == 1;
}

}  // namespace

std::string RebuildPacket(const Datagram& d) {
  size_t payload = d.bytes.size() <= 65535 - kHeaders ? d.bytes.size() : 65535 - kHeaders;
  uint8_t h[kHeaders] = {};
  h[0] = 0x45;  // version 4, 5 header words
  PutBE16(h + 2, static_cast<uint16_t>(kHeaders + payload));
  h[8] = 1;   // time to live
  h[9] = 17;  // UDP
  PutBE32(h + 12, d.from);
  PutBE32(h + 16, d.to);
  PutBE16(h + 10, HeaderChecksum(h));
  PutBE16(h + 20, d.from_port);
  PutBE16(h + 22, d.to_port);
  PutBE16(h + 24, static_cast<uint16_t>(8 + payload));
  std::string p(reinterpret_cast<const char*>(h), kHeaders);
  p.append(reinterpret_cast<const char*>(d.bytes.data()), payload);
  return p;
}

PcapWriter::~PcapWriter() {
  Close();
}

bool PcapWriter::Open(const std::string& path, std::string* error) {
  // "-": standard output, through a descriptor of its own that Close may close.
  if (path == "-") {
    file_ = OpenStdoutCopy();
  } else {
    file_ = fopen(path.c_str(), "wb");
  }
  if (file_ == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  ok_ = PutHost<uint32_t>(file_, kMagic) && PutHost<uint16_t>(file_, 2) &&
        PutHost<uint16_t>(file_, 4) && PutHost<int32_t>(file_, 0) && PutHost<uint32_t>(file_, 0) &&
        PutHost<uint32_t>(file_, kSnapLength) && PutHost<uint32_t>(file_, kLinkRawIp);
  if (!ok_) *error = path + ": cannot write";
  return ok_;
}

bool PcapWriter::Write(const Datagram& d) {
  std::string packet = RebuildPacket(d);
  uint32_t length = static_cast<uint32_t>(packet.size());
  ok_ = ok_ && PutHost<uint32_t>(file_, static_cast<uint32_t>(d.wall_us / 1000000)) &&
        PutHost<uint32_t>(file_, static_cast<uint32_t>(d.wall_us % 1000000)) &&
        PutHost<uint32_t>(file_, length) && PutHost<uint32_t>(file_, length) &&
        fwrite(packet.data(), 1, packet.size(), file_) == packet.size();
  // Flushed per packet, so a capture stopped hard still holds what was heard.
  ok_ = ok_ && fflush(file_) == 0;
  return ok_;
}

bool PcapWriter::Close() {
  if (file_ == nullptr) return ok_;
  ok_ = fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

}  // namespace ctl
