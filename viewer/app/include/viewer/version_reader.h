// The version resource of a module or a file: its product version and its strings.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/module.h"
#include "plat/version.h"

namespace viewer {

// Reads a file's version resource once, on construction; one per use.
class FileVersionReader {
 public:
  // Status codes.
  static constexpr int kReady = 0;
  static constexpr int kNoModuleName = 2;  // the module's file name is not available
  static constexpr int kNoVersion = 3;     // the file has no version resource
  static constexpr int kReadFailed = 4;    // the resource could not be read
  static constexpr int kQueryFailed = 5;   // the root block or a string is missing

  // The version resource of the module's file (null: the program's own).
  explicit FileVersionReader(plat::HMODULE module);
  // The version resource of the named file.
  explicit FileVersionReader(const char* path);

  int status() const { return m_status; }

  // The product version: major and minor from the high double word, service release and build
  // from the low one. 0 when read; 1 when the status is not 0 (the outputs stay as they were).
  int GetVersion(int* major, int* minor, int* serviceRelease, int* build) const;
  // The value of "\StringFileInfo\040904B0\<name>": the characters copied into buffer, cut to
  // capacity and always zero-terminated within it; with a null buffer, the value's length. A
  // missing value sets the status to 5 and gives 0.
  int GetString(char* buffer, int capacity, const char* name);
  // "FileDescription" and "SpecialBuild": 0 (and an empty buffer) when the status is not 0.
  int GetFileDescription(char* buffer, int capacity);
  int GetSpecialBuild(char* buffer, int capacity);

 private:
  void read(const char* path);

  int m_status = kReady;
  std::vector<uint8_t> m_block;
  plat::FixedFileInfo m_fixed;
};

}  // namespace viewer
