// The subcommands of tolvanctl, each a function that runs one parsed command
// and returns the program's exit status:
//   0 done (for alloc/renew/release: granted), 1 refused or failed,
//   2 no answer, 64 bad usage (decided by the argument parser before these run),
//   130 interrupted by Ctrl+C before a one-shot browse had its answer.
// Every network command listens on the advertisement group itself and sends
// from a client of the project's RUDP library; nothing here needs a daemon on
// the same machine, and none disturbs one that runs there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/ctl/browse_output.h"

namespace ctl {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitNoAnswer = 2;
constexpr int kExitUsage = 64;
constexpr int kExitInterrupted = 130;  // Ctrl+C before a one-shot command finished

// Where the advertisement group is heard and what interface it is joined on.
struct NetOptions {
  uint32_t group = 0xEFC0FF03;  // 239.192.255.3
  uint16_t port = 4001;
  uint32_t iface = 0;  // 0: the system's choice
};

struct BrowseOptions {
  NetOptions net;
  Format format = Format::kTable;
  bool watch = false;
  bool resolve = true;
  double timeout_s = 16;  // one-shot: how long to listen; watch: 0 = until Ctrl+C
  double age_s = 180;     // a node silent this long is gone
  Selection select;       // the nodes and sources shown, and their order
  bool compact = false;   // table: one line per source
};
int RunBrowse(const BrowseOptions& options);

struct RequestOptions {
  NetOptions net;
  Format format = Format::kTable;
  uint32_t node = 0;
  uint16_t node_port = 4000;
  double timeout_s = 16;
};
int RunRequest(const RequestOptions& options);

enum class AllocAction { kAlloc, kRenew, kRelease };

struct AllocOptions {
  NetOptions net;
  AllocAction action = AllocAction::kAlloc;
  uint32_t node = 0;
  uint16_t node_port = 4000;
  int slot = 0;
  uint64_t owner = 0;
  bool keep = false;
  double timeout_s = 3;   // wait for the allocation reply
  double interval_s = 5;  // --keep: time between renewals
};
int RunAlloc(const AllocOptions& options);

struct AllocationsOptions {
  bool json = false;
};
int RunAllocations(const AllocationsOptions& options);

struct DumpOptions {
  NetOptions net;
  int unicast_port = -1;  // also listen on this port; -1: the group only
  int mode = 2;           // message dump mode: 1 ids in hex, 2 names, 3 both
  std::string pcap;       // write a capture file instead of lines
  double timeout_s = 0;   // 0: until Ctrl+C
  long count = 0;         // stop after this many datagrams; 0: no limit
};
int RunDump(const DumpOptions& options);

struct ServeOptions {
  NetOptions net;
  std::string address = "127.0.0.1";  // where the web server listens
  uint16_t port = 8080;
  bool allow_alloc = false;        // the page may allocate, renew and release
  std::vector<std::string> hosts;  // host names the server answers to, besides addresses
  bool resolve = true;
  double age_s = 180;   // a node silent this long is gone
  double stale_s = 30;  // the page marks a node silent this long as stale
  size_t max_streams = 128;
};
int RunServe(const ServeOptions& options);

}  // namespace ctl
