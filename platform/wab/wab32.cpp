// The personal address book library as programs load it by name ("WAB32.DLL"): WABOpen over the
// address book file, and the WAB object with the address book's allocator.
#include <atomic>
#include <cstring>
#include <new>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/wab.h"

namespace plat::wab {

namespace {

using mapi::HRESULT;

// The WAB object answers IUnknown only: its allocator is all its users take of it.
class WabObject final : public com::RefCounted<WabObject, IWABObject, com::IID_IUnknown> {
 public:
  HRESULT GetLastError(HRESULT, uint32_t, mapi::MAPIERROR** out) override {
    if (out)
      *out = nullptr;
    return com::S_OK;  // no extended error information is kept
  }
  HRESULT AllocateBuffer(uint32_t size, void** out) override {
    return out ? allocateBuffer(size, out) : com::E_INVALIDARG;
  }
  HRESULT AllocateMore(uint32_t size, void* root, void** out) override {
    return out ? allocateMore(size, root, out) : com::E_INVALIDARG;
  }
  HRESULT FreeBuffer(void* block) override { return block ? freeBuffer(block) : com::S_OK; }

 private:
};

// The user's default address book file, its folder made when missing.
std::filesystem::path defaultAddressBook() {
  const std::filesystem::path folder = Machine::current().dataDir() / "addressbook";
  (void)files::createDirectories(folder);  // there already, or the open says why not
  return folder / "default.wab";
}

}  // namespace

}  // namespace plat::wab

extern "C" {

plat::mapi::HRESULT WABOpen(plat::mapi::IAddrBook** book, plat::wab::IWABObject** object, plat::wab::WabParam* param,
                            uint32_t) {
  namespace wab = plat::wab;
  if (!book || !object)
    return plat::com::E_INVALIDARG;
  *book = nullptr;
  *object = nullptr;
  if (param && param->size != sizeof(wab::WabParam) && param->size != 16)
    return plat::com::E_INVALIDARG;
  const std::filesystem::path file = param && param->fileName && *param->fileName
                                         ? plat::Machine::current().pathFromWindows(param->fileName)
                                         : wab::defaultAddressBook();
  auto* made = new (std::nothrow) wab::WabObject;
  if (!made)
    return plat::com::E_OUTOFMEMORY;
  if (const plat::mapi::HRESULT h = wab::openAddressBook(file, book); plat::com::failed(h)) {
    made->Release();
    return h;
  }
  *object = made;
  return plat::com::S_OK;
}

}  // extern "C"
