// The machine's event log: sources registered by name, events reported to a log and read back.
// Each log is one file of the machine (eventlog/<log>.evt under its Windows folder) that every
// process appends to; a report is one record, written whole or not at all.
//
// Record layout, every field little-endian:
// | offset | size | field |
// |---|---|---|
// | 0 | 4 | record size n (from offset 0, at most kMaxRecord) |
// | 4 | 2 | event type (kEventlog*Type) |
// | 6 | 2 | category |
// | 8 | 4 | event id |
// | 12 | 2 | string count s (at most 64) |
// | 14 | 2 | zero |
// | 16 | | the source name, then the s strings, each a u32 length and its bytes (ANSI) |
//
// A record that does not hold together ends the log as read (what follows it is not read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/result.h"

namespace plat {

using HEVENTSOURCE = void*;

inline constexpr uint16_t kEventlogErrorType = 0x1;
inline constexpr uint16_t kEventlogWarningType = 0x2;
inline constexpr uint16_t kEventlogInformationType = 0x4;

// A source on the local machine (server null or empty) of the "Application" log; null with
// ERROR_INVALID_PARAMETER for no source name, ERROR_NOT_SUPPORTED for another machine.
HEVENTSOURCE RegisterEventSource(const char* server, const char* source);
// Appends an event of the source; false with ERROR_INVALID_HANDLE for a handle not registered,
// ERROR_INVALID_PARAMETER for more than 64 strings or a null string, the file's error otherwise.
// The SID and the binary data are not kept.
bool ReportEvent(HEVENTSOURCE source, uint16_t type, uint16_t category, uint32_t eventId, const void* userSid,
                 uint16_t stringCount, uint32_t dataSize, const char* const* strings, const void* data);
bool DeregisterEventSource(HEVENTSOURCE source);

namespace eventlog {

inline constexpr uint32_t kMaxRecord = 1 << 20;

struct Event {
  std::string source;
  uint16_t type = 0;
  uint16_t category = 0;
  uint32_t id = 0;
  std::vector<std::string> strings;
  bool operator==(const Event&) const = default;
};

// The events of a log ("Application"), oldest first; none when the log has no file yet.
Result<std::vector<Event>> read(const std::string& log = "Application");

}  // namespace eventlog
}  // namespace plat
