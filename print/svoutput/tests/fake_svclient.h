// A svclient for the tests of the print API: the Svsif functions answer from a script (the
// device's attributes, the job's statuses, the writes' answers) and record every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "svclient.h"

namespace fakeclient {

// Forgets the script and the record: a device named "Sorvana Device" that reads 1 for every
// attribute but ink (2, ready) and 603 (0, closed), a pending job, every write taken whole.
void reset();

// The device name the open accepts; any other name fails with 55.
void setDeviceName(const std::string& name);
// The results of the opens, one per open; the last one stays.
void scriptOpen(std::vector<uint32_t> results);
// The values an attribute reads, one per read; the last one stays.
void scriptAttribute(uint16_t id, std::vector<uint32_t> values);
// Every read of the attribute fails with the result from now on.
void failAttribute(uint16_t id, uint32_t result);
// The job statuses of the status queries, one per query; the last one stays.
void scriptJobStatus(std::vector<SvsifJobStatus> statuses);
// The answer of a write: its result and the bytes taken (kAll: the whole piece).
inline constexpr uint32_t kAll = 0xFFFFFFFF;
struct WriteAnswer {
  uint32_t result = 0;
  uint32_t taken = kAll;
};
// Answers for the next writes, one per write; then every write is taken whole.
void scriptWrites(std::vector<WriteAnswer> answers);

// Every call so far, oldest first: "init", "shutdown", "open <client id> <name>", "close",
// "get <attribute>", "write <length> <flag>", "abort", "end", "status".
std::vector<std::string> calls();
// The calls that start with the text.
std::vector<std::string> callsOf(const std::string& prefix);
// The bytes the writes took, in order.
std::vector<uint8_t> taken();

}  // namespace fakeclient
