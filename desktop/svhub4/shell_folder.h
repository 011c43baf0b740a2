// CShellFolder: a folder of the namespace (the root "My Sorvana" or a folder bound below it) as
// the shell's IShellFolder and IPersistFolder, with the file-system path of its stored files.
#pragma once

#include <string>

#include "plat/shell_namespace.h"
#include "surface_internal.h"

namespace svhub4::surface {

namespace ns = plat::shell::ns;

class CShellFolder final : public ns::IShellFolder, public RefCounted<CShellFolder>, ModuleObject {
 public:
  // parent null and an empty list: the namespace's root. InitClass must follow and succeed.
  CShellFolder(CShellFolder* parent, ItemIdList relative);
  ~CShellFolder();
  bool InitClass();

  // For the folder's objects and views.
  const std::string& GetPath() const { return m_path; }
  const ItemIdList& GetAbsolutePidl() const { return m_absolute; }
  ItemIdList GetLastRelativeItem() const { return lastElement(m_relative); }
  bool IsRootFolder() const { return m_atRoot; }
  const SystemFolderRow& record() const { return m_record; }

  // IUnknown
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }
  // IShellFolder
  HRESULT ParseDisplayName(plat::HWND, void*, const char16_t*, uint32_t*, ITEMIDLIST**, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT EnumObjects(plat::HWND owner, uint32_t flags, ns::IEnumIDList** out) override;
  HRESULT BindToObject(const ITEMIDLIST* pidl, void* bindContext, const IID& iid, void** out) override;
  HRESULT BindToStorage(const ITEMIDLIST*, void*, const IID&, void** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CompareIDs(intptr_t parameter, const ITEMIDLIST* a, const ITEMIDLIST* b) override;
  HRESULT CreateViewObject(plat::HWND owner, const IID& iid, void** out) override;
  HRESULT GetAttributesOf(uint32_t count, const ITEMIDLIST** items, uint32_t* inOut) override;
  HRESULT GetUIObjectOf(plat::HWND owner, uint32_t count, const ITEMIDLIST** items, const IID& iid, uint32_t* reserved,
                        void** out) override;
  HRESULT GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t flags, ns::STRRET* out) override;
  HRESULT SetNameOf(plat::HWND owner, const ITEMIDLIST* pidl, const char16_t* name, uint32_t flags,
                    ITEMIDLIST** out) override;

  // IPersistFolder
  HRESULT Initialize(const ITEMIDLIST* pidl);

 private:
  struct Persist final : ns::IPersistFolder {
    CShellFolder* owner;
    explicit Persist(CShellFolder* o) : owner(o) {}
    HRESULT QueryInterface(const IID& iid, void** out) override { return owner->QueryInterface(iid, out); }
    uint32_t AddRef() override { return owner->AddRef(); }
    uint32_t Release() override { return owner->Release(); }
    HRESULT GetClassID(CLSID* out) override;
    HRESULT Initialize(const ITEMIDLIST* pidl) override { return owner->Initialize(pidl); }
  };

  Persist m_persist{this};
  CShellFolder* m_parent;
  ItemIdList m_relative;  // empty for the root
  ItemIdList m_absolute;  // from Initialize
  std::string m_path;
  SystemFolderRow m_record;
  bool m_atRoot = false;
  uint32_t m_enumFlags = 0;
};

// The item's (or its last element's) item kind and class.
uint32_t itemKindOf(std::span<const uint8_t> element);
uint32_t itemClassOf(std::span<const uint8_t> element);
// The record's database id of the element.
uint32_t databaseIdOf(std::span<const uint8_t> element);

}  // namespace svhub4::surface
