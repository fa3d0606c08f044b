// Batched datagram reads (platform/socket.h); see receive_batch.h.
#include "rudp/receive_batch.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/socket.h"
#include "rudp/inet.h"

CRUdpReceiveBatch::~CRUdpReceiveBatch() {
  Drop();
  delete[] slots_;
}

void CRUdpReceiveBatch::Drop() {
  for (int i = next_; ahead_ && i < count_; ++i) receive_ahead_release(received_[i]);
  next_ = count_ = 0;
  ahead_ = false;
}

int CRUdpReceiveBatch::Fill(int fd, uint32_t slot_size) {
  Drop();
  if (receiving_ahead(fd)) {
    int got = receive_ahead_take(fd, received_, kReceiveBatch);
    ahead_ = got > 0;
    count_ = got > 0 ? got : 0;
    return got;
  }
  if (slots_ == nullptr || slot_size_ != slot_size) {
    delete[] slots_;
    slots_ = new (std::nothrow) uint8_t[size_t(slot_size) * kReceiveBatch];
    slot_size_ = slots_ != nullptr ? slot_size : 0;
    if (slots_ == nullptr) {
      errno = ENOMEM;
      return -1;
    }
  }
  SocketDatagram read[kReceiveBatch];
  int got = socket_receive_batch(fd, slots_, slot_size_, kReceiveBatch, read);
  if (got < 0) return -1;
  for (int i = 0; i < got; ++i)
    entries_[i] = {read[i].length, read[i].truncated, read[i].address, read[i].port};
  count_ = got;
  return got;
}

int CRUdpReceiveBatch::Take(CInetAddress& from, uint8_t* out, int size) {
  if (!Pending()) {
    errno = EAGAIN;
    return -1;
  }
  const int index = next_++;
  if (ahead_) return TakeAhead(received_[index], from, out, size);
  const Entry& entry = entries_[index];
  if (entry.truncated || size < 0 || entry.length > uint32_t(size)) {
    errno = EMSGSIZE;
    return -1;
  }
  memcpy(out, slots_ + size_t(index) * slot_size_, entry.length);
  from.SetAddress(entry.address, entry.port);
  return int(entry.length);
}

int CRUdpReceiveBatch::TakeAhead(const AheadDatagram& datagram, CInetAddress& from, uint8_t* out,
                                 int size) {
  int length = int(datagram.length);
  if (datagram.truncated || size < 0 || datagram.length > uint32_t(size)) {
    errno = EMSGSIZE;
    length = -1;
  } else {
    memcpy(out, datagram.data, datagram.length);
    from.SetAddress(datagram.address, datagram.port);
  }
  receive_ahead_release(datagram);
  return length;
}
