// Item-id lists of the task allocator, the machine's namespace extensions and the desktop folder
// that roots them.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "plat/shell_notify.h"

namespace plat::shell::ns {
namespace {

using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_NOTIMPL;
using com::E_POINTER;
using com::S_OK;

constexpr char kNamespaceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace";
constexpr uint8_t kRootKind = 0x1F;
// 2 bytes of item size, 1 kind byte and the 16 bytes of a CLSID: 2 + 1 + 16 = 19. The closing zero
// word of a list is not counted here, so the shortest list with a root item takes 21 bytes.
constexpr size_t kRootItemBytes = 19;

// Reads the default value of the class's key. A missing key and a missing value both give an empty
// string, on which namespaceExtensions falls back to the name the extension was registered with.
std::string classNameOf(const CLSID& clsid) {
  RegKey key;
  if (key.open(HKEY_CLASSES_ROOT, "CLSID\\" + com::guidToString(clsid)) != err::kSuccess)
    return {};
  return key.readString("").value_or("");
}

// The list after its first item; null for a list of one item or less.
const ITEMIDLIST* afterFirst(const ITEMIDLIST* pidl) {
  // The size word counts itself, so pidl + size is the next item or the closing zero word. No
  // bounds are checked here: the list must have passed ILGetSize first, as it has in BindToObject.
  const uint16_t size = loadLe16(pidl);
  return size == 0 || loadLe16(pidl + size) == 0 ? nullptr : pidl + size;
}

// The converter IdListEnum is given to turn stored bytes into a list. The list it hands out is
// task memory, and false means that listFromBytes gave none.
bool listOfBytes(const std::vector<uint8_t>& bytes, ITEMIDLIST*& out) {
  out = listFromBytes(bytes);
  return out != nullptr;
}

using IdListEnum = com::ListEnum<IEnumIDList, IID_IEnumIDList, std::vector<uint8_t>, ITEMIDLIST*, listOfBytes>;

// Holds no data: the methods that need the extensions read them again through namespaceExtensions,
// so a change in the registry shows at the next call. Methods that return E_NOTIMPL and have an
// output pointer still set it to null.
class DesktopFolder final : public com::RefCounted<DesktopFolder, IShellFolder, IID_IShellFolder> {
 public:
  HRESULT ParseDisplayName(HWND, void*, const char16_t*, uint32_t*, ITEMIDLIST** out, uint32_t*) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT EnumObjects(HWND, uint32_t flags, IEnumIDList** out) override {
    if (!out)
      return E_POINTER;
    std::vector<std::vector<uint8_t>> items;
    // Without SHCONTF_FOLDERS the caller still gets S_OK and an enumerator, but one over no items.
    if (flags & SHCONTF_FOLDERS)
      for (const auto& extension : namespaceExtensions())
        items.push_back(rootItemOf(extension.clsid));
    *out = new IdListEnum(std::move(items));
    return S_OK;
  }
  HRESULT BindToObject(const ITEMIDLIST* pidl, void* bindContext, const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // A list without a valid size and a first item that is no root item end alike, in
    // E_INVALIDARG. Only the first item is looked at here; the extension itself gets the rest.
    const auto clsid = ILGetSize(pidl) ? clsidOfRootItem(pidl) : std::nullopt;
    if (!clsid)
      return E_INVALIDARG;
    IShellFolder* folder = nullptr;
    HRESULT hr = com::CoCreateInstance(*clsid, nullptr, com::CLSCTX_INPROC_SERVER, IID_IShellFolder,
                                       reinterpret_cast<void**>(&folder));
    // A server may report success and still leave no object; that becomes E_FAIL, so a null folder
    // is never used below.
    if (com::failed(hr) || !folder)
      return com::failed(hr) ? hr : E_FAIL;
    IPersistFolder* persist = nullptr;
    // From here hr decides whether the binding goes on. A folder that has no IPersistFolder, or
    // whose Initialize fails, is not bound, and the caller gets that code.
    hr = guardedCall([&] { return folder->QueryInterface(IID_IPersistFolder, reinterpret_cast<void**>(&persist)); });
    if (com::succeeded(hr) && persist) {
      // The extension is told its own place, not the whole path asked for: the 19-byte root item
      // and two zero bytes, 21 bytes, even when pidl goes on with further items.
      const std::vector<uint8_t> root = rootItemOf(*clsid);
      std::vector<uint8_t> list = root;
      list.push_back(0);
      list.push_back(0);
      hr = guardedCall([&] { return persist->Initialize(list.data()); });
      (void)guardedCall([&] { return static_cast<HRESULT>(persist->Release()); });
    }
    if (com::succeeded(hr)) {
      // For a list of root item and child, the extension's folder binds the child. For the root
      // item alone the folder itself is the object asked for, so it is queried for iid.
      if (const ITEMIDLIST* rest = afterFirst(pidl))
        hr = guardedCall([&] { return folder->BindToObject(rest, bindContext, iid, out); });
      else
        hr = guardedCall([&] { return folder->QueryInterface(iid, out); });
    }
    (void)guardedCall([&] { return static_cast<HRESULT>(folder->Release()); });
    // The release above drops only this method's reference, and its result is kept out of hr,
    // which still tells how the binding went.
    return hr;
  }
  HRESULT BindToStorage(const ITEMIDLIST*, void*, const IID&, void** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CompareIDs(intptr_t, const ITEMIDLIST* a, const ITEMIDLIST* b) override {
    const size_t sa = ILGetSize(a), sb = ILGetSize(b);
    if (!sa || !sb)
      return E_INVALIDARG;
    // A list sorts before its own extensions. A lone root item has its zero word at bytes 19 and
    // 20, where a longer list has the nonzero size of its next item, so the shorter one compares
    // lower.
    const int c = std::memcmp(a, b, std::min(sa, sb));
    const int order = c != 0 ? c : (sa == sb ? 0 : (sa < sb ? -1 : 1));
    // The order travels in the low 16 bits of a success code: -1 becomes 0xFFFF and the HRESULT
    // 0x0000FFFF. Returned as a plain -1 it would read as a failure.
    return static_cast<HRESULT>(static_cast<uint16_t>(static_cast<int16_t>(order < 0 ? -1 : order > 0 ? 1 : 0)));
  }
  HRESULT CreateViewObject(HWND, const IID&, void** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetAttributesOf(uint32_t count, const ITEMIDLIST** items, uint32_t* inOut) override {
    // A count of zero needs no item array; the mask below is then still applied.
    if (!inOut || (count > 0 && !items))
      return E_INVALIDARG;
    // One item that is no root item refuses the whole call, before *inOut is touched. The form of
    // the item is enough: whether its class is registered is not asked, unlike in
    // GetDisplayNameOf.
    for (uint32_t i = 0; i < count; ++i) {
      if (!ILGetSize(items[i]) || !clsidOfRootItem(items[i]))
        return E_INVALIDARG;
    }
    *inOut &= SFGAO_FOLDER | SFGAO_BROWSABLE | SFGAO_HASSUBFOLDER;
    return S_OK;
  }
  HRESULT GetUIObjectOf(HWND, uint32_t, const ITEMIDLIST**, const IID&, uint32_t*, void** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t, STRRET* out) override {
    if (!out)
      return E_POINTER;
    const auto clsid = ILGetSize(pidl) ? clsidOfRootItem(pidl) : std::nullopt;
    if (!clsid)
      return E_INVALIDARG;
    // The item holds only a CLSID, so the name comes from the current extensions. A well-formed
    // item whose extension is no longer registered ends in E_INVALIDARG.
    for (const auto& extension : namespaceExtensions()) {
      if (extension.clsid == *clsid) {
        out->uType = STRRET_CSTR;
        // A longer name is cut so that the closing zero still fits into cStr.
        const size_t n = std::min<size_t>(extension.name.size(), sizeof out->cStr - 1);
        std::memcpy(out->cStr, extension.name.data(), n);
        out->cStr[n] = '\0';
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  HRESULT SetNameOf(HWND, const ITEMIDLIST*, const char16_t*, uint32_t, ITEMIDLIST** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }

 private:
};

}  // namespace

// Zero stands for a list without a valid size within kMaxListBytes. The functions below test for
// it before they read any item.
size_t ILGetSize(const ITEMIDLIST* pidl) { return itemIdListSize(pidl, kMaxListBytes).value_or(0); }

ITEMIDLIST* ILClone(const ITEMIDLIST* pidl) {
  const size_t size = ILGetSize(pidl);
  if (!size)
    return nullptr;
  auto* out = static_cast<ITEMIDLIST*>(com::CoTaskMemAlloc(size));
  if (out)
    std::memcpy(out, pidl, size);
  return out;
}

ITEMIDLIST* ILCombine(const ITEMIDLIST* first, const ITEMIDLIST* second) {
  const size_t a = ILGetSize(first), b = ILGetSize(second);
  // The first list loses its closing zero word and the second one's ends the result: 21 and 10
  // bytes make 19 + 10 = 29. The sum is held to the limit of ILGetSize, which would otherwise
  // refuse the new list.
  if (!a || !b || a - 2 + b > kMaxListBytes)
    return nullptr;
  auto* out = static_cast<ITEMIDLIST*>(com::CoTaskMemAlloc(a - 2 + b));
  if (!out)
    return nullptr;
  std::memcpy(out, first, a - 2);
  std::memcpy(out + a - 2, second, b);
  return out;
}

const ITEMIDLIST* ILFindLastID(const ITEMIDLIST* pidl) {
  if (!ILGetSize(pidl))
    return nullptr;
  const ITEMIDLIST* last = pidl;
  // Follows the size words up to the closing zero. A list with no items returns pidl itself, which
  // then points at that zero word.
  for (const ITEMIDLIST* at = pidl; loadLe16(at) != 0; at += loadLe16(at))
    last = at;
  return last;
}

void ILFree(ITEMIDLIST* pidl) { com::CoTaskMemFree(pidl); }

ITEMIDLIST* listFromBytes(const std::vector<uint8_t>& items) {
  std::vector<uint8_t> list = items;
  // Takes items with or without the closing zero word. The 19 bytes of rootItemOf get two zeros
  // and become a list of 21. The length test comes first because loadLe16 needs two bytes to read.
  if (list.size() < 2 || loadLe16(list, list.size() - 2) != 0 || ILGetSize(list.data()) != list.size()) {
    list.push_back(0);
    list.push_back(0);
  }
  // Size words that do not add up to the length of the bytes give null rather than a broken list.
  if (ILGetSize(list.data()) != list.size())
    return nullptr;
  auto* out = static_cast<ITEMIDLIST*>(com::CoTaskMemAlloc(list.size()));
  if (out)
    std::memcpy(out, list.data(), list.size());
  return out;
}

std::optional<std::string> strretText(STRRET* name, const ITEMIDLIST* item) {
  if (!name)
    return std::nullopt;
  switch (name->uType) {
    case STRRET_CSTR:
      // The text may fill cStr without a closing zero, so the length is bounded by the array.
      return std::string(name->cStr, strnlen(name->cStr, sizeof name->cStr));
    case STRRET_OFFSET: {
      const size_t size = ILGetSize(item);
      // The text lies inside the item list, so the offset must too. In a list of 21 bytes an
      // offset of 3 leaves at most 18 characters, and 21 is refused.
      if (!size || name->uOffset >= size)
        return std::nullopt;
      const char* text = reinterpret_cast<const char*>(item) + name->uOffset;
      return std::string(text, strnlen(text, size - name->uOffset));
    }
    case STRRET_WSTR: {
      if (!name->pOleStr)
        return std::nullopt;
      std::u16string wide;
      for (size_t i = 0; i < 4096 && name->pOleStr[i]; ++i)
        wide.push_back(name->pOleStr[i]);
      // The string is task memory that this function takes over. Clearing the pointer keeps a
      // second call from reading or freeing it again; that call returns nullopt.
      com::CoTaskMemFree(name->pOleStr);
      name->pOleStr = nullptr;
      std::string out;
      for (char16_t c : wide)  // the names of this machine are single-byte text
        out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
      return out;
    }
    default:
      return std::nullopt;
  }
}

std::vector<uint8_t> rootItemOf(const CLSID& clsid) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // Must stay in step with clsidOfRootItem, which reads the same fields in the same order. No
  // closing zero word is written; BindToObject and listFromBytes add it.
  w.le16(kRootItemBytes).u8(kRootKind).le32(clsid.data1).le16(clsid.data2).le16(clsid.data3);
  w.bytes(std::span<const uint8_t>(clsid.data4, 8));
  return out;
}

std::optional<CLSID> clsidOfRootItem(const ITEMIDLIST* pidl) {
  // Further items may follow, so the size is only a minimum: 19 + 2 = 21. The first item itself
  // must be exactly 19 bytes and of the root kind.
  if (!pidl || ILGetSize(pidl) < kRootItemBytes + 2 || loadLe16(pidl) != kRootItemBytes || pidl[2] != kRootKind)
    return std::nullopt;
  ByteReader r(std::span<const uint8_t>(pidl + 3, 16));
  CLSID clsid{};
  clsid.data1 = r.le32();
  clsid.data2 = r.le16();
  clsid.data3 = r.le16();
  (void)r.copyTo(std::span<uint8_t>(clsid.data4, 8));
  return clsid;
}

std::vector<NamespaceExtension> namespaceExtensions() {
  std::vector<NamespaceExtension> out;
  // The first entry for a CLSID wins, so one from the registry key hides a desktop folder of the
  // same class. The name of the class goes before the entry's own name.
  const auto add = [&](const CLSID& clsid, std::string ownName) {
    for (const auto& e : out)
      if (e.clsid == clsid)
        return;
    std::string name = classNameOf(clsid);
    out.push_back({clsid, name.empty() ? std::move(ownName) : std::move(name)});
  };
  RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, kNamespaceKey) == err::kSuccess) {
    for (const std::string& sub : key.subKeyNames()) {
      auto clsid = com::guidFromString(sub);
      if (!clsid)
        continue;
      RegKey entry;
      std::string own = entry.open(key.get(), sub) == err::kSuccess ? entry.readString("").value_or("") : "";
      add(*clsid, own);
    }
  }
  // With the error code, a desktop folder that is missing gives no entries instead of an
  // exception.
  std::error_code ec;
  const auto desktop = Machine::current().pathFromWindows("C:\\WINDOWS\\Desktop");
  std::vector<std::filesystem::path> junctions;
  for (const auto& entry : std::filesystem::directory_iterator(desktop, ec))
    if (entry.is_directory(ec))
      junctions.push_back(entry.path());
  // Directories are listed in no fixed order; sorting gives the extensions the same order on each
  // call.
  std::sort(junctions.begin(), junctions.end());
  for (const auto& folder : junctions) {
    const std::string name = folder.filename().string();
    // A folder named "Tools.{...}" gives the name "Tools", and the CLSID is parsed from the brace
    // on. Names without ".{" or with no valid GUID after it are passed over.
    const size_t dot = name.rfind(".{");
    if (dot == std::string::npos)
      continue;
    if (auto clsid = com::guidFromString(std::string_view(name).substr(dot + 1)))
      add(*clsid, name.substr(0, dot));
  }
  return out;
}

// Each call makes a new folder object, which the caller releases.
HRESULT SHGetDesktopFolder(IShellFolder** out) {
  if (!out)
    return E_POINTER;
  *out = new DesktopFolder();
  return S_OK;
}

}  // namespace plat::shell::ns
