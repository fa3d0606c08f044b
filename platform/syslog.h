// Records in the system log, the daemon's event log.
//
// A record goes as one RFC 5424 datagram to the local syslog socket,
// "/dev/log", or to the socket named by the environment variable
// TOLVAN_SYSLOG_SOCKET when it is set (tests read the records there):
//
//   <PRI>1 TIMESTAMP HOST tolvanadvd PID - [event id="0x40000103" category="4"] TEXT
//
// with facility daemon and the severity from the event type (error 3, warning
// 4, information 6). One insertion string is the message as is; two are sent
// one after the other, separated by a line feed, and the structured data then
// says strings="2". The text is never formatted again.
#pragma once

#include <cstdint>

// Event types, with the numbers the event records are known by.
enum : uint16_t {
  EVENT_ERROR = 1,
  EVENT_WARNING = 2,
  EVENT_INFORMATION = 4,
};

struct SyslogSource;

// Connects to the syslog socket; null (with errno) when there is none.
SyslogSource* syslog_open(const char* ident);
// Sends one record; 0 on success or an errno code. A source whose socket went
// away (the system log restarted) connects again on the next record.
int syslog_report(SyslogSource* source, uint16_t type, uint16_t category, uint32_t event_id,
                  const char* const* strings, int count);
void syslog_close(SyslogSource* source);
