// The session of one logon, the address book (the caller's single entry point to every
// provider) and its root container, whose hierarchy table lists every provider's containers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "com.h"
#include "propobject.h"
#include "provider.h"
#include "serviceadmin.h"
#include "table.h"

namespace svab {

// Declares the address book, its root container and the session that owns the book. Session holds
// a counted reference to the AddressBook; the book points back without counting, and a null
// pointer there means the session has ended. A RootContainer keeps its book alive and reaches the
// providers through it. After construction, start prepares the book and shutdown ends it, though
// callers may still hold references afterwards.
class Session;

// NoPropsObject supplies the reference count and the unsupported property methods; m_store and
// m_lock, which the methods use but this class does not declare, come from the bases.
class AddressBook final : public NoPropsObject<IAddrBook>, public PropObject {
 public:
  AddressBook(Session* session, Ref<ProviderList> providers, std::string profile, UIParam window)
      : m_session(session), m_providers(std::move(providers)), m_profile(std::move(profile)), m_window(window) {}

  // Loads the profile's settings and puts the search path in order.
  HRESULT start();
  // Writes the changed settings, ends every advise connection and lets go of the providers.
  void shutdown();

  // The root hierarchy table (flag 1: convenient depth, the sub-containers too).
  HRESULT hierarchy(uint32_t flags, Ref<TableObject>& out);
  // PR_CONTAINER_FLAGS of the container an identifier names; false when it cannot be read.
  bool containerHas(uint32_t cb, ENTRYID* id, uint32_t flag);
  // True from shutdown on, since that is where m_session is cleared.
  bool ended() const { return m_session == nullptr; }
  UIParam window() const { return m_window; }
  // Null after shutdown; the book keeps its reference, so the caller must not release the pointer.
  ProviderList* providers() { return m_providers.get(); }

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT OpenEntry(uint32_t cbEntryId, ENTRYID* entryId, const IID* iid, uint32_t flags, uint32_t* objectType,
                    IUnknown** out) override;
  // Comparison is not offered: each pair of ids gets this answer and the result argument is not
  // written.
  HRESULT CompareEntryIDs(uint32_t, ENTRYID*, uint32_t, ENTRYID*, uint32_t, uint32_t*) override {
    return MAPI_E_UNKNOWN_ENTRYID;
  }
  HRESULT Advise(uint32_t cbEntryId, ENTRYID* entryId, uint32_t eventMask, IMAPIAdviseSink* sink,
                 uint32_t* connection) override;
  HRESULT Unadvise(uint32_t connection) override;
  HRESULT CreateOneOff(char*, char*, char*, uint32_t, uint32_t*, ENTRYID**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT NewEntry(UIParam window, uint32_t flags, uint32_t cbContainer, ENTRYID* container, uint32_t cbTemplate,
                   ENTRYID* templateId, uint32_t* cbNew, ENTRYID** newId) override;
  HRESULT ResolveName(UIParam, uint32_t, char*, ADRLIST*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Address(UIParam*, void*, ADRLIST**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Details(UIParam* window, void* dismiss, void* dismissContext, uint32_t cbEntryId, ENTRYID* entryId,
                  void* button, void* buttonContext, char* buttonText, uint32_t flags) override;
  HRESULT RecipOptions(UIParam, uint32_t, ADRENTRY*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryDefaultRecipOpt(char*, uint32_t, uint32_t*, SPropValue**) override { return MAPI_E_NO_SUPPORT; }
  // The container behind GetPAB and SetPAB must carry AB_MODIFIABLE, the one behind GetDefaultDir
  // and SetDefaultDir AB_RECIPIENTS; otherwise the two pairs share the same code.
  HRESULT GetPAB(uint32_t* cbEntryId, ENTRYID** entryId) override {
    return defaultContainer(AB_MODIFIABLE, PR_AB_DEFAULT_PAB, cbEntryId, entryId);
  }
  HRESULT SetPAB(uint32_t cbEntryId, ENTRYID* entryId) override {
    return setDefaultContainer(AB_MODIFIABLE, PR_AB_DEFAULT_PAB, cbEntryId, entryId);
  }
  HRESULT GetDefaultDir(uint32_t* cbEntryId, ENTRYID** entryId) override {
    return defaultContainer(AB_RECIPIENTS, PR_AB_DEFAULT_DIR, cbEntryId, entryId);
  }
  HRESULT SetDefaultDir(uint32_t cbEntryId, ENTRYID* entryId) override {
    return setDefaultContainer(AB_RECIPIENTS, PR_AB_DEFAULT_DIR, cbEntryId, entryId);
  }
  HRESULT GetSearchPath(uint32_t flags, SRowSet** out) override;
  HRESULT SetSearchPath(uint32_t flags, SRowSet* rows) override;
  HRESULT PrepareRecips(uint32_t flags, SPropTagArray* tags, ADRLIST* list) override;

 private:
  // Maps a number given to a caller onto the provider's own, and keeps the provider referenced so
  // that Unadvise can reach it.
  struct Connection {
    uint32_t number;
    uint32_t providerConnection;
    Ref<IAddrBook> provider;
  };

  // tag names the stored setting and flag the bit its container must have; on success the caller
  // owns the buffer in id.
  HRESULT defaultContainer(uint32_t flag, uint32_t tag, uint32_t* cb, ENTRYID** id);
  HRESULT setDefaultContainer(uint32_t flag, uint32_t tag, uint32_t cb, ENTRYID* id);
  // Entry identifiers of the hierarchy's containers that carry `flag`, in table order.
  HRESULT containersWith(uint32_t flag, std::vector<std::vector<uint8_t>>& ids);
  // changed says whether shutdown should write the path back to the profile.
  HRESULT setSearchPath(const std::vector<std::vector<uint8_t>>& ids, bool changed);
  HRESULT routed(uint32_t cb, ENTRYID* id, ProviderRecord** record);
  // routed for an id a provider opens: the core's own ids are no such id.
  HRESULT routedToProvider(uint32_t cb, ENTRYID* id, ProviderRecord** record);

  // Not counted: the session owns the book, and a counted pointer back would keep both alive for
  // good.
  Session* m_session;
  Ref<ProviderList> m_providers;
  // Name of the key beneath kProfilesRoot that holds the settings.
  std::string m_profile;
  UIParam m_window;
  std::vector<Connection> m_connections;
  // Starts at 1, which sets it apart from the 0 that Advise stores on failure, and returns to 1
  // when no connection is left.
  uint32_t m_nextConnection = 1;
};

// Has no entries of its own: listing and opening are passed to the book, deletions go to the
// providers, and creating or resolving is refused.
class RootContainer final : public NoPropsObject<IABContainer> {
 public:
  // Takes over the reference passed in, so the caller must have counted it beforehand.
  explicit RootContainer(Ref<AddressBook> book) : m_book(std::move(book)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT OpenProperty(uint32_t tag, const IID* iid, uint32_t interfaceOptions, uint32_t flags,
                       IUnknown** out) override;
  HRESULT GetContentsTable(uint32_t flags, IMAPITable** out) override;
  HRESULT GetHierarchyTable(uint32_t flags, IMAPITable** out) override;
  HRESULT OpenEntry(uint32_t cbEntryId, ENTRYID* entryId, const IID* iid, uint32_t flags, uint32_t* objectType,
                    IUnknown** out) override;
  HRESULT SetSearchCriteria(void*, ENTRYLIST*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetSearchCriteria(uint32_t, void**, ENTRYLIST**, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateEntry(uint32_t cbEntryId, ENTRYID* entryId, uint32_t flags, IMAPIProp** out) override;
  HRESULT CopyEntries(ENTRYLIST* entries, UIParam window, IMAPIProgress* progress, uint32_t flags) override;
  HRESULT DeleteEntries(ENTRYLIST* entries, uint32_t flags) override;
  HRESULT ResolveNames(SPropTagArray* tags, uint32_t flags, ADRLIST* list, void* flagList) override;

 private:
  Ref<AddressBook> m_book;
  // Held by DeleteEntries while it groups and deletes; it is separate from the lock that guards
  // the book's settings.
  std::recursive_mutex m_lock;
};

class Session final : public ComObject<IUABSession> {
 public:
  Session(UIParam window, Ref<ProviderList> providers, Ref<ServiceAdmin> services)
      : m_window(window), m_providers(std::move(providers)), m_services(std::move(services)) {}
  // Joins the two after construction, because the book's constructor already needs the session
  // pointer.
  void attach(Ref<AddressBook> book) { m_book = std::move(book); }
  UIParam window() const { return m_window; }

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT AllocateBuffer(uint32_t size, void** out) override;
  HRESULT AllocateMore(uint32_t size, void* root, void** out) override;
  HRESULT FreeBuffer(void* buffer) override;
  HRESULT FreeProws(SRowSet* rows) override;
  HRESULT FreePadrlist(ADRLIST* list) override;
  HRESULT GetAddressBook(uint32_t flags, IAddrBook** out) override;
  HRESULT ExpandRecipients(uint32_t flags, ADRLIST** list) override;
  HRESULT GetCoreEntryID(uint32_t* cbEntryId, ENTRYID** entryId) override;
  HRESULT AdminServices(uint32_t flags, IUABServiceAdmin** out) override;

 private:
  // Private, so that a session goes away by its last Release and not by a direct delete.
  ~Session() override;

  UIParam m_window;
  Ref<ProviderList> m_providers;
  Ref<ServiceAdmin> m_services;
  // Empty until attach has been called.
  Ref<AddressBook> m_book;
  std::recursive_mutex m_lock;
};

}  // namespace svab
