// What the data sources of the machine share: strip memory, file transfer set-up and the bitmap
// files of file transfers.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/twain.h"

namespace plat::twain {

// Null means the memory cannot be used: none given, or fewer bytes claimed than needed. With
// TWMF_POINTER, TheMem is an address and Length is taken as stated; otherwise it is a handle,
// whose block must be at least as large as Length claims.
uint8_t* memoryOf(const TW_MEMORY& memory, size_t needed) {
  if (!memory.TheMem || memory.Length < needed)
    return nullptr;
  if (memory.Flags & TWMF_POINTER)
    return static_cast<uint8_t*>(memory.TheMem);
  auto* mem = static_cast<uint8_t*>(DSM_MemLock(memory.TheMem));
  return mem && DSM_MemSize(memory.TheMem) >= memory.Length ? mem : nullptr;
}

void describeStrip(TW_IMAGEMEMXFER& x, TW_UINT32 columns, TW_UINT32 bytesPerRow, TW_UINT32 rows, TW_UINT32 firstRow) {
  x.Compression = 0;
  x.BytesPerRow = bytesPerRow;
  x.Columns = columns;
  x.Rows = rows;
  x.XOffset = 0;
  x.YOffset = firstRow;
  x.BytesWritten = bytesPerRow * rows;
}

TW_UINT16 setupFileTransfer(TW_UINT16 msg, TW_SETUPFILEXFER& setup, std::string& fileName) {
  if (msg == MSG_SET) {
    // The caller fills this field, so its last byte is set to zero before it is read as a string.
    setup.FileName[sizeof setup.FileName - 1] = 0;
    if (setup.Format != TWFF_BMP || setup.FileName[0] == 0)
      return TWCC_BADVALUE;
    fileName = setup.FileName;
    return TWCC_SUCCESS;
  }
  std::memset(setup.FileName, 0, sizeof setup.FileName);
  // At most one byte less than the field is copied, so a zero from the memset ends even a long
  // name.
  std::memcpy(setup.FileName, fileName.data(), std::min(fileName.size(), sizeof setup.FileName - 1));
  setup.Format = TWFF_BMP;
  setup.VRefNum = -1;
  return TWCC_SUCCESS;
}

bool writeBitmapFile(const std::string& windowsName, std::span<const uint8_t> dib, uint32_t bitsOffset) {
  uint8_t header[14] = {'B', 'M'};
  plat::storeLe32(header + 2, uint32_t(sizeof header + dib.size()));
  // Where the pixels start in the file: with a 40-byte bitmap header and no palette, 14 + 40 = 54.
  plat::storeLe32(header + 10, uint32_t(sizeof header + bitsOffset));
  const std::filesystem::path target = plat::Machine::current().pathFromWindows(windowsName);
  // The bitmap is written beside the target and moved over it once complete, so a failed write
  // leaves an earlier file whole.
  std::filesystem::path part = target;
  part += ".part";
  bool written = false;
  if (auto f = files::open(part, files::Access::Write, files::Share::None, files::Disposition::CreateAlways)) {
    written = f->writeAll(header) && f->writeAll(dib);
    f->close();
  }
  if (!written || !files::move(part, target, files::Replace::Yes)) {
    (void)files::remove(part);
    return false;
  }
  return true;
}

}  // namespace plat::twain
