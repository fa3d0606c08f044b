// See text_escape.h.
#include "tools/ctl/text_escape.h"

#include <cstdio>
#include <cstring>

namespace ctl {

namespace {

bool Continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

void AppendCode(std::string* out, unsigned char c) {
  char code[5];
  snprintf(code, sizeof code, "\\%03u", c);
  *out += code;
}

}  // namespace

size_t Utf8SequenceLength(const std::string& text, size_t at) {
  auto byte = [&](size_t i) -> unsigned char {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  unsigned char c = byte(0);
  if (c < 0x80) return 1;
  size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if (!Continuation(byte(i))) return 0;
  unsigned char second = byte(1);
  if (c == 0xE0 && second < 0xA0) return 0;  // overlong
  if (c == 0xED && second > 0x9F) return 0;  // a surrogate
  if (c == 0xF0 && second < 0x90) return 0;  // overlong
  if (c == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
  return length;
}

std::string EscapeText(const std::string& text, const char* extra) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = Utf8SequenceLength(text, i);
    // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F.
    bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    bool special = c < 0x20 || c == 0x7F || c == '\\' || (c != 0 && strchr(extra, c) != nullptr);
    if (length == 0 || (length == 1 && special) || c1) {
      size_t bad = length == 0 ? 1 : length;
      for (size_t k = 0; k < bad; ++k) AppendCode(&out, static_cast<unsigned char>(text[i + k]));
      i += bad;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace ctl
