// Receiving ahead and its waits on io_uring; see receive_ahead.h and
// ring_wait.h.
//
// Each thread that hands over a socket gets a ring of its own (submitted to
// by that thread alone, its completions run when it waits). A socket received
// ahead has a multishot recvmsg in the ring that takes buffers from a group
// the thread's sockets share; any other descriptor of a wait has a one-shot
// poll. A wait submits what is to be armed and waits for the first completion
// in one system call.
//
// A ring whose wait the kernel refuses (a sandbox may allow the set-up of a
// ring and refuse its waits) is dropped at once: the datagrams it had
// received stay queued and are handed out first, and the thread's waits and
// reads go on with poll and recvmmsg from then on.
#include <liburing.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/receive_ahead.h"
#include "platform/ring_wait.h"

namespace {

constexpr unsigned kRingEntries = 64;
constexpr int kMaxWatches = 16;
constexpr uint16_t kGroup = 0;
// A buffer holds the kernel's header and the sender's address before the datagram.
constexpr uint32_t kBufferBytes = kAheadDatagramSize + 64;
constexpr int kQueueRoom = kAheadDatagrams + 1;  // every buffer and one read error
constexpr int kForgetTries = 100;                // of 10 ms each
constexpr int kDirectFds = 256;                  // descriptors found without a search
enum Kind : uint64_t { kRecv = 1, kPoll = 2, kCancel = 3 };

// On unless switched off by receive_ahead_enable or, for the whole process,
// by TOLVAN_RECEIVE_AHEAD=off in the environment.
std::atomic<bool> g_enabled{true};

bool SwitchedOffByEnvironment() {
  const char* value = getenv("TOLVAN_RECEIVE_AHEAD");
  return value != nullptr && strcmp(value, "off") == 0;
}

// A descriptor in the thread's waits. `key` tells one event from another
// that was given the same descriptor number (0 for sockets).
struct Watch {
  int fd = -1;
  uint64_t key = 0;
  uint32_t generation = 0;
  bool ahead = false;
  bool armed = false;               // its recvmsg or poll is in the ring
  bool fired = false;               // its poll found it ready since a wait last said so
  AheadDatagram queue[kQueueRoom];  // data null: a read error, errno in length
  int head = 0;
  int count = 0;
};

class Ring {
 public:
  ~Ring();
  bool Init();
  int Find(int fd) const;
  bool Attach(int fd);
  bool Ahead(int fd) const;
  int Wait(const int* fds, const uint64_t* keys, int nfds, int64_t timeout_us, bool* ready);
  int Take(int fd, AheadDatagram* out, int max);
  void GiveBack(uint16_t buffer);
  void Forget(int index);
  bool Live() const { return ring_up_; }
  // Ends the ring after a failed wait; keeps what its sockets had received.
  void Drop();
  int error() const { return error_; }

 private:
  int Watched(int fd, uint64_t key);
  int Add(int fd, uint64_t key, bool ahead);
  io_uring_sqe* Sqe();
  void Arm(int index);
  void ArmAll();
  void Refresh();
  bool NeedsArm(const Watch& w) const;
  int Mark(const int* at, int nfds, bool* ready);
  void Reap();
  void Dispatch(const io_uring_cqe& cqe);
  void Queue(Watch& w, uint16_t buffer, int bytes);
  void Push(Watch& w, const AheadDatagram& d);

  bool Probe();

  io_uring ring_{};
  bool ring_up_ = false;
  int error_ = 0;  // the errno of the failed set-up step or wait
  io_uring_buf_ring* group_ = nullptr;
  uint8_t* buffers_ = nullptr;
  int held_ = 0;  // buffers out of the group: queued or taken
  int used_ = 0;  // watches_[used_] and after have never been in use
  msghdr msg_{};
  Watch watches_[kMaxWatches];
  int8_t index_of_[kDirectFds];  // the watch of a low descriptor, -1 for none
};

// The thread's ring, reached on every wait: a plain pointer, so that
// reaching it costs no more than a load; its owner ends it with the thread.
thread_local Ring* t_ring = nullptr;
thread_local bool t_ring_failed = false;
thread_local int t_ring_error = 0;  // why the set-up failed (0: switched off)
struct RingOwner {
  ~RingOwner() {
    delete t_ring;
    t_ring = nullptr;
  }
};
thread_local RingOwner t_ring_owner;

uint64_t Tag(Kind kind, int index, uint32_t generation) {
  return uint64_t(kind) | uint64_t(index) << 8 | uint64_t(generation) << 16;
}

Ring::~Ring() {
  if (ring_up_) io_uring_queue_exit(&ring_);
  free(group_);
  delete[] buffers_;
}

// Needs a kernel that defers completion work to the waits (6.1 on), which
// also has multishot recvmsg and buffer groups.
bool Ring::Init() {
  memset(index_of_, -1, sizeof index_of_);
  io_uring_params params{};
  params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
  if (int result = io_uring_queue_init_params(kRingEntries, &ring_, &params); result < 0) {
    error_ = -result;
    return false;
  }
  ring_up_ = true;
  error_ = EOPNOTSUPP;
  if (!(params.features & IORING_FEAT_EXT_ARG) || !Probe()) return false;
  error_ = ENOMEM;
  const size_t group_bytes = kAheadDatagrams * sizeof(io_uring_buf);
  if (posix_memalign(reinterpret_cast<void**>(&group_), 4096, group_bytes) != 0) return false;
  buffers_ = new (std::nothrow) uint8_t[size_t(kAheadDatagrams) * kBufferBytes];
  if (buffers_ == nullptr) return false;
  io_uring_buf_reg reg{};
  reg.ring_addr = reinterpret_cast<uint64_t>(group_);
  reg.ring_entries = kAheadDatagrams;
  reg.bgid = kGroup;
  if (int result = io_uring_register_buf_ring(&ring_, &reg, 0); result != 0) {
    error_ = -result;
    return false;
  }
  error_ = 0;
  io_uring_buf_ring_init(group_);
  held_ = kAheadDatagrams;
  for (int i = 0; i < kAheadDatagrams; ++i) GiveBack(uint16_t(i));
  msg_.msg_namelen = sizeof(sockaddr_in);
  return true;
}

// One no-op through the ring: a kernel or sandbox that lets a ring be made
// but refuses its waits says so here, before any socket is handed over.
bool Ring::Probe() {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  if (sqe == nullptr) return false;
  io_uring_prep_nop(sqe);
  io_uring_sqe_set_data64(sqe, Tag(kCancel, kMaxWatches, 0));
  io_uring_cqe* cqe = nullptr;
  int result = io_uring_submit_and_wait(&ring_, 1);
  if (result >= 0) result = io_uring_peek_cqe(&ring_, &cqe);
  if (result < 0) {
    error_ = -result;
    return false;
  }
  io_uring_cqe_seen(&ring_, cqe);
  return true;
}

// Takes in the completions the kernel posted already (no system call), then
// ends the ring. The buffers stay: the datagrams queued in them are handed
// out as before, and what the kernel still holds for the sockets is read
// from them by the plain reads.
void Ring::Drop() {
  if (!ring_up_) return;
  Reap();
  io_uring_queue_exit(&ring_);
  ring_up_ = false;
  for (int i = 0; i < used_; ++i) {
    Watch& w = watches_[i];
    w.armed = w.fired = false;
    if (w.fd >= 0 && (!w.ahead || w.count == 0)) Forget(i);
  }
}

int Ring::Find(int fd) const {
  if (fd >= 0 && fd < kDirectFds) return index_of_[fd];
  for (int i = 0; i < kMaxWatches; ++i) {
    if (fd >= 0 && watches_[i].fd == fd) return i;
  }
  return -1;
}

// After a drop, only while datagrams received before it are still queued.
bool Ring::Ahead(int fd) const {
  int i = Find(fd);
  return i >= 0 && watches_[i].ahead && (ring_up_ || watches_[i].count > 0);
}

int Ring::Add(int fd, uint64_t key, bool ahead) {
  for (int i = 0; i < kMaxWatches; ++i) {
    Watch& w = watches_[i];
    if (w.fd >= 0) continue;
    w.fd = fd;
    w.key = key;
    w.ahead = ahead;
    w.armed = w.fired = false;
    w.head = w.count = 0;
    if (fd < kDirectFds) index_of_[fd] = int8_t(i);
    if (i >= used_) used_ = i + 1;
    return i;
  }
  return -1;
}

bool Ring::Attach(int fd) {
  if (!ring_up_) return false;
  int i = Find(fd);
  if (i >= 0 && watches_[i].ahead) return true;
  if (i >= 0) Forget(i);
  i = Add(fd, 0, true);
  if (i >= 0) Arm(i);
  return i >= 0;
}

// The watch of `fd` as the wait names it: another descriptor's leftover
// under the same number (another event's) is let go and replaced.
int Ring::Watched(int fd, uint64_t key) {
  int i = Find(fd);
  if (i >= 0 && watches_[i].key != key) {
    Forget(i);
    i = -1;
  }
  return i >= 0 ? i : Add(fd, key, false);
}

io_uring_sqe* Ring::Sqe() {
  io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
  if (sqe == nullptr) {
    io_uring_submit(&ring_);
    sqe = io_uring_get_sqe(&ring_);
  }
  return sqe;
}

void Ring::Arm(int index) {
  Watch& w = watches_[index];
  io_uring_sqe* sqe = Sqe();
  if (sqe == nullptr) return;  // armed by a later wait
  if (w.ahead) {
    io_uring_prep_recvmsg_multishot(sqe, w.fd, &msg_, 0);
    sqe->flags |= IOSQE_BUFFER_SELECT;
    sqe->buf_group = kGroup;
  } else {
    io_uring_prep_poll_add(sqe, w.fd, POLLIN);
  }
  io_uring_sqe_set_data64(sqe, Tag(w.ahead ? kRecv : kPoll, index, w.generation));
  w.armed = true;
}

void Ring::ArmAll() {
  for (int i = 0; i < used_; ++i) {
    if (watches_[i].fd >= 0 && NeedsArm(watches_[i])) Arm(i);
  }
}

// Takes in, without waiting, what the kernel holds for the ring already.
// A refusal drops the ring, as a failed wait does.
void Ring::Refresh() {
  ArmAll();
  int result = io_uring_submit_and_get_events(&ring_);
  Reap();
  if (result < 0 && result != -EINTR && result != -EAGAIN && result != -EBUSY) {
    error_ = -result;
    Drop();
  }
}

// A receive ended for want of buffers, or by a read error, starts again once
// a buffer is free and the error has been reported.
bool Ring::NeedsArm(const Watch& w) const {
  if (w.armed) return false;
  if (!w.ahead) return true;
  bool error_queued = w.count > 0 && w.queue[(w.head + w.count - 1) % kQueueRoom].data == nullptr;
  return held_ < kAheadDatagrams && !error_queued;
}

// `at`: the watch of each descriptor of the wait, -1 for none.
int Ring::Mark(const int* at, int nfds, bool* ready) {
  int count = 0;
  for (int i = 0; i < nfds; ++i) {
    ready[i] = false;
    if (at[i] < 0) continue;
    Watch& w = watches_[at[i]];
    ready[i] = w.ahead ? w.count > 0 : w.fired;
    if (!w.ahead) w.fired = false;
    count += ready[i] ? 1 : 0;
  }
  return count;
}

int Ring::Wait(const int* fds, const uint64_t* keys, int nfds, int64_t timeout_us, bool* ready) {
  int at[kMaxWatches];
  if (nfds > kMaxWatches || !ring_up_) {
    errno = ring_up_ ? EINVAL : ENOSYS;
    return -1;
  }
  for (int i = 0; i < nfds; ++i) {
    at[i] = fds[i] >= 0 ? Watched(fds[i], keys != nullptr ? keys[i] : 0) : -1;
    if (fds[i] >= 0 && at[i] < 0) {
      errno = EMFILE;
      return -1;
    }
  }
  ArmAll();
  // What is ready already is said without a system call; what was armed
  // meanwhile goes in with the next wait.
  if (int count = Mark(at, nfds, ready)) return count;
  __kernel_timespec limit{timeout_us / 1000000, (timeout_us % 1000000) * 1000LL};
  io_uring_cqe* cqe = nullptr;
  int result =
      io_uring_submit_and_wait_timeout(&ring_, &cqe, 1, timeout_us < 0 ? nullptr : &limit, nullptr);
  Reap();
  int count = Mark(at, nfds, ready);
  if (count == 0 && result < 0 && result != -ETIME && result != -EINTR) {
    // Refused or broken: no later wait on this ring would do better.
    error_ = -result;
    Drop();
    errno = error_;
    return -1;
  }
  if (count == 0 && result == -EINTR) {
    errno = EINTR;
    return -1;
  }
  return count;
}

void Ring::Reap() {
  unsigned head = 0;
  unsigned seen = 0;
  io_uring_cqe* cqe = nullptr;
  io_uring_for_each_cqe(&ring_, head, cqe) {
    ++seen;
    Dispatch(*cqe);
  }
  io_uring_cq_advance(&ring_, seen);
}

void Ring::Dispatch(const io_uring_cqe& cqe) {
  const Kind kind = Kind(cqe.user_data & 0xFF);
  const int index = int((cqe.user_data >> 8) & 0xFF);
  const uint32_t generation = uint32_t(cqe.user_data >> 16);
  const bool buffer = (cqe.flags & IORING_CQE_F_BUFFER) != 0;
  const uint16_t id = uint16_t(cqe.flags >> IORING_CQE_BUFFER_SHIFT);
  if (buffer) ++held_;
  if (kind == kCancel || index >= kMaxWatches) return;
  Watch& w = watches_[index];
  if (w.fd < 0 || w.generation != generation) {  // a watch let go of
    if (buffer) GiveBack(id);
    return;
  }
  if (kind == kPoll) {
    w.armed = false;
    w.fired = true;
    return;
  }
  if (!(cqe.flags & IORING_CQE_F_MORE)) w.armed = false;
  if (buffer) {
    Queue(w, id, cqe.res);
  } else if (cqe.res < 0 && cqe.res != -ENOBUFS && cqe.res != -ECANCELED) {
    Push(w, {nullptr, uint32_t(-cqe.res), false, 0, 0, 0});
  }
}

void Ring::Queue(Watch& w, uint16_t buffer, int bytes) {
  uint8_t* start = buffers_ + size_t(buffer) * kBufferBytes;
  io_uring_recvmsg_out* out = bytes > 0 ? io_uring_recvmsg_validate(start, bytes, &msg_) : nullptr;
  if (out == nullptr) {
    GiveBack(buffer);
    return;
  }
  AheadDatagram d{static_cast<const uint8_t*>(io_uring_recvmsg_payload(out, &msg_)),
                  out->payloadlen,
                  (out->flags & MSG_TRUNC) != 0,
                  0,
                  0,
                  buffer};
  if (out->namelen >= sizeof(sockaddr_in)) {
    const auto* from = static_cast<const sockaddr_in*>(io_uring_recvmsg_name(out));
    d.address = ntohl(from->sin_addr.s_addr);
    d.port = ntohs(from->sin_port);
  }
  Push(w, d);
}

void Ring::Push(Watch& w, const AheadDatagram& d) {
  if (w.count == kQueueRoom) {  // cannot happen: there are no more buffers
    if (d.data != nullptr) GiveBack(d.buffer);
    return;
  }
  w.queue[(w.head + w.count) % kQueueRoom] = d;
  ++w.count;
}

int Ring::Take(int fd, AheadDatagram* out, int max) {
  int at = Find(fd);
  if (at < 0 || !watches_[at].ahead) return 0;
  Watch& w = watches_[at];
  if (w.count == 0 && ring_up_) Refresh();
  int taken = 0;
  while (taken < max && w.count > 0) {
    const AheadDatagram& front = w.queue[w.head];
    if (front.data == nullptr && taken > 0) break;  // the error goes out on its own
    w.head = (w.head + 1) % kQueueRoom;
    --w.count;
    if (front.data == nullptr) {
      errno = int(front.length);
      return -1;
    }
    out[taken++] = front;
  }
  return taken;
}

void Ring::GiveBack(uint16_t buffer) {
  if (!ring_up_) {
    --held_;
    return;
  }
  io_uring_buf_ring_add(group_, buffers_ + size_t(buffer) * kBufferBytes, kBufferBytes, buffer,
                        io_uring_buf_ring_mask(kAheadDatagrams), 0);
  io_uring_buf_ring_advance(group_, 1);
  --held_;
}

// Cancels what the ring has armed for the watch and waits until the kernel
// has ended it, so that closing the descriptor afterwards closes its file.
void Ring::Forget(int index) {
  Watch& w = watches_[index];
  if (w.armed && ring_up_) {
    if (io_uring_sqe* sqe = Sqe()) {
      io_uring_prep_cancel64(sqe, Tag(w.ahead ? kRecv : kPoll, index, w.generation), 0);
      io_uring_sqe_set_data64(sqe, Tag(kCancel, index, w.generation));
    }
    for (int tries = 0; w.armed && tries < kForgetTries; ++tries) {
      __kernel_timespec limit{0, 10000000};
      io_uring_cqe* cqe = nullptr;
      (void)io_uring_submit_and_wait_timeout(&ring_, &cqe, 1, &limit, nullptr);
      Reap();
    }
  }
  for (; w.count > 0; --w.count, w.head = (w.head + 1) % kQueueRoom) {
    if (w.queue[w.head].data != nullptr) GiveBack(w.queue[w.head].buffer);
  }
  if (w.fd < kDirectFds) index_of_[w.fd] = -1;
  w.fd = -1;
  w.armed = w.fired = false;
  ++w.generation;
}

Ring* ThisRing(bool create) {
  if (t_ring == nullptr && create && !t_ring_failed && g_enabled.load()) {
    if (SwitchedOffByEnvironment()) {
      t_ring_failed = true;
      return nullptr;
    }
    auto ring = std::make_unique<Ring>();
    if (ring->Init()) {
      (void)&t_ring_owner;  // made now, so that it ends the ring with the thread
      t_ring = ring.release();
    } else {
      t_ring_failed = true;
      t_ring_error = ring->error() != 0 ? ring->error() : EOPNOTSUPP;
    }
  }
  return t_ring;
}

}  // namespace

bool receive_ahead(int fd) {
  Ring* ring = fd >= 0 && g_enabled.load() ? ThisRing(true) : nullptr;
  return ring != nullptr && ring->Attach(fd);
}

bool receiving_ahead(int fd) {
  Ring* ring = ThisRing(false);
  return ring != nullptr && ring->Ahead(fd);
}

int receive_ahead_take(int fd, AheadDatagram* out, int max) {
  Ring* ring = ThisRing(false);
  return ring != nullptr ? ring->Take(fd, out, max) : 0;
}

void receive_ahead_release(const AheadDatagram& datagram) {
  if (Ring* ring = ThisRing(false)) ring->GiveBack(datagram.buffer);
}

void receive_ahead_enable(bool on) {
  g_enabled = on;
}

ReceivePathStatus receive_path() {
  if (t_ring != nullptr) {
    return t_ring->Live() ? ReceivePathStatus{ReceivePath::kAhead, 0}
                          : ReceivePathStatus{ReceivePath::kDropped, t_ring->error()};
  }
  if (!t_ring_failed) {
    bool off = !g_enabled.load() || SwitchedOffByEnvironment();
    return {off ? ReceivePath::kOff : ReceivePath::kNone, 0};
  }
  if (t_ring_error == 0) return {ReceivePath::kOff, 0};
  return {ReceivePath::kRefused, t_ring_error};
}

bool ring_waits_on(const int* fds, int nfds) {
  Ring* ring = ThisRing(false);
  if (ring != nullptr && !ring->Live()) return false;
  for (int i = 0; ring != nullptr && i < nfds; ++i) {
    if (ring->Ahead(fds[i])) return true;
  }
  return false;
}

int ring_queued(const int* fds, int nfds, bool* ready) {
  Ring* ring = ThisRing(false);
  int count = 0;
  for (int i = 0; i < nfds; ++i) {
    ready[i] = ring != nullptr && !ring->Live() && ring->Ahead(fds[i]);
    count += ready[i] ? 1 : 0;
  }
  return count;
}

int ring_wait(const int* fds, const uint64_t* keys, int nfds, int64_t timeout_us, bool* ready) {
  Ring* ring = ThisRing(false);
  if (ring == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return ring->Wait(fds, keys, nfds, timeout_us, ready);
}

void ring_forget(int fd) {
  Ring* ring = ThisRing(false);
  int at = ring != nullptr ? ring->Find(fd) : -1;
  if (at >= 0) ring->Forget(at);
}
