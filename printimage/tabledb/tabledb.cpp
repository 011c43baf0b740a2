// The table-database reader: directory lookup, item reads and the print-mode records.
//
// File layout (all integers little-endian):
//   +8   u32 offset of the "DLDB" directory (mode records)
//   +16  u32 offset of the "DLWC" directory (colour tables)
//   +20  u32 offset of the "DLHT" directory (halftone tables)
//   directory: u32 count, then count entries {u32 kind, u16 number, u16 reserved, u32 offset}
//   item: u32 size, then size bytes
// Every count, size and offset is checked against the file before it is used, so that no file
// can make the reader allocate more than the file holds or read outside it.
#include "tabledb.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <span>
#include <stdexcept>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/result.h"

namespace tabledb {

using plat::loadLe16;
using plat::loadLe32;

bool Block::allocate(size_t n) {
  try {
    m_bytes.assign(n, 0);
  } catch (const std::bad_alloc&) {
    m_bytes.clear();
    return false;
  } catch (const std::length_error&) {
    m_bytes.clear();
    return false;
  }
  return true;
}

bool setFileName(TableFile& file, const char* name, size_t maxLength) {
  if (!name)
    return false;
  size_t n = strnlen(name, maxLength);
  if (n >= maxLength || n >= kFileNameField)
    return false;
  std::memset(file.fileName, 0, sizeof file.fileName);
  std::memcpy(file.fileName, name, n);
  return true;
}

std::string buildPath(const char* directory, const char* fileName) {
  std::string path;
  if (directory) {
    path = directory;
    path += '\\';
  }
  path += fileName;
  if (path.size() + 1 > kPathBuffer)
    return {};
  return path;
}

int16_t openTable(TableFile& file, int mode) {
  closeTable(file);
  if (mode != 0 && mode != 1)
    return kFileError;
  std::string path = buildPath(file.directory, file.fileName);
  if (path.empty())
    return kFileError;
  // The driver hands Windows paths; the machine says where they lie.
  const std::filesystem::path where = plat::Machine::current().pathFromWindows(path);
  const auto access = mode == 0 ? plat::files::Access::Read : plat::files::Access::ReadWrite;
  plat::Result<plat::files::File> opened =
      plat::files::open(where, access, plat::files::Share::All, plat::files::Disposition::OpenExisting);
  if (!opened || opened->type().valueOr(plat::files::FileType::Unknown) != plat::files::FileType::Disk) {
    return kFileError;
  }
  plat::Result<uint64_t> size = opened->size();
  if (!size)
    return kFileError;
  file.file = std::move(*opened);
  file.fileSize = *size;
  return kOk;
}

void closeTable(TableFile& file) {
  file.file.close();
  file.fileSize = 0;
}

namespace {

bool readAt(TableFile& file, uint64_t offset, void* out, size_t n) {
  if (!file.file.valid() || offset > file.fileSize || n > file.fileSize - offset)
    return false;
  return file.file.readAt(offset, std::span<uint8_t>(static_cast<uint8_t*>(out), n)).valueOr(0) == n;
}

bool readU32(TableFile& file, uint64_t offset, uint32_t& value) {
  uint8_t b[4];
  if (!readAt(file, offset, b, 4))
    return false;
  value = loadLe32(b);
  return true;
}

}  // namespace

// Returns the item size and, through itemOffset, where its bytes begin.
static int32_t locate(TableFile& file, const TableRequest& request, uint64_t& itemOffset) {
  uint32_t dirOffset = 0, count = 0;
  if (!readU32(file, request.slot, dirOffset))
    return kFileError;
  if (!readU32(file, dirOffset, count))
    return kFileError;
  // A count that the file cannot hold is a broken file, not a request for memory.
  if (uint64_t(count) * 12 > file.fileSize - (uint64_t(dirOffset) + 4))
    return kFileError;
  Block entries;
  if (!entries.allocate(size_t(count) * 12))
    return kNoMemory;
  if (count && !readAt(file, uint64_t(dirOffset) + 4, entries.data(), entries.size()))
    return kFileError;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + size_t(i) * 12;
    if (loadLe32(e) == request.slot && loadLe16(e + 4) == request.number) {
      uint32_t offset = loadLe32(e + 8), size = 0;
      if (!readU32(file, offset, size))
        return kFileError;
      if (uint64_t(size) > file.fileSize - (uint64_t(offset) + 4) || size > 0x7FFFFFFFu)
        return kFileError;
      itemOffset = uint64_t(offset) + 4;
      return int32_t(size);
    }
  }
  return kFileError;
}

int32_t locateItem(TableFile& file, const TableRequest& request) {
  uint64_t offset = 0;
  return locate(file, request, offset);
}

int16_t readItem(TableFile& file, TableRequest& request) {
  freeItem(request);
  uint64_t offset = 0;
  int32_t size = locate(file, request, offset);
  if (size < 0)
    return int16_t(size);
  if (!request.block.allocate(size_t(size)))
    return kNoMemory;
  if (size && !readAt(file, offset, request.block.data(), size_t(size))) {
    request.block.reset();
    return kFileError;
  }
  request.data = request.block.data();
  request.size = uint32_t(size);
  return kOk;
}

void freeItem(TableRequest& request) {
  request.block.reset();
  request.data = nullptr;
  request.size = 0;
}

int16_t readItemOf(const PrintModeSettings& settings, uint32_t slot, const char* tag, uint16_t number,
                   TableRequest& request) {
  TableFile file;
  if (!setFileName(file, settings.tableFileName, sizeof settings.tableFileName))
    return kFileError;
  file.directory = settings.tableDirectory;
  if (openTable(file, 0) != kOk)
    return kFileError;
  std::strncpy(request.tag, tag, sizeof request.tag - 1);
  request.number = number;
  request.slot = slot;
  request.swapWidth = 1;
  int16_t rc = readItem(file, request);
  closeTable(file);
  return rc;
}

uint32_t modeKey(int keyKind, const PrintModeSettings& s) {
  uint32_t key = (s.modeKeyLow & 0x1fu) | ((s.modeClass & 0x1ffu) << 5) | ((s.modeVariant & 3u) << 14);
  if (keyKind == 0)
    return key | ((s.modeKeyHigh & 0xffu) << 16);
  return key | ((s.modeKeyHigh & 0x1fu) << 16) | ((s.modeKeyExtA & 3u) << 21) | ((s.modeKeyExtB & 3u) << 23);
}

namespace {

void unpackPlaneWord(uint32_t w, PlaneEntry& p) {
  p.methodOptions = w & 7;
  p.levelCount = (w >> 3) & 0x1f;
  p.outputBits = (w >> 8) & 7;
  p.tableNumber = (w >> 11) & 0xfff;
  p.methodCode = (w >> 23) & 0x1ff;
}

void unpackPlanePair(uint32_t a, uint32_t b, PlaneEntry& p) {
  p.methodOptions = a & 7;
  p.tableNumber = (a >> 3) & 0xfff;
  p.methodCode = (a >> 15) & 0x1ff;
  p.levelCount = b & 0xffff;
  p.outputBits = (b >> 16) & 0xff;
}

void spreadNibbles(uint32_t w, ModeSettings& m) {
  for (int p = 0; p < 8; ++p)
    m.planes[p].matrixVariant = (w >> (28 - 4 * p)) & 0xf;
}

void countPlanes(ModeSettings& m) {
  uint32_t n = 0;
  for (const auto& p : m.planes)
    n += p.outputBits != 0;
  if (m.planes[0].methodCode == 256 && n == 4)
    n = 3;
  m.planeCount = n;
}

int32_t i16at(const uint8_t* p) { return int16_t(loadLe16(p)); }

// Reads the 64 bytes every layout has after its plane fields: the matrix-variant nibbles, D, E,
// the two S words and F.
void readTail(const uint8_t* t, ModeSettings& m) {
  spreadNibbles(loadLe32(t), m);
  std::memcpy(m.D, t + 4, 24);
  std::memcpy(m.E, t + 28, 24);
  m.S[0] = loadLe32(t + 52);
  m.S[1] = loadLe32(t + 56);
  std::memcpy(m.F, t + 60, 4);
}

}  // namespace

int16_t unpackModeRecord(uint32_t format, uint32_t extra, std::span<const uint8_t> body,
                         const PrintModeSettings& settings, ModeSettings& m) {
  m = ModeSettings{};
  size_t nameLength = strnlen(settings.tableFileName, sizeof settings.tableFileName);
  std::memcpy(m.tableFileName, settings.tableFileName, nameLength);
  m.extra = extra;
  const uint8_t* b = body.data();
  switch (format) {
    case 0:
      if (body.size() < kFormat0Body)
        return kFileError;
      m.layout = ModeLayout::Short;
      m.P = int32_t(loadLe32(b));
      m.Q = int32_t(loadLe32(b + 4));
      for (int i = 0; i < 10; ++i)
        m.C[i] = int32_t(loadLe32(b + 8 + 4 * i));
      for (int i = 0; i < 3; ++i)
        m.R[i] = int32_t(loadLe32(b + 48 + 4 * i));
      m.tableNumber = loadLe32(b + 60);
      for (int p = 0; p < 8; ++p)
        unpackPlaneWord(loadLe32(b + 64 + 4 * p), m.planes[p]);
      readTail(b + 96, m);
      break;
    case 1:
      if (body.size() < kFormat1Body)
        return kFileError;
      m.layout = ModeLayout::Long;
      m.P = int32_t(loadLe32(b));
      m.Q = int32_t(loadLe32(b + 4));
      m.C[0] = int32_t(loadLe32(b + 8));
      m.C[1] = int32_t(loadLe32(b + 12));
      for (int i = 0; i < 4; ++i)
        m.G[i] = int32_t(loadLe32(b + 16 + 4 * i));
      m.tableNumber = loadLe32(b + 32);
      for (int p = 0; p < 8; ++p)
        unpackPlanePair(loadLe32(b + 36 + 8 * p), loadLe32(b + 40 + 8 * p), m.planes[p]);
      readTail(b + 100, m);
      std::memcpy(m.H, b + 164, 128);
      break;
    case 2:
      if (body.size() < kFormat2Body)
        return kFileError;
      m.layout = ModeLayout::Long;
      m.P = i16at(b);
      m.Q = i16at(b + 2);
      m.C[0] = i16at(b + 4);
      m.C[1] = i16at(b + 6);
      for (int i = 0; i < 4; ++i)
        m.G[i] = i16at(b + 8 + 2 * i);
      m.tableNumber = uint32_t(i16at(b + 18));
      for (int p = 0; p < 8; ++p)
        unpackPlanePair(loadLe32(b + 20 + 8 * p), loadLe32(b + 24 + 8 * p), m.planes[p]);
      readTail(b + 84, m);
      std::memcpy(m.H, b + 148, 128);
      break;
    default:
      return kFileError;
  }
  countPlanes(m);
  return kOk;
}

namespace {

struct FormatWord {
  uint32_t code;
  uint32_t extra;
};

FormatWord splitFormatWord(uint32_t w) {
  if (w & 0xff)
    return {w & 0xffff, w & 0xffff0000u};
  return {0, w & 0xff00u};
}

int16_t readModeItem(const PrintModeSettings& settings, TableRequest& request) {
  return readItemOf(settings, kSlotModes, "DLDB", uint16_t(settings.printMode + 1000), request);
}

}  // namespace

int32_t readModeFormat(const PrintModeSettings& settings) {
  TableRequest request;
  int16_t rc = readModeItem(settings, request);
  if (rc != kOk)
    return rc;
  if (request.size < 4)
    return kFileError;
  return int32_t(splitFormatWord(loadLe32(request.data)).code);
}

int16_t readModeSettings(const PrintModeSettings& settings, ModeSettings& out) {
  TableRequest request;
  int16_t rc = readModeItem(settings, request);
  if (rc != kOk)
    return rc;
  if (request.size < 12)
    return kFileError;
  const uint8_t* d = request.data;
  FormatWord fw = splitFormatWord(loadLe32(d));
  uint32_t count = loadLe32(d + 4), stride = loadLe32(d + 8);
  int keyKind;
  size_t bodySize;
  switch (fw.code) {
    case 0:
      keyKind = 0;
      bodySize = kFormat0Body;
      break;
    case 1:
      keyKind = 0;
      bodySize = kFormat1Body;
      break;
    case 2:
      keyKind = 1;
      bodySize = kFormat2Body;
      break;
    default:
      return kFileError;
  }
  uint32_t key = modeKey(keyKind, settings);
  uint64_t step = uint64_t(stride) * 4;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t at = 12 + i * step;
    if (at + 4 > request.size)
      return kFileError;
    if (loadLe32(d + at) == key) {
      if (at + 4 + bodySize > request.size)
        return kFileError;
      return unpackModeRecord(fw.code, fw.extra, {d + at + 4, bodySize}, settings, out);
    }
    if (step == 0)
      break;  // every further record is this same one
  }
  return kBadParameter;
}

int16_t readMode(const PrintModeSettings& settings, ModeSettings& out) {
  int32_t format = readModeFormat(settings);
  if (format < 0)
    return int16_t(format);
  if (format > 2)
    return kBadParameter;
  return readModeSettings(settings, out);
}

}  // namespace tabledb
