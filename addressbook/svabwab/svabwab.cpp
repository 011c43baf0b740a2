// svabwab, the address-book provider over the personal address book file: ABProviderOpen hands
// the core a provider address book that wraps the file's address book, and WABServiceEntry keeps
// the service's settings in its profile section.
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "dialogs.h"
#include "plat/bytes.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/version.h"
#include "plat/wab.h"
#include "svabcore.h"
#include "svabprov.h"
#include "svabservice.h"

using namespace svabprov;

namespace {

constexpr size_t kHeader = 20;  // 4 flag bytes and the provider UID before the file's own id
constexpr char kWabDllKey[] = "Software\\Microsoft\\WAB\\DLLPath";
constexpr uint32_t kVersion5TableFlag = 0x00100000;

// The entry-id rule: ids toward the core carry the header, ids toward the file lose it. The
// 21-byte root id and an empty id open the file's root container; elsewhere the root id loses its
// header like any other, and CompareEntryIDs and Advise refuse a missing id.
class WabPolicy final : public Policy {
 public:
  explicit WabPolicy(const MAPIUID& uid) : m_uid(uid) {}
  // The library and its WAB object go with the provider, after the address book it made.
  ~WabPolicy() override {
    if (m_object)
      m_object->Release();
    if (m_module)
      (void)plat::FreeLibrary(m_module);  // our own load
  }
  void attach(plat::HMODULE module, plat::wab::IWABObject* object, uint32_t major) {
    m_module = module;
    m_object = object;
    m_major = major;
  }
  uint32_t tableFlags() const override { return m_major >= 5 ? kVersion5TableFlag : 0; }
  bool hasHeader(std::span<const uint8_t> id) const {
    return id.size() > kHeader && std::memcmp(id.data() + 4, m_uid.ab, 16) == 0;
  }
  HRESULT convertId(Toward to, std::span<const uint8_t> id, std::vector<uint8_t>& out) const override {
    out.clear();
    if (to == Toward::Core) {
      if (hasHeader(id)) {
        out.assign(id.begin(), id.end());
      } else {
        out = providerEntryId(m_uid, kHeader + id.size());
        if (!id.empty())
          std::memcpy(out.data() + kHeader, id.data(), id.size());
      }
      return S_OK;
    }
    if (id.empty())
      return S_OK;
    if (!hasHeader(id))
      return MAPI_E_UNKNOWN_ENTRYID;
    out.assign(id.begin() + kHeader, id.end());
    return S_OK;
  }
  bool isRootId(std::span<const uint8_t> id) const override { return id.size() == kHeader + 1 && hasHeader(id); }
  bool refusesMissingCompareIds() const override { return true; }
  bool refusesMissingAdviseId() const override { return true; }
  void adjustValue(Toward to, SPropValue& v) const override {
    if (to == Toward::Core && v.ulPropTag == PR_CONTAINER_FLAGS && (v.Value.ul & AB_MODIFIABLE))
      v.Value.ul |= AB_RECIPIENTS;
  }
  const char* listEntryName() const override { return "Display Name"; }
  HRESULT chooseTemplate(ProviderAddressBook& book, UIParam window, uint32_t* cb, ENTRYID** id) const override {
    return svabwab::newEntryDialog(book, window, cb, id);
  }
  std::vector<uint8_t> rootEntryId() const override { return providerEntryId(m_uid, kHeader + 1); }

 private:
  MAPIUID m_uid;
  plat::HMODULE m_module = nullptr;
  plat::wab::IWABObject* m_object = nullptr;
  uint32_t m_major = 0;
};

// The library's own allocator: its blocks carry their chain, whichever copy of the code frees them.
constexpr Allocator kFileAllocator = {plat::wab::allocateBuffer, plat::wab::allocateMore, plat::wab::freeBuffer};

// The major number of the library's file version (the high word of its most significant word), 0
// when it has no version resource.
uint32_t majorVersionOf(plat::HMODULE module) {
  char path[1024];
  if (plat::GetModuleFileName(module, path, sizeof path) == 0)
    return 0;
  uint32_t handle = 0;
  const uint32_t size = plat::GetFileVersionInfoSize(path, &handle);
  if (size == 0)
    return 0;
  std::vector<uint8_t> block(size);
  void* value = nullptr;
  uint32_t length = 0;
  if (!plat::GetFileVersionInfo(path, handle, size, block.data()) ||
      !plat::VerQueryValue(block.data(), "\\", &value, &length) || length < 16)
    return 0;
  uint8_t fixed[16];
  std::memcpy(fixed, value, sizeof fixed);
  return plat::loadLe32(std::span<const uint8_t>(fixed), 8) >> 16;  // fileVersionMS
}

// Logs the provider on to the address book library: loaded by the registry's path, or by its own
// name; without it (or its WABOpen) the provider stays open and not initialised.
HRESULT logonToLibrary(ProviderAddressBook& book, WabPolicy& policy, const std::string& name, const MAPIUID& uid,
                       IUABSupport* support, UIParam window, const char* file, bool* initialised) {
  *initialised = false;
  if (HRESULT h = Allocator{}.askFrom(support); failed(h))
    return h;
  std::string library;
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kWabDllKey) == 0)
    library = key.readString("").value_or("");
  if (library.size() > 260)
    library.resize(260);
  if (library.empty())
    library = "WAB32.DLL";
  plat::HMODULE module = plat::LoadLibrary(library.c_str());
  if (!module)
    return S_OK;
  const auto wabOpen = plat::procAddress<plat::wab::WABOpenFn>(module, "WABOpen");
  if (!wabOpen) {
    (void)plat::FreeLibrary(module);
    return S_OK;
  }
  const uint32_t major = majorVersionOf(module);
  const bool named = file && *file;
  plat::wab::WabParam param{16, static_cast<uint32_t>(window), named ? file : nullptr,
                            major >= 5 && !named ? plat::wab::kWabEnableProfiles : 0};
  IAddrBook* wabBook = nullptr;
  plat::wab::IWABObject* object = nullptr;
  if (HRESULT h = wabOpen(&wabBook, &object, &param, 0); failed(h)) {
    (void)plat::FreeLibrary(module);
    return h;
  }
  policy.attach(module, object, major);
  const HRESULT h = book.logon(name, uid, support, wabBook);
  wabBook->Release();
  *initialised = !failed(h);
  return h;
}

}  // namespace

extern "C" {

HRESULT ABProviderOpen(void*, IUABSupport* support, IProfSect* section, UIParam window, uint32_t flags,
                       AllocateBufferFn allocate, AllocateMoreFn more, FreeBufferFn free, IAddrBook** out) {
  return openProvider<WabPolicy>(
      support, section, window, flags, allocate, more, free, out, svabwab::settingsDialog, false, kFileAllocator,
      [&](ProviderAddressBook& book, WabPolicy& rules, const ServiceSettings& settings, const MAPIUID& uid) {
        bool initialised = false;
        if (HRESULT h =
                logonToLibrary(book, rules, settings.name(), uid, support, window, settings.source(), &initialised);
            failed(h))
          return h;
        if (!initialised)
          book.AddRef();  // handed out as it is: every call answers MAPI_E_NOT_INITIALIZED
        (void)support->SetProviderUID(&uid, 0);
        return S_OK;
      });
}

HRESULT WABServiceEntry(void*, UIParam window, uint32_t flags, uint32_t context, uint32_t count, SPropValue* values,
                        IProfSect* section, IUABSupport* support) {
  return serviceEntry(window, flags, context, count, values, section, support, svabwab::settingsDialog);
}

}  // extern "C"
