// Records in the system log, the daemon's event log.
//
// A record goes as one datagram to the local syslog socket, "/dev/log", or to
// the socket named by the environment variable TOLVAN_SYSLOG_SOCKET when it is
// set (tests read the records there). It has the classic BSD header that both
// journald and rsyslog take apart on a local socket (no host name, local time):
//
//   <PRI>Mmm dd hh:mm:ss tolvanadvd[PID]: [event id="0x40000103" category="4"] TEXT
//
// so the identifier, the process id and the priority land in their own fields
// (`journalctl -t tolvanadvd` finds the records). PRI holds facility daemon
// and the severity from the event type (error 3, warning 4, information 6).
// The event id and category lead the message in one bracketed element of fixed
// form; the text follows it byte for byte, never formatted again. One
// insertion string is the text as is; two are sent one after the other,
// separated by a line feed, and the element then says strings="2".
//
// On Windows the records go to the event log instead (RegisterEventSourceA,
// ReportEventA) with the type, category, event id and strings as given, and
// failures are the system's error codes.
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
// Sends one record; 0 on success or an errno code. Never waits: a system log
// that does not keep up loses the record (EAGAIN) and the next one tries
// again. A source whose socket went away (the system log restarted) connects
// again on the next record.
int syslog_report(SyslogSource* source, uint16_t type, uint16_t category, uint32_t event_id,
                  const char* const* strings, int count);
void syslog_close(SyslogSource* source);
