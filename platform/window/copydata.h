// WM_COPYDATA between processes: the record's bytes travel in a file of the machine's run/copydata
// folder, named by the sender's process id and a number of its own, which the packet carries in
// place of the pointer.
//
// File layout, little-endian: offset 0 u64 dwData, 8 u32 cbData, 12 the cbData bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "plat/window.h"

namespace plat::window_detail {

// The sender's file, removed when the send is over (read or not).
class CopyDataFile {
 public:
  // Nothing for a null record, one of more than kMaxCopyData bytes or a file that cannot be
  // written.
  static std::optional<CopyDataFile> write(const CopyDataStruct* record);
  CopyDataFile(CopyDataFile&& other) noexcept : m_path(std::move(other.m_path)), m_token(other.m_token) {
    other.m_path.clear();
  }
  CopyDataFile(const CopyDataFile&) = delete;
  CopyDataFile& operator=(const CopyDataFile&) = delete;
  CopyDataFile& operator=(CopyDataFile&& other) noexcept {
    std::swap(m_path, other.m_path);
    std::swap(m_token, other.m_token);
    return *this;
  }
  ~CopyDataFile();
  // The sender's process id in the high and the file's number in the low 32 bits.
  uint64_t token() const { return m_token; }

 private:
  CopyDataFile(std::filesystem::path path, uint64_t token) : m_path(std::move(path)), m_token(token) {}
  std::filesystem::path m_path;
  uint64_t m_token = 0;
};

// The receiver: the record the token names, sent by the process; nothing when its file is
// missing, belongs to another process or does not hold what it claims.
struct ArrivedCopyData {
  std::vector<uint8_t> bytes;
  CopyDataStruct record;
};
std::optional<ArrivedCopyData> copyDataArrived(uint32_t senderPid, uint64_t token);

}  // namespace plat::window_detail
