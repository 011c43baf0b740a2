// Copies of outside INF files in the system's INF folder, as "oem<n>.inf".
#include <cstring>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/inf.h"
#include "plat/machine.h"
#include "plat/win32.h"

namespace {

using namespace plat;

// Brings an INF from outside into the INF folder and reports the path of its copy. The export
// reads the source whole, and copyName compares those bytes with the copies already there; a new
// file is made only when no equal one is found. The caller's buffer is dealt with last, so a call
// that fails on the buffer has already made its copy, and a repeated call finds that copy by its
// bytes.
constexpr const char* kInfFolder = "C:\\WINDOWS\\INF";
constexpr uint32_t kMaxCopies = 10000;

bool failWith(uint32_t error) {
  setLastError(error);
  return false;
}

// The number of an "oem<n>.inf" name (case ignored), or -1.
long oemNumber(const std::string& name) {
  const std::string lower = toLowerAscii(name);
  // The shortest name to pass is like "oem0.inf", eight characters; the length test comes first
  // because the offsets below count back from the end.
  if (lower.size() < 8 || lower.compare(0, 3, "oem") != 0 || lower.compare(lower.size() - 4, 4, ".inf") != 0)
    return -1;
  const std::string digits = lower.substr(3, lower.size() - 7);
  // Four digits at most keep the number within 0 to 9999, a valid index into copyName's kMaxCopies
  // flags; "oem12345.inf" gives -1.
  if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stol(digits);
}

// The copy's name: an existing copy of the same bytes, else the first free number.
std::string copyName(const std::vector<uint8_t>& bytes, bool* existing) {
  const std::filesystem::path folder = Machine::current().pathFromWindows(kInfFolder);
  std::vector<bool> taken(kMaxCopies, false);
  // A folder that cannot be listed counts as empty, which leads to "oem0.inf".
  if (const auto listed = files::listDirectory(folder, "oem*.inf")) {
    for (const auto& entry : *listed) {
      const long n = oemNumber(entry.name);
      if (n < 0)
        continue;
      // Marked before the file is read, so a copy that cannot be read still keeps its number.
      taken[size_t(n)] = true;
      if (const auto held = files::readAll(folder / entry.name); held && *held == bytes) {
        *existing = true;
        return entry.name;
      }
    }
  }
  *existing = false;
  for (uint32_t n = 0; n < kMaxCopies; ++n)
    if (!taken[n])
      return "oem" + std::to_string(n) + ".inf";
  // An empty name means that all numbers are taken.
  return {};
}

}  // namespace

extern "C" {

int32_t SetupCopyOEMInfA(const char* sourceInf, const char*, uint32_t mediaType, uint32_t copyStyle, char* destination,
                         uint32_t destinationSize, uint32_t* requiredSize, char** component) {
  return guardWin32Export(0, [&]() -> int32_t {
    if (sourceInf == nullptr || *sourceInf == '\0' || mediaType > kSpostUrl)
      return failWith(err::kInvalidParameter);
    const Result<std::vector<uint8_t>> bytes = files::readAll(Machine::current().pathFromWindows(sourceInf));
    if (!bytes)
      return failWith(bytes.error());
    bool existing = false;
    const std::string name = copyName(*bytes, &existing);
    if (name.empty())
      return failWith(err::kFileExists);
    if (existing && (copyStyle & kSpCopyNoOverwrite) != 0)
      return failWith(err::kFileExists);
    const std::filesystem::path folder = Machine::current().pathFromWindows(kInfFolder);
    if (!existing) {
      if (Result<void> made = files::createDirectories(folder); !made)
        return failWith(made.error());
      // Fail keeps a file that took this name after the listing from being overwritten.
      if (Result<void> copied =
              files::copy(Machine::current().pathFromWindows(sourceInf), folder / name, files::IfExists::Fail);
          !copied)
        return failWith(copied.error());
    }
    const std::string full = std::string(kInfFolder) + "\\" + name;
    if (requiredSize != nullptr)
      *requiredSize = uint32_t(full.size() + 1);
    // No buffer and size 0 is a query for the size; it succeeds, with the copy made and component
    // left alone.
    if (destination == nullptr)
      return destinationSize == 0 ? (setLastError(0), 1) : failWith(err::kInvalidParameter);
    if (destinationSize < full.size() + 1)
      return failWith(err::kInsufficientBuffer);
    std::memcpy(destination, full.c_str(), full.size() + 1);
    // Points into the caller's buffer: for "C:\WINDOWS\INF\oem1.inf" that is 23 - 8 = 15
    // characters in.
    if (component != nullptr)
      *component = destination + (full.size() - name.size());
    setLastError(0);
    return 1;
  });
}

}  // extern "C"
