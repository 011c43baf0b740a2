// svabmapi, the address-book provider over the address book of a messaging profile:
// ABProviderOpen logs on to the profile as a session of its own, opens the session's address
// book and hands the core a provider address book that wraps it; MAPIServiceEntry keeps the
// service's settings in its profile section.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "plat/extended_mapi.h"
#include "plat/module.h"
#include "svabcore.h"
#include "svabmapi.h"
#include "svabprov.h"
#include "svabservice.h"

using namespace svabprov;
namespace mapi = plat::mapi;

namespace {

constexpr size_t kHeader = 20;  // 4 flag bytes and a provider UID
constexpr uint32_t kLogonFlags =
    mapi::MAPI_NEW_SESSION | mapi::MAPI_EXTENDED | mapi::MAPI_NO_MAIL | mapi::MAPI_PASSWORD_UI;

}  // namespace

namespace {
// The buffer entries of the library bound last (the same entries for every binding of it).
std::atomic<mapi::MAPIAllocateBufferFn> g_allocate{nullptr};
std::atomic<mapi::MAPIAllocateMoreFn> g_more{nullptr};
std::atomic<mapi::MAPIFreeBufferFn> g_free{nullptr};
}  // namespace

svabmapi::Messaging::~Messaging() {
  if (module)
    (void)plat::FreeLibrary(module);
}

std::unique_ptr<svabmapi::Messaging> svabmapi::bindMessaging() {
  plat::HMODULE m = plat::LoadLibrary("MAPI32.DLL");
  if (!m)
    return nullptr;
  auto e = std::make_unique<Messaging>();
  e->module = m;
  const auto at = [&](uint16_t ordinal) { return plat::GetProcAddress(m, plat::ordinalName(ordinal)); };
  e->initialize = reinterpret_cast<mapi::MAPIInitializeFn>(at(mapi::kOrdinalInitialize));
  e->uninitialize = reinterpret_cast<mapi::MAPIUninitializeFn>(at(mapi::kOrdinalUninitialize));
  e->logon = reinterpret_cast<mapi::MAPILogonExFn>(at(mapi::kOrdinalLogonEx));
  e->adminProfiles = reinterpret_cast<mapi::MAPIAdminProfilesFn>(at(mapi::kOrdinalAdminProfiles));
  e->allocate = reinterpret_cast<mapi::MAPIAllocateBufferFn>(at(mapi::kOrdinalAllocateBuffer));
  e->more = reinterpret_cast<mapi::MAPIAllocateMoreFn>(at(mapi::kOrdinalAllocateMore));
  e->free = reinterpret_cast<mapi::MAPIFreeBufferFn>(at(mapi::kOrdinalFreeBuffer));
  e->freeRows = reinterpret_cast<mapi::FreeProwsFn>(at(mapi::kOrdinalFreeProws));
  if (!e->initialize || !e->uninitialize || !e->logon || !e->adminProfiles || !e->allocate || !e->more || !e->free ||
      !e->freeRows)
    return nullptr;  // the library goes with the binding
  g_allocate = e->allocate;
  g_more = e->more;
  g_free = e->free;
  return e;
}

namespace {

// The back-end allocator: the messaging library's three buffer entries (used only while a
// provider holds its binding).
HRESULT backendAllocate(uint32_t size, void** out) { return g_allocate.load()(size, out); }
HRESULT backendMore(uint32_t size, void* root, void** out) { return g_more.load()(size, root, out); }
HRESULT backendFree(void* block) {
  (void)g_free.load()(block);
  return S_OK;
}
constexpr Allocator kBackendAllocator = {backendAllocate, backendMore, backendFree};

// The private unwrap interface: a wrapper answers it with its messaging object.
constexpr IID kUnwrapIid = {0x00020308, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool sameIid(const IID& a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// Entry ids pass as the messaging address book makes them; the provider's own ids (at least 20
// bytes, bytes 4 to 19 the provider UID: the root id) stand for the messaging root container.
class MapiPolicy final : public Policy {
 public:
  explicit MapiPolicy(const MAPIUID& uid) : m_uid(uid) {}
  // The session goes with the provider, after the address book it opened, then the
  // initialisation and the library.
  ~MapiPolicy() override {
    if (m_session) {
      (void)m_session->Logoff(0, 0, 0);
      m_session->Release();
    }
    if (m_session || m_initialised)
      m_messaging->uninitialize();
  }
  void bind(std::unique_ptr<svabmapi::Messaging> messaging) { m_messaging = std::move(messaging); }
  const svabmapi::Messaging& messaging() const { return *m_messaging; }
  void initialised() { m_initialised = true; }
  void attach(mapi::IMAPISession* session) { m_session = session; }

  bool isOwnId(std::span<const uint8_t> id) const override {
    return id.size() >= kHeader && std::memcmp(id.data() + 4, m_uid.ab, 16) == 0;
  }
  bool refusesMissingCompareIds() const override { return true; }
  // Every id passes unchanged; where an own id stands for the root, the wrappers ask isOwnId.
  HRESULT convertId(Toward, std::span<const uint8_t> id, std::vector<uint8_t>& out) const override {
    out.assign(id.begin(), id.end());
    return S_OK;
  }
  bool extraInterface(const IID& iid) const override { return sameIid(iid, kUnwrapIid); }
  IUnknown* backendOf(const IID*, void* destination) const override {
    if (!destination)
      return nullptr;
    void* inner = nullptr;
    if (failed(static_cast<IUnknown*>(destination)->QueryInterface(kUnwrapIid, &inner)) || !inner)
      return nullptr;
    return static_cast<IUnknown*>(inner);
  }
  std::vector<uint8_t> rootEntryId() const override { return providerEntryId(m_uid, kHeader); }

 private:
  MAPIUID m_uid;
  std::unique_ptr<svabmapi::Messaging> m_messaging;
  mapi::IMAPISession* m_session = nullptr;
  bool m_initialised = false;
};

constexpr uint32_t kDefaultTags[] = {5, PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH};

// The UIDs registered with the core, each once.
class UidRegistry {
 public:
  explicit UidRegistry(IUABSupport* support) : m_support(support) {}
  void add(const uint8_t* bytes) {
    MAPIUID uid;
    std::memcpy(uid.ab, bytes, 16);
    for (const auto& u : m_uids)
      if (std::memcmp(u.ab, uid.ab, 16) == 0)
        return;
    m_uids.push_back(uid);
    (void)m_support->SetProviderUID(&uid, 0);
  }

 private:
  IUABSupport* m_support;
  std::vector<MAPIUID> m_uids;
};

// The second column of a row when it is an entry id of at least 20 bytes.
const SBinary* entryIdOf(const SRow& row) {
  if (row.cValues < 2 || row.lpProps[1].ulPropTag != PR_ENTRYID || row.lpProps[1].Value.bin.cb < kHeader ||
      !row.lpProps[1].Value.bin.lpb)
    return nullptr;
  return &row.lpProps[1].Value.bin;
}

// Registers with the core the UIDs the messaging address book's ids carry: every container's,
// and the first entry's of every container.
void registerUids(const svabmapi::Messaging& m, IAddrBook* book, const MAPIUID& provider, IUABSupport* support) {
  uint32_t type = 0;
  IUnknown* rootObject = nullptr;
  if (failed(book->OpenEntry(0, nullptr, nullptr, 0, &type, &rootObject)) || !rootObject)
    return;
  auto* root = static_cast<IABContainer*>(rootObject);
  IMAPITable* hierarchy = nullptr;
  if (failed(root->GetHierarchyTable(CONVENIENT_DEPTH, &hierarchy)) || !hierarchy) {
    root->Release();
    return;
  }
  (void)support->SetProviderUID(&provider, 0);
  auto* columns = reinterpret_cast<SPropTagArray*>(const_cast<uint32_t*>(kDefaultTags));
  UidRegistry registry(support);
  (void)hierarchy->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  (void)hierarchy->SetColumns(columns, 0);
  for (;;) {
    SRowSet* rows = nullptr;
    if (failed(hierarchy->QueryRows(10, 0, &rows)) || !rows)
      break;
    const uint32_t got = rows->cRows;
    for (uint32_t i = 0; i < got; ++i) {
      const SBinary* id = entryIdOf(rows->aRow[i]);
      if (!id)
        continue;
      registry.add(id->lpb + 4);
      IUnknown* object = nullptr;
      uint32_t kind = 0;
      if (failed(root->OpenEntry(id->cb, reinterpret_cast<ENTRYID*>(id->lpb), nullptr, 0, &kind, &object)) || !object)
        continue;
      auto* container = static_cast<IABContainer*>(object);
      IMAPITable* contents = nullptr;
      if (!failed(container->GetContentsTable(0, &contents)) && contents) {
        (void)contents->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
        (void)contents->SetColumns(columns, 0);
        SRowSet* first = nullptr;
        if (!failed(contents->QueryRows(1, 0, &first)) && first) {
          if (first->cRows)
            if (const SBinary* entry = entryIdOf(first->aRow[0]))
              registry.add(entry->lpb + 4);
          m.freeRows(first);
        }
        contents->Release();
      }
      container->Release();
    }
    m.freeRows(rows);
    if (got < 10)
      break;
  }
  hierarchy->Release();
  root->Release();
}

// Logs the provider on to the profile (empty: the default profile) and opens the session's
// address book.
HRESULT logon(ProviderAddressBook& book, MapiPolicy& policy, const std::string& profile, const std::string& name,
              const MAPIUID& uid, IUABSupport* support, UIParam window) {
  if (name.empty() || !support)
    return E_INVALIDARG;
  if (HRESULT h = Allocator{}.askFrom(support); failed(h))
    return h;
  auto binding = svabmapi::bindMessaging();
  if (!binding)
    return MAPI_E_NOT_INITIALIZED;
  policy.bind(std::move(binding));
  const svabmapi::Messaging& m = policy.messaging();
  if (HRESULT h = m.initialize(nullptr); failed(h))
    return h;
  policy.initialised();
  mapi::IMAPISession* session = nullptr;
  const uint32_t flags = kLogonFlags | (profile.empty() ? mapi::MAPI_USE_DEFAULT : mapi::MAPI_EXPLICIT_PROFILE);
  if (HRESULT h = m.logon(window, profile.empty() ? nullptr : profile.c_str(), nullptr, flags, &session);
      failed(h) || !session)
    return failed(h) ? h : MAPI_E_LOGON_FAILED;  // the policy's end uninitialises
  policy.attach(session);
  IAddrBook* inner = nullptr;
  if (HRESULT h = session->OpenAddressBook(0, nullptr, mapi::AB_NO_DIALOG, &inner); failed(h) || !inner)
    return failed(h) ? h : MAPI_E_NOT_FOUND;
  const HRESULT h = book.logon(name, uid, support, inner);
  if (!failed(h))
    registerUids(m, inner, uid, support);
  inner->Release();
  return h;
}

}  // namespace

extern "C" {

HRESULT ABProviderOpen(void*, IUABSupport* support, IProfSect* section, UIParam window, uint32_t flags,
                       AllocateBufferFn allocate, AllocateMoreFn more, FreeBufferFn free, IAddrBook** out) {
  return openProvider<MapiPolicy>(
      support, section, window, flags, allocate, more, free, out, svabmapi::settingsDialog, true, kBackendAllocator,
      [&](ProviderAddressBook& book, MapiPolicy& rules, const ServiceSettings& settings, const MAPIUID& uid) {
        return logon(book, rules, settings.source(), settings.name(), uid, support, window);
      });
}

HRESULT MAPIServiceEntry(void*, UIParam window, uint32_t flags, uint32_t context, uint32_t count, SPropValue* values,
                         IProfSect* section, IUABSupport* support) {
  return serviceEntry(window, flags, context, count, values, section, support, svabmapi::settingsDialog);
}

}  // extern "C"
