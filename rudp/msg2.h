// The tagged-field message container and its wire encoding.
//
// A CMsg2 is a 32-bit message code and an ordered list of typed fields, each
// named by a 32-bit field id (normally four characters, first one most
// significant). The container owns every value it holds; pointers from the
// getters stay valid until that field is set again or the container is
// cleared, decoded into, copied into or destroyed. CMessage adds what the
// transport learned when the message arrived.
#pragma once

#include <cstddef>
#include <cstdint>

struct EncodedField;  // msg_scan.h

// Field type codes.
enum : uint8_t {
  INT32 = 1,
  STRING = 2,
  BYTES = 3,
  INT16_ARRAY = 4,
  INT32_ARRAY = 5,
  MSG = 6,
  INT8 = 7,
  INT16 = 8,
  INT64 = 9,
};

// "ADVT" -> 0x41445654; shorter text is padded with zero bytes at the low end;
// empty or null text gives 0.
uint32_t MakeFieldId(const char* text);
// The two ids that are no four characters: the requester's reference
// (dumped as "refi") and the wildcard id (dumped as "*id*").
constexpr uint32_t kRefiFieldId = 0xFFFFFFFEu;
constexpr uint32_t kStarFieldId = 0xFFFFFFFFu;
// Writes the four bytes of `id`, most significant first, and a NUL into `out[5]`.
// Returns `out`.
char* FieldIdToText(uint32_t id, char* out);

class CMsg2 {
 public:
  CMsg2(uint32_t capacity = 16, uint32_t grow = 16);
  CMsg2(const CMsg2& other);
  // Constructs by decoding `length` bytes of `data` (capacity 0, then Decode).
  CMsg2(const uint8_t* data, uint32_t length, uint32_t grow);
  CMsg2& operator=(const CMsg2& other);
  virtual ~CMsg2();

  void SetCode(uint32_t code);
  uint32_t GetCode() const;
  uint16_t GetFieldCount() const;
  bool GetFieldId(uint32_t index, uint32_t* id) const;
  bool HasField(uint32_t id);
  uint8_t GetType(uint32_t id);
  uint16_t GetLength(uint32_t id);
  void Clear();
  void CopyFrom(const CMsg2* other);

  // Bytes the encoding takes (the true sum; more than 65535 cannot be sent).
  uint32_t GetEncodedSize() const;
  // Writes the encoding into `out`, which must hold GetEncodedSize() bytes.
  uint32_t Encode(uint8_t* out) const;
  // Replaces the content by the message encoded in `data`; returns the bytes
  // used, or 0 (and no fields) when they do not decode. A field count that the
  // bytes cannot hold fails at once; a message nested more than 32 levels deep
  // is kept as an empty nested message, like one that does not decode.
  uint32_t Decode(const uint8_t* data, uint32_t length);

  bool SetInt8(uint32_t id, uint8_t value);
  bool SetBool(uint32_t id, bool value);
  bool SetInt16(uint32_t id, uint16_t value);
  bool SetInt32(uint32_t id, uint32_t value);
  bool SetInt64(uint32_t id, uint64_t value);
  bool SetString(uint32_t id, const char* text);
  bool SetBytes(uint32_t id, uint16_t length, const void* data);
  bool SetInt16Array(uint32_t id, uint16_t count, const uint16_t* data);
  bool SetInt32Array(uint32_t id, uint16_t count, const uint32_t* data);
  bool SetMsg(uint32_t id, const CMsg2* msg);

  uint8_t GetInt8(uint32_t id);
  uint16_t GetInt16(uint32_t id);
  uint32_t GetInt32(uint32_t id);
  uint64_t GetInt64(uint32_t id);
  uint32_t GetInt(uint32_t id);
  const char* GetString(uint32_t id);
  const uint8_t* GetBytes(uint32_t id);
  const uint16_t* GetInt16Array(uint32_t id);
  const uint32_t* GetInt32Array(uint32_t id);
  CMsg2* GetMsg(uint32_t id);

  // Read-only access by position (insertion order), for renderers and tests.
  // Valid for index < GetFieldCount().
  struct FieldView {
    uint32_t id;
    uint8_t type;
    uint16_t length;
    uint64_t number;   // INT8/16/32 zero-extended, INT64 whole
    const void* data;  // STRING/BYTES/arrays: the owned data (may be null)
    const CMsg2* msg;  // MSG: the nested message
  };
  FieldView FieldAt(uint32_t index) const;

 private:
  struct Record;
  // Index of the field `id`, starting the search at the cursor; -1 when absent.
  int32_t Find(uint32_t id);
  // Stores a prepared value under `id`, in place when present, else appended.
  // Takes ownership of `data` and `msg` even when it fails.
  bool Store(uint32_t id, uint8_t type, uint16_t length, uint64_t number, void* data, CMsg2* msg);
  // Makes room for one more record; false when the array cannot grow.
  bool Grow();
  // Copies every field of types 1 to 9 of `other` through the setters.
  bool CopyFields(const CMsg2& other);
  void Swap(CMsg2& other);
  uint32_t DecodeAt(const uint8_t* data, uint32_t length, uint32_t depth);
  // Empties the message for a decode into it but keeps the records' nested
  // messages and value blocks in place; returns how many records there were.
  uint32_t KeepNested();
  // Deletes the nested messages and frees the value blocks kept in records
  // from..kept-1.
  void DropKept(uint32_t from, uint32_t kept);
  // `spare`: a value block the field may reuse (taken, and set to null, when it is).
  bool DecodeField(const uint8_t* data, uint32_t length, uint32_t* pos, Record* r, uint32_t depth,
                   void** spare);
  bool DecodeBlock(const EncodedField& field, Record* r, uint32_t depth, void** spare);
  uint8_t* EncodeTo(uint8_t* out) const;
  const Record* Lookup(uint32_t id, uint8_t type);

  // Implementation-defined members follow (see msg2.cc).
  Record* records_ = nullptr;
  uint32_t code_ = 0;
  uint16_t count_ = 0;
  uint32_t capacity_ = 0;
  uint32_t grow_ = 0;
  uint32_t cursor_ = UINT32_MAX;  // where the last lookup hit; none at start
};

// A CMsg2 with the receive envelope that the transport fills on receipt.
class CMessage : public CMsg2 {
 public:
  CMessage(uint32_t capacity = 16, uint32_t grow = 16);
  ~CMessage() override;

  uint32_t GetSender() const { return sender_; }
  void SetSender(uint32_t ip) { sender_ = ip; }
  uint8_t GetKind() const { return kind_; }
  void SetKind(uint8_t kind) { kind_ = kind; }
  bool IsReliable() const { return reliable_; }
  void SetReliable(bool reliable) { reliable_ = reliable; }
  void SetHeaderWords(uint16_t w8, uint16_t w10, uint32_t w12) {
    hdr8_ = w8;
    hdr10_ = w10;
    hdr12_ = w12;
  }
  uint16_t GetHeaderWord8() const { return hdr8_; }
  uint16_t GetHeaderWord10() const { return hdr10_; }
  uint32_t GetHeaderWord12() const { return hdr12_; }

 private:
  uint32_t sender_ = 0;
  uint16_t hdr8_ = 0;
  uint16_t hdr10_ = 0;
  uint32_t hdr12_ = 0;
  bool reliable_ = true;
  uint8_t kind_ = 0;
};
