// The information cache: one REG_BINARY value per plug-in file and family, named by the file's
// path, under "InfoCache\<family>" of the plug-in key.
//
// A value is a sequence of records, each preceded by its length as a u16 (little-endian):
//
// | record      | length  | content                                                          |
// |-------------|---------|------------------------------------------------------------------|
// | header      | 18      | u16 order, u16 flags, u32 file size, u32 FILETIME low, u32 high, |
// |             |         | u16 cache version (100)                                          |
// | information | 56 (60) | the first 56 bytes of PlugInInfo (panes: 60 of PlugInPaneInfo);  |
// |             |         | only when the module is described and flag 1 is set              |
// | entries     | each    | AMP, IDP: a serialised decoder format (below); CXP 276 bytes;    |
// |             |         | DCP 52; IEP the 68-byte encoder format; PXP the pane record      |
//
// A serialised decoder format: u32 flags, u32 tag, name[40], short name[8], the extension list
// with every NUL through its empty string, field60[8], u32 field68, u32 icon index, the text with
// its NUL (empty for none). The page-job format is 78 bytes.
#include <cstring>

#include "plat/bytes.h"
#include "viewer/plugin_manager.h"

namespace viewer {

namespace {

constexpr size_t kHeaderSize = 18;
constexpr size_t kInfoSize = 56;
constexpr size_t kPaneInfoSize = 60;

template <size_t N>
void putChars(plat::ByteWriter& w, const char (&field)[N]) {
  w.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(field), N));
}

template <size_t N>
void getChars(plat::ByteReader& r, char (&field)[N]) {
  auto b = r.take(N);
  if (b.size() == N)
    std::memcpy(field, b.data(), N);
  field[N - 1] = 0;
}

std::vector<uint8_t> serialiseDecoderFormat(const PlugInDecoderFormat& f) {
  std::vector<uint8_t> out;
  out.reserve(256);
  plat::ByteWriter w(out);
  w.le32(f.flags).le32(f.tag);
  putChars(w, f.name);
  putChars(w, f.shortName);
  const char* list = f.extensions ? f.extensions : "";
  size_t n = 0;
  while (list[n] != 0 || (n > 0 && list[n - 1] != 0))
    ++n;
  w.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(list), n + 1));
  putChars(w, f.field60);
  w.le32(f.field68).le32(f.iconIndex);
  w.text(f.text ? f.text : "").u8(0);
  return out;
}

// A NUL-terminated string of the reader; nullopt when no NUL comes before the end.
std::optional<std::string> readString(plat::ByteReader& r) {
  auto rest = r.rest();
  const auto* nul = static_cast<const uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
  if (!nul)
    return std::nullopt;
  const size_t n = size_t(nul - rest.data());
  std::string s(reinterpret_cast<const char*>(rest.data()), n);
  r.skip(n + 1);
  return s;
}

// A list through its terminating empty string, with every NUL.
std::optional<std::string> readStringList(plat::ByteReader& r) {
  auto rest = r.rest();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == 0 && (i == 0 || rest[i - 1] == 0)) {
      std::string s(reinterpret_cast<const char*>(rest.data()), i + 1);
      r.skip(i + 1);
      return s;
    }
  }
  return std::nullopt;
}

bool readDecoderFormat(std::span<const uint8_t> bytes, PlugInDecoderFormat& f, PlugInInfoCopy& copy) {
  plat::ByteReader r(bytes);
  f.flags = r.le32();
  f.tag = r.le32();
  getChars(r, f.name);
  getChars(r, f.shortName);
  if (!r.ok())
    return false;
  auto list = readStringList(r);
  if (!list)
    return false;
  getChars(r, f.field60);
  f.field68 = r.le32();
  f.iconIndex = r.le32();
  if (!r.ok())
    return false;
  auto text = readString(r);
  if (!text)
    return false;
  f.extensions = copy.strings.emplace_back(std::move(*list)).c_str();
  f.text = text->empty() ? nullptr : copy.strings.emplace_back(std::move(*text)).c_str();
  return true;
}

// A block of the value behind its 16-bit length, cut or zero-filled to its first `size` bytes in
// out (size at most N); false when the value ends inside the block.
template <size_t N>
bool readPaddedBlock(plat::ByteReader& r, std::array<uint8_t, N>& out, size_t size) {
  const uint16_t length = r.le16();
  const auto bytes = r.take(length);
  if (!r.ok())
    return false;
  std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), size));
  return true;
}

}  // namespace

std::vector<uint8_t> PlugInModule::BuildInfoCacheValue() const {
  std::vector<uint8_t> out;
  out.reserve(1024);
  plat::ByteWriter w(out);
  w.le16(kHeaderSize).le16(m_order).le16(m_flags).le32(m_fileSize).le32(m_fileTime.low).le32(m_fileTime.high);
  w.le16(kCacheVersion);
  if (!m_info || !(m_flags & module_flag::kInitialised))
    return out;
  if (m_family == PlugInFamily::Pxp) {
    const PlugInPaneInfo& p = m_info->pane;
    w.le16(kPaneInfoSize).le32(p.size).le32(p.unused4).le32(p.unused8);
    putChars(w, p.name);
    w.le32(p.iconIndex).le32(p.paneCount);
  } else {
    const PlugInInfo& i = m_info->info;
    w.le16(kInfoSize).le32(i.zero).le32(i.version);
    putChars(w, i.name);
    w.le32(i.iconIndex).le32(i.entryCount);
  }
  auto record = [&](std::span<const uint8_t> bytes) {
    w.le16(uint16_t(bytes.size()));
    w.bytes(bytes);
  };
  switch (m_family) {
    case PlugInFamily::Amp:
    case PlugInFamily::Idp:
      for (const auto& f : m_info->decoderFormats)
        record(serialiseDecoderFormat(f));
      break;
    case PlugInFamily::Iep:
      for (const auto& f : m_info->encoderFormats) {
        std::vector<uint8_t> bytes;
        plat::ByteWriter e(bytes);
        e.le32(f.flags).le32(f.tag);
        putChars(e, f.name);
        putChars(e, f.shortName);
        putChars(e, f.extension);
        e.le32(f.field64);
        record(bytes);
      }
      break;
    case PlugInFamily::Cxp:
    case PlugInFamily::Dcp:
      for (const auto& r : m_info->records)
        record(r);
      break;
    case PlugInFamily::Pxp:
      for (const auto& r : m_info->records)
        record(r);
      break;
  }
  return out;
}

bool PlugInModule::ReadInfoCacheValue(std::span<const uint8_t> value) {
  plat::ByteReader r(value);
  // The header: at most 18 bytes of it are read, a shorter one leaves its missing fields 0.
  std::array<uint8_t, kHeaderSize> header{};
  if (!readPaddedBlock(r, header, kHeaderSize))
    return false;
  plat::ByteReader h(header);
  const uint16_t order = h.le16(), flags = h.le16();
  const uint32_t size = h.le32();
  const PlugInFileTime time{h.le32(), h.le32()};
  const uint16_t version = h.le16();
  // The list position survives an update of the plug-in file.
  m_order = order;
  if (size != m_fileSize || time != m_fileTime || version < kCacheVersion)
    return false;
  FreeInfo();
  m_flags = flags;
  if (!(flags & module_flag::kInitialised))
    return true;

  auto copy = std::make_unique<PlugInInfoCopy>();
  const size_t infoSize = m_family == PlugInFamily::Pxp ? kPaneInfoSize : kInfoSize;
  std::array<uint8_t, kPaneInfoSize> info{};
  if (!readPaddedBlock(r, info, infoSize))
    return false;
  plat::ByteReader ir(info);
  uint32_t count = 0;
  if (m_family == PlugInFamily::Pxp) {
    PlugInPaneInfo& p = copy->pane;
    p.size = ir.le32();
    p.unused4 = ir.le32();
    p.unused8 = ir.le32();
    getChars(ir, p.name);
    p.iconIndex = ir.le32();
    p.paneCount = count = ir.le32();
    p.size = 64;
  } else {
    PlugInInfo& i = copy->info;
    i.zero = ir.le32();
    i.version = ir.le32();
    getChars(ir, i.name);
    i.iconIndex = ir.le32();
    i.entryCount = count = ir.le32();
  }
  copy->info.entryCount = count;
  // Every entry needs at least its length: a count the value cannot hold is damage.
  if (count > r.remaining() / 2)
    return false;
  if (m_family == PlugInFamily::Amp || m_family == PlugInFamily::Idp)
    copy->decoderFormats.resize(count);
  for (uint32_t e = 0; e < count; ++e) {
    const uint16_t length = r.le16();
    auto bytes = r.take(length);
    if (!r.ok())
      return false;
    switch (m_family) {
      case PlugInFamily::Amp:
      case PlugInFamily::Idp:
        if (!readDecoderFormat(bytes, copy->decoderFormats[e], *copy))
          return false;
        break;
      case PlugInFamily::Iep: {
        std::array<uint8_t, sizeof(PlugInEncoderFormat)> raw{};
        std::memcpy(raw.data(), bytes.data(), std::min(bytes.size(), raw.size()));
        plat::ByteReader er(raw);
        PlugInEncoderFormat f{};
        f.flags = er.le32();
        f.tag = er.le32();
        getChars(er, f.name);
        getChars(er, f.shortName);
        getChars(er, f.extension);
        f.field64 = er.le32();
        copy->encoderFormats.push_back(f);
        break;
      }
      case PlugInFamily::Cxp:
      case PlugInFamily::Dcp: {
        const size_t recordSize = m_family == PlugInFamily::Cxp ? PLUGIN_COMMAND_SIZE : PLUGIN_CAMERA_SIZE;
        auto& rec = copy->records.emplace_back(recordSize, 0);
        std::memcpy(rec.data(), bytes.data(), std::min(bytes.size(), recordSize));
        break;
      }
      case PlugInFamily::Pxp:
        copy->panePointers.push_back(copy->records.emplace_back(bytes.begin(), bytes.end()).data());
        break;
    }
  }
  if (m_family == PlugInFamily::Amp || m_family == PlugInFamily::Idp)
    copy->info.entries = copy->decoderFormats.data();
  else if (m_family == PlugInFamily::Iep)
    copy->info.entries = copy->encoderFormats.data();
  copy->pane.panes = copy->panePointers.data();
  m_info = std::move(copy);
  return true;
}

bool PlugInModule::LoadInfoCache(RegistryKey& key) {
  auto value = key.QueryValueAlloc(m_path.c_str());
  if (!value)
    return false;
  return ReadInfoCacheValue(*value);
}

bool PlugInModule::SaveInfoCache(RegistryKey& key) {
  const std::vector<uint8_t> value = BuildInfoCacheValue();
  return key.SetBinary(m_path.c_str(), value.data(), uint32_t(value.size())) == plat::err::kSuccess;
}

}  // namespace viewer
