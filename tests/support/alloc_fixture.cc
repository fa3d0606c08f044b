#include "tests/support/alloc_fixture.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "alloc/alloc_advert.h"
#include "alloc/alloc_mirror.h"
#include "platform/keystore.h"
#include "platform/tick.h"
#include "rudp/rudp_layers.h"
#include "state/settings.h"

namespace alloctest {

namespace {

std::vector<SentPiece> g_sent;

int Record(CMessage* msg, CRUdpLayer3Client*, const RUdpAddr& to, int trace) {
  g_sent.push_back(SentPiece{CMsg2(*msg), to.ip, to.port, trace, GetTickCount()});
  return 0;
}

}  // namespace

std::vector<SentPiece>& Sent() {
  return g_sent;
}

MirrorEntry ReadMirror(int index) {
  char path[128];
  snprintf(path, sizeof path, "%s\\%04d", kSourceAllocationKey, index);
  MirrorEntry entry{};
  uint32_t type = 0, size = 0;
  uint8_t swid[8] = {}, expire[4] = {};
  if (keystore::ReadValue(path, "SWID", &type, swid, sizeof swid, &size) != 0) return entry;
  EXPECT_EQ(type, keystore::REG_QWORD);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(keystore::ReadValue(path, "Expire", &type, expire, sizeof expire, &size), 0);
  EXPECT_EQ(type, keystore::REG_DWORD);
  EXPECT_EQ(size, 4u);
  entry.present = true;
  for (int i = 7; i >= 0; --i) entry.swid = entry.swid << 8 | swid[i];
  for (int i = 3; i >= 0; --i) entry.expire = entry.expire << 8 | expire[i];
  return entry;
}

CMsg2 Item(uint32_t code, uint64_t busy) {
  CMsg2 item;
  item.SetCode(code);
  item.SetInt64(Id("BUSY"), busy);
  return item;
}

CMsg2 ItemWithPsid(uint32_t code, uint64_t busy, uint32_t psid) {
  CMsg2 item = Item(code, busy);
  item.SetInt32(Id("PSID"), psid);
  return item;
}

void AllocTest::SetUp() {
  char tmpl[] = "/tmp/alloc-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  setenv("TOLVAN_KEYSTORE_ROOT", root_.c_str(), 1);
  // Where the key store is the registry (Windows), the root moves nothing:
  // the mirror of the test before is cleared instead.
  keystore::DeleteKeyTree(kSourceAllocationKey);
  tick::UseManual(0xFFFFF000u);
  node_state_reset(g_node);
  sac_alloc_timeout = 21000;
  dbg_sac = 0;
  g_sent.clear();
  ResetAllocationMirror();
  SetAllocationAdvertSender(Record);
}

void AllocTest::TearDown() {
  SetAllocationAdvertSender(nullptr);
  ResetAllocationMirror();  // its open keys, before their tree goes
  keystore::DeleteKeyTree(kSourceAllocationKey);
  std::filesystem::remove_all(root_);
}

void AllocTest::UseSlot(int index, uint32_t psid) {
  g_node.slots[index].PSID = psid;
  g_node.slots[index].FSID = 0xEFC00000u | psid;
  g_node.slots[index].LPID = psid;
}

}  // namespace alloctest
