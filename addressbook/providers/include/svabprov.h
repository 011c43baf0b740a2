// The provider objects both address-book providers hand the core: `ProviderAddressBook`, the
// object a provider's ABProviderOpen returns, and the container, distribution-list, mail-user and
// table wrappers around the objects of the back end. Each wrapper holds one back-end object and
// forwards to it; on the way every buffer that crosses is copied into the other side's allocator,
// every entry identifier passes the provider's id rule, and every object the back end returns is
// wrapped in turn. A provider supplies its rules as a `Policy`.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "plat/mapi.h"
#include "svabcore.h"

namespace svabprov {
using namespace plat::mapi;
using svab::IUABSupport;

// The three routines of one allocator (root block, chained block, free with its chain).
struct Allocator {
  AllocateBufferFn allocate = nullptr;
  AllocateMoreFn more = nullptr;
  FreeBufferFn free = nullptr;
  // The support object's routines.
  HRESULT askFrom(IUABSupport* support) { return support->GetMemAllocRoutines(&allocate, &more, &free); }
};

// Reference counting in the COM manner: an object starts with the references its creator holds
// (one, unless told) and deletes itself at its last Release.
template <class Interface>
class RefCounted : public Interface {
 public:
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    return plat::com::releaseReference(m_refs, [this] { delete this; });
  }

 protected:
  RefCounted() = default;
  explicit RefCounted(uint32_t first) : m_refs(first) {}
  virtual ~RefCounted() = default;

 private:
  std::atomic<uint32_t> m_refs{1};
};

// Which way a buffer travels: toward the core (core allocator, the outbound id rule) or toward
// the back end (back-end allocator, the inbound id rule).
enum class Toward { Core, Backend };

class ProviderAddressBook;

// An entry id of `size` bytes of a provider's own: 4 flag bytes (0), the provider UID, zeros.
inline std::vector<uint8_t> providerEntryId(const MAPIUID& uid, size_t size) {
  std::vector<uint8_t> id(size, 0);
  std::copy(uid.ab, uid.ab + 16, id.begin() + 4);
  return id;
}

// What a provider decides.
class Policy {
 public:
  virtual ~Policy() = default;
  // An entry id crossing in direction `to`, as the other side knows it; an error refuses it
  // (MAPI_E_UNKNOWN_ENTRYID for an id of another provider, which OpenEntry answers as
  // MAPI_E_INVALID_ENTRYID).
  virtual HRESULT convertId(Toward to, std::span<const uint8_t> id, std::vector<uint8_t>& out) const = 0;
  // A single-valued value after its copy (PR_CONTAINER_FLAGS fix and the like).
  virtual void adjustValue(Toward, SPropValue&) const {}
  // Flags added to GetContentsTable and GetHierarchyTable of a container.
  virtual uint32_t tableFlags() const { return 0; }
  // The copy policy: the back-end object behind a copy destination, with one reference, or null
  // when the destination is not reachable (the copy then goes to the core's support object).
  virtual IUnknown* backendOf(const IID*, void*) const { return nullptr; }
  // Interface ids a container, list or mail-user wrapper answers with its back-end object, one
  // reference added, instead of itself (the MAPI provider's unwrap id).
  virtual bool extraInterface(const IID&) const { return false; }
  // The provider's own ids where the back end's ids pass unchanged (the root id of the MAPI
  // provider): the back end's root (no id) for OpenEntry of the address book and of containers,
  // Advise and NewEntry's container; compared apart from the back end, refused by Details, SetPAB
  // and SetDefaultDir; passed unchanged everywhere else (a list's OpenEntry too).
  virtual bool isOwnId(std::span<const uint8_t>) const { return false; }
  // An id that OpenEntry of the address book, of containers and of lists hands the back end as
  // no id (its root container); every other operation converts it as any id (the WAB provider's
  // root id).
  virtual bool isRootId(std::span<const uint8_t>) const { return false; }
  // CompareEntryIDs with a missing id answers MAPI_E_UNKNOWN_ENTRYID instead of reaching the
  // back end.
  virtual bool refusesMissingCompareIds() const { return false; }
  // Advise with a missing id answers MAPI_E_UNKNOWN_ENTRYID instead of reaching the back end.
  virtual bool refusesMissingAdviseId() const { return false; }
  // The display name a distribution list's CreateEntry gives the entry it makes in the list's
  // container before the caller fills it in; null: lists forward CreateEntry, CopyEntries and
  // their templates to the back end unchanged. With a name, a list keeps its container's id and
  // templates, answers the templates in GetProps, makes new entries in its container and joins
  // them, and takes copied entries as members one by one (the WAB provider's lists).
  virtual const char* listEntryName() const { return nullptr; }
  // NewEntry without a template: the template to use (core memory, the provider's id; none
  // leaves the choice to the back end), or a failure that NewEntry answers.
  virtual HRESULT chooseTemplate(ProviderAddressBook&, UIParam, uint32_t* cb, ENTRYID** id) const {
    *cb = 0;
    *id = nullptr;
    return S_OK;
  }
  // The entry id of the provider's root container, toward the core.
  virtual std::vector<uint8_t> rootEntryId() const = 0;
};

class ProviderAddressBook;

// --- Copies of the records (each into one root block of the direction's allocator and blocks
// chained to it). A failing value inside a value array becomes an error value. ---

struct Copier {
  const Allocator& alloc;
  const Policy& policy;
  Toward to;

  HRESULT values(const SPropValue* in, uint32_t count, SPropValue** out) const;
  HRESULT tagArray(const SPropTagArray* in, SPropTagArray** out) const;
  HRESULT problems(const SPropProblemArray* in, SPropProblemArray** out) const;
  HRESULT sortOrder(const void* in, void** out) const;
  HRESULT nameIds(uint32_t count, void* const* in, void*** out) const;
  HRESULT entryList(const ENTRYLIST* in, ENTRYLIST** out) const;
  // A row set or an address list: one top block, every entry's values in a root block of its own.
  HRESULT rowSet(const SRowSet* in, SRowSet** out) const;
  HRESULT entryId(uint32_t cb, const ENTRYID* in, uint32_t* cbOut, ENTRYID** out) const;
};
// Frees a row set or address list made by `alloc`: every entry's values, then the set.
void freeRowSet(const Allocator& alloc, SRowSet* rows);

// The record of a name id (the published MAPINAMEID): kind 0 a number, kind 1 a UTF-16 name.
struct NameId {
  GUID* guid;
  uint32_t kind;
  union {
    int32_t id;
    char16_t* name;
  };
};
inline constexpr uint32_t MNID_ID = 0;
inline constexpr uint32_t MNID_STRING = 1;

// Wraps `inner` (one reference, always released) by `type`: 4 a container, 6 a mail user, 8 a
// distribution list; any other type MAPI_E_INVALID_OBJECT with *out cleared.
HRESULT wrapObject(ProviderAddressBook& book, uint32_t type, IUnknown* inner, IUnknown** out);
// Wraps a back-end table (one reference, always released).
HRESULT wrapTable(ProviderAddressBook& book, IMAPITable* inner, IMAPITable** out);

// The object ABProviderOpen returns. It starts with no references and answers
// MAPI_E_NOT_INITIALIZED until `logon` succeeds; then the caller holds one reference.
class ProviderAddressBook final : public IAddrBook {
 public:
  ProviderAddressBook(std::unique_ptr<Policy> policy, Allocator core, Allocator backend);

  // Takes one reference on `support` and on `backend`; `name` is the service's display name (cut
  // at 64 characters), `uid` its service UID. E_INVALIDARG without a support or back end.
  HRESULT logon(std::string name, const MAPIUID& uid, IUABSupport* support, IAddrBook* backend);

  const Allocator& coreAlloc() const { return m_core; }
  const Allocator& backendAlloc() const { return m_backend; }
  const Policy& policy() const { return *m_policy; }
  Copier toCore() const { return {m_core, *m_policy, Toward::Core}; }
  Copier toBackend() const { return {m_backend, *m_policy, Toward::Backend}; }
  IUABSupport* support() const { return m_support; }
  IAddrBook* backend() const { return m_inner; }
  const MAPIUID& uid() const { return m_uid; }

  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override;
  HRESULT SaveChanges(uint32_t flags) override;
  HRESULT GetProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) override;
  HRESULT GetPropList(uint32_t flags, SPropTagArray** tags) override;
  HRESULT OpenProperty(uint32_t tag, const IID* iid, uint32_t options, uint32_t flags, IUnknown** out) override;
  HRESULT SetProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) override;
  HRESULT DeleteProps(SPropTagArray* tags, SPropProblemArray** problems) override;
  HRESULT CopyTo(uint32_t ci, const IID* excluded, SPropTagArray* excludedTags, UIParam window, IMAPIProgress* progress,
                 const IID* iid, void* destination, uint32_t flags, SPropProblemArray** problems) override;
  HRESULT CopyProps(SPropTagArray* tags, UIParam window, IMAPIProgress* progress, const IID* iid, void* destination,
                    uint32_t flags, SPropProblemArray** problems) override;
  HRESULT GetNamesFromIDs(SPropTagArray** tags, GUID* set, uint32_t flags, uint32_t* count, void*** names) override;
  HRESULT GetIDsFromNames(uint32_t count, void** names, uint32_t flags, SPropTagArray** tags) override;
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID* iid, uint32_t flags, uint32_t* type, IUnknown** out) override;
  HRESULT CompareEntryIDs(uint32_t cb1, ENTRYID* id1, uint32_t cb2, ENTRYID* id2, uint32_t flags,
                          uint32_t* result) override;
  HRESULT Advise(uint32_t cb, ENTRYID* id, uint32_t mask, IMAPIAdviseSink* sink, uint32_t* connection) override;
  HRESULT Unadvise(uint32_t connection) override;
  HRESULT CreateOneOff(char*, char*, char*, uint32_t, uint32_t*, ENTRYID**) override;
  HRESULT NewEntry(UIParam window, uint32_t flags, uint32_t cbContainer, ENTRYID* container, uint32_t cbTemplate,
                   ENTRYID* templateId, uint32_t* cbNew, ENTRYID** newId) override;
  HRESULT ResolveName(UIParam, uint32_t, char*, ADRLIST*) override;
  HRESULT Address(UIParam* window, void* parameters, ADRLIST** list) override;
  HRESULT Details(UIParam* window, void* dismiss, void* dismissContext, uint32_t cb, ENTRYID* id, void* button,
                  void* buttonContext, char* buttonText, uint32_t flags) override;
  HRESULT RecipOptions(UIParam, uint32_t, ADRENTRY*) override;
  HRESULT QueryDefaultRecipOpt(char*, uint32_t, uint32_t*, SPropValue**) override;
  HRESULT GetPAB(uint32_t* cb, ENTRYID** id) override;
  HRESULT SetPAB(uint32_t cb, ENTRYID* id) override;
  HRESULT GetDefaultDir(uint32_t* cb, ENTRYID** id) override;
  HRESULT SetDefaultDir(uint32_t cb, ENTRYID* id) override;
  HRESULT GetSearchPath(uint32_t flags, SRowSet** out) override;
  HRESULT SetSearchPath(uint32_t flags, SRowSet* rows) override;
  HRESULT PrepareRecips(uint32_t flags, SPropTagArray* tags, ADRLIST* list) override;

 private:
  ~ProviderAddressBook();
  HRESULT inbound(uint32_t cb, const ENTRYID* id, std::vector<uint8_t>& out) const;
  // The inbound rule where the provider's own id stands for the back end's root.
  HRESULT inboundRoot(uint32_t cb, const ENTRYID* id, std::vector<uint8_t>& out) const;
  // A back-end id setter: the provider's own ids refused, the id given inbound to `set`.
  template <class Set>
  HRESULT setId(uint32_t cb, ENTRYID* id, Set set) const;

  std::atomic<uint32_t> m_refs{0};
  std::mutex m_lock;  // the answers of the own properties
  bool m_uninitialised = true;
  std::unique_ptr<Policy> m_policy;
  Allocator m_core, m_backend;
  std::string m_name;
  MAPIUID m_uid{};
  IUABSupport* m_support = nullptr;
  IAddrBook* m_inner = nullptr;
};

}  // namespace svabprov
