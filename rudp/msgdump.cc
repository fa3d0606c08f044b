// The message dump renderer. Each piece of text is formatted at the current
// end of the caller's buffer; the last two bytes of the buffer are kept for
// the closing "]" and the zero, so a text that would not fit is cut there and
// still ends properly.
#include "rudp/msgdump.h"

#include <cstring>

#include "rudp/rudp_packet.h"

namespace {

// The text being built: appends are cut at `limit`, and once cut nothing more
// is added.
struct Text {
  char* buf;
  size_t len;
  size_t limit;
  bool cut;

  void Put(const char* s, size_t n) {
    if (cut) return;
    if (n > limit - len) {
      n = limit - len;
      cut = true;
    }
    memcpy(buf + len, s, n);
    len += n;
  }
  void Put(const char* s) { Put(s, strlen(s)); }
  void PutHex(uint64_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    char tmp[16];
    for (int i = digits - 1; i >= 0; --i, value >>= 4) tmp[i] = kDigits[value & 15];
    Put(tmp, digits);
  }
  void PutDecimal(unsigned value) {
    char tmp[10];
    int i = sizeof tmp;
    do tmp[--i] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    Put(tmp + i, sizeof tmp - i);
  }
};

const char* KindWord(uint8_t kind) {
  switch (kind) {
    case RUDP_DGRM:
      return "DGRM";
    case RUDP_MSG:
      return "MSG ";
    case RUDP_REQ:
      return "REQ ";
    case RUDP_RES:
      return "RES ";
    case '?':
      return "    ";
    case ' ':
      return "";
    default:
      return "UNKN";
  }
}

// The field's label: its id in hexadecimal (mode bit 0) and/or its name (bit 1).
void PutLabel(Text& t, uint32_t id, int mode) {
  bool labelled = false;
  if (mode & 1) {
    t.PutHex(id, 8);
    labelled = true;
  }
  if (mode & 2) {
    if (labelled) t.Put("/");
    char name[5];
    t.Put(id == kRefiFieldId ? "refi" : id == kStarFieldId ? "*id*" : FieldIdToText(id, name));
  }
}

void PutArray(Text& t, const CMsg2::FieldView& f, int digits) {
  t.Put("{");
  for (uint32_t k = 0; k < f.length; ++k) {
    if (k > 0) t.Put(", ");
    uint64_t v = digits == 4 ? static_cast<const uint16_t*>(f.data)[k]
                             : static_cast<const uint32_t*>(f.data)[k];
    t.PutHex(v, digits);
  }
  t.Put("}");
}

void PutBody(Text& t, const CMsg2& msg, uint8_t kind, int mode);

void PutField(Text& t, const CMsg2::FieldView& f, int mode) {
  if (f.type < INT32 || f.type > INT64) {
    t.Put("*unknown type=");
    t.PutDecimal(f.type);
    t.Put("*");
    return;
  }
  PutLabel(t, f.id, mode);
  t.Put("=");
  switch (f.type) {
    case INT32:
      t.PutHex(f.number, 8);
      break;
    case INT8:
      t.PutHex(f.number, 2);
      break;
    case INT16:
      t.PutHex(f.number, 4);
      break;
    case INT64:
      t.PutHex(f.number, 16);
      break;
    case STRING:
      t.Put("'");
      if (f.data != nullptr) t.Put(static_cast<const char*>(f.data));
      t.Put("'");
      break;
    case BYTES:
      t.Put("{");
      if (f.data != nullptr)
        t.Put(static_cast<const char*>(f.data),
              strnlen(static_cast<const char*>(f.data), f.length));
      t.Put("}");
      break;
    case INT16_ARRAY:
      PutArray(t, f, 4);
      break;
    case INT32_ARRAY:
      PutArray(t, f, 8);
      break;
    case MSG:
      PutBody(t, *f.msg, 0, mode);
      t.Put("]");
      break;
  }
}

// Everything of the message's text but its closing bracket.
void PutBody(Text& t, const CMsg2& msg, uint8_t kind, int mode) {
  const char* word = KindWord(kind);
  if (*word != '\0') {
    t.Put(word);
    t.Put(" ");
  }
  char code[5];
  t.Put("[");
  t.Put(FieldIdToText(msg.GetCode(), code));
  t.Put(" ");
  for (uint32_t i = 0; i < msg.GetFieldCount() && !t.cut; ++i) {
    if (i > 0) t.Put(",");
    PutField(t, msg.FieldAt(i), mode);
  }
}

}  // namespace

char* Msg2String(const CMsg2* msg, uint8_t kind, char* buffer, int mode) {
  if (msg == nullptr || buffer == nullptr) return nullptr;
  Text t{buffer, 0, kMsgDumpSize - 2, false};
  PutBody(t, *msg, kind, mode);
  buffer[t.len++] = ']';
  buffer[t.len] = '\0';
  return buffer;
}

extern "C" char* Message2String(const CMessage* msg, char* buffer, int mode) {
  if (msg == nullptr) return nullptr;
  return Msg2String(msg, msg->GetKind(), buffer, mode);
}
