// CF_HDROP file lists: the DROPFILES record and its names, written and read field by field.
#include <cstring>

#include "plat/bytes.h"
#include "plat/ole.h"
#include "plat/text.h"

namespace plat::ole {
namespace {

constexpr size_t kMaxName = 259;

struct DropList {
  POINTL point;
  std::vector<std::string> names;
};

// The next name of a list as text of the machine's code page: single bytes up to a zero, or
// UTF-16LE units up to a zero unit. An empty name ends the list; nullopt when the block ends
// first, the name is longer than a path may be, or its characters do not convert.
std::optional<std::string> readName(ByteReader& reader, bool wide) {
  if (!wide) {
    std::string name;
    for (uint8_t c = reader.u8(); c != 0; c = reader.u8()) {
      if (name.size() == kMaxName)
        return std::nullopt;
      name.push_back(static_cast<char>(c));
    }
    if (!reader.ok())
      return std::nullopt;
    return name;
  }
  std::u16string units;
  for (char16_t c = reader.le16(); c != 0; c = reader.le16()) {
    if (units.size() == kMaxName)
      return std::nullopt;
    units.push_back(c);
  }
  if (!reader.ok())
    return std::nullopt;
  if (units.empty())
    return std::string();
  const int length = static_cast<int>(units.size());
  const int bytes = WideCharToMultiByte(kCpAcp, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0)
    return std::nullopt;
  std::string name(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(kCpAcp, 0, units.data(), length, name.data(), bytes, nullptr, nullptr) != bytes)
    return std::nullopt;
  return name;
}

// The list of a block, or nullopt when it is not well formed: the names start where pFiles says
// (within the block, not inside the header), single-byte or wide as fWide says, and each ends
// with a zero before the end of the block, the list with one more.
std::optional<DropList> readDropList(HDROP drop) {
  const std::vector<uint8_t> bytes = globalBytes(drop);
  ByteReader reader(bytes);
  const uint32_t namesAt = reader.le32();
  DropList list;
  list.point.x = static_cast<int32_t>(reader.le32());
  list.point.y = static_cast<int32_t>(reader.le32());
  (void)reader.le32();  // fNC: where the point lies says nothing about the names
  const bool wide = reader.le32() != 0;
  if (!reader.ok() || namesAt < kDropFilesHeaderBytes)
    return std::nullopt;
  reader.seek(namesAt);
  while (true) {
    std::optional<std::string> name = readName(reader, wide);
    if (!name)
      return std::nullopt;
    if (name->empty())
      return list;
    list.names.push_back(std::move(*name));
  }
}

}  // namespace

HDROP makeDropFiles(const std::vector<std::string>& files, POINTL point) {
  if (files.empty())
    return 0;
  std::vector<uint8_t> out;
  ByteWriter writer(out, kMaxGlobalBytes);
  writer.le32(kDropFilesHeaderBytes).le32(static_cast<uint32_t>(point.x)).le32(static_cast<uint32_t>(point.y));
  writer.le32(0).le32(0);
  for (const std::string& name : files) {
    if (name.empty() || name.size() > kMaxName || name.find('\0') != std::string::npos)
      return 0;
    writer.text(name).u8(0);
  }
  writer.u8(0);
  if (!writer.ok())
    return 0;
  return globalFromBytes(out.data(), out.size());
}

UINT DragQueryFile(HDROP drop, UINT index, char* out, UINT size) {
  auto list = readDropList(drop);
  if (!list)
    return 0;
  if (index == 0xFFFFFFFF)
    return static_cast<UINT>(list->names.size());
  if (index >= list->names.size())
    return 0;
  const std::string& name = list->names[index];
  if (!out)
    return static_cast<UINT>(name.size());
  if (size == 0)
    return 0;
  const UINT n = std::min<UINT>(size - 1, static_cast<UINT>(name.size()));
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
  return n;
}

BOOL DragQueryPoint(HDROP drop, POINTL* point) {
  auto list = readDropList(drop);
  if (!list || !point)
    return 0;
  *point = list->point;
  return 1;
}

void DragFinish(HDROP drop) { (void)GlobalFree(drop); }

}  // namespace plat::ole
