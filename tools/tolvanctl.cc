// tolvanctl: the companion program of tolvanadvd for people and scripts on an
// audio network. Subcommands browse the terminals on the advertisement group,
// ask one node for its full information, allocate, renew and release a
// node's source, list the local allocation mirror and dump the traffic.
// Exit status: 0 done/granted, 1 refused or failed, 2 no answer, 64 usage.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ctl/args.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/os.h"
#include "tools/ctl/serve_policy.h"
#include "tools/ctl/stop_signal.h"

namespace {

using namespace ctl;

// A usage error found after CLI11 has parsed: the message of args.h.
struct UsageError {
  std::string message;
};

void Check(bool ok, const std::string& error) {
  if (!ok) throw UsageError{error};
}

// Checks for CLI11 whose messages say the accepted range in words.
CLI::Validator Seconds() {
  return CLI::Validator(
      [](std::string& text) {
        double seconds = 0;
        std::string error;
        return ParseSeconds("value", text, &seconds, &error) ? std::string() : error;
      },
      "SECONDS", "seconds");
}

CLI::Validator Whole(long low, long high, const char* what) {
  return CLI::Validator(
      [=](std::string& text) {
        long value = 0;
        std::string error;
        return ParseWhole("value", text, low, high, &value, &error) ? std::string() : error;
      },
      what, what);
}

const std::vector<std::string> kCommands = {"browse",  "request",     "alloc", "renew",
                                            "release", "allocations", "dump",  "serve"};

// A first word that names no command: the nearest one, as a hint.
bool UnknownCommand(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return false;
  std::string word = argv[1];
  for (const std::string& c : kCommands)
    if (c == word) return false;
  std::string near = Suggest(word, kCommands);
  fprintf(stderr, "tolvanctl: unknown command '%s'%s\nRun 'tolvanctl --help' for the commands.\n",
          word.c_str(), near.empty() ? "" : ("; did you mean '" + near + "'?").c_str());
  return true;
}

// The options every network subcommand has.
struct NetArgs {
  std::string iface, group;
  void Add(CLI::App* cmd) {
    cmd->add_option("--interface,-i", iface,
                    "Address of the local interface to join the group on and send from");
    cmd->add_option("--group", group,
                    "Advertisement group GROUP[:PORT] (default 239.192.255.3:4001)");
  }
  NetOptions Get() const {
    NetOptions n;
    std::string error;
    if (!iface.empty()) Check(ParseInterface(iface, &n.iface, &error), error);
    if (!group.empty()) Check(ParseGroup(group, &n.group, &n.port, &error), error);
    return n;
  }
};

struct FormatArgs {
  bool json = false, parsable = false;
  void Add(CLI::App* cmd) {
    auto* j = cmd->add_flag("--json", json, "Print JSON (the form documented in tolvanctl(1))");
    auto* p = cmd->add_flag("--parsable,-p", parsable,
                            "One record a line, fields separated by ';' (escaped as \\059)");
    j->excludes(p);
  }
  Format Get() const {
    return json ? Format::kJson : parsable ? Format::kParsable : Format::kTable;
  }
};

struct AllocArgs {
  NetArgs net;
  std::string node, slot, owner;
  AllocOptions o;
  CLI::App* cmd = nullptr;
  void Add(CLI::App& app, const char* name, const char* what, AllocAction action) {
    o.action = action;
    cmd = app.add_subcommand(name, what);
    cmd->add_option("NODE", node, "The node's IPv4 address")->required();
    cmd->add_option("SLOT", slot, "Source slot, 1-240")->required();
    cmd->add_option("--owner,-o", owner, "64-bit owner id, decimal or 0x hexadecimal")->required();
    cmd->add_option("--port", o.node_port, "The node's server port")
        ->capture_default_str()
        ->check(Whole(1, 65535, "PORT"));
    cmd->add_option("--timeout,-t", o.timeout_s, "Seconds to wait for the allocation reply")
        ->capture_default_str()
        ->check(Seconds());
    if (action == AllocAction::kAlloc) {
      cmd->add_flag("--keep,-k", o.keep,
                    "Keep the allocation: renew it until Ctrl+C, then release it");
      cmd->add_option("--interval", o.interval_s, "With --keep: seconds between renewals")
          ->capture_default_str()
          ->check(Seconds());
    }
    net.Add(cmd);
  }
  AllocOptions Get() {
    std::string error;
    Check(ParseNode(node, &o.node, &error), error);
    Check(ParseSlot(slot, &o.slot, &error), error);
    Check(ParseOwner(owner, &o.owner, &error), error);
    o.net = net.Get();
    return o;
  }
};

int Main(int argc, char** argv) {
  CLI::App app{"Browse the audio network, watch it live, allocate sources, decode traffic.",
               "tolvanctl"};
  app.require_subcommand(1);
  app.footer("Exit status: 0 done or granted, 1 refused or failed, 2 no answer, 64 bad usage.");
  app.set_version_flag("--version", std::string("tolvanctl ") + TOLVAN_VERSION);

  BrowseOptions browse;
  NetArgs browse_net;
  FormatArgs browse_format;
  bool no_resolve = false;
  auto* b = app.add_subcommand("browse", "List the terminals on the advertisement group");
  b->add_flag("--watch,-w", browse.watch, "Keep going and print changes as they happen");
  auto* timeout = b->add_option("--timeout,-t", browse.timeout_s,
                                "Seconds to listen (default 16: one advert cycle; with --watch "
                                "until Ctrl+C)")
                      ->check(Seconds());
  b->add_flag("--no-resolve", no_resolve, "Only listen; do not ask terminals for their sources");
  b->add_option("--age", browse.age_s, "Seconds of silence after which a node is gone")
      ->capture_default_str()
      ->check(Seconds());
  std::string sort;
  b->add_option("--sort,-s", sort, "Order of the listing: address (default), name, hwid, heard");
  b->add_option("--node,-n", browse.select.node,
                "Only nodes whose address or name matches (text, or a pattern with * ? [)");
  b->add_option("--source,-S", browse.select.source,
                "Only sources whose name or label matches (text, or a pattern with * ? [)");
  b->add_flag("--compact,-C", browse.compact, "One line per source, each with its node's address");
  browse_net.Add(b);
  browse_format.Add(b);

  RequestOptions request;
  NetArgs request_net;
  FormatArgs request_format;
  std::string request_node;
  auto* r = app.add_subcommand("request", "Ask one node for its full information");
  r->add_option("NODE", request_node, "The node's IPv4 address")->required();
  r->add_option("--port", request.node_port, "The node's server port")
      ->capture_default_str()
      ->check(Whole(1, 65535, "PORT"));
  r->add_option("--timeout,-t", request.timeout_s, "Seconds to wait for the answer")
      ->capture_default_str()
      ->check(Seconds());
  request_net.Add(r);
  request_format.Add(r);

  AllocArgs alloc, renew, release;
  alloc.Add(app, "alloc", "Allocate a node's source under an owner id", AllocAction::kAlloc);
  renew.Add(app, "renew", "Renew an allocation held by the owner id", AllocAction::kRenew);
  release.Add(app, "release", "Release an allocation held by the owner id", AllocAction::kRelease);

  AllocationsOptions allocations;
  auto* a =
      app.add_subcommand("allocations", "List the allocation mirror in this machine's key store");
  a->add_flag("--json", allocations.json, "Print JSON");

  DumpOptions dump;
  NetArgs dump_net;
  auto* d = app.add_subcommand("dump", "Print every message heard on the group (and a port)");
  d->add_option("--port", dump.unicast_port, "Also listen on this unicast UDP port")
      ->check(Whole(1, 65535, "PORT"));
  d->add_option("--mode,-m", dump.mode, "Field labels: 1 ids in hex, 2 names, 3 both")
      ->capture_default_str()
      ->check(Whole(1, 3, "MODE"));
  d->add_option("--pcap", dump.pcap,
                "Write a capture file (pcap) instead of lines; - for standard output");
  d->add_option("--timeout,-t", dump.timeout_s, "Stop after this many seconds")->check(Seconds());
  d->add_option("--count,-c", dump.count, "Stop after this many datagrams")
      ->check(Whole(1, 2147483647, "COUNT"));
  dump_net.Add(d);

  ServeOptions serve;
  NetArgs serve_net;
  std::string listen;
  bool serve_no_resolve = false;
  auto* sv = app.add_subcommand("serve", "Show the network live on a web page (and as JSON)");
  sv->add_option("--listen,-l", listen, "ADDRESS:PORT of the web server (default 127.0.0.1:8080)");
  sv->add_flag("--allow-alloc", serve.allow_alloc,
               "Let the page allocate, renew and release sources (default: read-only)");
  sv->add_option("--host", serve.hosts,
                 "A host name the server answers to besides addresses and localhost");
  sv->add_flag("--no-resolve", serve_no_resolve, "Only listen; do not ask terminals for sources");
  sv->add_option("--age", serve.age_s, "Seconds of silence after which a node is gone")
      ->capture_default_str()
      ->check(Seconds());
  sv->add_option("--stale", serve.stale_s, "Seconds of silence after which the page marks a node")
      ->capture_default_str()
      ->check(Seconds());
  sv->add_option("--max-clients", serve.max_streams, "Event-stream clients served at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  serve_net.Add(sv);

  if (UnknownCommand(argc, argv)) return kExitUsage;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fprintf(stderr, "tolvanctl: %s\nRun 'tolvanctl --help' (or 'tolvanctl COMMAND --help').\n",
            e.what());
    return kExitUsage;
  }

  try {
    PrepareTerminal();
    InstallStopHandler();
    if (b->parsed()) {
      browse.net = browse_net.Get();
      browse.format = browse_format.Get();
      browse.resolve = !no_resolve;
      std::string error;
      if (!sort.empty()) Check(ParseSort(sort, &browse.select.sort, &error), error);
      Check(!browse.compact || browse.format == Format::kTable,
            "--compact is a form of the table: not with --json or --parsable");
      if (browse.watch && timeout->count() == 0) browse.timeout_s = 0;
      return RunBrowse(browse);
    }
    if (r->parsed()) {
      std::string error;
      Check(ParseNode(request_node, &request.node, &error), error);
      request.net = request_net.Get();
      request.format = request_format.Get();
      return RunRequest(request);
    }
    for (AllocArgs* args : {&alloc, &renew, &release})
      if (args->cmd->parsed()) return RunAlloc(args->Get());
    if (a->parsed()) return RunAllocations(allocations);
    if (d->parsed()) {
      dump.net = dump_net.Get();
      return RunDump(dump);
    }
    if (sv->parsed()) {
      std::string error;
      if (!listen.empty()) Check(ParseListen(listen, &serve.address, &serve.port, &error), error);
      serve.net = serve_net.Get();
      serve.resolve = !serve_no_resolve;
      return RunServe(serve);
    }
  } catch (const UsageError& e) {
    fprintf(stderr, "tolvanctl: %s\n", e.message.c_str());
    return kExitUsage;
  }
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  return Main(argc, argv);
}
