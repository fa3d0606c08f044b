// What tolvanctl must make of whatever it hears on the advertisement group:
// the packet decoder's verdict agrees with the datagram's length and header,
// an advert reads as values within their documented bounds, and the browse
// model with its output forms takes any run of datagrams: the JSON texts
// parse back, the parsable form keeps one record a line with the same number
// of fields for every record of a kind, and every form (the dump line of each
// datagram included) is valid UTF-8 without a control character but the
// newline that ends a line. Used by the fuzz target and by the replay of its
// saved inputs.
//
// An input is a run of frames: one byte picks the sender (bits 0-1: one of
// four addresses) and how much time passes before the datagram (bits 2-7, in
// seconds), two bytes give the datagram's length (big-endian, cut to what is
// left), then the datagram itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rudp/msg2.h"
#include "rudp/rudp_packet.h"
#include "tools/ctl/advert_decode.h"
#include "tools/ctl/browse_output.h"
#include "tools/ctl/dump_line.h"
#include "tools/ctl/network_view.h"
#include "tools/ctl/text_escape.h"

namespace ctlcheck {

constexpr uint32_t kSenders[4] = {0xC6120001, 0xC6120002, 0xC6120003, 0};
constexpr uint32_t kAgeLimitMs = 180000;

// Why the decoder's verdict does not fit the datagram, or "".
inline std::string CheckPacket(const uint8_t* d, uint32_t n, const ctl::PacketInfo& info,
                               CMessage& msg) {
  bool marked = n >= RUDP_ACK_SIZE && d[3] == RUDP_MARK;
  bool ack = n == RUDP_ACK_SIZE && marked && (d[1] == RUDP_ACK || d[1] == RUDP_NAK);
  bool whole = n >= RUDP_HEADER_SIZE && marked && d[0] >= 3;
  switch (info.kind) {
    case ctl::PacketKind::kTooShort:
      if (n >= RUDP_ACK_SIZE && (!marked || ack || n >= RUDP_HEADER_SIZE))
        return "a datagram with a header read as too short";
      break;
    case ctl::PacketKind::kAck:
      if (!ack) return "an acknowledgement that is none";
      break;
    case ctl::PacketKind::kForeign:
      if (marked && (n < RUDP_HEADER_SIZE || d[0] >= 3)) return "an RUDP packet read as foreign";
      break;
    case ctl::PacketKind::kMessage:
    case ctl::PacketKind::kUndecodable:
      if (!whole) return "a message read from a datagram that holds none";
      if (info.payload != n - RUDP_HEADER_SIZE) return "the payload length is not the rest";
      break;
  }
  if (info.kind != ctl::PacketKind::kMessage && msg.GetFieldCount() != 0)
    return "a message left behind by a datagram that held none";
  return "";
}

inline bool Clean(const std::string& text, size_t max) {
  return text.size() <= max && text.find('\0') == std::string::npos;
}

// Why the advert's values break their bounds, or "".
inline std::string CheckAdvert(const ctl::AdvertInfo& a) {
  if (a.type < 1 || a.type > 4) return "an advert type outside 1..4";
  if (!Clean(a.name, 32)) return "a terminal name over 32 bytes or with a zero byte";
  if (a.type != 1 && !a.sources.empty()) return "sources read from an advert that is not full";
  if (a.type < 3 && !a.allocations.empty()) return "owners read from an advert without any";
  for (const ctl::SourceInfo& s : a.sources) {
    if (s.slot < 1 || s.slot > 240) return "a source slot outside 1..240";
    if (!Clean(s.name, 16) || !Clean(s.label, 10)) return "a source name or label too long";
  }
  for (const ctl::AllocationInfo& o : a.allocations) {
    if (o.slot < 1 || o.slot > 240) return "an allocation slot outside 1..240";
  }
  return "";
}

// What one output form wrote.
class Output {
 public:
  Output() : out_(open_memstream(&text_, &size_)) {}
  ~Output() {
    if (out_ != nullptr) fclose(out_);
    free(text_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  FILE* file() { return out_; }
  std::string Text() {
    fflush(out_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  FILE* out_;
};

// Valid UTF-8 holding no control character (C0, DEL, C1) but the newline.
inline bool PrintableLines(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = ctl::Utf8SequenceLength(text, i);
    if (length == 0) return false;
    if (length == 1 && c != '\n' && (c < 0x20 || c == 0x7F)) return false;
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
    i += length;
  }
  return true;
}

// Why the parsable text breaks its form, or "": printable ASCII, and every
// record of one kind (its second field) with as many fields as the first.
inline std::string CheckParsable(const std::string& text, std::map<std::string, size_t>* fields) {
  if (!PrintableLines(text)) return "the parsable form holds a control character or invalid UTF-8";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t count = 1, kind_start = line.find(';') + 1;
    for (char c : line) count += c == ';';
    std::string kind = line.substr(kind_start, line.find(';', kind_start) - kind_start);
    auto [it, added] = fields->emplace(kind, count);
    if (!added && it->second != count) return "a parsable " + kind + " record with another count";
  }
  return "";
}

// Why a JSON text does not parse: one document, or one a line.
inline std::string CheckJson(const std::string& text, bool per_line) {
  if (!per_line) return nlohmann::json::accept(text) ? "" : "the JSON form does not parse";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!nlohmann::json::accept(text.substr(start, end - start)))
      return "a JSON change line does not parse";
    start = end + 1;
  }
  return "";
}

// Why the three forms of the changes (and of the whole view, when given)
// break their form.
inline std::string CheckForms(const ctl::NetworkView* view, const std::vector<ctl::Change>& changes,
                              uint32_t now, int64_t wall_ms,
                              std::map<std::string, size_t>* fields) {
  Output table, parsable, json, table_view, parsable_view, json_view;
  for (const ctl::Change& c : changes) {
    ctl::PrintChange(table.file(), c, ctl::Format::kTable, wall_ms);
    ctl::PrintChange(parsable.file(), c, ctl::Format::kParsable, wall_ms);
    ctl::PrintChange(json.file(), c, ctl::Format::kJson, wall_ms);
  }
  if (view != nullptr) {
    ctl::PrintNetwork(table_view.file(), *view, ctl::Format::kTable, now);
    ctl::PrintNetwork(parsable_view.file(), *view, ctl::Format::kParsable, now);
    ctl::PrintNetwork(json_view.file(), *view, ctl::Format::kJson, now);
  }
  if (!PrintableLines(table.Text()) || !PrintableLines(table_view.Text()))
    return "the table holds a control character or invalid UTF-8";
  std::string why = CheckParsable(parsable.Text(), fields);
  if (why.empty()) why = CheckParsable(parsable_view.Text(), fields);
  if (why.empty()) why = CheckJson(json.Text(), true);
  if (why.empty() && view != nullptr) why = CheckJson(json_view.Text(), false);
  return why;
}

// Feeds every frame of the input to the decoders and the browse model, with
// the changes of each frame and the whole view at the end in every form; the
// first property broken, or "".
inline std::string CheckCtlInput(const uint8_t* data, size_t size) {
  ctl::NetworkView view;
  std::map<std::string, size_t> fields;
  uint32_t now = 0xFFFF0000u;  // a minute before the tick counter wraps
  int64_t wall_ms = 1797000000000;
  CMessage msg;
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t control = data[at];
    size_t length = size_t(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    const uint8_t* datagram = data + at;
    at += length;
    now += (control >> 2) * 1000u;
    wall_ms += (control >> 2) * 1000;
    ctl::PacketInfo info = ctl::DecodePacket(datagram, static_cast<uint32_t>(length), &msg);
    std::string why = CheckPacket(datagram, static_cast<uint32_t>(length), info, msg);
    if (!why.empty()) return why;
    ctl::Datagram heard;
    heard.from = kSenders[control & 3];
    heard.bytes.assign(datagram, datagram + length);
    heard.wall_us = wall_ms * 1000;
    for (int mode = 1; mode <= 3; mode += 2) {
      std::string line = ctl::DumpLine(heard, mode);
      if (!PrintableLines(line) || line.find('\n') != std::string::npos)
        return "a dump line holds a control character, invalid UTF-8 or a line break";
    }
    ctl::AdvertInfo advert;
    if (info.kind != ctl::PacketKind::kMessage || !ctl::DecodeAdvert(msg, &advert)) continue;
    if (!(why = CheckAdvert(advert)).empty()) return why;
    std::vector<ctl::Change> changes;
    view.Apply(advert, kSenders[control & 3], now, wall_ms, &changes);
    view.Age(now, kAgeLimitMs, &changes);
    if (!(why = CheckForms(nullptr, changes, now, wall_ms, &fields)).empty()) return why;
  }
  std::string why = CheckForms(&view, {}, now, wall_ms, &fields);
  if (!why.empty()) return why;
  std::vector<ctl::Change> gone;
  view.Age(now + kAgeLimitMs + 1, kAgeLimitMs, &gone);
  if (!view.terminals().empty()) return "a terminal outlived the age limit";
  return CheckForms(&view, gone, now + kAgeLimitMs + 1, wall_ms, &fields);
}

}  // namespace ctlcheck
