// See serve_policy.h.
#include "tools/ctl/serve_policy.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "tools/ctl/args.h"
#include "tools/ctl/os.h"

namespace ctl {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The host part of a Host header: "[::1]:8080" -> "::1", "a:80" -> "a".
bool SplitHost(const std::string& host, std::string* name) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return false;
    std::string rest = host.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    *name = host.substr(1, close - 1);
    return true;
  }
  *name = host.substr(0, host.find(':'));
  return true;
}

bool IsAddressLiteral(const std::string& name) {
  return AddressLiteral(name, false) || AddressLiteral(name, true);
}

// Compares without stopping at the first difference.
bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool HostAllowed(const std::string& host, const std::vector<std::string>& names) {
  std::string name;
  if (host.empty() || !SplitHost(host, &name) || name.empty()) return false;
  name = Lower(name);
  if (name == "localhost" || IsAddressLiteral(name)) return true;
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return Lower(n) == name; });
}

std::string CheckWrite(const WriteHeaders& r, const std::string& session_token) {
  if (!SameToken(r.token, session_token)) return "missing or wrong session token";
  if (Lower(r.content_type).rfind("application/json", 0) != 0) return "the body must be JSON";
  if (!r.origin.empty() && Lower(r.origin) != "http://" + Lower(r.host))
    return "request from another origin";
  if (!r.fetch_site.empty() && r.fetch_site != "same-origin") return "request from another site";
  return "";
}

bool ParseAllocCall(const std::string& body, AllocCall* out, std::string* error) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return (*error = "the body is not a JSON object", false);
  auto text = [&](const char* key, std::string* value) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    *value = it->get<std::string>();
    return true;
  };
  std::string action, node, owner;
  if (!text("action", &action)) return (*error = "no action", false);
  if (action == "alloc")
    out->action = AllocAction::kAlloc;
  else if (action == "renew")
    out->action = AllocAction::kRenew;
  else if (action == "release")
    out->action = AllocAction::kRelease;
  else
    return (*error = "action must be alloc, renew or release", false);
  if (!text("node", &node)) return (*error = "no node", false);
  if (!ParseNode(node, &out->node, error)) return false;
  auto slot = j.find("slot");
  if (slot == j.end() || !slot->is_number_integer()) return (*error = "no slot", false);
  if (!ParseSlot(std::to_string(slot->get<int64_t>()), &out->slot, error)) return false;
  if (!text("owner", &owner)) return (*error = "no owner", false);
  if (owner.rfind("0x", 0) != 0 && owner.rfind("0X", 0) != 0) owner = "0x" + owner;
  return ParseOwner(owner, &out->owner, error);
}

bool ParseListen(const std::string& text, std::string* address, uint16_t* port,
                 std::string* error) {
  *error = "bad listen address '" + text + "': give ADDRESS:PORT, as 127.0.0.1:8080";
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  std::string host = text.substr(0, colon), digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long value = std::stoul(digits);
  if (value == 0 || value > 65535) return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (!AddressLiteral(host, true)) return false;
  } else if (!AddressLiteral(host, false)) {
    return false;
  }
  *address = host;
  *port = static_cast<uint16_t>(value);
  error->clear();
  return true;
}

std::string NewSessionToken() {
  unsigned char bytes[16] = {};
  RandomBytes(bytes, sizeof bytes);
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

}  // namespace ctl
