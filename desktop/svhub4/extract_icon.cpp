// CExtractIcon: the icon of an item as an index into the extension's own image lists.
#include <new>

#include "image_lists.h"
#include "plat/shell_namespace.h"
#include "shell_folder.h"
#include "surface_objects.h"

namespace svhub4::surface {
namespace {

namespace ns = plat::shell::ns;

constexpr plat::UINT GIL_OPENICON = 0x1, GIL_NOTFILENAME = 0x8;
// Indexes of the image lists: 0/1 the root and system folders closed/open, 2/3 user folders,
// 4 documents and fax jobs.
constexpr int kSystemFolderIcon = 0, kUserFolderIcon = 2, kDocumentIcon = 4;

class CExtractIcon final : public ns::IExtractIconA, public RefCounted<CExtractIcon>, ModuleObject {
 public:
  explicit CExtractIcon(ItemIdList item) : m_item(std::move(item)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == ns::IID_IExtractIconA))
      return E_NOINTERFACE;
    *out = static_cast<ns::IExtractIconA*>(this);
    addRef();
    return S_OK;
  }
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }

  HRESULT GetIconLocation(plat::UINT flags, char*, plat::UINT, int* index, plat::UINT* outFlags) override {
    if (!index || !outFlags)
      return E_POINTER;
    *outFlags = GIL_NOTFILENAME;
    const uint32_t itemClass = itemClassOf(CPidlManager::GetLastItem(m_item));
    if (itemClass == kClassFile) {
      *index = kDocumentIcon;
    } else {
      *index = itemClass == kClassFolder ? kSystemFolderIcon : kUserFolderIcon;
      if (flags & GIL_OPENICON)
        ++*index;
    }
    return S_OK;
  }
  // New icons from the index of the large and the small image list, drawn transparently. Until
  // the lists are made the shell draws its own (S_FALSE); an index the lists do not hold gets
  // E_INVALIDARG. Either output may be left out.
  HRESULT Extract(const char*, plat::UINT index, uintptr_t* large, uintptr_t* small, plat::UINT) override {
    if (large)
      *large = 0;
    if (small)
      *small = 0;
    const plat::ui::HIMAGELIST largeList = largeImageList(), smallList = smallImageList();
    if (!largeList || !smallList)
      return S_FALSE;
    if (index >= static_cast<plat::UINT>(plat::ui::imageListImageCount(smallList)) ||
        index >= static_cast<plat::UINT>(plat::ui::imageListImageCount(largeList)))
      return E_INVALIDARG;
    if (large && !(*large = plat::ui::imageListGetIcon(largeList, static_cast<int>(index))))
      return E_OUTOFMEMORY;
    if (small && !(*small = plat::ui::imageListGetIcon(smallList, static_cast<int>(index)))) {
      if (large) {
        (void)plat::ui::destroyIcon(*large);
        *large = 0;
      }
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  ItemIdList m_item;
};

}  // namespace

IUnknown* newExtractIcon(ItemIdList absolute) {
  return static_cast<ns::IExtractIconA*>(new (std::nothrow) CExtractIcon(std::move(absolute)));
}

}  // namespace svhub4::surface
