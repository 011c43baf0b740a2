// What the page-job half and the hand-off half of the spooler component share: the job record
// and the process's state.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "faxdrvspool.h"
#include "plat/eventlog.h"
#include "plat/module.h"
#include "svpages.h"

namespace faxdrv::spool {

inline constexpr uint32_t kStatusOpen = 0x1, kStatusEnded = 0x2, kStatusHeader = 0x8;

struct JobRecord {
  uint32_t signature = kRecordLive;
  plat::HPRINTER printer = nullptr;
  uint32_t jobId = 0;
  uint32_t status = 0;
  plat::HMODULE module = nullptr;
  std::array<uint8_t, kShuntSize> header{};
  HIMJOB job = nullptr;
  std::string fileName;  // at most 259 characters
  plat::HEVENTSOURCE eventSource = nullptr;
  uint32_t lastError = 0;
};

struct State {
  std::mutex lock;  // one document at a time: the entries run under it
  std::set<JobRecord*> records;
  std::string documentName;  // up to 259 characters
  std::string driverName;
  int32_t page = 0;
  IMPAGEFORMAT form{};
  bool monochrome = true;
};
State& state();

// The live record behind a handle, or null (the handle was not handed out, or was handed off).
JobRecord* liveRecord(void* handle);
// A warning of event id 8738: "Fax40UM error: <the thread's last error>" and the message with
// its %d filled with the record's last error.
void report(const JobRecord& record, const char* format);
// The 752-byte document packet of a finished document.
std::vector<uint8_t> buildPacket(const JobRecord& record);
// Releases the record (after it was handed off).
void release(JobRecord* record);

}  // namespace faxdrv::spool
