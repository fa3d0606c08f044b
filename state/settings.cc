// Storage and defaults of the daemon's run-time settings.
#include "state/settings.h"

extern "C" {
int cfg_msgdump = 0;
char* msgdump = nullptr;
int dbg_adv = 0;
int dbg_sac = 0;
int dbg_spy = 0;
uint32_t sac_alloc_timeout = 21000;
}

uint32_t sac_adv_period = 10000;
int cfg_ttl = 128;
int cfg_spy_rcvbuf = -1;
bool testmode = false;
uint32_t testmode_txbch = 1;
uint32_t testmode_inip = 0;
uint32_t testmode_shab = 0;
uint32_t testmode_delay = 0;
uint32_t testmode_count = 8;

void settings_reset() {
  cfg_msgdump = 0;
  msgdump = nullptr;
  dbg_adv = dbg_sac = dbg_spy = 0;
  sac_alloc_timeout = 21000;
  sac_adv_period = 10000;
  cfg_ttl = 128;
  cfg_spy_rcvbuf = -1;
  testmode = false;
  testmode_txbch = 1;
  testmode_inip = 0;
  testmode_shab = 0;
  testmode_delay = 0;
  testmode_count = 8;
}
