// The library's data object and format enumerator, the format lists that cross processes, and
// OLE's initialisation of a thread.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "formats.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"

namespace plat::ole {
namespace {

using com::E_INVALIDARG;
using com::E_NOTIMPL;
using com::E_POINTER;
using com::S_OK;

FORMATETC formatEtcOf(UINT format) {
  FORMATETC f;
  f.cfFormat = static_cast<uint16_t>(format);
  return f;
}

bool formatEtcInto(const UINT& format, FORMATETC& out) {
  out = formatEtcOf(format);
  return true;
}

using FormatEnum = com::ListEnum<IEnumFORMATETC, IID_IEnumFORMATETC, UINT, FORMATETC, formatEtcInto>;

class DataObject final : public com::RefCounted<DataObject, IDataObject, IID_IDataObject> {
 public:
  explicit DataObject(std::vector<FormatData> formats) : m_formats(std::move(formats)) {}

  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
    if (!format || !medium)
      return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    const FormatData* found = find(*format);
    if (!found)
      return DV_E_FORMATETC;
    if (!(format->tymed & TYMED_HGLOBAL))
      return DV_E_TYMED;
    const HGLOBAL block = globalFromBytes(found->bytes.data(), found->bytes.size());
    if (!block)
      return com::E_OUTOFMEMORY;
    *medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
    return S_OK;
  }
  HRESULT GetDataHere(const FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(const FORMATETC* format) override {
    if (!format)
      return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    if (!find(*format))
      return DV_E_FORMATETC;
    return (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_TYMED;
  }
  HRESULT GetCanonicalFormatEtc(const FORMATETC*, FORMATETC* out) override {
    if (out)
      out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetData(const FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
    if (!format || !medium || format->cfFormat == 0)
      return E_INVALIDARG;
    if (medium->tymed != TYMED_HGLOBAL || (format->tymed & TYMED_HGLOBAL) == 0)
      return DV_E_TYMED;
    if (GlobalLock(medium->hGlobal) == nullptr)
      return E_INVALIDARG;
    (void)GlobalUnlock(medium->hGlobal);
    std::vector<uint8_t> bytes = globalBytes(medium->hGlobal);
    {
      std::lock_guard lock(m_mutex);
      if (FormatData* found = find(*format))
        found->bytes = std::move(bytes);
      else if (m_formats.size() >= kMaxClipboardFormats)
        return com::E_OUTOFMEMORY;
      else
        m_formats.push_back(FormatData{format->cfFormat, std::move(bytes)});
    }
    if (release)
      ReleaseStgMedium(medium);
    return S_OK;
  }
  HRESULT EnumFormatEtc(uint32_t direction, IEnumFORMATETC** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (direction != DATADIR_GET)
      return E_NOTIMPL;
    std::vector<UINT> formats;
    std::lock_guard lock(m_mutex);
    for (const FormatData& f : m_formats)
      formats.push_back(f.format);
    *out = new FormatEnum(std::move(formats));
    return S_OK;
  }
  HRESULT DAdvise(FORMATETC*, uint32_t, IUnknown*, uint32_t*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(uint32_t) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IUnknown** out) override {
    if (out)
      *out = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  FormatData* find(const FORMATETC& format) {
    if (format.dwAspect != DVASPECT_CONTENT)
      return nullptr;
    for (FormatData& f : m_formats)
      if (f.format == format.cfFormat)
        return &f;
    return nullptr;
  }

  std::mutex m_mutex;
  std::vector<FormatData> m_formats;
};

}  // namespace

IDataObject* createDataObject(std::vector<FormatData> formats) { return new DataObject(std::move(formats)); }

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium)
    return;
  if (medium->pUnkForRelease)
    medium->pUnkForRelease->Release();
  else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal)
    (void)GlobalFree(medium->hGlobal);
  *medium = STGMEDIUM{};
}

HRESULT OleInitialize(void* reserved) { return com::CoInitializeEx(reserved, com::COINIT_APARTMENTTHREADED); }
void OleUninitialize() { com::CoUninitialize(); }

namespace detail {

std::vector<uint8_t> encodeFormats(const std::vector<FormatData>& formats) {
  std::vector<uint8_t> out;
  ByteWriter writer(out, kMaxEncodedFormats);
  writer.le16(static_cast<uint16_t>(formats.size()));
  for (const FormatData& f : formats)
    writer.le16(static_cast<uint16_t>(f.format)).le32(static_cast<uint32_t>(f.bytes.size())).bytes(f.bytes);
  return out;
}

std::optional<std::vector<FormatData>> decodeFormats(std::span<const uint8_t> bytes) {
  ByteReader reader(bytes);
  const uint16_t count = reader.le16();
  if (!reader.ok() || count > kMaxClipboardFormats)
    return std::nullopt;
  std::vector<FormatData> out;
  size_t total = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t format = reader.le16();
    const uint32_t size = reader.le32();
    if (!reader.ok() || format == 0 || size > reader.remaining() || size > kMaxClipboardBytes - total)
      return std::nullopt;
    for (const FormatData& f : out)
      if (f.format == format)
        return std::nullopt;
    auto data = reader.take(size);
    out.push_back(FormatData{format, std::vector<uint8_t>(data.begin(), data.end())});
    total += size;
  }
  if (!reader.atEnd())
    return std::nullopt;
  return out;
}

Result<std::vector<FormatData>> renderFormats(IDataObject* data) {
  IEnumFORMATETC* formats = nullptr;
  if (com::failed(data->EnumFormatEtc(DATADIR_GET, &formats)) || !formats)
    return fail(err::kGenFailure);
  std::vector<FormatData> out;
  size_t total = 0;
  bool fits = true;
  FORMATETC f;
  uint32_t fetched = 0;
  while (fits && formats->Next(1, &f, &fetched) == S_OK && fetched == 1) {
    if (!(f.tymed & TYMED_HGLOBAL) || f.dwAspect != DVASPECT_CONTENT || f.cfFormat == 0 ||
        std::any_of(out.begin(), out.end(), [&](const FormatData& d) { return d.format == f.cfFormat; }))
      continue;
    STGMEDIUM medium;
    f.tymed = TYMED_HGLOBAL;
    if (com::failed(data->GetData(&f, &medium)))
      continue;
    std::vector<uint8_t> bytes = medium.tymed == TYMED_HGLOBAL ? globalBytes(medium.hGlobal) : std::vector<uint8_t>{};
    const bool wasGlobal = medium.tymed == TYMED_HGLOBAL;
    ReleaseStgMedium(&medium);
    if (!wasGlobal)
      continue;
    if (out.size() >= kMaxClipboardFormats || bytes.size() > kMaxClipboardBytes - total) {
      fits = false;
      break;
    }
    total += bytes.size();
    out.push_back(FormatData{f.cfFormat, std::move(bytes)});
  }
  formats->Release();
  if (!fits)
    return fail(err::kInvalidData);
  return out;
}

}  // namespace detail
}  // namespace plat::ole
