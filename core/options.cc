// Option parsing into the settings of state/settings.h.
#include "core/options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/numbers.h"
#include "core/routing_items.h"
#include "platform/std_output.h"
#include "rudp/rudp_layers.h"
#include "state/identity.h"
#include "state/log.h"
#include "state/settings.h"

namespace {

constexpr const char* kUsage =
    "portnode [-m|-debug] [-t time] [-dsac] [-dspy]\r\n"
    " -m         - message dump on\r\n"
    " -t time    - alocation timeout (miliseconds)\r\n"
    " -ttl n     - IP TTL for outgoing packets (default=%d)\r\n"
    " -sacp tm   - souce allocation adv period (miliseconds)\r\n"
    " -dadv      - debug adverisement module\r\n"
    " -dsac      - debug source alloc\r\n"
    " -dspy      - debug spy\r\n"
    " -dsrv      - debug server\r\n"
    " -df file   - send debug output to file\r\n"
    " -dmem      - debug memory usage\r\n"
    " -rudp mv   - overwrites RUDP message version with mv\r\n"
    " -fspy file - generate Brightmesh channel database file\r\n"
    "\r\n"
    " -testmode         - enable test mode\r\n"
    " -testmode_TxBCH   - testmode Tx Base Channel\r\n"
    " -testmode_INIP    - testmode Local network interface IP\r\n"
    " -testmode_SHAB    - testmode Source Shareable value\r\n"
    " -testmode_delay   - testmode Source Allocation response delay [ms]\r\n"
    " -spyrcvbuf bytes  - spy socket receive buffer size\r\n";

bool Is(const char* argument, const char* name) {
  return strcmp(argument, name) == 0;
}

// Standard output onto `path`, emptied. When the file cannot be opened the
// output stays where it was and the reason is reported.
void RedirectOutput(const char* path) {
  int error = std_output_to_file(path, false, false);
  if (error > 0) fprintf(stderr, "%s: cannot open %s: %s\n", SERVICE_NAME, path, strerror(error));
}

// Options without a value; false when `argument` is none of them.
bool ApplySwitch(const char* argument) {
  if (Is(argument, "/?") || Is(argument, "?") || Is(argument, "-?") || Is(argument, "--help") ||
      Is(argument, "-help")) {
    print_usage();
  } else if (Is(argument, "-m")) {
    cfg_msgdump = 1;
  } else if (Is(argument, "-dadv")) {
    dbg_adv = 1;
  } else if (Is(argument, "-dsac")) {
    dbg_sac = 1;
  } else if (Is(argument, "-dspy")) {
    dbg_spy = 1;
  } else if (Is(argument, "-testmode")) {
    testmode = true;
  } else if (Is(argument, "-hex")) {
    cfg_msgdump |= 2;
  } else {
    return false;
  }
  return true;
}

// Options with a value; false when `argument` is none of them.
bool ApplyValue(const char* argument, const char* value) {
  if (Is(argument, "-df")) {
    RedirectOutput(value);
  } else if (Is(argument, "-fspy")) {
    // The value is taken; no channel database is written.
  } else if (Is(argument, "-testmode_TxBCH")) {
    testmode = true;
    testmode_txbch = parse_number(value);
  } else if (Is(argument, "-testmode_INIP")) {
    testmode = true;
    testmode_inip = parse_dotted(value);
  } else if (Is(argument, "-testmode_SHAB")) {
    testmode = true;
    testmode_shab = parse_number(value);
  } else if (Is(argument, "-testmode_delay")) {
    testmode_delay = parse_number(value);
  } else if (Is(argument, "-t")) {
    sac_alloc_timeout = parse_number(value);
  } else if (Is(argument, "-sacp")) {
    sac_adv_period = parse_number(value);
  } else if (Is(argument, "-rudp")) {
    rudp_msg_version = static_cast<uint8_t>(parse_decimal(value));
  } else if (Is(argument, "-ttl")) {
    cfg_ttl = static_cast<int>(parse_number(value));
  } else if (Is(argument, "-spyrcvbuf")) {
    cfg_spy_rcvbuf = parse_decimal(value);
  } else {
    return false;
  }
  return true;
}

char* g_dump_buffer = nullptr;  // the buffer parse_options made, if any

}  // namespace

void parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (ApplySwitch(argv[i])) continue;
    if (i + 1 < argc && ApplyValue(argv[i], argv[i + 1])) ++i;
  }
  if (cfg_msgdump != 0) {
    msgdump = g_dump_buffer = static_cast<char*>(malloc(kMsgDumpSize));
    if (msgdump == nullptr) {
      log_message(LOG_LEVEL_ERROR, "%s memory low. Message dump disabled\n", SERVICE_NAME);
      cfg_msgdump = 0;
    } else {
      msgdump[0] = '\0';
    }
  }
}

void options_reset() {
  if (msgdump == g_dump_buffer) msgdump = nullptr;
  free(g_dump_buffer);
  g_dump_buffer = nullptr;
  settings_reset();
}

void print_usage() {
  printf(kUsage, cfg_ttl);
  fflush(stdout);
  exit(0);
}
