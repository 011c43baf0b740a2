// svabwab, the address-book provider over the personal address book file: ABProviderOpen hands
// the core a provider address book that wraps the file's address book, and WABServiceEntry keeps
// the service's settings in its profile section.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/wab.h"
#include "svabcore.h"
#include "svabprov.h"

using namespace svabprov;

namespace {

constexpr HRESULT MAPI_E_UNCONFIGURED = plat::mapi::hr(0x8004011C);
constexpr uint32_t kNoDialog = 0x00080000;
constexpr size_t kHeader = 20;  // 4 flag bytes and the provider UID before the file's own id

// The entry-id rule: ids toward the core carry the header, ids toward the file lose it; the
// 21-byte root id and an empty id stand for the file's root container.
class WabPolicy final : public Policy {
 public:
  explicit WabPolicy(const MAPIUID& uid) : m_uid(uid) {}
  bool hasHeader(std::span<const uint8_t> id) const {
    return id.size() > kHeader && std::memcmp(id.data() + 4, m_uid.ab, 16) == 0;
  }
  HRESULT convertId(Toward to, std::span<const uint8_t> id, std::vector<uint8_t>& out) const override {
    out.clear();
    if (to == Toward::Core) {
      if (hasHeader(id)) {
        out.assign(id.begin(), id.end());
      } else {
        out.assign(kHeader + id.size(), 0);
        std::memcpy(out.data() + 4, m_uid.ab, 16);
        if (!id.empty())
          std::memcpy(out.data() + kHeader, id.data(), id.size());
      }
      return S_OK;
    }
    if (id.empty())
      return S_OK;
    if (!hasHeader(id))
      return MAPI_E_INVALID_ENTRYID;
    if (id.size() == kHeader + 1)
      return S_OK;  // the root id
    out.assign(id.begin() + kHeader, id.end());
    return S_OK;
  }
  void adjustValue(Toward to, SPropValue& v) const override {
    if (to == Toward::Core && v.ulPropTag == PR_CONTAINER_FLAGS && (v.Value.ul & AB_MODIFIABLE))
      v.Value.ul |= AB_RECIPIENTS;
  }
  std::vector<uint8_t> rootEntryId() const override {
    std::vector<uint8_t> id(kHeader + 1, 0);
    std::memcpy(id.data() + 4, m_uid.ab, 16);
    return id;
  }

 private:
  MAPIUID m_uid;
};

constexpr Allocator kFileAllocator = {plat::wab::allocateBuffer, plat::wab::allocateMore, plat::wab::freeBuffer};

// The file a service names, or the user's default address book.
std::filesystem::path fileOf(const SPropValue& source) {
  if (source.ulPropTag == PR_UAB_SOURCE && source.Value.lpszA && *source.Value.lpszA)
    return source.Value.lpszA;
  const auto folder = plat::Machine::current().dataDir() / "addressbook";
  (void)plat::files::createDirectories(folder);  // there already, or the open says why not
  return folder / "default.wab";
}

}  // namespace

extern "C" {

HRESULT ABProviderOpen(void*, IUABSupport* support, IProfSect* section, UIParam, uint32_t flags,
                       AllocateBufferFn allocate, AllocateMoreFn more, FreeBufferFn free, IAddrBook** out) {
  if (!support || !section || !out)
    return E_INVALIDARG;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  *out = nullptr;
  if (!allocate || !more || !free)
    return E_INVALIDARG;
  SPropTagArray* tags = nullptr;
  uint32_t tagData[4] = {3, PR_DISPLAY_NAME, PR_UAB_SOURCE, PR_SERVICE_UID};
  tags = reinterpret_cast<SPropTagArray*>(tagData);
  uint32_t count = 0;
  SPropValue* values = nullptr;
  if (HRESULT h = section->GetProps(tags, 0, &count, &values); failed(h))
    return h;
  const auto done = [&](HRESULT h) {
    if (values)
      free(values);
    return h;
  };
  if (count < 3 || values[2].ulPropTag != PR_SERVICE_UID || !values[2].Value.bin.cb ||
      values[2].Value.bin.cb != sizeof(MAPIUID) || !values[2].Value.bin.lpb)
    return done(MAPI_E_BAD_VALUE);
  // The settings dialog is not offered: an unconfigured service stays so.
  if (values[0].ulPropTag != PR_DISPLAY_NAME || !values[0].Value.lpszA)
    return done(MAPI_E_UNCONFIGURED);
  MAPIUID uid;
  std::memcpy(uid.ab, values[2].Value.bin.lpb, sizeof uid);

  IAddrBook* file = nullptr;
  if (HRESULT h = plat::wab::openAddressBook(fileOf(values[1]), &file); failed(h))
    return done(h);
  auto* book = new (std::nothrow)
      ProviderAddressBook(std::make_unique<WabPolicy>(uid), Allocator{allocate, more, free}, kFileAllocator);
  if (!book) {
    file->Release();
    return done(E_OUTOFMEMORY);
  }
  HRESULT h = book->logon(values[0].Value.lpszA, uid, support, file);
  file->Release();
  if (failed(h)) {
    book->AddRef();
    book->Release();
    return done(h);
  }
  (void)support->SetProviderUID(&uid, 0);
  *out = book;
  return done(S_OK);
}

HRESULT WABServiceEntry(void*, UIParam, uint32_t flags, uint32_t context, uint32_t count, SPropValue* values,
                        IProfSect* section, IUABSupport* support) {
  if (!support)
    return E_INVALIDARG;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (context == svab::MSG_SERVICE_CREATE || context == svab::MSG_SERVICE_CONFIGURE) {
    if (!section)
      return E_INVALIDARG;
    if (count && values)
      if (HRESULT h = section->SetProps(count, values, nullptr); failed(h))
        return h;
  }
  AllocateBufferFn a = nullptr;
  AllocateMoreFn m = nullptr;
  FreeBufferFn f = nullptr;
  if (HRESULT h = support->GetMemAllocRoutines(&a, &m, &f); failed(h))
    return h;
  switch (context) {
    case svab::MSG_SERVICE_INSTALL:
    case svab::MSG_SERVICE_CREATE:
    case 4:  // delete
    case svab::MSG_SERVICE_UNINSTALL:
      return S_OK;
    case svab::MSG_SERVICE_CONFIGURE:
      return S_OK;  // no settings dialog yet
    case svab::MSG_SERVICE_SET_SOURCE: {
      if (!section || !count || !values)
        return E_INVALIDARG;
      SPropValue source{};
      source.ulPropTag = PR_UAB_SOURCE;
      source.Value.lpszA = values[0].Value.lpszA;
      if (HRESULT h = section->SetProps(1, &source, nullptr); failed(h))
        return h;
      return section->SaveChanges(KEEP_OPEN_READWRITE);
    }
    default:
      return MAPI_E_NO_SUPPORT;
  }
}

}  // extern "C"
