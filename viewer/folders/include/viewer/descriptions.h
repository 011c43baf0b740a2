// File descriptions: the "descript.ion" file of a folder, one line per described file (its
// name, bare or in double quotes when it holds a space, a space, the text, CR LF; a 0x04 byte
// and what follows it on a line is extra data that other programs keep there). The whole file
// read into a hash table, the plain scan for one file, and the rewrite that sets or removes one
// file's line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "viewer/tables.h"

namespace viewer {

inline constexpr const char* kDescriptionFile = "descript.ion";
// The bounds of the plain scan and the rewrite: a name, and the rest of a line.
inline constexpr size_t kDescNameMax = 256, kDescRestMax = 4998;
// A description file larger than this is not read (no descriptions).
inline constexpr size_t kDescFileMax = 16u << 20;

struct DescEntry {
  using Key = std::string;
  static uint32_t bucketOf(const Key& key, int32_t) { return ViewerStringHash(key.c_str(), true); }
  bool matches(const Key& key) const;
  virtual ~DescEntry() = default;

  DescEntry* next = nullptr;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> extra;  // the 0x04 byte and the rest of the line
};

class DescTable : public HashTable<DescEntry> {
 public:
  explicit DescTable(int32_t buckets) : HashTable<DescEntry>(buckets) { setOwns(true); }
  // Reads the file (a Windows path); false when it cannot be opened or read.
  bool Load(const std::string& path, bool oem);
  // The same from bytes already read.
  void Parse(std::span<const uint8_t> bytes, bool oem);
};

// The description of one file by the plain scan of its folder's file; nothing when none.
std::optional<std::string> ReadDescription(const std::string& filePath, bool oem);
// Sets (a non-empty text) or removes (null or empty) the file's description and rewrites the
// folder's file; false when the file cannot be written.
bool WriteDescription(const std::string& filePath, const char* text, bool hidden, bool oem);
// The plain scan over bytes: the rest of the line of `name`, cut at 0x04, or nothing.
std::optional<std::string> ScanDescription(std::span<const uint8_t> bytes, const std::string& name, bool oem);

}  // namespace viewer
