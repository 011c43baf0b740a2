// The module: its object count and start and end, the class factory of the namespace's root
// folder, and the COM entry points.
#include <new>

#include "image_lists.h"
#include "plat/export_guard.h"
#include "plat/shell_notify.h"
#include "shell_folder.h"
#include "surface_internal.h"
#include "svhub4.h"
#include "svhub4_model.h"
#include "view_internal.h"

namespace svhub4::surface {

std::atomic<int32_t>& objectCount() {
  static std::atomic<int32_t> count{0};
  return count;
}

std::optional<ItemIdList> checkedList(const ITEMIDLIST* pidl) {
  const size_t size = plat::shell::ns::ILGetSize(pidl);
  if (size == 0)
    return std::nullopt;
  ItemIdList list(pidl, pidl + size);
  list.push_back(0);
  if (CheckItemIdList(list) != ItemIdCheck::Ok)
    return std::nullopt;
  return list;
}

ITEMIDLIST* toShell(std::span<const uint8_t> list) {
  size_t size = 0;
  if (list.empty() || CheckItemIdList(list, &size) != ItemIdCheck::Ok)
    return nullptr;
  return plat::shell::ns::listFromBytes(std::vector<uint8_t>(list.begin(), list.begin() + static_cast<long>(size)));
}

ItemIdList lastElement(std::span<const uint8_t> list) {
  // The element alone, then the terminator and the extra zero byte of our lists.
  const std::span<const uint8_t> last = CPidlManager::GetLastItem(list);
  if (last.empty())
    return {};
  ItemIdList out(last.begin(), last.end());
  out.insert(out.end(), pidl::kListTail, 0);
  return out;
}

void notifyList(int32_t event, std::span<const uint8_t> list, std::span<const uint8_t> second) {
  plat::shell::SHChangeNotify(event, plat::shell::SHCNF_IDLIST, list.empty() ? nullptr : list.data(),
                              second.empty() ? nullptr : second.data());
}

namespace {

// The module's end, when the library leaves the process: the environment (and with it the
// database binding) is released.
struct ModuleLifetime {
  // The model's environment is made first, so that it is still there when this ends.
  ModuleLifetime() {
    (void)FindSystemFolderRow(17);
    GetGlobalSettings();
    (void)CreateImageLists();  // without them the shell draws its own icons
  }
  ~ModuleLifetime() {
    DestroyImageLists();
    SaveColumnSettings();
    UnnitializeEnv();
  }
} g_lifetime;

class CClassFactory final : public IClassFactory, public RefCounted<CClassFactory>, ModuleObject {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory))
      return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    addRef();
    return S_OK;
  }
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    CShellFolder* folder = new (std::nothrow) CShellFolder(nullptr, {});
    if (!folder)
      return E_OUTOFMEMORY;
    if (!folder->InitClass()) {
      folder->Release();
      return E_UNEXPECTED;
    }
    const HRESULT hr = folder->QueryInterface(iid, out);
    folder->Release();
    return hr;
  }
  HRESULT LockServer(bool) override { return E_NOTIMPL; }
};

}  // namespace
}  // namespace svhub4::surface

using namespace svhub4::surface;

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!(clsid == kSvhub4Clsid))
      return CLASS_E_CLASSNOTAVAILABLE;
    CClassFactory* factory = new (std::nothrow) CClassFactory();
    if (!factory)
      return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
  });
}

extern "C" HRESULT DllCanUnloadNow() {
  return plat::guardExport(S_FALSE, [] { return objectCount() == 0 ? S_OK : S_FALSE; });
}
