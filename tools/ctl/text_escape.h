// The one rule by which tolvanctl writes any text that came from the network
// (names, labels, whole dumped messages) in every output form: valid UTF-8
// stays as it is; a control character (U+0000-U+001F, U+007F, U+0080-U+009F),
// a byte that is not part of valid UTF-8 and the escape character '\' itself
// become '\' and the byte's three-digit decimal code ("\027" for ESC, "\092"
// for '\'). A control character of two UTF-8 bytes gives two such codes. So
// nothing the network sends can move a terminal's cursor, change its title
// or colours, or split one record into two lines, and the original bytes can
// always be recovered.
#pragma once

#include <string>

namespace ctl {

// `text` escaped by the rule; every byte of `extra` (a field separator) is
// escaped as well.
std::string EscapeText(const std::string& text, const char* extra = "");

// The length of the valid UTF-8 sequence at text[at] (1-4), or 0 when the byte
// there does not start one (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, or a sequence cut short).
size_t Utf8SequenceLength(const std::string& text, size_t at);

}  // namespace ctl
