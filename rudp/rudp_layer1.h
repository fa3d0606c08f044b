// The base of every RUDP endpoint: one UDP socket, one packet buffer used
// for every send and receive, the retry schedule of acknowledged sends, the
// message id counter, the duplicate filter of servers and the error code of
// the last failure.
//
// SendRaw sends a packet once (kind 0) or, for any other kind, again after
// each wait of the retry schedule until the receiver acknowledges it.
// WaitForMessage reads datagrams (all that are queued at once, taking them one
// by one) until one is deliverable: Classify (given by
// each endpoint class) decides whether it is taken and how it is answered;
// unicast sources get their acknowledgement before the repeat check, so a
// retransmission is answered again but delivered once. Failures are false
// (or a non-positive WaitAck result) with the error code set as listed below.
// Waits block the calling thread; all times are tick counts.
#pragma once

#include <cstdint>

#include "rudp/dup_filter.h"
#include "rudp/inet.h"
#include "rudp/receive_batch.h"
#include "rudp/rudp_packet.h"

// Error codes of an endpoint (GetError).
enum : uint32_t {
  RUDP_OK = 0,
  RUDP_ERR_NAK = 1000,        // the receiver answered with a negative acknowledgement
  RUDP_ERR_TIMEOUT = 1001,    // no acknowledgement / nothing deliverable / datagram not sent whole
  RUDP_ERR_NO_PACKET = 9000,  // no packet or message given
  RUDP_ERR_NO_SCHEDULE = 9001,  // acknowledged kind without a retry schedule
  RUDP_ERR_LAYER = 9002,        // layer 0, or layer 1 with a kind other than 0 and 'M'
  RUDP_ERR_VERSION = 9003,      // version byte differs from the configured one
  RUDP_ERR_NO_BUFFER = 9004,    // the endpoint has no packet buffer
  RUDP_ERR_TOO_BIG = 9005,      // the encoded message does not fit
  RUDP_ERR_NOT_SERVER = 9006,   // no packet buffer or no duplicate filter
  RUDP_ERR_ENCODE = 9007,       // the encoding's length differs from its size
  RUDP_ERR_DECODE = 9008,       // the payload does not decode to exactly its length
  RUDP_ERR_READ = 9009,         // reading from the socket failed
  RUDP_ERR_SEND = 9010,         // a transmission of an acknowledged message failed
  RUDP_ERR_WAIT_ACK = 9011,     // the wait for the acknowledgement failed
  RUDP_ERR_WAIT = 9012,         // the wait for readability failed
};

// What an endpoint does with a received packet.
struct RUdpVerdict {
  bool accept = false;       // deliver it to the caller
  bool acknowledge = false;  // answer it
  bool positive = false;     // the answer is 'A' rather than 'N'
};

// Whether a received packet is answered: when the verdict asks for it and the
// packet came from a unicast source. A source of 224.0.0.0 or above is never
// answered, since an answer there would go to a whole group.
bool RUdpAnswers(const RUdpVerdict& verdict, uint32_t source);

// The send buffer every endpoint asks for: room for everything the kernel's
// neighbour queues can hold (so that a flood of packets from addresses that
// never answer ARP cannot take the room of the answers to genuine peers) and
// for the endpoint's own traffic. Sends never wait (CInetSocket::SendTo): a
// send that finds no room fails like any other failed send.
int RUdpSendBufferBytes();

class CRUdpLayer1Base {
 public:
  CRUdpLayer1Base();
  virtual ~CRUdpLayer1Base();
  virtual RUdpVerdict Classify(const RUdpMsg& packet) = 0;
  CRUdpLayer1Base(const CRUdpLayer1Base&) = delete;
  CRUdpLayer1Base& operator=(const CRUdpLayer1Base&) = delete;

  // Makes the socket and whatever of packet buffer, filter (servers) and
  // retry schedule (others) is missing; binds unless host is null and port 0.
  // A buffer or filter passed in replaces the current one and stays the
  // caller's. An open endpoint is closed and opened again.
  bool Open(bool server, const char* host, uint16_t port, RUdpMsg* buffer, CRUdpDupFilter* filter);
  // Closes the socket only; buffer, filter and schedule stay.
  void Close();
  bool IsOpen() const { return open_; }

  // `count` waits adding up to `total_ms`: growing by `percent` each step
  // (exponential) or equal (linear). With `array` the schedule is the
  // caller's; with `keep` its entries are used as they are.
  bool SetRetrySchedule(uint32_t count, uint32_t total_ms, bool exponential, uint32_t percent,
                        uint32_t* array, bool keep);
  uint32_t GetRetryCount() const { return retry_count_; }
  const uint32_t* GetRetrySchedule() const { return retry_; }

  bool SendRaw(const CInetAddress& to, RUdpMsg* packet, uint8_t kind, uint8_t layer);
  // 1 acknowledged (negative tells which way), 0 not within limit_ms,
  // negative when the wait failed.
  int WaitAck(const CInetAddress& to, uint32_t id, uint32_t limit_ms, bool* negative);
  bool SendAck(const CInetAddress& to, uint32_t id, bool positive);
  // The next deliverable packet, which is the endpoint's own buffer and stays
  // valid until its next send or receive. limit_ms 0 only polls; 0xFFFFFFFF
  // waits without limit.
  bool WaitForMessage(RUdpMsg** packet, uint32_t limit_ms);
  // True while datagrams already read from the socket in one batch wait to
  // be taken by WaitForMessage; the socket itself no longer shows them.
  bool HasPending() const { return batch_.Pending(); }
  // True when the last read of the socket found a backlog (more than one
  // datagram): while it is worked off, more have likely come, and a read
  // without a wait may take them (see CRUdpReceiveBatch::MayHaveMore).
  bool HadBacklog() const { return batch_.MayHaveMore(); }
  // The tick count when WaitForMessage took the last packet it delivered.
  uint32_t ReceivedAt() const { return received_at_; }

  uint32_t GetError() const { return error_; }
  CInetSocket& GetSocket() { return socket_; }
  RUdpMsg* GetPacketBuffer() { return buffer_; }
  CRUdpDupFilter* GetDupFilter() { return filter_; }
  // The id counter: the last id used; the next send uses the one after it.
  uint32_t GetMsgId() const { return msg_id_; }
  void SetMsgId(uint32_t id) { msg_id_ = id; }

 protected:
  uint32_t error_ = RUDP_OK;

 private:
  bool SizeBuffer(RUdpMsg* buffer);
  bool TakeFilterOrSchedule(bool server, CRUdpDupFilter* filter);
  bool SendOnce(const CInetAddress& to, const uint8_t* data, int length);
  bool ReceiveOne(bool* deliver, uint32_t now);
  bool FillBatch(uint32_t wait, bool* got);

  CInetSocket socket_;
  bool open_ = false;
  uint32_t* retry_ = nullptr;
  uint32_t retry_count_ = 0;
  bool retry_owned_ = false;
  uint32_t msg_id_;
  RUdpMsg* buffer_ = nullptr;
  bool buffer_owned_ = false;
  CRUdpDupFilter* filter_ = nullptr;
  bool filter_owned_ = false;
  CRUdpReceiveBatch batch_;
  uint32_t received_at_ = 0;
};
