// The namespace's folders: path building, binding, sorting, attributes (with the new-fax count
// check of the received-faxes folder), names and renaming, the listing handed to the shell and
// the info tip of an item.
#include "shell_folder.h"

#include <filesystem>
#include <new>

#include "enum_list.h"
#include "helpers.h"
#include "new_faxes.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/shell_notify.h"
#include "surface_objects.h"
#include "svhub4.h"
#include "view_internal.h"

namespace svhub4::surface {
namespace {

namespace shell = plat::shell;

constexpr uint32_t kKindReceivedFaxes = 26;
constexpr uint32_t kKindSystem = 0x10, kKindUser = 0x20, kKindProtected = 0x40;
constexpr char kOpenRecvFaxSemaphore[] = "_SV_Open_RecvFax_";

// The shell's item lists as IEnumIDList over the model's listing.
class EnumItems final : public ns::IEnumIDList, public RefCounted<EnumItems>, ModuleObject {
 public:
  explicit EnumItems(std::unique_ptr<CEnumIDList> list) : m_list(std::move(list)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == ns::IID_IEnumIDList))
      return E_NOINTERFACE;
    *out = static_cast<ns::IEnumIDList*>(this);
    addRef();
    return S_OK;
  }
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }
  HRESULT Next(uint32_t count, ITEMIDLIST** out, uint32_t* fetched) override {
    if (!out || (count > 1 && !fetched))
      return E_INVALIDARG;
    uint32_t n = 0;
    for (; n < count; ++n) {
      ItemIdList item;
      uint32_t one = 0;
      if (m_list->Next(1, &item, &one) != S_OK || one != 1)
        break;
      out[n] = toShell(item);
      if (!out[n])
        break;
    }
    if (fetched)
      *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override { return m_list->Skip(count); }
  HRESULT Reset() override { return m_list->Reset(); }
  HRESULT Clone(ns::IEnumIDList** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::unique_ptr<CEnumIDList> m_list;
};

// IQueryInfo: the item's path text as its info tip.
class CQueryInfo final : public ns::IQueryInfo, public RefCounted<CQueryInfo>, ModuleObject {
 public:
  explicit CQueryInfo(ItemIdList absolute) : m_list(std::move(absolute)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == ns::IID_IQueryInfo))
      return E_NOINTERFACE;
    *out = static_cast<ns::IQueryInfo*>(this);
    addRef();
    return S_OK;
  }
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }
  HRESULT GetInfoTip(uint32_t, char16_t** out) override {
    if (!out)
      return E_POINTER;
    char text[260];
    (void)CPidlManager::GetPidlPath(CPidlManager::GetLastItem(m_list), text, sizeof text, 0);
    *out = wideCopy(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetInfoFlags(uint32_t*) override { return E_NOTIMPL; }

 private:
  ItemIdList m_list;
};

std::string recordName(std::span<const uint8_t> element) {
  const std::optional<ItemFields> f = CPidlManager::Read(element);
  return f ? f->record.name : std::string();
}

std::string elementText(std::span<const uint8_t> element) {
  const std::optional<ItemFields> f = CPidlManager::Read(element);
  return f ? f->text : std::string();
}

bool hasSubFolders(const std::string& windowsPath) {
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(plat::Machine::current().pathFromWindows(windowsPath), ec))
    if (entry.is_directory(ec))
      return true;
  return false;
}

// Whether a view of the received-faxes folder is open in any process: each holds one count of
// the semaphore.
bool receivedFaxesViewOpen() {
  plat::Handle s = GetSemaphore(kOpenRecvFaxSemaphore, 0);
  if (!s)
    return true;  // every count is taken
  int32_t previous = 0;
  (void)EndSemaphore(s, &previous);
  return previous != kPresenceCount - 1;
}

}  // namespace

uint32_t itemKindOf(std::span<const uint8_t> element) {
  const std::optional<ItemFields> f = CPidlManager::Read(element);
  return f ? f->record.itemKind : 0;
}
uint32_t itemClassOf(std::span<const uint8_t> element) {
  const std::optional<ItemFields> f = CPidlManager::Read(element);
  return f ? f->itemClass : 0;
}
uint32_t databaseIdOf(std::span<const uint8_t> element) {
  const std::optional<ItemFields> f = CPidlManager::Read(element);
  return f ? f->record.databaseId : 0;
}

char16_t* wideCopy(const std::string& text) {
  const int n = ToWide(nullptr, text.c_str(), 0);
  auto* out = static_cast<char16_t*>(CoTaskMemAlloc((static_cast<size_t>(n) + 1) * sizeof(char16_t)));
  if (!out)
    return nullptr;
  out[0] = u'\0';
  if (n > 0)
    (void)ToWide(out, text.c_str(), n + 1);
  return out;
}

CShellFolder::CShellFolder(CShellFolder* parent, ItemIdList relative)
    : m_parent(parent), m_relative(std::move(relative)) {
  if (m_parent)
    m_parent->AddRef();
}

CShellFolder::~CShellFolder() {
  if (m_parent)
    m_parent->Release();
}

bool CShellFolder::InitClass() {
  if (!m_relative.empty()) {
    m_path = m_parent ? m_parent->GetPath() : std::string();
    for (std::span<const uint8_t> e = m_relative; e.size() >= 2 && plat::loadLe16(e.data()) != 0;
         e = CPidlManager::GetNextItem(e)) {
      if (!m_path.empty() && m_path.back() != '\\')
        m_path += '\\';
      m_path += recordName(e);
    }
    const std::optional<ItemFields> last = CPidlManager::Read(CPidlManager::GetLastItem(m_relative));
    if (!last)
      return false;
    m_record = last->record;
    return true;
  }
  if (!InitSVDB())
    return false;
  const bool made = InitializeMySorvanaFolder(false, 0);
  ShutdownDB();
  if (!made)
    return false;
  char clsid[64];
  (void)GetNamespaceClsidText(clsid, sizeof clsid);
  plat::RegKey settings;
  std::optional<std::string> path;
  if (settings.open(plat::HKEY_CLASSES_ROOT, std::string("CLSID\\") + clsid + "\\Settings") == 0)
    path = settings.readString("");
  if (!path || path->empty()) {
    char folder[520];
    (void)GetSorvanaFolderPath(folder, sizeof folder);
    path = folder;
  }
  m_path = *path;
  m_atRoot = true;
  if (const SystemFolderRow* root = FindSystemFolderRow(17))
    m_record = *root;
  return true;
}

HRESULT CShellFolder::QueryInterface(const IID& iid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == ns::IID_IShellFolder)
    *out = static_cast<ns::IShellFolder*>(this);
  else if (iid == ns::IID_IPersistFolder || iid == ns::IID_IPersist)
    *out = static_cast<ns::IPersistFolder*>(&m_persist);
  else
    return E_NOINTERFACE;
  addRef();
  return S_OK;
}

HRESULT CShellFolder::Persist::GetClassID(CLSID* out) {
  if (!out)
    return E_POINTER;
  *out = kSvhub4Clsid;
  return S_OK;
}

HRESULT CShellFolder::Initialize(const ITEMIDLIST* pidl) {
  std::optional<ItemIdList> list = checkedList(pidl);
  if (!list)
    return E_INVALIDARG;
  m_absolute = std::move(*list);
  return S_OK;
}

HRESULT CShellFolder::EnumObjects(plat::HWND, uint32_t flags, ns::IEnumIDList** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  HRESULT made = S_OK;
  auto list = std::make_unique<CEnumIDList>(m_record.databaseId, flags, m_record.itemKind, &made);
  if (made != S_OK)
    return made;
  m_enumFlags = flags;
  // Folders made since the shell last looked are announced once.
  ItemIdList item;
  uint32_t one = 0;
  while (list->Next(1, &item, &one) == S_OK && one == 1) {
    const uint32_t kind = itemKindOf(item);
    const SystemFolderRow* row = FindSystemFolderRow(kind);
    if (kind != 17 && row && (row->flags & kAnnounceFlag)) {
      notifyList(shell::SHCNE_MKDIR, CPidlManager::Concatenate(m_absolute, item));
      ClearSystemFolderFlags(kind);
    }
  }
  (void)list->Reset();
  auto* items = new (std::nothrow) EnumItems(std::move(list));
  if (!items)
    return E_OUTOFMEMORY;
  *out = items;
  return S_OK;
}

HRESULT CShellFolder::BindToObject(const ITEMIDLIST* pidl, void*, const IID& iid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  std::optional<ItemIdList> relative = checkedList(pidl);
  if (!relative)
    return E_INVALIDARG;
  const std::span<const uint8_t> last = CPidlManager::GetLastItem(*relative);
  if (!IsOwnItemClass(last))
    return E_INVALIDARG;
  if ((itemKindOf(last) & (kKindSystem | kKindUser)) == 0)
    return E_INVALIDARG;
  auto* folder = new (std::nothrow) CShellFolder(this, *relative);
  if (!folder)
    return E_OUTOFMEMORY;
  if (!folder->InitClass()) {
    folder->Release();
    return E_UNEXPECTED;
  }
  folder->m_absolute = CPidlManager::Concatenate(m_absolute, *relative);
  const HRESULT hr = folder->QueryInterface(iid, out);
  folder->Release();
  return hr;
}

HRESULT CShellFolder::CompareIDs(intptr_t, const ITEMIDLIST* a, const ITEMIDLIST* b) {
  const std::optional<ItemIdList> la = checkedList(a), lb = checkedList(b);
  if (!la || !lb)
    return E_INVALIDARG;
  const bool fileA = itemClassOf(CPidlManager::GetLastItem(*la)) == kClassFile;
  const bool fileB = itemClassOf(CPidlManager::GetLastItem(*lb)) == kClassFile;
  int result = 0;
  if (fileA != fileB) {
    result = fileA ? 1 : -1;
  } else {
    result = plat::compareNoCase(elementText(*la), elementText(*lb));
    if (result == 0) {
      char ta[260], tb[260];
      (void)CPidlManager::GetFileText(*la, ta, sizeof ta, 0);
      (void)CPidlManager::GetFileText(*lb, tb, sizeof tb, 0);
      result = plat::compareNoCase(ta, tb);
    }
  }
  // The shell reads the order from the code's low 16 bits.
  return static_cast<HRESULT>(static_cast<uint16_t>(static_cast<int16_t>(result < 0 ? -1 : result > 0 ? 1 : 0)));
}

HRESULT CShellFolder::CreateViewObject(plat::HWND, const IID& iid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (iid == plat::ole::IID_IDropTarget) {
    plat::ole::IDropTarget* target = newDropTarget(this);
    if (!target)
      return E_FAIL;
    const HRESULT hr = target->QueryInterface(iid, out);
    target->Release();
    return hr;
  }
  if (iid == ns::IID_IShellView) {
    ns::IShellView* view = newShellView(this, m_relative);
    if (!view)
      return E_OUTOFMEMORY;
    const HRESULT hr = view->QueryInterface(iid, out);
    view->Release();
    return hr;
  }
  return E_FAIL;
}

HRESULT CShellFolder::GetAttributesOf(uint32_t count, const ITEMIDLIST** items, uint32_t* inOut) {
  if (!inOut)
    return E_POINTER;
  if (count == 0) {
    *inOut &= 0xC8240011u;
    return S_OK;
  }
  if (!items)
    return E_INVALIDARG;
  bool refreshAsked = false;
  for (uint32_t i = 0; i < count; ++i) {
    const std::optional<ItemIdList> list = checkedList(items[i]);
    if (!list)
      return E_INVALIDARG;
    const std::span<const uint8_t> last = CPidlManager::GetLastItem(*list);
    const std::optional<ItemFields> f = CPidlManager::Read(last);
    if (!f)
      return E_INVALIDARG;
    if (f->itemClass == kClassFile) {
      *inOut &= ns::SFGAO_CANCOPY;
      continue;
    }
    const uint32_t kind = f->record.itemKind;
    uint32_t flags = ns::SFGAO_FOLDER | ns::SFGAO_BROWSABLE;
    if ((kind & (kKindSystem | kKindProtected)) == 0)
      flags |= ns::SFGAO_CANRENAME;
    if (hasSubFolders(m_path + "\\" + f->text))
      flags |= ns::SFGAO_HASSUBFOLDER;
    if (kind & (kKindSystem | kKindProtected))
      flags |= ns::SFGAO_READONLY;
    if (kind == kKindReceivedFaxes) {
      int32_t shown = 0;
      if (f->text.ends_with(")")) {
        flags |= ns::SFGAO_NEWCONTENT;
        const size_t open = f->text.rfind('(');
        const std::string digits =
            open == std::string::npos ? std::string() : f->text.substr(open + 1, f->text.size() - open - 2);
        if (!digits.empty() && digits.size() <= 9 && digits.find_first_not_of("0123456789") == std::string::npos)
          shown = std::stoi(digits);
      }
      if (shown != GetNewFaxCount() && !receivedFaxesViewOpen()) {
        if (GetOsCode() == 19)
          notifyList(shell::SHCNE_RMDIR, CPidlManager::Concatenate(m_absolute, *list));
        notifyList(shell::SHCNE_UPDATEDIR, m_absolute);
        refreshAsked = true;
      }
    }
    *inOut &= flags;
  }
  if (refreshAsked && count == 1) {
    // The shell asks again once it has read the folder anew.
    *inOut = 0;
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CShellFolder::GetUIObjectOf(plat::HWND, uint32_t count, const ITEMIDLIST** items, const IID& iid, uint32_t*,
                                    void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  std::vector<ItemIdList> lists;
  for (uint32_t i = 0; i < count; ++i) {
    std::optional<ItemIdList> list = items ? checkedList(items[i]) : std::nullopt;
    if (!list)
      return E_INVALIDARG;
    lists.push_back(std::move(*list));
  }
  if (iid == ns::IID_IContextMenu) {
    if (ns::IContextMenu* menu = newContextMenu(this, lists)) {
      *out = menu;
      return S_OK;
    }
  } else if (iid == plat::ole::IID_IDataObject) {
    if (plat::ole::IDataObject* data = newDataObject(this, lists)) {
      const HRESULT hr = data->QueryInterface(iid, out);
      data->Release();
      return hr;
    }
  }
  if (count != 1)
    return E_FAIL;
  if (iid == ns::IID_IExtractIconA) {
    IUnknown* icon = newExtractIcon(CPidlManager::Concatenate(m_absolute, lists[0]));
    *out = icon;
    return icon ? S_OK : E_OUTOFMEMORY;
  }
  if (iid == ns::IID_IQueryInfo) {
    auto* info = new (std::nothrow) CQueryInfo(CPidlManager::Concatenate(m_absolute, lists[0]));
    *out = static_cast<ns::IQueryInfo*>(info);
    return info ? S_OK : E_OUTOFMEMORY;
  }
  return E_NOINTERFACE;
}

HRESULT CShellFolder::GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t flags, ns::STRRET* out) {
  if (!out)
    return E_POINTER;
  const std::optional<ItemIdList> list = checkedList(pidl);
  if (!list)
    return E_INVALIDARG;
  std::string name;
  char text[1024];
  if ((flags & ns::SHGDN_FORPARSING) && (flags & ns::SHGDN_INFOLDER)) {
    (void)CPidlManager::GetRelativeName(*list, text, sizeof text);
    name = text;
  } else if (flags & ns::SHGDN_FORPARSING) {
    const SystemFolderRow* root = FindSystemFolderRow(17);
    name = root ? root->name : std::string();
    (void)CPidlManager::GetRelativeName(m_absolute, text, sizeof text);
    if (text[0])
      name += std::string("\\") + text;
    (void)CPidlManager::GetRelativeName(*list, text, sizeof text);
    if (text[0])
      name += std::string("\\") + text;
  } else {
    name = elementText(CPidlManager::GetLastItem(*list));
  }
  if (name.empty())
    return E_FAIL;
  out->uType = ns::STRRET_WSTR;
  out->pOleStr = wideCopy(name);
  return out->pOleStr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CShellFolder::SetNameOf(plat::HWND owner, const ITEMIDLIST* pidl, const char16_t* wideName, uint32_t,
                                ITEMIDLIST** out) {
  if (out)
    *out = nullptr;
  const std::optional<ItemIdList> list = checkedList(pidl);
  if (!list || !wideName)
    return E_INVALIDARG;
  const std::span<const uint8_t> last = CPidlManager::GetLastItem(*list);
  const std::optional<ItemFields> f = CPidlManager::Read(last);
  if (!f)
    return E_INVALIDARG;
  const std::string oldName = f->record.name.empty() ? f->text : f->record.name;
  if (f->record.itemKind & (kKindSystem | kKindProtected)) {
    (void)boxWithNamedCaption(owner, LoadModelString(232), 405, oldName, plat::mb::kIconHand);
    return S_OK;
  }
  char newName[520];
  if (ToNarrow(nullptr, wideName, 0) >= static_cast<int>(sizeof newName))
    return E_INVALIDARG;
  (void)ToNarrow(newName, wideName, sizeof newName);
  if (oldName == newName)
    return E_FAIL;
  if (ValidateFileName(newName, -1, false) == kNameForbidden) {
    (void)MessageBoxIds(owner, 243, 412, plat::mb::kIconHand);
    return E_FAIL;
  }
  if (!InitSVDB())
    return E_FAIL;
  HRESULT hr = E_FAIL;
  const uint32_t id = f->record.databaseId;
  const uint32_t rc = dbApi().SVDBRenameObject ? dbApi().SVDBRenameObject(id, newName) : 1;
  if (rc == 0) {
    MadeItem fresh = CPidlManager::MakeFolderItem(id, nullptr, 0);
    if (fresh.status == 1) {
      const ItemIdList oldList = CPidlManager::Concatenate(m_absolute, *list);
      const ItemIdList newList = CPidlManager::Concatenate(m_absolute, fresh.list);
      ITEMIDLIST* handed = out ? toShell(fresh.list) : nullptr;
      if (!out || handed) {
        if (out)
          *out = handed;
        notifyList(plat::shell::SHCNE_RENAMEFOLDER, oldList, newList);
        hr = S_OK;
      }
    }
  } else if (rc == 183) {
    (void)boxWithNamedCaption(0, formatted(226, newName), 405, newName, plat::mb::kIconExclamation);
  } else if (rc == 3 || rc == 123) {
    (void)MessageBoxIds(owner, 243, 412, plat::mb::kIconHand);
  } else {
    (void)ShowSystemErrorBoxId(rc, owner, 412, plat::mb::kIconHand);
  }
  ShutdownDB();
  return hr;
}

}  // namespace svhub4::surface
