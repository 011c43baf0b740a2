// WM_COPYDATA's bytes between processes, in files of the machine's run folder.
#include "copydata.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"

namespace plat::window_detail {

namespace {

constexpr size_t kHeader = 12;

std::filesystem::path fileOf(uint64_t token) {
  return Machine::current().runDir() / "copydata" /
         (std::to_string(token >> 32) + "-" + std::to_string(token & 0xFFFFFFFFu));
}

}  // namespace

std::optional<CopyDataFile> CopyDataFile::write(const CopyDataStruct* record) {
  if (!record || record->cbData > kMaxCopyData || (record->cbData && !record->lpData))
    return std::nullopt;
  static std::atomic<uint32_t> next{1};
  const uint64_t token = uint64_t(uint32_t(getpid())) << 32 | next++;
  std::vector<uint8_t> bytes(kHeader + record->cbData);
  storeLe64(bytes, 0, record->dwData);
  storeLe32(bytes, 8, record->cbData);
  if (record->cbData)
    std::copy_n(static_cast<const uint8_t*>(record->lpData), record->cbData, bytes.begin() + kHeader);
  const std::filesystem::path path = fileOf(token);
  if (!files::createDirectories(path.parent_path()))
    return std::nullopt;
  auto file = files::open(path, files::Access::Write, files::Share::None, files::Disposition::CreateNew);
  if (!file || !file->writeAll(bytes)) {
    (void)files::remove(path);  // a part written is of no use
    return std::nullopt;
  }
  return CopyDataFile(path, token);
}

CopyDataFile::~CopyDataFile() {
  if (!m_path.empty())
    (void)files::remove(m_path);  // already gone when the machine went
}

std::optional<ArrivedCopyData> copyDataArrived(uint32_t senderPid, uint64_t token) {
  if (token >> 32 != senderPid)
    return std::nullopt;
  auto bytes = files::readAll(fileOf(token));
  if (!bytes || bytes->size() < kHeader || bytes->size() > kHeader + kMaxCopyData)
    return std::nullopt;
  const uint32_t size = loadLe32(*bytes, 8);
  if (size != bytes->size() - kHeader)
    return std::nullopt;
  ArrivedCopyData out;
  out.bytes.assign(bytes->begin() + kHeader, bytes->end());
  out.record.dwData = static_cast<uintptr_t>(loadLe64(*bytes, 0));
  out.record.cbData = size;
  out.record.lpData = out.bytes.empty() ? nullptr : out.bytes.data();
  return out;
}

}  // namespace plat::window_detail
