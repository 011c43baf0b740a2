// Provider libraries, the support object and entry identifier routing.
#include "provider.h"

#include <cstring>
#include <string_view>

#include "copy.h"
#include "memory.h"
#include "serviceadmin.h"

namespace svab {

// Loads provider libraries by file name, calls the service entry functions in them and keeps the
// opened providers in a list that entry identifiers are routed through. openService loads a
// library, puts a record at the front of the list, then runs the library's ABProviderOpen with a
// support object bound to that record. During that call the provider registers its UIDs through
// SetProviderUID, and route later compares bytes 4 to 19 of an entry identifier with them. The
// list's lock guards records and UIDs alike. A library may be freed only after every object whose
// code lives in it has been released.
HRESULT loadProviderLibrary(const char* fileName, plat::HMODULE* out) {
  *out = nullptr;
  if (!fileName || !*fileName)
    return MAPI_E_NOT_FOUND;
  const std::string_view name(fileName);
  if (name.find_first_of("\\/:") != std::string_view::npos || name == "." || name == "..")
    return MAPI_E_NOT_FOUND;
  *out = plat::LoadLibrary(fileName);
  return *out ? S_OK : MAPI_E_NOT_FOUND;
}

namespace {

// The stored tag must equal the wanted one exactly, type included, so the union is read as text
// only when it holds text. An empty string counts as absent. The pointer belongs to the store and
// lasts no longer than the value there.
const char* textOf(const PropertyStore& store, uint32_t tag) {
  const SPropValue* v = store.value(tag);
  if (!v || v->ulPropTag != tag || !v->Value.lpszA || !*v->Value.lpszA)
    return nullptr;
  return v->Value.lpszA;
}

struct Library {
  plat::HMODULE module = nullptr;
  ~Library() {
    if (module)
      plat::FreeLibrary(module);
  }
};

}  // namespace

HRESULT callServiceEntry(const PropertyStore& service, UIParam window, uint32_t flags, uint32_t context, uint32_t count,
                         SPropValue* values, IProfSect* section) {
  const char* dll = textOf(service, PR_SERVICE_DLL_NAME);
  const char* entryName = textOf(service, PR_SERVICE_ENTRY_NAME);
  if (!dll || !entryName)
    return MAPI_E_INVALID_OBJECT;
  // Declared before the support object, so on return the support object goes first and the library
  // is freed last.
  Library library;
  if (HRESULT h = loadProviderLibrary(dll, &library.module); failed(h))
    return h;
  auto entry = plat::procAddress<ServiceEntryFn>(library.module, entryName);
  if (!entry)
    return E_FAIL;
  // Without a list and a record the support object answers SetProviderUID with MAPI_E_NO_SUPPORT;
  // a service entry has no record to register on.
  auto support = SupportObject::create(nullptr, nullptr);
  return entry(library.module, window, flags, context, count, values, section, support.get());
}

ProviderRecord::~ProviderRecord() {
  // Members are destroyed only after this body, so the provider has to be released by hand here;
  // otherwise its Release would run in a library already freed.
  provider.reset();
  if (library)
    plat::FreeLibrary(library);
}

HRESULT ProviderList::QueryInterface(const IID& iid, void** out) {
  return answerInterface<IUnknown>(this, iid, {}, out);
}

// The size must match exactly: four zero bytes, then the 16 bytes of the core's own UID.
bool isCoreEntryId(uint32_t cb, const ENTRYID* id) {
  if (cb != kCoreEntryIdSize || !id)
    return false;
  const auto* b = reinterpret_cast<const uint8_t*>(id);
  return b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0 && std::memcmp(b + 4, kCoreUid.ab, 16) == 0;
}

HRESULT ProviderList::route(uint32_t cb, const ENTRYID* id, ProviderRecord** out) {
  *out = nullptr;
  // Four leading bytes plus a 16-byte UID make 20, the least that can be compared.
  if (cb < 20 || !id)
    return MAPI_E_INVALID_ENTRYID;
  const auto* uid = reinterpret_cast<const uint8_t*>(id) + 4;
  std::lock_guard lock(m_lock);
  // The newest record is looked at first, so when two providers registered the same UID, the one
  // opened last gets the identifier.
  for (auto& record : m_records)
    for (const auto& registered : record.uids)
      if (std::memcmp(registered.ab, uid, 16) == 0) {
        // A record is in the list before its provider is set, so a call made back into the list
        // from ABProviderOpen can end here.
        if (!record.provider)
          return E_ACCESSDENIED;
        *out = &record;
        return S_OK;
      }
  return MAPI_E_NOT_FOUND;
}

void ProviderList::clear() {
  std::lock_guard lock(m_lock);
  while (!m_records.empty())
    m_records.pop_front();
}

HRESULT SupportObject::QueryInterface(const IID& iid, void** out) {
  return answerInterface<IUABSupport>(this, iid, {&IID_IUABSupport}, out);
}

HRESULT SupportObject::GetMemAllocRoutines(AllocateBufferFn* allocate, AllocateMoreFn* allocateMore,
                                           FreeBufferFn* free) {
  if (!allocate || !allocateMore || !free)
    return E_INVALIDARG;
  *allocate = &UABAllocateBuffer;
  *allocateMore = &UABAllocateMore;
  *free = &UABFreeBuffer;
  return S_OK;
}

HRESULT SupportObject::SetProviderUID(const MAPIUID* uid, uint32_t) {
  if (!m_record || !m_list)
    return MAPI_E_NO_SUPPORT;
  if (!uid)
    return E_INVALIDARG;
  std::lock_guard lock(m_list->lock());
  // Only this record's own UIDs are checked; the same UID on another provider's record is no
  // collision.
  for (const auto& registered : m_record->uids)
    if (std::memcmp(registered.ab, uid->ab, 16) == 0)
      return MAPI_E_COLLISION;
  m_record->uids.push_front(*uid);
  return S_OK;
}

HRESULT SupportObject::DoCopyTo(const IID* sourceIid, void* source, uint32_t, const IID*, SPropTagArray* excludedTags,
                                UIParam, IMAPIProgress*, const IID* destinationIid, void* destination, uint32_t flags,
                                SPropProblemArray** problems) {
  // The interface exclusions, the window and the progress object are not passed on.
  return doCopyTo(sourceIid, source, excludedTags, destinationIid, destination, flags, problems);
}

HRESULT SupportObject::DoCopyProps(const IID* sourceIid, void* source, SPropTagArray* tags, UIParam, IMAPIProgress*,
                                   const IID* destinationIid, void* destination, uint32_t flags,
                                   SPropProblemArray** problems) {
  return doCopyProps(sourceIid, source, tags, destinationIid, destination, flags, problems);
}

HRESULT openService(ProviderList& list, ServiceAdmin& admin, const PropertyStore& service, UIParam window,
                    uint32_t flags) {
  const char* dll = textOf(service, PR_SERVICE_DLL_NAME);
  const char* entryName = textOf(service, PR_SERVICE_ENTRY_NAME);
  auto record = std::make_unique<ProviderRecord>();
  // A missing library name arrives as null and is answered with MAPI_E_NOT_FOUND. Until the swap
  // below, `record` owns the library and frees it on every early return.
  if (HRESULT h = loadProviderLibrary(dll, &record->library); failed(h))
    return h;
  record->open = plat::procAddress<ABProviderOpenFn>(record->library, "ABProviderOpen");
  record->entry = entryName ? plat::procAddress<ServiceEntryFn>(record->library, entryName) : nullptr;
  if (!record->open || !record->entry)
    return E_FAIL;
  const SPropValue* uid = service.value(PR_SERVICE_UID);
  if (uid && propType(uid->ulPropTag) == PT_BINARY && uid->Value.bin.cb == 16)
    std::memcpy(record->serviceUid.ab, uid->Value.bin.lpb, 16);

  // The record goes into the list only once the provider opened; until then the support
  // object registers the UIDs on the record aside.
  std::lock_guard lock(list.lock());
  // The list entry exists before the open call because the support object keeps a plain pointer to
  // it; std::list keeps that address valid while other records come and go. The lock is recursive,
  // so the provider can register UIDs on this thread while it is held.
  list.records().emplace_front();
  ProviderRecord& placed = list.records().front();
  // The swap leaves `record` with a null handle, so the library is freed once, by the placed
  // record.
  std::swap(placed.library, record->library);
  placed.open = record->open;
  placed.entry = record->entry;
  placed.serviceUid = record->serviceUid;
  auto drop = [&] { list.records().pop_front(); };
  auto support = SupportObject::create(&list, &placed);
  Ref<ProfileSection> section;
  if (HRESULT h = admin.openSection(placed.serviceUid, section); failed(h)) {
    drop();
    return h;
  }
  IAddrBook* provider = nullptr;
  HRESULT h = placed.open(placed.library, support.get(), section.get(), window, flags, &UABAllocateBuffer,
                          &UABAllocateMore, &UABFreeBuffer, &provider);
  // The section and the support object are let go before a failure drops the record that the
  // support object points to.
  section.reset();
  support.reset();
  if (failed(h)) {
    // A provider handed out despite the failure is released while its library is still loaded,
    // since drop() frees the library.
    if (provider)
      provider->Release();
    drop();
    return h;
  }
  placed.provider = Ref<IAddrBook>(provider);
  return S_OK;
}

}  // namespace svab
