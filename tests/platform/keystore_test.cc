// The key store on disk: layout and exact bytes of values, atomic
// replacement, deleting trees, and refusing names that leave the store.
#include "platform/keystore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSlotKey =
    "System\\CurrentControlSet\\Services\\tolvanadvd\\SourceAllocation\\0002";

class KeyStore : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/keystore-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TOLVAN_KEYSTORE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path Dir(const char* tree, const std::string& rel) {
    return fs::path(root_) / tree / "HKEY_LOCAL_MACHINE" / rel;
  }
  static std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string root_;
};

TEST_F(KeyStore, VolatileValuesLandOnDiskWithTypeAndExactBytes) {
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(kSlotKey, true, &key), 0);
  uint64_t owner = 0x0102030405060708ull;
  uint32_t expiry = 0xAABBCCDDu;
  EXPECT_EQ(keystore::SetValue(key, "SWID", keystore::REG_QWORD, &owner, 8), 0);
  EXPECT_EQ(keystore::SetValue(key, "Expire", keystore::REG_DWORD, &expiry, 4), 0);
  keystore::CloseKey(key);

  fs::path dir =
      Dir("volatile", "System/CurrentControlSet/Services/tolvanadvd/SourceAllocation/0002");
  EXPECT_EQ(Bytes(dir / "SWID.REG_QWORD"), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(Bytes(dir / "Expire.REG_DWORD"), std::string("\xDD\xCC\xBB\xAA", 4));
  EXPECT_FALSE(fs::exists(Dir("persistent", "System")));
  // Nothing but the two values: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  EXPECT_EQ(fs::status(dir / "SWID.REG_QWORD").permissions() & fs::perms::others_read,
            fs::perms::others_read);

  uint32_t type = 0, size = 0;
  uint64_t back = 0;
  ASSERT_EQ(keystore::ReadValue(kSlotKey, "SWID", &type, &back, sizeof back, &size), 0);
  EXPECT_EQ(type, keystore::REG_QWORD);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(back, owner);
  EXPECT_EQ(keystore::ReadValue(kSlotKey, "Missing", &type, &back, sizeof back, &size), ENOENT);
}

TEST_F(KeyStore, PersistentStringKeepsItsTerminatingZeroAndReplacesAnotherType) {
  const char* key_path = "System\\CurrentControlSet\\Services\\eventlog\\Application\\tolvanadvd";
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(key_path, false, &key), 0);
  uint32_t number = 7;
  ASSERT_EQ(keystore::SetValue(key, "EventMessageFile", keystore::REG_DWORD, &number, 4), 0);
  const char text[] = "%SystemRoot%\\tolvanadvd.exe";
  ASSERT_EQ(keystore::SetValue(key, "EventMessageFile", keystore::REG_EXPAND_SZ, text, sizeof text),
            0);
  keystore::CloseKey(key);

  fs::path dir =
      Dir("persistent", "System/CurrentControlSet/Services/eventlog/Application/tolvanadvd");
  EXPECT_EQ(Bytes(dir / "EventMessageFile.REG_EXPAND_SZ"), std::string(text, sizeof text));
  EXPECT_FALSE(fs::exists(dir / "EventMessageFile.REG_DWORD"));
}

TEST_F(KeyStore, ExistingKeyIsOpenedWhereItIsAndOverwritten) {
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(kSlotKey, true, &key), 0);
  uint32_t a = 1, b = 2;
  ASSERT_EQ(keystore::SetValue(key, "Expire", keystore::REG_DWORD, &a, 4), 0);
  keystore::CloseKey(key);
  // Asking for a persistent key that exists as a volatile one opens the volatile one.
  ASSERT_EQ(keystore::CreateKey(kSlotKey, false, &key), 0);
  ASSERT_EQ(keystore::SetValue(key, "Expire", keystore::REG_DWORD, &b, 4), 0);
  keystore::CloseKey(key);
  EXPECT_FALSE(fs::exists(Dir("persistent", "System")));
  uint32_t type = 0, size = 0, back = 0;
  ASSERT_EQ(keystore::ReadValue(kSlotKey, "Expire", &type, &back, 4, &size), 0);
  EXPECT_EQ(back, 2u);
}

TEST_F(KeyStore, DeleteKeyTreeRemovesEverythingBelowAndToleratesMissingKeys) {
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey(kSlotKey, true, &key), 0);
  uint32_t v = 3;
  ASSERT_EQ(keystore::SetValue(key, "Expire", keystore::REG_DWORD, &v, 4), 0);
  keystore::CloseKey(key);
  EXPECT_EQ(keystore::DeleteKeyTree("System\\CurrentControlSet\\Services\\tolvanadvd"), 0);
  EXPECT_FALSE(fs::exists(Dir("volatile", "System/CurrentControlSet/Services/tolvanadvd")));
  EXPECT_TRUE(fs::exists(Dir("volatile", "System/CurrentControlSet/Services")));
  EXPECT_EQ(keystore::DeleteKeyTree("System\\Nothing\\Here"), 0);
}

TEST_F(KeyStore, NamesThatCouldLeaveTheStoreAreRefused) {
  const char* bad_keys[] = {"",         "..",       "System\\..\\..\\etc", "System\\\\Services",
                            "System\\", "\\System", "System/../../etc",    "System\\.",
                            "a/b"};
  for (const char* path : bad_keys) {
    keystore::Key* key = nullptr;
    EXPECT_EQ(keystore::CreateKey(path, true, &key), EINVAL) << path;
    EXPECT_EQ(key, nullptr) << path;
    EXPECT_EQ(keystore::DeleteKeyTree(path), EINVAL) << path;
  }
  keystore::Key* key = nullptr;
  ASSERT_EQ(keystore::CreateKey("System", true, &key), 0);
  uint32_t v = 0;
  for (const char* name : {"", ".", "..", "../x", "a\\b", "/etc/passwd"}) {
    EXPECT_EQ(keystore::SetValue(key, name, keystore::REG_DWORD, &v, 4), EINVAL) << name;
  }
  EXPECT_EQ(keystore::SetValue(key, "Odd", 99, &v, 4), EINVAL);
  keystore::CloseKey(key);
  // Nothing escaped next to the two trees.
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_TRUE(entry.path().filename() == "volatile" || entry.path().filename() == "persistent")
        << entry.path();
  }
}

TEST_F(KeyStore, UnwritableStoreReportsTheError) {
  keystore::Key* key = nullptr;
  std::ofstream(fs::path(root_) / "volatile") << "not a directory";
  EXPECT_NE(keystore::CreateKey(kSlotKey, true, &key), 0);
  EXPECT_EQ(key, nullptr);
}

}  // namespace
