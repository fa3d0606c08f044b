// The base of every RUDP endpoint: open and close, the retry schedule,
// sending with retransmission, acknowledgements and the receive loop.
#include "rudp/rudp_layer1.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>

#include "platform/socket.h"
#include "platform/tick.h"

namespace {

constexpr uint32_t kMulticastBase = 0xE0000000u;  // 224.0.0.0

// The growth factor of an exponential schedule after `step` steps, in
// percent, as the schedule computes it: G(0) = 100, G(1) = percent,
// G(k) = G(k - 1) * percent / 100 in 32-bit arithmetic.
uint32_t Grow(uint32_t g, uint32_t step, uint32_t percent) {
  return step == 1 ? percent : g * percent / 100u;
}

}  // namespace

int RUdpSendBufferBytes() {
  constexpr int64_t kOwnTraffic = 1 << 20;  // adverts and replies of our own
  int64_t bytes = NeighbourQueueBytes() + kOwnTraffic;
  return bytes > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(bytes);
}

bool RUdpAnswers(const RUdpVerdict& verdict, uint32_t source) {
  return verdict.acknowledge && source < kMulticastBase;
}

CRUdpLayer1Base::CRUdpLayer1Base() : msg_id_(GetTickCount()) {}

CRUdpLayer1Base::~CRUdpLayer1Base() {
  Close();
  if (buffer_owned_) delete buffer_;
  if (filter_owned_) delete filter_;
  if (retry_owned_) delete[] retry_;
}

bool CRUdpLayer1Base::Open(bool server, const char* host, uint16_t port, RUdpMsg* buffer,
                           CRUdpDupFilter* filter) {
  if (open_) Close();
  if (server && port == 0) return false;
  if (socket_.Create(false) != 0) return false;
  if (!SizeBuffer(buffer)) {
    socket_.Close();
    return false;
  }
  if (!(host == nullptr && port == 0) && socket_.Bind(port, host) != 0) {
    socket_.Close();
    return false;
  }
  if (!TakeFilterOrSchedule(server, filter)) {
    socket_.Close();
    return false;
  }
  // Acknowledgements to addresses that never answer ARP wait in the kernel's
  // neighbour queues for seconds and are charged to this socket meanwhile; a
  // send buffer as large as those queues can ever be keeps room for the
  // answers to everyone else. The packet buffer was sized before and stays.
  (void)socket_.SetSndBufSize(RUdpSendBufferBytes());
  open_ = true;
  return true;
}

// The packet buffer: the one passed in, the present one, or a new one as
// large as the smaller positive socket buffer size allows.
bool CRUdpLayer1Base::SizeBuffer(RUdpMsg* buffer) {
  int rcv = socket_.GetRcvBufSize();
  int snd = socket_.GetSndBufSize();
  int size = rcv;
  if (rcv <= 0) {
    size = snd;
  } else if (snd > 0 && snd < rcv) {
    size = snd;
  }
  if (size <= static_cast<int>(RUDP_HEADER_SIZE)) return false;
  if (buffer != nullptr) {
    if (buffer != buffer_) {
      if (buffer_owned_) delete buffer_;
      buffer_ = buffer;
      buffer_owned_ = false;
    }
  } else if (buffer_ == nullptr) {
    RUdpMsg* made = new (std::nothrow) RUdpMsg(static_cast<uint32_t>(size) - RUDP_HEADER_SIZE);
    if (made == nullptr || made->GetBuffer() == nullptr) {
      delete made;
      return false;
    }
    buffer_ = made;
    buffer_owned_ = true;
  }
  return true;
}

// A server's duplicate filter (the one passed in, the present one, or a new
// one), or a client's retry schedule (the present one or the default).
bool CRUdpLayer1Base::TakeFilterOrSchedule(bool server, CRUdpDupFilter* filter) {
  if (!server) {
    return retry_count_ != 0 || SetRetrySchedule(4, 1000, true, 200, nullptr, false);
  }
  if (filter != nullptr) {
    if (filter != filter_) {
      if (filter_owned_) delete filter_;
      filter_ = filter;
      filter_owned_ = false;
    }
  } else if (filter_ == nullptr) {
    filter_ = new (std::nothrow) CRUdpDupFilter(10000, kDupFilterBuckets, 32);
    filter_owned_ = filter_ != nullptr;
  }
  return filter_ != nullptr;
}

void CRUdpLayer1Base::Close() {
  if (!open_) return;
  open_ = false;
  batch_.Drop();
  socket_.Close();
}

bool CRUdpLayer1Base::SetRetrySchedule(uint32_t count, uint32_t total_ms, bool exponential,
                                       uint32_t percent, uint32_t* array, bool keep) {
  if (count == 0) return false;
  bool compute = !keep;
  uint32_t g_last = 100;  // G(count)
  if (compute && exponential) {
    if (percent <= 100) return false;
    for (uint32_t k = 1; k <= count; ++k) g_last = Grow(g_last, k, percent);
    if (g_last == 0) return false;  // the growth overflowed: no schedule to be had
  }
  if (array != nullptr) {
    if (retry_owned_ && retry_ != array) delete[] retry_;
    retry_ = array;
    retry_owned_ = false;
  } else if (count != retry_count_ || retry_ == nullptr) {
    uint32_t* made = new (std::nothrow) uint32_t[count]();
    if (made == nullptr) return false;
    if (retry_owned_) delete[] retry_;
    retry_ = made;
    retry_owned_ = true;
  }
  retry_count_ = count;
  if (!compute) return true;

  uint32_t sum = 0;
  if (exponential) {
    uint32_t unit = (percent - 100u) * total_ms / g_last;
    uint32_t g = 100;  // G(i)
    for (uint32_t i = 0; i + 1 < count; ++i) {
      retry_[i] = g * unit / 100u;
      sum += retry_[i];
      g = Grow(g, i + 1, percent);
    }
  } else {
    for (uint32_t i = 0; i + 1 < count; ++i) {
      retry_[i] = total_ms / count;
      sum += retry_[i];
    }
  }
  retry_[count - 1] = total_ms - sum;
  return true;
}

bool CRUdpLayer1Base::SendOnce(const CInetAddress& to, const uint8_t* data, int length) {
  return socket_.SendTo(to, data, length) == length;
}

bool CRUdpLayer1Base::SendRaw(const CInetAddress& to, RUdpMsg* packet, uint8_t kind,
                              uint8_t layer) {
  error_ = RUDP_OK;
  if (packet == nullptr || packet->GetBuffer() == nullptr) {
    error_ = RUDP_ERR_NO_PACKET;
    return false;
  }
  if (kind != RUDP_DGRM && retry_count_ == 0) {
    error_ = RUDP_ERR_NO_SCHEDULE;
    return false;
  }
  if (layer == 0 || (layer == 1 && kind != RUDP_DGRM && kind != RUDP_MSG)) {
    error_ = RUDP_ERR_LAYER;
    return false;
  }
  if (++msg_id_ == 0) msg_id_ = 1;  // the id 0 is never used
  uint8_t* bytes = packet->GetBuffer();
  bytes[0] = layer;
  bytes[1] = kind;
  bytes[3] = RUDP_MARK;
  PutBE32(bytes + 4, msg_id_);
  const int length = static_cast<int>(RUDP_HEADER_SIZE + packet->GetLength());

  if (kind == RUDP_DGRM) {
    if (SendOnce(to, bytes, length)) return true;
    error_ = RUDP_ERR_TIMEOUT;
    return false;
  }
  for (uint32_t i = 0; i < retry_count_; ++i) {
    if (!SendOnce(to, bytes, length)) {
      error_ = RUDP_ERR_SEND;
      return false;
    }
    bool negative = false;
    int acked = WaitAck(to, msg_id_, retry_[i], &negative);
    if (acked < 0) {
      error_ = RUDP_ERR_WAIT_ACK;
      return false;
    }
    if (acked > 0) {
      if (!negative) return true;
      error_ = RUDP_ERR_NAK;
      return false;
    }
  }
  error_ = RUDP_ERR_TIMEOUT;
  return false;
}

int CRUdpLayer1Base::WaitAck(const CInetAddress& to, uint32_t id, uint32_t limit_ms,
                             bool* negative) {
  const uint32_t start = GetTickCount();
  const bool group = to.GetAddress() >= kMulticastBase;
  for (;;) {
    uint32_t elapsed = RUdpElapsed(start, GetTickCount());
    if (elapsed >= limit_ms) return 0;
    int ready = socket_.WaitReadable(limit_ms - elapsed);
    if (ready < 0) return ready;
    if (ready == 0) continue;

    uint8_t ack[RUDP_ACK_SIZE];
    CInetAddress from;
    if (socket_.ReceiveFrom(from, ack, sizeof(ack)) != static_cast<int>(RUDP_ACK_SIZE)) continue;
    // An answer to a group may come from any member, but on the group's port.
    if (from.GetPort() != to.GetPort()) continue;
    if (!group && from.GetAddress() != to.GetAddress()) continue;
    if (ack[3] != RUDP_MARK) continue;
    if (ack[1] == RUDP_ACK) {
      *negative = false;
    } else if (ack[1] == RUDP_NAK) {
      *negative = true;
    } else {
      continue;
    }
    if (GetBE32(ack + 4) == id) return 1;
  }
}

bool CRUdpLayer1Base::SendAck(const CInetAddress& to, uint32_t id, bool positive) {
  uint8_t ack[RUDP_ACK_SIZE] = {0, positive ? RUDP_ACK : RUDP_NAK, 0, RUDP_MARK};
  PutBE32(ack + 4, id);
  return SendOnce(to, ack, sizeof(ack));
}

bool CRUdpLayer1Base::WaitForMessage(RUdpMsg** packet, uint32_t limit_ms) {
  error_ = RUDP_OK;
  if (packet == nullptr) {
    error_ = RUDP_ERR_NO_PACKET;
    return false;
  }
  if (buffer_ == nullptr || filter_ == nullptr) {
    error_ = RUDP_ERR_NOT_SERVER;
    return false;
  }
  const bool forever = limit_ms == 0xFFFFFFFFu;
  // A look without waiting (limit 0, the loop's way) needs no clock.
  const uint32_t start = limit_ms != 0 ? GetTickCount() : 0;
  for (bool first = true;; first = false) {
    uint32_t wait = limit_ms;
    if (!first && !forever) {
      uint32_t elapsed = limit_ms != 0 ? RUdpElapsed(start, GetTickCount()) : 0;
      if (elapsed >= limit_ms) {
        error_ = RUDP_ERR_TIMEOUT;
        return false;
      }
      wait = limit_ms - elapsed;
    }
    // One clock read serves the filter's ageing and the packet, unless the
    // batch had to wait for the packet.
    uint32_t now = GetTickCount();
    filter_->Age(now);
    bool got = batch_.Pending();
    if (!got) {
      if (!FillBatch(wait, &got)) return false;
      if (wait != 0) now = GetTickCount();  // the read may have waited
    }
    if (!got) continue;  // readable, yet nothing to read: wait on

    bool deliver = false;
    if (!ReceiveOne(&deliver, now)) return false;
    if (deliver) {
      *packet = buffer_;
      return true;
    }
  }
}

namespace {

constexpr uint32_t kLargestDatagram = 65536;

bool ReadFailed(uint32_t* error) {
  int code = errno;
  printf("ERROR: WaitForMessage: Error on Read! (cbMsg=%d,WSA=%d)\n", -1, socket_error_code(code));
  *error = RUDP_ERR_READ;
  return false;
}

}  // namespace

// Reads the datagrams queued on the socket, after waiting up to `wait` ms
// for the first when it is not 0. `got` tells whether any came. False, with
// the error code set, when nothing came within the wait (1001), the wait
// failed or the read failed (9009 and the read error line).
bool CRUdpLayer1Base::FillBatch(uint32_t wait, bool* got) {
  if (wait != 0) {
    int ready = socket_.WaitReadable(wait);
    if (ready <= 0) {
      error_ = ready < 0 ? RUDP_ERR_WAIT : RUDP_ERR_TIMEOUT;
      return false;
    }
  }
  // A datagram longer than the packet buffer is refused as before; none is
  // longer than kLargestDatagram.
  const uint64_t room = RUDP_HEADER_SIZE + static_cast<uint64_t>(buffer_->GetCapacity());
  int count =
      batch_.Fill(socket_.GetHandle(), room < kLargestDatagram ? uint32_t(room) : kLargestDatagram);
  if (count < 0) return ReadFailed(&error_);
  *got = count > 0;
  if (count == 0 && wait == 0) {
    error_ = RUDP_ERR_TIMEOUT;
    return false;
  }
  return true;
}

// Takes one datagram of the batch into the packet buffer, answers it as
// Classify says and tells whether it is to be delivered (taken, and not a
// repeat). False, with 9009 and the read error line, when it could not be had
// whole.
bool CRUdpLayer1Base::ReceiveOne(bool* deliver, uint32_t now) {
  *deliver = false;
  const uint64_t room = RUDP_HEADER_SIZE + static_cast<uint64_t>(buffer_->GetCapacity());
  const int size = room > INT_MAX ? INT_MAX : static_cast<int>(room);
  CInetAddress from;
  int received = batch_.Take(from, buffer_->GetBuffer(), size);
  if (received < 0) return ReadFailed(&error_);
  if (received < static_cast<int>(RUDP_HEADER_SIZE)) return true;  // not a packet
  buffer_->SetLength(static_cast<uint32_t>(received) - RUDP_HEADER_SIZE);
  RUdpVerdict verdict = Classify(*buffer_);
  const uint32_t id = buffer_->GetId();
  if (RUdpAnswers(verdict, from.GetAddress())) SendAck(from, id, verdict.positive);
  if (!verdict.accept || filter_->IsRepeat(from.GetAddress(), from.GetPort(), id, now)) {
    return true;
  }
  buffer_->SetSource(from.GetAddress());
  received_at_ = now;
  *deliver = true;
  return true;
}
