/*
 * Reads the version resource of a module or file and hands out its product version and its
 * strings. Both constructors end in read, which loads the whole resource into m_block and copies
 * the fixed part into m_fixed. Failures are recorded in m_status and not thrown, and the getters
 * give nothing unless it is kReady. The string getters search m_block anew on each call.
 */
#include "viewer/version_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "plat/bytes.h"
#include "plat/text.h"

namespace viewer {

namespace {
constexpr uint32_t kModuleNameChars = 260;
constexpr uint32_t kFixedInfoBytes = 52;
}  // namespace

FileVersionReader::FileVersionReader(plat::HMODULE module) {
  char name[kModuleNameChars] = {};
  uint32_t n = plat::GetModuleFileName(module, name, sizeof name);
  // A path that does not fit is reported by a length equal to the buffer size, so that counts as a
  // failure just as 0 does.
  if (n == 0 || n >= sizeof name) {
    m_status = kNoModuleName;
    return;
  }
  read(name);
}

FileVersionReader::FileVersionReader(const char* path) {
  if (!path) {
    m_status = kNoVersion;
    return;
  }
  read(path);
}

void FileVersionReader::read(const char* path) {
  uint32_t size = plat::GetFileVersionInfoSize(path, nullptr);
  if (size == 0) {
    m_status = kNoVersion;
    return;
  }
  m_block.assign(size, 0);
  if (!plat::GetFileVersionInfo(path, 0, size, m_block.data())) {
    m_status = kReadFailed;
    return;
  }
  void* fixed = nullptr;
  uint32_t len = 0;
  // The query returns a pointer into m_block, not a copy. The length check guarantees the 13
  // values of 4 bytes each that are read below.
  if (!plat::VerQueryValue(m_block.data(), "\\", &fixed, &len) || !fixed || len < kFixedInfoBytes) {
    m_status = kQueryFailed;
    return;
  }
  plat::ByteReader r({static_cast<const uint8_t*>(fixed), kFixedInfoBytes});
  // The reader moves on with each call, so the order of these lines is the layout of the record.
  m_fixed.signature = r.le32();
  m_fixed.strucVersion = r.le32();
  m_fixed.fileVersionMS = r.le32();
  m_fixed.fileVersionLS = r.le32();
  m_fixed.productVersionMS = r.le32();
  m_fixed.productVersionLS = r.le32();
  m_fixed.fileFlagsMask = r.le32();
  m_fixed.fileFlags = r.le32();
  m_fixed.fileOS = r.le32();
  m_fixed.fileType = r.le32();
  m_fixed.fileSubtype = r.le32();
  m_fixed.fileDateMS = r.le32();
  m_fixed.fileDateLS = r.le32();
}

int FileVersionReader::GetVersion(int* major, int* minor, int* serviceRelease, int* build) const {
  if (m_status != kReady)
    return 1;
  // Each part is 16 bits of a 32-bit value: productVersionMS 0x00020005 gives major 2 and minor 5.
  // Null pointers are skipped.
  if (major)
    *major = static_cast<int>(m_fixed.productVersionMS >> 16);
  if (minor)
    *minor = static_cast<int>(m_fixed.productVersionMS & 0xFFFF);
  if (serviceRelease)
    *serviceRelease = static_cast<int>(m_fixed.productVersionLS >> 16);
  if (build)
    *build = static_cast<int>(m_fixed.productVersionLS & 0xFFFF);
  return 0;
}

int FileVersionReader::GetString(char* buffer, int capacity, const char* name) {
  if (buffer && capacity > 0)
    buffer[0] = '\0';
  if (m_status != kReady || !name)
    return 0;
  char subBlock[300];
  int n = std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\040904B0\\%s", name);
  void* value = nullptr;
  uint32_t len = 0;
  // snprintf returns the length it needed, so n of 300 or more means the name was cut and must not
  // be looked up.
  if (n < 0 || n >= static_cast<int>(sizeof subBlock) || !plat::VerQueryValue(m_block.data(), subBlock, &value, &len) ||
      !value) {
    m_status = kQueryFailed;
    return 0;
  }
  // The value is UTF-16 text of len characters, its terminator among them.
  std::u16string wide;
  const auto* units = static_cast<const uint8_t*>(value);
  for (uint32_t i = 0; i < len; ++i) {
    char16_t c = static_cast<char16_t>(plat::loadLe16(units + 2 * i));
    if (c == 0)
      break;
    wide.push_back(c);
  }
  std::string text;
  if (!wide.empty()) {
    // The first call only measures and the second converts. No terminator is counted, because the
    // length is passed explicitly.
    int bytes = plat::WideCharToMultiByte(plat::kCpAcp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                          nullptr, nullptr);
    if (bytes > 0) {
      text.resize(static_cast<size_t>(bytes));
      plat::WideCharToMultiByte(plat::kCpAcp, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes,
                                nullptr, nullptr);
    }
  }
  // Without a buffer the result is the length in bytes without the terminator, so a caller that
  // allocates from it needs one more.
  if (!buffer)
    return static_cast<int>(text.size());
  if (capacity <= 0)
    return 0;
  // One byte is kept for the terminator: capacity 8 takes at most 7 bytes of text.
  size_t copied = std::min(text.size(), static_cast<size_t>(capacity) - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}

int FileVersionReader::GetFileDescription(char* buffer, int capacity) {
  return GetString(buffer, capacity, "FileDescription");
}

int FileVersionReader::GetSpecialBuild(char* buffer, int capacity) {
  return GetString(buffer, capacity, "SpecialBuild");
}

}  // namespace viewer
