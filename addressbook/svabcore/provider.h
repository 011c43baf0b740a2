// The provider side of the core: loading provider libraries, the support object, the loaded
// provider records with the UIDs they registered, and routing entry identifiers to them.
#pragma once

#include <list>
#include <mutex>
#include <string>

#include "com.h"
#include "plat/module.h"
#include "store.h"
#include "svabcore.h"

namespace svab {

// Loads a provider library by the file name a service names. Only a bare file name is taken,
// found in the program folder and then the system folder; a name with a folder, a drive or a
// parent step in it is refused, so that no library is ever loaded from a folder a user can
// write. MAPI_E_NOT_FOUND when it is refused or cannot be loaded.
HRESULT loadProviderLibrary(const char* fileName, plat::HMODULE* out);

// Calls a service's entry function (named in its values) with the library loaded for the call.
// MAPI_E_INVALID_OBJECT without both names, MAPI_E_NOT_FOUND for a library that cannot be
// loaded, E_FAIL for a missing entry.
HRESULT callServiceEntry(const PropertyStore& service, UIParam window, uint32_t flags, uint32_t context, uint32_t count,
                         SPropValue* values, IProfSect* section);

class ProviderList;

struct ProviderRecord {
  Ref<IAddrBook> provider;
  plat::HMODULE library = nullptr;
  ABProviderOpenFn open = nullptr;
  ServiceEntryFn entry = nullptr;
  MAPIUID serviceUid{};
  std::list<MAPIUID> uids;  // newest first

  ProviderRecord() = default;
  ProviderRecord(const ProviderRecord&) = delete;
  ProviderRecord& operator=(const ProviderRecord&) = delete;
  ~ProviderRecord();
};

// The loaded providers of one logon, newest first; shared by the session and the address book.
class ProviderList final : public ComObject<IUnknown> {
 public:
  static Ref<ProviderList> create() { return Ref<ProviderList>(new ProviderList); }
  HRESULT QueryInterface(const IID& iid, void** out) override;

  std::recursive_mutex& lock() { return m_lock; }
  std::list<ProviderRecord>& records() { return m_records; }
  // The record an entry identifier belongs to. MAPI_E_INVALID_ENTRYID under 20 bytes,
  // MAPI_E_NOT_FOUND when no provider registered its UID.
  HRESULT route(uint32_t cb, const ENTRYID* id, ProviderRecord** out);
  // Releases every provider and frees its library, front first.
  void clear();

 private:
  ProviderList() = default;
  ~ProviderList() override { clear(); }
  std::list<ProviderRecord> m_records;
  std::recursive_mutex m_lock;
};

bool isCoreEntryId(uint32_t cb, const ENTRYID* id);

// The support object handed to a provider (bound to its record) or to a service entry (unbound).
class SupportObject final : public ComObject<IUABSupport> {
 public:
  static Ref<SupportObject> create(ProviderList* list, ProviderRecord* record) {
    return Ref<SupportObject>(new SupportObject(list, record));
  }
  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT GetMemAllocRoutines(AllocateBufferFn* allocate, AllocateMoreFn* allocateMore, FreeBufferFn* free) override;
  HRESULT SetProviderUID(const MAPIUID* uid, uint32_t flags) override;
  HRESULT Reserved6(void*, void*, void*, void*, void*, void*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DoCopyTo(const IID* sourceIid, void* source, uint32_t, const IID*, SPropTagArray* excludedTags, UIParam,
                   IMAPIProgress*, const IID* destinationIid, void* destination, uint32_t flags,
                   SPropProblemArray** problems) override;
  HRESULT DoCopyProps(const IID* sourceIid, void* source, SPropTagArray* tags, UIParam, IMAPIProgress*,
                      const IID* destinationIid, void* destination, uint32_t flags,
                      SPropProblemArray** problems) override;
  HRESULT Reserved9(void*, void*, void*) override { return MAPI_E_NO_SUPPORT; }

 private:
  SupportObject(ProviderList* list, ProviderRecord* record) : m_list(list), m_record(record) {
    if (m_list)
      m_list->AddRef();
  }
  ~SupportObject() override {
    if (m_list)
      m_list->Release();
  }
  ProviderList* m_list;
  ProviderRecord* m_record;
};

class ServiceAdmin;
// Opens one service of the logged-on profile and puts its record at the front of the list.
HRESULT openService(ProviderList& list, ServiceAdmin& admin, const PropertyStore& service, UIParam window,
                    uint32_t flags);

}  // namespace svab
