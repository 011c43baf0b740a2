// CF_HDROP file lists: the DROPFILES record and its names, written and read field by field.
#include <cstring>

#include "plat/bytes.h"
#include "plat/ole.h"

namespace plat::ole {
namespace {

constexpr size_t kMaxName = 259;

struct DropList {
  POINTL point;
  std::vector<std::string> names;
};

// The list of a block, or nullopt when it is not well formed: names of this layer are single-byte
// text, start where pFiles says (within the block, not inside the header), and each ends with a
// zero before the end of the block, the list with one more.
std::optional<DropList> readDropList(HDROP drop) {
  const std::vector<uint8_t> bytes = globalBytes(drop);
  ByteReader reader(bytes);
  const uint32_t namesAt = reader.le32();
  DropList list;
  list.point.x = static_cast<int32_t>(reader.le32());
  list.point.y = static_cast<int32_t>(reader.le32());
  (void)reader.le32();  // fNC: where the point lies says nothing about the names
  const uint32_t wide = reader.le32();
  if (!reader.ok() || wide != 0 || namesAt < kDropFilesHeaderBytes || namesAt >= bytes.size())
    return std::nullopt;
  size_t at = namesAt;
  while (true) {
    const auto* start = bytes.data() + at;
    const auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, bytes.size() - at));
    if (!end)
      return std::nullopt;
    if (end == start)
      return list;
    if (static_cast<size_t>(end - start) > kMaxName)
      return std::nullopt;
    list.names.emplace_back(reinterpret_cast<const char*>(start), static_cast<size_t>(end - start));
    at += static_cast<size_t>(end - start) + 1;
    if (at >= bytes.size())
      return std::nullopt;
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
