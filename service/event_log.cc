// Event records of the service host, and its event-source key in the key store.
#include "service/event_log.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/keystore.h"
#include "platform/syslog.h"
#include "service/runtime.h"
#include "state/identity.h"

std::atomic<uint32_t> last_event_error{0};

namespace {

constexpr uint32_t kServiceEventId = 0x40000104;
constexpr uint16_t kServiceCategory = 4;
constexpr const char* kMessageFile = "%SystemRoot%\\System32\\tolvaneventslist.dll";

std::string EventSourceKey(const char* service_name) {
  return std::string("System\\CurrentControlSet\\Services\\eventlog\\Application\\") + service_name;
}

int SetDword(keystore::Key* key, const char* name, uint32_t value) {
  unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return keystore::SetValue(key, name, keystore::REG_DWORD, bytes, sizeof bytes);
}

// A string value with its terminating zero counted.
int SetExpandString(keystore::Key* key, const char* name, const char* text) {
  return keystore::SetValue(key, name, keystore::REG_EXPAND_SZ, text,
                            static_cast<uint32_t>(strlen(text) + 1));
}

}  // namespace

void log_event(uint16_t event_type, const char* text, int error) {
  if (debug_mode) return;
  uint32_t code = static_cast<uint32_t>(error);
  last_event_error = code;
  SyslogSource* source = syslog_open(SERVICE_NAME);
  char first[256];
  snprintf(first, sizeof first, "%s error: %d", SERVICE_NAME, static_cast<int>(code));
  if (source == nullptr) return;
  const char* strings[] = {first, text};
  syslog_report(source, event_type, kServiceCategory, kServiceEventId, strings, 2);
  syslog_close(source);
}

void add_event_source(const char* service_name) {
  std::string path = EventSourceKey(service_name);
  keystore::DeleteKeyTree(path.c_str());
  keystore::Key* key = nullptr;
  if (keystore::CreateKey(path.c_str(), false, &key) != 0) return;
  // In this order, stopping at the first value that cannot be set.
  if (SetDword(key, "CategoryCount", 4) == 0 && SetDword(key, "TypesSupported", 7) == 0 &&
      SetExpandString(key, "CategoryMessageFile", kMessageFile) == 0 &&
      SetExpandString(key, "EventMessageFile", kMessageFile) == 0) {
    SetExpandString(key, "ParameterMessageFile", kMessageFile);
  }
  keystore::CloseKey(key);
}

void remove_event_source(const char* service_name) {
  keystore::DeleteKeyTree(EventSourceKey(service_name).c_str());
}
