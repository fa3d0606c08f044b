// A service manager double that walks its states on the tick counter: a start
// or stop request makes the service pending for a set time, then it settles
// in its target state. It records the calls it received.
#pragma once

#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "platform/tick.h"

namespace svctest {

class FakeManager : public svcmgr::Manager {
 public:
  int open_error = 0;
  int open_service_error = 0;
  int create_error = 0;
  int delete_error = 0;
  uint32_t state = svcmgr::SERVICE_STOPPED;
  uint32_t start_pending_ms = 0;  // start-pending this long after a start
  uint32_t started_state = svcmgr::SERVICE_RUNNING;
  uint32_t stop_pending_ms = 0;
  uint32_t stopped_state = svcmgr::SERVICE_STOPPED;
  std::string packaged_unit;  // what PackagedUnit answers
  std::vector<std::string> calls;

  std::string PackagedUnit(const char*) override { return packaged_unit; }

  int Open() override {
    calls.push_back("Open");
    return open_error;
  }
  int CreateService(const char* name, const char*, const char*) override {
    calls.push_back(std::string("Create ") + name);
    return create_error;
  }
  int OpenService(const char*) override {
    calls.push_back("OpenService");
    return open_service_error;
  }
  int StartService(const char*) override {
    calls.push_back("Start");
    Settle();
    if (state != svcmgr::SERVICE_STOPPED) return svcmgr::kErrAlreadyRunning;
    Begin(svcmgr::SERVICE_START_PENDING, start_pending_ms, started_state);
    return 0;
  }
  int StopService(const char*, svcmgr::ServiceStatus* status) override {
    calls.push_back("Stop");
    Settle();
    Fill(status);
    if (state != svcmgr::SERVICE_RUNNING) return svcmgr::kErrNotActive;
    Begin(svcmgr::SERVICE_STOP_PENDING, stop_pending_ms, stopped_state);
    Fill(status);
    return 0;
  }
  int QueryStatus(const char*, svcmgr::ServiceStatus* status) override {
    Settle();
    Fill(status);
    return 0;
  }
  int DeleteService(const char*) override {
    calls.push_back("Delete");
    return delete_error;
  }

 private:
  void Begin(uint32_t pending, uint32_t ms, uint32_t target) {
    state = ms == 0 ? target : pending;
    since_ = GetTickCount();
    pending_ms_ = ms;
    target_ = target;
  }
  void Settle() {
    bool pending = state == svcmgr::SERVICE_START_PENDING || state == svcmgr::SERVICE_STOP_PENDING;
    if (pending && GetTickCount() - since_ >= pending_ms_) state = target_;
  }
  void Fill(svcmgr::ServiceStatus* status) const {
    *status = svcmgr::ServiceStatus{};
    status->current_state = state;
  }
  uint32_t since_ = 0;
  uint32_t pending_ms_ = 0;
  uint32_t target_ = 0;
};

}  // namespace svctest
