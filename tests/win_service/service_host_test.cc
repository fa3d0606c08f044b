// The service host's Windows layer against Wine's Service Control Manager and
// registry: the manager's failures come back as the system's numbers with the
// system's texts, a service registration round trip, the executable's path,
// and the event source key with exactly its five values.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "service/commands.h"
#include "service/event_log.h"

// After the daemon's headers: <windows.h> defines names they use.
#include <gtest/gtest.h>
#include <windows.h>
// The manager's methods carry the plain names that <windows.h> maps to the
// ANSI functions.
#undef CreateService
#undef OpenService
#undef StartService

namespace {

constexpr const char* kTestService = "tolvantest";
constexpr const char* kEventKey = "System\\CurrentControlSet\\Services\\eventlog\\Application\\";

std::string ThisProgram() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
}

TEST(ServiceManager, FailuresAreTheSystemsNumbersWithItsTextsWithoutALineEnd) {
  EXPECT_EQ(static_cast<int>(svcmgr::kErrNoSuchService), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(static_cast<int>(svcmgr::kErrServiceExists), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(static_cast<int>(svcmgr::kErrNotActive), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(static_cast<int>(svcmgr::kErrNotStartedByManager),
            ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);

  std::string text = svcmgr::ErrorText(ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  char buffer[256];
  EXPECT_EQ(std::string(error_text(ERROR_SERVICE_DOES_NOT_EXIST, buffer, sizeof buffer)),
            text + " (0x424)");
  // No text for the number, or one that does not fit: the empty text.
  EXPECT_STREQ(error_text(0x10007, buffer, sizeof buffer), "");
  EXPECT_STREQ(error_text(ERROR_SERVICE_DOES_NOT_EXIST, buffer, text.size() + 13), "");
}

TEST(ServiceManager, RegistersQueriesRefusesAndDeletesAService) {
  svcmgr::Manager& mgr = svcmgr::SystemManager();
  ASSERT_EQ(mgr.Open(), 0);
  mgr.DeleteService(kTestService);  // a leftover of an earlier run
  ASSERT_EQ(mgr.Open(), 0);
  EXPECT_EQ(mgr.OpenService(kTestService), svcmgr::kErrNoSuchService);
  ASSERT_EQ(mgr.CreateService(kTestService, "Tolvan Test Service", ThisProgram().c_str()), 0);
  EXPECT_EQ(mgr.CreateService(kTestService, "Tolvan Test Service", ThisProgram().c_str()),
            svcmgr::kErrServiceExists);
  ASSERT_EQ(mgr.OpenService(kTestService), 0);
  svcmgr::ServiceStatus status;
  ASSERT_EQ(mgr.QueryStatus(kTestService, &status), 0);
  EXPECT_EQ(status.current_state, static_cast<uint32_t>(SERVICE_STOPPED));
  EXPECT_EQ(status.service_type, static_cast<uint32_t>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(mgr.StopService(kTestService, &status), svcmgr::kErrNotActive);

  // Registered as the quoted path, its own process, started automatically.
  char image[512] = {};
  DWORD size = sizeof image;
  std::string key = std::string("System\\CurrentControlSet\\Services\\") + kTestService;
  ASSERT_EQ(
      RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "ImagePath",
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, image, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::string(image), "\"" + ThisProgram() + "\"");
  DWORD start = 0;
  size = sizeof start;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "Start", RRF_RT_REG_DWORD, nullptr,
                         &start, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(start, static_cast<DWORD>(SERVICE_AUTO_START));

  EXPECT_EQ(mgr.DeleteService(kTestService), 0);
  ASSERT_EQ(mgr.Open(), 0);
  EXPECT_EQ(mgr.OpenService(kTestService), svcmgr::kErrNoSuchService);
}

TEST(ServiceManager, ModuleFileNameIsThePathOfTheProgramAndRefusesToCutIt) {
  char path[512];
  ASSERT_EQ(svcmgr::ModuleFileName(path, sizeof path), 0);
  EXPECT_EQ(std::string(path), ThisProgram());
  std::vector<char> short_buffer(ThisProgram().size());  // no room for the zero
  EXPECT_EQ(svcmgr::ModuleFileName(short_buffer.data(), short_buffer.size()),
            ERROR_INSUFFICIENT_BUFFER);
}

// The names and types of the key's values, in the registry's order.
std::string Values(const std::string& key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "<no key>";
  std::string list;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD name_size = sizeof name, type = 0;
    if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    list += std::string(name) + ":" + std::to_string(type) + " ";
  }
  RegCloseKey(key);
  return list;
}

TEST(EventSource, InstallLeavesExactlyTheFiveValuesAndRemoveDeletesTheKey) {
  std::string key = std::string(kEventKey) + kTestService;
  HKEY old = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (key + "\\Old").c_str(), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &old, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(old);
  ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, key.c_str(), "Stale", REG_SZ, "x", 2),
            ERROR_SUCCESS);

  add_event_source(kTestService);
  std::string values = Values(key);
  for (const char* expected : {"CategoryCount:4 ", "TypesSupported:4 ", "CategoryMessageFile:2 ",
                               "EventMessageFile:2 ", "ParameterMessageFile:2 "}) {
    EXPECT_NE(values.find(expected), std::string::npos) << expected << " in " << values;
  }
  EXPECT_EQ(values.find("Stale"), std::string::npos) << values;
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (key + "\\Old").c_str(), 0, KEY_READ, &probe),
            ERROR_FILE_NOT_FOUND);

  DWORD number = 0, size = sizeof number;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "TypesSupported", RRF_RT_REG_DWORD,
                         nullptr, &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 7u);
  char file[128] = {};
  size = sizeof file;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "EventMessageFile",
                         RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, file, &size),
            ERROR_SUCCESS);
  const char expected[] = "%SystemRoot%\\System32\\tolvaneventslist.dll";
  EXPECT_STREQ(file, expected);
  EXPECT_EQ(size, sizeof expected);  // the terminating zero counted

  remove_event_source(kTestService);
  EXPECT_EQ(Values(key), "<no key>");
}

}  // namespace
