// CDataObject: the selection of a folder on the clipboard, as the private database format, a
// file list of the stored files and the preferred drop effect, with the move after a cut was
// pasted; and CDropTarget, which refuses every drop onto a folder of the namespace.
#include <new>

#include "helpers.h"
#include "item_files.h"
#include "plat/bytes.h"
#include "plat/shell_notify.h"
#include "shell_folder.h"
#include "surface_objects.h"

namespace svhub4::surface {
namespace {

namespace ole = plat::ole;

// The private format's block, little-endian, n items:
//   0  u32 offset of the path list (28 + 540 n)   4..27 zero except 20 u32 n
//   28 + 540 i: 520 name text, +520 u32 item kind, +524 u16 object type, +526 zero,
//               +528 u32 database id, +532 zero (8)
//   28 + 540 n: the n full paths, each with its terminating zero.
// The block has 801 n + 30 bytes, zero-filled after the paths.
constexpr size_t kDbHeader = 28, kDbItem = 540, kDbName = 520;
constexpr size_t dbBlockSize(size_t n) { return 801 * n + 30; }
// A path of the lists: at most 259 characters, so that every path fits its room in both blocks.
constexpr size_t kMaxPath = 259;
// The file list: the 20-byte header, then wide paths and a final empty one, 522 n + 24 bytes.
constexpr size_t dropBlockSize(size_t n) { return 522 * n + 24; }

class CDataObject final : public ole::IDataObject, public ole::IEnumFORMATETC, public RefCounted<CDataObject> {
 public:
  CDataObject(CShellFolder* folder, std::vector<ItemIdList> items) : m_folder(folder), m_items(std::move(items)) {
    m_folder->AddRef();
    m_database = static_cast<uint16_t>(ole::RegisterClipboardFormat("SV4_DB_ClipFormat"));
    m_preferred = static_cast<uint16_t>(ole::RegisterClipboardFormat("Preferred DropEffect"));
    m_performedFormat = static_cast<uint16_t>(ole::RegisterClipboardFormat("Performed DropEffect"));
    m_pasteSucceeded = static_cast<uint16_t>(ole::RegisterClipboardFormat("Paste Succeeded"));
    m_logicalEffect = static_cast<uint16_t>(ole::RegisterClipboardFormat("Logical Performed DropEffect"));
    m_formats[0].cfFormat = m_database;
    m_formats[1].cfFormat = static_cast<uint16_t>(ole::CF_HDROP);
    m_formats[2].cfFormat = m_preferred;
  }
  ~CDataObject() { m_folder->Release(); }

  void setCut(bool cut) { m_cut = cut; }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == ole::IID_IDataObject)
      *out = static_cast<ole::IDataObject*>(this);
    else if (iid == ole::IID_IEnumFORMATETC)
      *out = static_cast<ole::IEnumFORMATETC*>(this);
    else
      return E_NOINTERFACE;
    addRef();
    return S_OK;
  }
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }

  HRESULT GetData(const ole::FORMATETC* format, ole::STGMEDIUM* medium) override {
    if (!format || !medium)
      return E_INVALIDARG;
    int match = -1;
    for (int i = 0; i < 3; ++i)
      if (format->tymed == m_formats[i].tymed && format->dwAspect == m_formats[i].dwAspect &&
          format->cfFormat == m_formats[i].cfFormat)
        match = i;
    if (match < 0)
      return ole::DV_E_FORMATETC;
    const std::vector<uint8_t> bytes = match == 0 ? databaseBlock() : match == 1 ? dropBlock() : effectBlock();
    const ole::HGLOBAL block = ole::globalFromBytes(bytes.data(), bytes.size());
    if (!block)
      return E_OUTOFMEMORY;
    medium->tymed = ole::TYMED_HGLOBAL;
    medium->hGlobal = block;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(const ole::FORMATETC* format, ole::STGMEDIUM* medium) override {
    return format && medium ? E_NOTIMPL : E_INVALIDARG;
  }
  HRESULT QueryGetData(const ole::FORMATETC* format) override {
    if (!format)
      return S_FALSE;
    if (!(format->dwAspect & ole::DVASPECT_CONTENT))
      return DV_E_DVASPECT;
    for (const ole::FORMATETC& f : m_formats)
      if (f.cfFormat == format->cfFormat && (f.tymed & format->tymed) == f.tymed)
        return S_OK;
    return ole::DV_E_TYMED;
  }
  HRESULT GetCanonicalFormatEtc(const ole::FORMATETC*, ole::FORMATETC* out) override {
    if (!out)
      return E_INVALIDARG;
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  HRESULT SetData(const ole::FORMATETC* format, ole::STGMEDIUM* medium, plat::BOOL release) override {
    if (!format || !medium)
      return E_INVALIDARG;
    const uint16_t cf = format->cfFormat;
    if (cf != m_performedFormat && cf != m_pasteSucceeded && cf != m_logicalEffect)
      return E_NOTIMPL;
    // The value comes from another program: only a block of at least four bytes is read.
    const std::vector<uint8_t> bytes =
        medium->tymed == ole::TYMED_HGLOBAL ? ole::globalBytes(medium->hGlobal) : std::vector<uint8_t>();
    if (bytes.size() < 4)
      return E_INVALIDARG;
    const uint32_t value = plat::loadLe32(bytes.data());
    if (cf == m_performedFormat) {
      if (value > ole::DROPEFFECT_MOVE)
        return E_NOTIMPL;
      m_performed |= value;
      if (release)
        ole::ReleaseStgMedium(medium);
      return S_OK;
    }
    if (m_cut && value == ole::DROPEFFECT_MOVE) {
      if (release)
        ole::ReleaseStgMedium(medium);
      (void)ProcAfterPasteSuccessed();
      return S_OK;
    }
    if (value == ole::DROPEFFECT_COPY) {
      if (release)
        ole::ReleaseStgMedium(medium);
      return S_OK;
    }
    return E_NOTIMPL;
  }
  HRESULT EnumFormatEtc(uint32_t direction, ole::IEnumFORMATETC** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (direction != ole::DATADIR_GET)
      return OLE_S_USEREG;
    *out = static_cast<ole::IEnumFORMATETC*>(this);
    addRef();
    return S_OK;
  }
  HRESULT DAdvise(ole::FORMATETC*, uint32_t, IUnknown*, uint32_t*) override { return ole::OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(uint32_t) override { return ole::OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IUnknown**) override { return ole::OLE_E_ADVISENOTSUPPORTED; }

  // IEnumFORMATETC
  HRESULT Next(uint32_t count, ole::FORMATETC* out, uint32_t* fetched) override {
    if (!out)
      return E_INVALIDARG;
    uint32_t n = 0;
    for (; n < count && m_position < m_formats.size(); ++n)
      out[n] = m_formats[m_position++];
    if (fetched)
      *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    if (m_position + count > m_formats.size())
      return S_FALSE;
    m_position += count;
    return S_OK;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(ole::IEnumFORMATETC** out) override {
    if (!out)
      return E_POINTER;
    auto* copy = new (std::nothrow) CDataObject(m_folder, m_items);
    if (!copy) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    copy->m_position = m_position;
    *out = static_cast<ole::IEnumFORMATETC*>(copy);
    return S_OK;
  }

 private:
  static constexpr HRESULT DV_E_DVASPECT = plat::com::hr(0x8004006B);
  static constexpr HRESULT DATA_S_SAMEFORMATETC = 0x00040130;
  static constexpr HRESULT OLE_S_USEREG = 0x00040000;

  // The stored file of each item: the folder's directory, a backslash, the record's name.
  std::vector<std::string> paths() const {
    std::string folder = m_folder->GetPath();
    if (folder.empty() || folder.back() != '\\')
      folder += '\\';
    std::vector<std::string> out;
    for (const ItemIdList& item : m_items) {
      const std::optional<ItemFields> f = CPidlManager::Read(item);
      std::string path = folder + (f ? f->record.name : std::string());
      if (path.size() > kMaxPath)
        path.resize(kMaxPath);
      out.push_back(std::move(path));
    }
    return out;
  }

  std::vector<uint8_t> databaseBlock() const {
    const size_t n = m_items.size();
    std::vector<uint8_t> block;
    plat::ByteWriter w(block, dbBlockSize(n));
    // The header's reserved words written one by one (a run of zeros here trips GCC 12's bounds
    // check in the Release build).
    w.le32(static_cast<uint32_t>(kDbHeader + kDbItem * n)).le32(0).le32(0).le32(0).le32(0);
    w.le32(static_cast<uint32_t>(n)).le32(0);
    for (const ItemIdList& item : m_items) {
      const std::optional<ItemFields> f = CPidlManager::Read(item);
      const SystemFolderRow row = f ? f->record : SystemFolderRow{};
      const std::string name = row.name.substr(0, kDbName - 1);
      w.text(name).zeros(kDbName - name.size());
      w.le32(row.itemKind).le16(static_cast<uint16_t>(row.objectType)).zeros(2).le32(row.databaseId).zeros(8);
    }
    for (const std::string& path : paths())
      w.text(path).u8(0);
    block.resize(dbBlockSize(n), 0);
    return block;
  }

  std::vector<uint8_t> dropBlock() const {
    const size_t n = m_items.size();
    std::vector<uint8_t> block;
    plat::ByteWriter w(block, dropBlockSize(n));
    w.le32(static_cast<uint32_t>(ole::kDropFilesHeaderBytes)).le32(0).le32(0).le32(0).le32(1);
    for (const std::string& path : paths()) {
      char16_t wide[kMaxPath + 1];
      const int units = ToWide(wide, path.c_str(), static_cast<int>(kMaxPath + 1));
      for (int i = 0; i < units && i < static_cast<int>(kMaxPath); ++i)
        w.le16(wide[i]);
      w.le16(0);
    }
    w.le16(0);
    block.resize(dropBlockSize(n), 0);
    return block;
  }

  std::vector<uint8_t> effectBlock() const {
    std::vector<uint8_t> block;
    plat::ByteWriter(block).le32(m_cut ? ole::DROPEFFECT_MOVE : ole::DROPEFFECT_COPY);
    return block;
  }

  // After a cut was pasted somewhere else: the moved objects leave the database.
  bool ProcAfterPasteSuccessed() {
    if (!m_cut)
      return false;
    if (!InitSVDB())
      return false;
    int removed = 0;
    for (const ItemIdList& item : m_items) {
      const uint32_t id = databaseIdOf(item);
      uint32_t rc = 1;
      if (m_performed == 0 || (m_performed == ole::DROPEFFECT_MOVE && GetOsCode() == 1))
        rc = dbApi().SVDBDeleteObjectDB ? dbApi().SVDBDeleteObjectDB(id) : 1;
      else if (m_performed == ole::DROPEFFECT_MOVE)
        rc = DeleteDBItemFile(id, 0);
      else
        continue;
      if (rc == 0)
        ++removed;
    }
    ShutdownDB();
    if (removed > 0)
      notifyList(plat::shell::SHCNE_UPDATEDIR, m_folder->GetAbsolutePidl());
    return true;
  }

  CShellFolder* m_folder;
  std::vector<ItemIdList> m_items;
  std::array<ole::FORMATETC, 3> m_formats{};
  size_t m_position = 0;
  bool m_cut = false;
  uint32_t m_performed = 0;
  uint16_t m_database = 0, m_preferred = 0, m_performedFormat = 0, m_pasteSucceeded = 0, m_logicalEffect = 0;
};

class CDropTarget final : public ole::IDropTarget, public RefCounted<CDropTarget>, ModuleObject {
 public:
  explicit CDropTarget(CShellFolder* folder) : m_folder(folder) { m_folder->AddRef(); }
  ~CDropTarget() { m_folder->Release(); }
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == ole::IID_IDropTarget))
      return E_NOINTERFACE;
    *out = static_cast<ole::IDropTarget*>(this);
    addRef();
    return S_OK;
  }
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }
  // Nothing is ever dropped into the namespace: the data offered is not even read.
  HRESULT DragEnter(ole::IDataObject*, uint32_t, ole::POINTL, uint32_t* effect) override { return refuse(effect); }
  HRESULT DragOver(uint32_t, ole::POINTL, uint32_t* effect) override { return refuse(effect); }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(ole::IDataObject*, uint32_t, ole::POINTL, uint32_t* effect) override { return refuse(effect); }

 private:
  static HRESULT refuse(uint32_t* effect) {
    if (effect)
      *effect = ole::DROPEFFECT_NONE;
    return E_FAIL;
  }
  CShellFolder* m_folder;
};

}  // namespace

ole::IDataObject* newDataObject(CShellFolder* folder, const std::vector<ItemIdList>& items) {
  return new (std::nothrow) CDataObject(folder, items);
}

ole::IDropTarget* newDropTarget(CShellFolder* folder) { return new (std::nothrow) CDropTarget(folder); }

}  // namespace svhub4::surface
