// The key store on Windows is the registry itself: values land with the
// caller's type, size and bytes where any registry reader finds them, volatile
// keys are volatile, paths that could leave their parent are refused, and
// trees go whole.
#include <errno.h>

#include <cstring>
#include <string>

#include "platform/keystore.h"

// After the store's header: <windows.h> defines the value types as macros.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

constexpr const char* kRoot = "Software\\TolvanTest";
constexpr const char* kSlotKey = "Software\\TolvanTest\\SourceAllocation\\0002";

// What an independent reader of the registry sees.
struct RawValue {
  LONG status = ERROR_FILE_NOT_FOUND;
  DWORD type = 0;
  std::string bytes;
};

RawValue ReadRaw(const char* path, const char* name) {
  RawValue v;
  DWORD size = 0;
  v.status = RegGetValueA(HKEY_LOCAL_MACHINE, path, name, RRF_RT_ANY | RRF_NOEXPAND, &v.type,
                          nullptr, &size);
  if (v.status != ERROR_SUCCESS) return v;
  v.bytes.resize(size);
  v.status = RegGetValueA(HKEY_LOCAL_MACHINE, path, name, RRF_RT_ANY | RRF_NOEXPAND, &v.type,
                          v.bytes.data(), &size);
  v.bytes.resize(size);
  return v;
}

// Tries to make a persistent key below `path`: the registry refuses that
// below a volatile key.
LONG CreatePersistentChild(const char* path) {
  std::string child = std::string(path) + "\\Child";
  HKEY key = nullptr;
  LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, child.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

class Registry : public testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRoot); }
  void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRoot); }
};

TEST_F(Registry, VolatileSlotValuesHaveTheirTypesSizesAndBytes) {
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(kSlotKey, true, &key), 0);
  const unsigned char owner[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  const unsigned char expiry[4] = {0xDD, 0xCC, 0xBB, 0xAA};
  EXPECT_EQ(keystore::SetValue(key, "SWID", REG_QWORD, owner, 8), 0);
  EXPECT_EQ(keystore::SetValue(key, "Expire", REG_DWORD, expiry, 4), 0);
  // Written through the handle that stays open, as the mirror keeps it.
  RawValue swid = ReadRaw(kSlotKey, "SWID");
  keystore::CloseKey(key);

  ASSERT_EQ(swid.status, ERROR_SUCCESS);
  EXPECT_EQ(swid.type, static_cast<DWORD>(REG_QWORD));
  EXPECT_EQ(swid.bytes, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  RawValue exp = ReadRaw(kSlotKey, "Expire");
  ASSERT_EQ(exp.status, ERROR_SUCCESS);
  EXPECT_EQ(exp.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(exp.bytes, std::string("\xDD\xCC\xBB\xAA", 4));

  EXPECT_EQ(CreatePersistentChild(kSlotKey), ERROR_CHILD_MUST_BE_VOLATILE);
  // The keys that were missing above it are persistent: a service registered
  // there after a console run keeps its registration across a restart.
  EXPECT_EQ(CreatePersistentChild("Software\\TolvanTest\\SourceAllocation"), ERROR_SUCCESS);
  EXPECT_EQ(CreatePersistentChild(kRoot), ERROR_SUCCESS);

  // The store's own reader: type and size as stored; ENOENT for what is missing.
  uint32_t type = 0, size = 0;
  uint64_t back = 0;
  ASSERT_EQ(keystore::ReadValue(kSlotKey, "SWID", &type, &back, sizeof back, &size), 0);
  EXPECT_EQ(type, static_cast<uint32_t>(REG_QWORD));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(back, 0x0102030405060708ull);
  EXPECT_EQ(keystore::ReadValue(kSlotKey, "Missing", &type, &back, sizeof back, &size), ENOENT);
  EXPECT_EQ(
      keystore::ReadValue("Software\\TolvanTest\\None", "SWID", &type, &back, sizeof back, &size),
      ENOENT);
}

TEST_F(Registry, ExistingKeyIsOpenedAsItIsAndAValueChangesType) {
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(kRoot, false, &key), 0);
  keystore::CloseKey(key);
  ASSERT_EQ(keystore::CreateKey(kRoot, true, &key), 0);  // persistent still
  uint32_t number = 7;
  ASSERT_EQ(keystore::SetValue(key, "EventMessageFile", REG_DWORD, &number, 4), 0);
  const char text[] = "%SystemRoot%\\tolvanadvd.exe";
  ASSERT_EQ(keystore::SetValue(key, "EventMessageFile", REG_EXPAND_SZ, text, sizeof text), 0);
  keystore::CloseKey(key);
  EXPECT_EQ(CreatePersistentChild(kRoot), ERROR_SUCCESS);

  RawValue v = ReadRaw(kRoot, "EventMessageFile");
  ASSERT_EQ(v.status, ERROR_SUCCESS);
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(v.bytes, std::string(text, sizeof text));  // the terminating zero counted
}

TEST_F(Registry, ReaderGetsTheFirstBytesOfAValueLongerThanItsBuffer) {
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(kSlotKey, true, &key), 0);
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(keystore::SetValue(key, "Expire", REG_QWORD, bytes, 8), 0);
  keystore::CloseKey(key);
  unsigned char back[4] = {};
  uint32_t type = 0, size = 0;
  ASSERT_EQ(keystore::ReadValue(kSlotKey, "Expire", &type, back, sizeof back, &size), 0);
  EXPECT_EQ(size, 4u);  // a reader that wants 4 bytes sees it is not a 4-byte value
  EXPECT_EQ(type, static_cast<uint32_t>(REG_QWORD));
  EXPECT_EQ(memcmp(back, bytes, 4), 0);
}

TEST_F(Registry, DeleteKeyTreeRemovesTheWholeTreeAndAMissingKeyIsNoError) {
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(kSlotKey, true, &key), 0);
  uint32_t number = 1;
  ASSERT_EQ(keystore::SetValue(key, "Expire", REG_DWORD, &number, 4), 0);
  keystore::CloseKey(key);
  ASSERT_EQ(keystore::CreateKey("Software\\TolvanTest\\Other", false, &key), 0);
  keystore::CloseKey(key);

  EXPECT_EQ(keystore::DeleteKeyTree(kRoot), 0);
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRoot, 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(keystore::DeleteKeyTree(kRoot), 0);
  EXPECT_EQ(keystore::DeleteKeyTree("Software\\TolvanTest\\Not\\There"), 0);
}

TEST_F(Registry, PathsAndNamesThatCouldLeaveTheirParentAreRefused) {
  for (const char* bad : {"", "\\Software", "Software\\", "Software\\\\TolvanTest",
                          "Software\\..\\TolvanTest", "Software\\.", "Software/TolvanTest"}) {
    keystore::Key* key = nullptr;
    EXPECT_EQ(keystore::CreateKey(bad, true, &key), EINVAL) << bad;
    EXPECT_EQ(keystore::DeleteKeyTree(bad), EINVAL) << bad;
    uint32_t type = 0, size = 0;
    char data[4];
    EXPECT_EQ(keystore::ReadValue(bad, "SWID", &type, data, sizeof data, &size), EINVAL) << bad;
  }
  EXPECT_EQ(keystore::CreateKey(kRoot, false, nullptr), EINVAL);
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(kRoot, false, &key), 0);
  uint32_t number = 1;
  for (const char* bad : {"", "..", "a\\b", "a/b"}) {
    EXPECT_EQ(keystore::SetValue(key, bad, REG_DWORD, &number, 4), EINVAL) << bad;
  }
  EXPECT_EQ(keystore::SetValue(key, "Binary", REG_BINARY, &number, 4), EINVAL);
  keystore::CloseKey(key);
  // Nothing was made outside the test's key.
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "TolvanTest", 0, KEY_READ, &probe),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
