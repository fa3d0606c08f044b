// The message container: an ordered array of typed field records, the setters
// and getters over it, and the byte encoding that is the payload of every RUDP
// packet.
//
// Every record owns its value (a malloc'ed block for texts, byte blocks and
// arrays; a CMsg2 for nested messages). Lookups start where the previous one
// hit, so fields read or rewritten in their stored order cost one comparison
// each. Decoding checks every read against the length, refuses field counts
// that the remaining bytes cannot hold, and leaves messages nested deeper than
// kMaxNesting levels empty, so no input can make it allocate or recurse
// beyond what its own size allows.
#include "rudp/msg2.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/heap.h"
#include "rudp/byte_order.h"
#include "rudp/msg_scan.h"

struct CMsg2::Record {
  uint32_t id;
  uint8_t type;     // 0 for a record that holds nothing
  uint16_t length;  // see the length word of each type
  uint64_t number;  // INT8/16/32 zero-extended, INT64 whole
  void* data;       // STRING, BYTES, arrays: owned block (host order), or null
  CMsg2* msg;       // MSG: owned nested message
};

namespace {

constexpr uint32_t kMaxFields = 65535;
using msgscan::kMaxEncoded;
using msgscan::kMinFieldBytes;
constexpr uint32_t kMaxNesting = 32;  // nested messages below the outermost one
constexpr uint32_t kNestedGrow = 16;

// A zero-filled copy of `size` bytes of `src` (or zeros when `src` is null);
// null when `size` is 0 or memory is short.
void* CopyBlock(const void* src, size_t size) {
  if (size == 0) return nullptr;
  void* p = src ? malloc(size) : calloc(1, size);
  if (p != nullptr && src != nullptr) memcpy(p, src, size);
  return p;
}

// The host-order copy of `count` values of `type` (STRING, BYTES or an
// array) that take `size` bytes at `src`; a text is held with a NUL after its
// last byte, so GetString always ends. The copy goes into *spare (a block
// left from the last decode, taken and set to null) when it is large enough.
// Null when memory is short.
void* ReadValues(uint8_t type, const uint8_t* src, uint16_t count, uint32_t size, void** spare) {
  const size_t need = type == STRING ? size + 1 : size;
  uint8_t* block = nullptr;
  if (*spare != nullptr && heap_usable_size(*spare) >= need) {
    block = static_cast<uint8_t*>(*spare);
    *spare = nullptr;
  } else {
    block = static_cast<uint8_t*>(malloc(need));
  }
  if (block == nullptr) return nullptr;
  if (type == INT16_ARRAY) {
    uint16_t* a = reinterpret_cast<uint16_t*>(block);
    for (uint32_t k = 0; k < count; ++k) a[k] = GetBE16(src + 2 * k);
  } else if (type == INT32_ARRAY) {
    uint32_t* a = reinterpret_cast<uint32_t*>(block);
    for (uint32_t k = 0; k < count; ++k) a[k] = GetBE32(src + 4 * k);
  } else {
    memcpy(block, src, size);
    if (type == STRING) block[size] = 0;
  }
  return block;
}

}  // namespace

// ---- construction and lifetime ----

CMsg2::CMsg2(uint32_t capacity, uint32_t grow) : grow_(grow) {
  if (capacity > 0) records_ = new (std::nothrow) Record[capacity];
  capacity_ = records_ ? capacity : 0;
}

CMsg2::CMsg2(const CMsg2& other) : CMsg2(other.capacity_, other.grow_) {
  code_ = other.code_;
  CopyFields(other);
}

CMsg2::CMsg2(const uint8_t* data, uint32_t length, uint32_t grow) : CMsg2(0, grow) {
  Decode(data, length);
}

CMsg2& CMsg2::operator=(const CMsg2& other) {
  CopyFrom(&other);
  return *this;
}

CMsg2::~CMsg2() {
  Clear();
  delete[] records_;
}

CMessage::CMessage(uint32_t capacity, uint32_t grow) : CMsg2(capacity, grow) {}
CMessage::~CMessage() = default;

void CMsg2::Swap(CMsg2& other) {
  std::swap(records_, other.records_);
  std::swap(code_, other.code_);
  std::swap(count_, other.count_);
  std::swap(capacity_, other.capacity_);
  std::swap(grow_, other.grow_);
  std::swap(cursor_, other.cursor_);
}

void CMsg2::Clear() {
  for (uint32_t i = 0; i < count_; ++i) {
    free(records_[i].data);
    delete records_[i].msg;
  }
  count_ = 0;
  cursor_ = UINT32_MAX;
}

// Builds the copy aside and swaps it in, so copying from a message nested in
// this one (or from this one) reads nothing that the copy has released.
void CMsg2::CopyFrom(const CMsg2* other) {
  if (other == nullptr || other == this) return;
  CMsg2 copy(other->capacity_, other->grow_);
  copy.code_ = other->code_;
  copy.CopyFields(*other);
  Swap(copy);
}

bool CMsg2::CopyFields(const CMsg2& other) {
  bool ok = true;
  for (uint32_t i = 0; i < other.count_; ++i) {
    const Record& r = other.records_[i];
    uint32_t low = static_cast<uint32_t>(r.number);
    switch (r.type) {
      case INT32:
        ok &= SetInt32(r.id, low);
        break;
      case STRING:
        ok &= SetString(r.id, static_cast<const char*>(r.data));
        break;
      case BYTES:
        ok &= SetBytes(r.id, r.length, r.data);
        break;
      case INT16_ARRAY:
        ok &= SetInt16Array(r.id, r.length, static_cast<uint16_t*>(r.data));
        break;
      case INT32_ARRAY:
        ok &= SetInt32Array(r.id, r.length, static_cast<uint32_t*>(r.data));
        break;
      case MSG:
        ok &= SetMsg(r.id, r.msg);
        break;
      case INT8:
        ok &= SetInt8(r.id, static_cast<uint8_t>(low));
        break;
      case INT16:
        ok &= SetInt16(r.id, static_cast<uint16_t>(low));
        break;
      case INT64:
        ok &= SetInt64(r.id, r.number);
        break;
      default:
        break;  // records of unknown type are not copied
    }
  }
  return ok;
}

// ---- message-wide accessors ----

void CMsg2::SetCode(uint32_t code) {
  code_ = code;
}
uint32_t CMsg2::GetCode() const {
  return code_;
}
uint16_t CMsg2::GetFieldCount() const {
  return count_;
}

bool CMsg2::GetFieldId(uint32_t index, uint32_t* id) const {
  if (index >= count_) return false;
  if (id != nullptr) *id = records_[index].id;
  return true;
}

CMsg2::FieldView CMsg2::FieldAt(uint32_t index) const {
  if (index >= count_) return FieldView{0, 0, 0, 0, nullptr, nullptr};
  const Record& r = records_[index];
  return FieldView{r.id, r.type, r.length, r.number, r.data, r.msg};
}

int32_t CMsg2::Find(uint32_t id) {
  if (count_ == 0) return -1;
  uint32_t start = cursor_ < count_ ? cursor_ : 0;
  uint32_t i = start;
  do {
    if (records_[i].id == id) {
      cursor_ = i;
      return static_cast<int32_t>(i);
    }
    i = (i + 1 == count_) ? 0 : i + 1;
  } while (i != start);
  return -1;
}

const CMsg2::Record* CMsg2::Lookup(uint32_t id, uint8_t type) {
  int32_t i = Find(id);
  return (i >= 0 && records_[i].type == type) ? &records_[i] : nullptr;
}

bool CMsg2::HasField(uint32_t id) {
  return Find(id) >= 0;
}

uint8_t CMsg2::GetType(uint32_t id) {
  int32_t i = Find(id);
  return i >= 0 ? records_[i].type : 0;
}

uint16_t CMsg2::GetLength(uint32_t id) {
  int32_t i = Find(id);
  return i >= 0 ? records_[i].length : 0;
}

// ---- setters ----

bool CMsg2::Grow() {
  if (count_ >= kMaxFields) return false;
  if (count_ < capacity_) return true;
  if (grow_ == 0) return false;
  uint32_t capacity = capacity_ + grow_;
  Record* records = new (std::nothrow) Record[capacity];
  if (records == nullptr) return false;
  if (count_ > 0) memcpy(records, records_, sizeof(Record) * count_);
  delete[] records_;
  records_ = records;
  capacity_ = capacity;
  return true;
}

// The new value is made before the old one is released, so a field may be set
// from a value that this container itself holds.
bool CMsg2::Store(uint32_t id, uint8_t type, uint16_t length, uint64_t number, void* data,
                  CMsg2* msg) {
  int32_t i = Find(id);
  if (i < 0) {
    if (!Grow()) {
      free(data);
      delete msg;
      return false;
    }
    i = count_++;
  } else {
    free(records_[i].data);
    delete records_[i].msg;
  }
  records_[i] = Record{id, type, length, number, data, msg};
  return true;
}

bool CMsg2::SetInt8(uint32_t id, uint8_t value) {
  return Store(id, INT8, 0, value, nullptr, nullptr);
}
bool CMsg2::SetBool(uint32_t id, bool value) {
  return SetInt8(id, value ? 1 : 0);
}
bool CMsg2::SetInt16(uint32_t id, uint16_t value) {
  return Store(id, INT16, 0, value, nullptr, nullptr);
}
bool CMsg2::SetInt32(uint32_t id, uint32_t value) {
  return Store(id, INT32, 0, value, nullptr, nullptr);
}
bool CMsg2::SetInt64(uint32_t id, uint64_t value) {
  return Store(id, INT64, 0, value, nullptr, nullptr);
}

bool CMsg2::SetString(uint32_t id, const char* text) {
  if (text == nullptr) return Store(id, STRING, 0, 0, nullptr, nullptr);
  size_t size = strlen(text) + 1;
  if (size > 0xFFFF) return false;
  void* copy = CopyBlock(text, size);
  if (copy == nullptr) return false;
  return Store(id, STRING, static_cast<uint16_t>(size), 0, copy, nullptr);
}

bool CMsg2::SetBytes(uint32_t id, uint16_t length, const void* data) {
  void* copy = CopyBlock(data, length);
  if (length > 0 && copy == nullptr) return false;
  return Store(id, BYTES, length, 0, copy, nullptr);
}

bool CMsg2::SetInt16Array(uint32_t id, uint16_t count, const uint16_t* data) {
  void* copy = CopyBlock(data, sizeof(uint16_t) * count);
  if (count > 0 && copy == nullptr) return false;
  return Store(id, INT16_ARRAY, count, 0, copy, nullptr);
}

bool CMsg2::SetInt32Array(uint32_t id, uint16_t count, const uint32_t* data) {
  void* copy = CopyBlock(data, sizeof(uint32_t) * count);
  if (count > 0 && copy == nullptr) return false;
  return Store(id, INT32_ARRAY, count, 0, copy, nullptr);
}

bool CMsg2::SetMsg(uint32_t id, const CMsg2* msg) {
  if (msg == nullptr) return false;
  CMsg2* copy = new (std::nothrow) CMsg2(msg->capacity_, msg->grow_);
  if (copy == nullptr) return false;
  copy->code_ = msg->code_;
  if (!copy->CopyFields(*msg)) {
    delete copy;
    return false;
  }
  return Store(id, MSG, 0, 0, nullptr, copy);
}

// ---- getters ----

uint8_t CMsg2::GetInt8(uint32_t id) {
  const Record* r = Lookup(id, INT8);
  return r ? static_cast<uint8_t>(r->number) : 0;
}
uint16_t CMsg2::GetInt16(uint32_t id) {
  const Record* r = Lookup(id, INT16);
  return r ? static_cast<uint16_t>(r->number) : 0;
}
uint32_t CMsg2::GetInt32(uint32_t id) {
  const Record* r = Lookup(id, INT32);
  return r ? static_cast<uint32_t>(r->number) : 0;
}
uint64_t CMsg2::GetInt64(uint32_t id) {
  const Record* r = Lookup(id, INT64);
  return r ? r->number : 0;
}
uint32_t CMsg2::GetInt(uint32_t id) {
  int32_t i = Find(id);
  if (i < 0) return 0;
  uint8_t type = records_[i].type;
  bool integer = type == INT8 || type == INT16 || type == INT32;
  return integer ? static_cast<uint32_t>(records_[i].number) : 0;
}
const char* CMsg2::GetString(uint32_t id) {
  const Record* r = Lookup(id, STRING);
  return r ? static_cast<const char*>(r->data) : nullptr;
}
const uint8_t* CMsg2::GetBytes(uint32_t id) {
  const Record* r = Lookup(id, BYTES);
  return r ? static_cast<const uint8_t*>(r->data) : nullptr;
}
const uint16_t* CMsg2::GetInt16Array(uint32_t id) {
  const Record* r = Lookup(id, INT16_ARRAY);
  return r ? static_cast<const uint16_t*>(r->data) : nullptr;
}
const uint32_t* CMsg2::GetInt32Array(uint32_t id) {
  const Record* r = Lookup(id, INT32_ARRAY);
  return r ? static_cast<const uint32_t*>(r->data) : nullptr;
}
CMsg2* CMsg2::GetMsg(uint32_t id) {
  const Record* r = Lookup(id, MSG);
  return r ? r->msg : nullptr;
}

// ---- encoding ----

uint32_t CMsg2::GetEncodedSize() const {
  uint32_t size = 6;
  for (uint32_t i = 0; i < count_; ++i) {
    const Record& r = records_[i];
    size += 5;
    switch (r.type) {
      case INT32:
        size += 4;
        break;
      case INT8:
        size += 1;
        break;
      case INT16:
        size += 2;
        break;
      case INT64:
        size += 8;
        break;
      case STRING:
      case BYTES:
        size += 2u + r.length;
        break;
      case INT16_ARRAY:
        size += 2u + 2u * r.length;
        break;
      case INT32_ARRAY:
        size += 2u + 4u * r.length;
        break;
      case MSG:
        size += 2u + r.msg->GetEncodedSize();
        break;
      default:
        size += 2;
        break;
    }
  }
  return size;
}

uint32_t CMsg2::Encode(uint8_t* out) const {
  return static_cast<uint32_t>(EncodeTo(out) - out);
}

uint8_t* CMsg2::EncodeTo(uint8_t* p) const {
  p = PutBE32(p, code_);
  p = PutBE16(p, count_);
  for (uint32_t i = 0; i < count_; ++i) {
    const Record& r = records_[i];
    p = PutBE32(p, r.id);
    *p++ = r.type;
    uint32_t low = static_cast<uint32_t>(r.number);
    switch (r.type) {
      case INT32:
        p = PutBE32(p, low);
        break;
      case INT8:
        *p++ = static_cast<uint8_t>(low);
        break;
      case INT16:
        p = PutBE16(p, low);
        break;
      case INT64:
        p = PutLE64(p, r.number);
        break;
      case STRING:
      case BYTES:
        p = PutBE16(p, r.length);
        if (r.length > 0) memcpy(p, r.data, r.length);
        p += r.length;
        break;
      case INT16_ARRAY:
        p = PutBE16(p, r.length);
        for (uint32_t k = 0; k < r.length; ++k) p = PutBE16(p, static_cast<uint16_t*>(r.data)[k]);
        break;
      case INT32_ARRAY:
        p = PutBE16(p, r.length);
        for (uint32_t k = 0; k < r.length; ++k) p = PutBE32(p, static_cast<uint32_t*>(r.data)[k]);
        break;
      case MSG: {
        uint8_t* nested = p + 2;
        uint8_t* end = r.msg->EncodeTo(nested);
        PutBE16(p, static_cast<uint32_t>(end - nested));
        p = end;
        break;
      }
      default:
        p = PutBE16(p, r.length);
        break;
    }
  }
  return p;
}

// ---- decoding ----

uint32_t CMsg2::Decode(const uint8_t* data, uint32_t length) {
  return DecodeAt(data, length, 0);
}

uint32_t CMsg2::DecodeAt(const uint8_t* data, uint32_t length, uint32_t depth) {
  // The nested messages and value blocks of the records held are kept and
  // decoded into again (by position), so a message of the shape of the last
  // one allocates no records for them, and its texts and arrays reuse the
  // blocks where they fit.
  uint32_t kept = KeepNested();
  if (data == nullptr || length < 4) return DropKept(0, kept), 0;
  code_ = GetBE32(data);
  if (length < 6) return DropKept(0, kept), 0;
  uint32_t n = GetBE16(data + 4);
  if (n > (length - 6) / kMinFieldBytes) return DropKept(0, kept), 0;
  if (n > capacity_) {
    Record* records = new (std::nothrow) Record[n];
    if (records == nullptr) return DropKept(0, kept), 0;
    for (uint32_t i = 0; i < kept; ++i) {
      records[i].msg = records_[i].msg;
      records[i].data = records_[i].data;
    }
    delete[] records_;
    records_ = records;
    capacity_ = n;
  }
  uint32_t pos = 6;
  // Each field is decoded straight into its record (count_ == i here).
  for (uint32_t i = 0; i < n; ++i) {
    Record& r = records_[i];
    CMsg2* nested = i < kept ? r.msg : nullptr;
    void* spare = i < kept ? r.data : nullptr;
    r = Record{};
    r.msg = nested;
    const bool ok = DecodeField(data, length, &pos, &r, depth, &spare);
    free(spare);  // the kept block, when the field did not take it
    if (!ok) {
      delete r.msg;
      r.msg = nullptr;
      DropKept(i + 1, kept);
      Clear();
      return 0;
    }
    if (r.type != MSG && r.msg != nullptr) {
      delete r.msg;
      r.msg = nullptr;
    }
    ++count_;
  }
  DropKept(n, kept);
  if (pos > kMaxEncoded) {
    Clear();
    return 0;
  }
  return pos;
}

uint32_t CMsg2::KeepNested() {
  uint32_t kept = count_;
  count_ = 0;
  cursor_ = UINT32_MAX;
  return kept;
}

void CMsg2::DropKept(uint32_t from, uint32_t kept) {
  for (uint32_t i = from; i < kept; ++i) {
    delete records_[i].msg;
    records_[i].msg = nullptr;
    free(records_[i].data);
    records_[i].data = nullptr;
  }
}

// Reads one field at *pos into `r`, advancing *pos; false (with nothing left
// allocated) when the bytes run out. The framing is ReadEncodedField's, so the
// scanner and the decoder always agree on where a field ends.
bool CMsg2::DecodeField(const uint8_t* data, uint32_t length, uint32_t* pos, Record* r,
                        uint32_t depth, void** spare) {
  EncodedField field;
  if (!ReadEncodedField(data, length, pos, &field)) return false;
  r->id = field.id;
  r->type = field.type;
  r->number = field.number;
  r->length = field.length;
  switch (field.type) {
    case STRING:
    case BYTES:
    case INT16_ARRAY:
    case INT32_ARRAY:
    case MSG:
      return DecodeBlock(field, r, depth, spare);
    default:
      return true;
  }
}

// Takes the value of a text, block, array or nested message into `r`; false
// (with nothing left allocated) when memory is short.
bool CMsg2::DecodeBlock(const EncodedField& field, Record* r, uint32_t depth, void** spare) {
  if (r->type == MSG) {
    r->length = 0;
    if (r->msg == nullptr) {
      r->msg = new (std::nothrow) CMsg2(0, kNestedGrow);
      if (r->msg == nullptr) return false;
    } else {
      r->msg->code_ = 0;  // a kept message starts as a new one would
    }
    // A nested message that does not decode (or lies too deep) stays empty.
    if (depth < kMaxNesting) r->msg->DecodeAt(field.data, field.size, depth + 1);
  } else if (field.size > 0) {
    r->data = ReadValues(r->type, field.data, r->length, field.size, spare);
    if (r->data == nullptr) return false;
  }
  return true;
}
