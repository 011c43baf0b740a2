// The provider's address book object and the property steps every wrapper shares.
#include <cstring>
#include <mutex>

#include "svabprov.h"
#include "wrappers.h"

namespace svabprov {

// --- The shared property steps ---

HRESULT forwardGetProps(IMAPIProp* inner, const ProviderAddressBook& book, SPropTagArray* tags, uint32_t flags,
                        uint32_t* count, SPropValue** values) {
  // Back-end memory never reaches the caller: the result lands in `theirs`, is copied into core
  // memory with the id rule applied, and goes back to the back end's own allocator. The other
  // property steps that return arrays follow the same path.
  if (!count || !values)
    return E_INVALIDARG;
  SPropValue* theirs = nullptr;
  uint32_t n = 0;
  HRESULT h = inner->GetProps(tags, flags, &n, &theirs);
  // A success without an array also ends here, since there is nothing to copy or free; `count` and
  // `values` are then left unwritten.
  if (failed(h) || !theirs)
    return h;
  // One bad value does not fail this copy, because `Copier::values` turns it into an error value.
  // `c` fails only when the array itself cannot be had, and the count is then 0.
  HRESULT c = book.toCore().values(theirs, n, values);
  book.backendAlloc().free(theirs);
  *count = failed(c) ? 0 : n;
  return c;
}

HRESULT forwardGetPropList(IMAPIProp* inner, const ProviderAddressBook& book, uint32_t flags, SPropTagArray** tags) {
  if (!tags)
    return E_INVALIDARG;
  SPropTagArray* theirs = nullptr;
  HRESULT h = inner->GetPropList(flags, &theirs);
  if (failed(h) || !theirs)
    return h;
  HRESULT c = book.toCore().tagArray(theirs, tags);
  book.backendAlloc().free(theirs);
  // A failed copy replaces the back end's result. Otherwise `h` is returned rather than S_OK, so a
  // warning from the back end survives.
  return failed(c) ? c : h;
}

HRESULT forwardOpenProperty(IMAPIProp* inner, ProviderAddressBook& book, uint32_t tag, const IID* iid, uint32_t options,
                            uint32_t flags, IUnknown** out) {
  // Tables are the only objects opened this way. Another interface would hand out a back-end
  // object with no wrapper around it, and its buffers and ids would then skip the copies.
  if (!iid || !sameIid(*iid, IID_IMAPITable))
    return E_NOINTERFACE;
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  IUnknown* object = nullptr;
  if (HRESULT h = inner->OpenProperty(tag, iid, options, flags, &object); failed(h) || !object)
    return h;
  IMAPITable* wrapped = nullptr;
  // The cast matches the interface id that was asked for above. `wrapTable` takes over the
  // reference on success and on failure, so nothing is released here.
  HRESULT h = wrapTable(book, static_cast<IMAPITable*>(object), &wrapped);
  *out = wrapped;
  return h;
}

HRESULT forwardGetNamesFromIDs(IMAPIProp* inner, const ProviderAddressBook& book, SPropTagArray** tags, GUID* set,
                               uint32_t flags, uint32_t* count, void*** names) {
  if (!tags || !count || !names)
    return E_INVALIDARG;
  // The tag array travels both ways. With a null `*tags`, `given` stays null and the back end can
  // supply an array of its own through the same pointer.
  SPropTagArray* given = nullptr;
  if (*tags) {
    if (HRESULT h = book.toBackend().tagArray(*tags, &given); failed(h))
      return h;
    *tags = nullptr;  // the caller's array stays the caller's
  }
  void** theirs = nullptr;
  uint32_t n = 0;
  HRESULT h = inner->GetNamesFromIDs(&given, set, flags, &n, &theirs);
  *count = 0;
  *names = nullptr;
  // The test is on the array and not on `h`, so names that come with a warning or a failure are
  // still copied and their back-end block is still freed.
  if (theirs) {
    if (HRESULT c = book.toCore().nameIds(n, theirs, names); failed(c))
      h = c;
    else
      *count = n;
    book.backendAlloc().free(theirs);
  }
  if (given) {
    // The array goes back even if the names failed, so the caller gets a core copy in `*tags`
    // while its first array is neither changed nor freed. A failure here does not hide an earlier
    // one.
    if (HRESULT c = book.toCore().tagArray(given, tags); failed(c) && !failed(h))
      h = c;
    book.backendAlloc().free(given);
  }
  return h;
}

HRESULT forwardGetIDsFromNames(IMAPIProp* inner, const ProviderAddressBook& book, uint32_t count, void** names,
                               uint32_t flags, SPropTagArray** tags) {
  if (!tags)
    return E_INVALIDARG;
  SPropTagArray* theirs = nullptr;
  // The name records go in as the caller built them; only the returned tag array needs a copy.
  HRESULT h = inner->GetIDsFromNames(count, names, flags, &theirs);
  if (failed(h) || !theirs)
    return h;
  HRESULT c = book.toCore().tagArray(theirs, tags);
  book.backendAlloc().free(theirs);
  return failed(c) ? c : h;
}

// --- ProviderAddressBook ---

namespace {
// `GetProps` answers these when no tags are given, and `GetPropList` returns them with a count of
// 5 written by hand. A new tag needs that count changed and a branch of its own in `GetProps`, or
// it comes back as an error value.
constexpr uint32_t kDefaultTags[] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH};
// Counted in bytes without the terminator: a name of 70 bytes keeps its first 64, and `GetProps`
// then allocates 65 for it.
constexpr size_t kMaxName = 64;
}  // namespace

// Returns from the enclosing method, so it must stand before the first use of `m_inner`, which is
// null until `logon` has run. The caller supplies the semicolon.
#define SVABPROV_CHECK \
  if (m_uninitialised) \
  return MAPI_E_NOT_INITIALIZED

ProviderAddressBook::ProviderAddressBook(std::unique_ptr<Policy> policy, Allocator core, Allocator backend)
    : m_policy(std::move(policy)), m_core(core), m_backend(backend) {}

ProviderAddressBook::~ProviderAddressBook() {
  // Both pointers are still null when `logon` never succeeded.
  if (m_inner)
    m_inner->Release();
  if (m_support)
    m_support->Release();
}

HRESULT ProviderAddressBook::logon(std::string name, const MAPIUID& uid, IUABSupport* support, IAddrBook* backend) {
  // Tested before any member changes, so a refused logon takes no references and leaves the object
  // uninitialised.
  if (!support || !backend || !m_policy)
    return E_INVALIDARG;
  if (name.size() > kMaxName)
    name.resize(kMaxName);
  m_name = std::move(name);
  m_uid = uid;
  support->AddRef();
  backend->AddRef();
  m_support = support;
  m_inner = backend;
  // The caller's reference: the count starts at 0 and becomes 1 here.
  AddRef();
  // Cleared last, once the pointers are set, because the methods behind the check use `m_inner`
  // without testing it.
  m_uninitialised = false;
  return S_OK;
}

namespace {
std::span<const uint8_t> bytesOf(uint32_t cb, const ENTRYID* id) {
  // A null id gives an empty span whatever `cb` says, so the policy never gets a length without
  // bytes behind it.
  return {reinterpret_cast<const uint8_t*>(id), id ? cb : 0};
}
}  // namespace

HRESULT ProviderAddressBook::inbound(uint32_t cb, const ENTRYID* id, std::vector<uint8_t>& out) const {
  return m_policy->convertId(Toward::Backend, bytesOf(cb, id), out);
}

HRESULT ProviderAddressBook::inboundRoot(uint32_t cb, const ENTRYID* id, std::vector<uint8_t>& out) const {
  // An empty `out` with S_OK is how the root is expressed: the callers pass it on as an id of size
  // 0. A provider's own id therefore never goes through `convertId` here.
  out.clear();
  return m_policy->isOwnId(bytesOf(cb, id)) ? S_OK : inbound(cb, id, out);
}

HRESULT ProviderAddressBook::QueryInterface(const IID& iid, void** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  SVABPROV_CHECK;
  if (!sameIid(iid, IID_IUnknown) && !sameIid(iid, IID_IMAPIProp) && !sameIid(iid, IID_IAddrBook))
    return E_NOINTERFACE;
  // One pointer serves all three interface ids, because `IAddrBook` derives from `IMAPIProp` and
  // that from `IUnknown`. The reference added belongs to the caller.
  AddRef();
  *out = static_cast<IAddrBook*>(this);
  return S_OK;
}

uint32_t ProviderAddressBook::AddRef() { return ++m_refs; }

uint32_t ProviderAddressBook::Release() {
  // The destructor is private, so the delete has to come from a lambda inside a member. No member
  // may be touched after this call.
  return plat::com::releaseReference(m_refs, [this] { delete this; });
}

HRESULT ProviderAddressBook::GetLastError(HRESULT, uint32_t, MAPIERROR**) {
  SVABPROV_CHECK;
  return S_OK;
}

HRESULT ProviderAddressBook::SaveChanges(uint32_t flags) {
  SVABPROV_CHECK;
  return m_inner->SaveChanges(flags);
}

HRESULT ProviderAddressBook::GetProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) {
  SVABPROV_CHECK;
  // The name is answered as 8-bit text only, so a request for wide strings is refused before
  // anything is allocated.
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (!count || !values)
    return E_INVALIDARG;
  if (tags && !tags->cValues)
    return E_INVALIDARG;
  // A missing tag list means the default tags, while a list that is present but empty was refused
  // above. The answers keep the order of `wanted`, one for each tag.
  std::span<const uint32_t> wanted =
      tags ? std::span<const uint32_t>(tags->aulPropTag, tags->cValues) : std::span<const uint32_t>(kDefaultTags);
  std::lock_guard lock(m_lock);
  void* block = nullptr;
  const uint32_t size = static_cast<uint32_t>(sizeof(SPropValue) * wanted.size());
  if (HRESULT h = m_core.allocate(size, &block); failed(h) || !block)
    return failed(h) ? h : E_OUTOFMEMORY;
  // The zeros are relied on below: a PR_NULL entry gets no value of its own, and no entry may show
  // stale memory.
  std::memset(block, 0, size);
  auto* out = static_cast<SPropValue*>(block);
  bool errors = false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    SPropValue& v = out[i];
    const uint32_t tag = wanted[i];
    v.ulPropTag = tag;
    void* p = nullptr;
    if (tag == PR_NULL) {
    } else if (tag == PR_OBJECT_TYPE) {
      v.Value.l = MAPI_ABCONT;
    } else if (tag == PR_ENTRYID) {
      const std::vector<uint8_t> id = m_policy->rootEntryId();
      // Chained to `block`, so the caller frees the id and the name along with the array in one
      // call.
      HRESULT h = m_core.more(static_cast<uint32_t>(id.size()), block, &p);
      if (failed(h) || !p) {
        // Running out of memory for one property spoils that entry only. The loop goes on and the
        // caller still gets the whole array.
        v.ulPropTag = changeType(tag, PT_ERROR);
        v.Value.err = failed(h) ? h : E_OUTOFMEMORY;
        errors = true;
      } else {
        std::memcpy(p, id.data(), id.size());
        v.Value.bin = {static_cast<uint32_t>(id.size()), static_cast<uint8_t*>(p)};
      }
    } else if (tag == PR_DISPLAY_NAME) {
      HRESULT h = m_core.more(static_cast<uint32_t>(m_name.size() + 1), block, &p);
      if (failed(h) || !p) {
        v.ulPropTag = changeType(tag, PT_ERROR);
        v.Value.err = E_OUTOFMEMORY;
        errors = true;
      } else {
        std::memcpy(p, m_name.c_str(), m_name.size() + 1);
        v.Value.lpszA = static_cast<char*>(p);
      }
    } else if (tag == PR_DEPTH) {
      v.Value.l = 0;
    } else if (tag == PR_CONTAINER_FLAGS) {
      v.Value.l = AB_SUBCONTAINERS | 0x8;
    } else {
      // An unknown tag keeps its place as an error value. Asking for PR_DEPTH and one unknown tag
      // gives a count of 2, the value 0, then MAPI_E_NOT_FOUND, with MAPI_W_ERRORS_RETURNED as the
      // result.
      v.ulPropTag = changeType(tag, PT_ERROR);
      v.Value.err = MAPI_E_NOT_FOUND;
      errors = true;
    }
  }
  *count = static_cast<uint32_t>(wanted.size());
  *values = out;
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT ProviderAddressBook::GetPropList(uint32_t flags, SPropTagArray** tags) {
  SVABPROV_CHECK;
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (!tags)
    return E_INVALIDARG;
  void* block = nullptr;
  if (HRESULT h = m_core.allocate(static_cast<uint32_t>(sizeOfTagArray(5)), &block); failed(h) || !block)
    return failed(h) ? h : E_OUTOFMEMORY;
  auto* list = static_cast<SPropTagArray*>(block);
  // This count and the 5 in the allocation must equal the length of `kDefaultTags`, since the copy
  // below takes its size from the array itself.
  list->cValues = 5;
  std::memcpy(list->aulPropTag, kDefaultTags, sizeof kDefaultTags);
  *tags = list;
  return S_OK;
}

HRESULT ProviderAddressBook::OpenProperty(uint32_t tag, const IID* iid, uint32_t options, uint32_t flags,
                                          IUnknown** out) {
  SVABPROV_CHECK;
  return forwardOpenProperty(m_inner, *this, tag, iid, options, flags, out);
}

HRESULT ProviderAddressBook::SetProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) {
  SVABPROV_CHECK;
  // The back end is called while the arguments are evaluated, so it has already written through
  // `problems` when the helper's body starts. `DeleteProps`, `CopyTo` and `CopyProps` use the same
  // pattern.
  return forwardedProblems(*this, m_inner->SetProps(count, values, problems), problems);
}

HRESULT ProviderAddressBook::DeleteProps(SPropTagArray* tags, SPropProblemArray** problems) {
  SVABPROV_CHECK;
  return forwardedProblems(*this, m_inner->DeleteProps(tags, problems), problems);
}

HRESULT ProviderAddressBook::CopyTo(uint32_t ci, const IID* excluded, SPropTagArray* excludedTags, UIParam window,
                                    IMAPIProgress* progress, const IID* iid, void* destination, uint32_t flags,
                                    SPropProblemArray** problems) {
  SVABPROV_CHECK;
  return forwardedProblems(
      *this, m_inner->CopyTo(ci, excluded, excludedTags, window, progress, iid, destination, flags, problems),
      problems);
}

HRESULT ProviderAddressBook::CopyProps(SPropTagArray* tags, UIParam window, IMAPIProgress* progress, const IID* iid,
                                       void* destination, uint32_t flags, SPropProblemArray** problems) {
  SVABPROV_CHECK;
  return forwardedProblems(*this, m_inner->CopyProps(tags, window, progress, iid, destination, flags, problems),
                           problems);
}

HRESULT ProviderAddressBook::GetNamesFromIDs(SPropTagArray** tags, GUID* set, uint32_t flags, uint32_t* count,
                                             void*** names) {
  SVABPROV_CHECK;
  return forwardGetNamesFromIDs(m_inner, *this, tags, set, flags, count, names);
}

HRESULT ProviderAddressBook::GetIDsFromNames(uint32_t count, void** names, uint32_t flags, SPropTagArray** tags) {
  SVABPROV_CHECK;
  return forwardGetIDsFromNames(m_inner, *this, count, names, flags, tags);
}

HRESULT ProviderAddressBook::OpenEntry(uint32_t cb, ENTRYID* id, const IID* iid, uint32_t flags, uint32_t* type,
                                       IUnknown** out) {
  SVABPROV_CHECK;
  if (!type || !out)
    return E_INVALIDARG;
  *out = nullptr;
  std::vector<uint8_t> inner;
  if (HRESULT h = openEntryId(*m_policy, bytesOf(cb, id), true, inner); failed(h))
    return h;
  IUnknown* object = nullptr;
  // An empty converted id is passed as size 0 with a null pointer, which asks the back end for its
  // root container.
  HRESULT h =
      m_inner->OpenEntry(static_cast<uint32_t>(inner.size()),
                         inner.empty() ? nullptr : reinterpret_cast<ENTRYID*>(inner.data()), iid, flags, type, &object);
  if (failed(h))
    return h;
  // The type the back end wrote picks the wrapper, so `type` is required even from a caller with
  // no interest in it. The reference on `object` passes to `wrapObject`, whatever the outcome.
  return wrapObject(*this, *type, object, out);
}

HRESULT ProviderAddressBook::CompareEntryIDs(uint32_t cb1, ENTRYID* id1, uint32_t cb2, ENTRYID* id2, uint32_t flags,
                                             uint32_t* result) {
  SVABPROV_CHECK;
  // Done before the own-id test, so that with this rule a missing id is refused and never
  // compared.
  if (m_policy->refusesMissingCompareIds()) {
    if (!result)
      return E_INVALIDARG;
    if (!id1 || !cb1 || !id2 || !cb2)
      return MAPI_E_UNKNOWN_ENTRYID;
  }
  // An own id has no counterpart in the back end, so such a pair is settled here: two own ids give
  // 1, one own id against any other gives 0. Only pairs without an own id are converted and
  // forwarded.
  const bool own1 = m_policy->isOwnId(bytesOf(cb1, id1)), own2 = m_policy->isOwnId(bytesOf(cb2, id2));
  if (own1 || own2) {
    if (!result)
      return E_INVALIDARG;
    *result = own1 && own2;
    return S_OK;
  }
  std::vector<uint8_t> a, b;
  if (HRESULT h = inbound(cb1, id1, a); failed(h))
    return h;
  if (HRESULT h = inbound(cb2, id2, b); failed(h))
    return h;
  return m_inner->CompareEntryIDs(static_cast<uint32_t>(a.size()), reinterpret_cast<ENTRYID*>(a.data()),
                                  static_cast<uint32_t>(b.size()), reinterpret_cast<ENTRYID*>(b.data()), flags, result);
}

HRESULT ProviderAddressBook::Advise(uint32_t cb, ENTRYID* id, uint32_t mask, IMAPIAdviseSink* sink,
                                    uint32_t* connection) {
  SVABPROV_CHECK;
  if (m_policy->refusesMissingAdviseId() && (!id || !cb))
    return MAPI_E_UNKNOWN_ENTRYID;
  std::vector<uint8_t> inner;
  // The provider's own root id becomes an empty id, so the registration is made on the back end's
  // root.
  if (HRESULT h = inboundRoot(cb, id, inner); failed(h))
    return h;
  return m_inner->Advise(static_cast<uint32_t>(inner.size()), reinterpret_cast<ENTRYID*>(inner.data()), mask, sink,
                         connection);
}

HRESULT ProviderAddressBook::Unadvise(uint32_t connection) {
  SVABPROV_CHECK;
  return m_inner->Unadvise(connection);
}

HRESULT ProviderAddressBook::CreateOneOff(char*, char*, char*, uint32_t, uint32_t*, ENTRYID**) {
  SVABPROV_CHECK;
  // Refused without asking the back end and with the outputs untouched, as are `ResolveName`,
  // `RecipOptions` and `QueryDefaultRecipOpt`. Before logon the check above answers instead.
  return MAPI_E_NO_SUPPORT;
}

HRESULT ProviderAddressBook::NewEntry(UIParam window, uint32_t flags, uint32_t cbContainer, ENTRYID* container,
                                      uint32_t cbTemplate, ENTRYID* templateId, uint32_t* cbNew, ENTRYID** newId) {
  SVABPROV_CHECK;
  std::vector<uint8_t> c, t;
  // Without a container `c` stays empty and the back end gets a null id, the same as for the
  // provider's own root id.
  if (container && cbContainer)
    if (HRESULT h = inboundRoot(cbContainer, container, c); failed(h))
      return h;
  // Only a null pointer asks the policy for a template. A non-null `templateId` with a size of 0
  // skips the choice and reaches the back end as no template.
  if (!templateId) {
    uint32_t cbChosen = 0;
    ENTRYID* chosen = nullptr;
    if (HRESULT h = m_policy->chooseTemplate(*this, window, &cbChosen, &chosen); failed(h))
      return h;
    HRESULT h = chosen && cbChosen ? inbound(cbChosen, chosen, t) : S_OK;
    // The chosen id is core memory owned by this method. It is freed before `h` is tested, so a
    // failed conversion does not leak it.
    if (chosen)
      m_core.free(chosen);
    if (failed(h))
      return h;
  } else if (cbTemplate) {
    if (HRESULT h = inbound(cbTemplate, templateId, t); failed(h))
      return h;
  }
  uint32_t cb = 0;
  ENTRYID* theirs = nullptr;
  HRESULT h = m_inner->NewEntry(
      window, flags, static_cast<uint32_t>(c.size()), c.empty() ? nullptr : reinterpret_cast<ENTRYID*>(c.data()),
      static_cast<uint32_t>(t.size()), t.empty() ? nullptr : reinterpret_cast<ENTRYID*>(t.data()), &cb, &theirs);
  // A caller may leave out `cbNew` or `newId`: the entry is made all the same, and its id is only
  // given back to the back end's allocator.
  if (failed(h) || !theirs || !cbNew || !newId) {
    if (theirs)
      m_backend.free(theirs);
    return h;
  }
  HRESULT copy = toCore().entryId(cb, theirs, cbNew, newId);
  m_backend.free(theirs);
  return failed(copy) ? copy : h;
}

HRESULT ProviderAddressBook::ResolveName(UIParam, uint32_t, char*, ADRLIST*) {
  SVABPROV_CHECK;
  return MAPI_E_NO_SUPPORT;
}

HRESULT ProviderAddressBook::Address(UIParam* window, void* parameters, ADRLIST** list) {
  SVABPROV_CHECK;
  if (!list)
    return E_INVALIDARG;
  // The back end works on its own copy and may replace it through the pointer. The caller's list
  // stays as it was until the returned list has been copied back in full.
  ADRLIST* copy = nullptr;
  if (*list)
    if (HRESULT h = toBackend().rowSet(*list, &copy); failed(h))
      return h;
  HRESULT h = m_inner->Address(window, parameters, &copy);
  if (!failed(h) && copy) {
    ADRLIST* ours = nullptr;
    if (HRESULT c = toCore().rowSet(copy, &ours); failed(c)) {
      h = c;
    } else {
      // The old list is freed only now that its replacement exists, so a failed copy leaves the
      // caller with a usable list.
      freeRowSet(m_core, *list);
      *list = ours;
    }
  }
  // Reached on success and on failure, and `copy` may be null, which `freeRowSet` accepts.
  freeRowSet(m_backend, copy);
  return h;
}

HRESULT ProviderAddressBook::Details(UIParam* window, void* dismiss, void* dismissContext, uint32_t cb, ENTRYID* id,
                                     void* button, void* buttonContext, char* buttonText, uint32_t flags) {
  SVABPROV_CHECK;
  // The provider's own root exists only on this side, so the back end has no entry to show for it.
  if (m_policy->isOwnId(bytesOf(cb, id)))
    return MAPI_E_NO_SUPPORT;
  std::vector<uint8_t> inner;
  if (HRESULT h = inbound(cb, id, inner); failed(h))
    return h;
  return m_inner->Details(window, dismiss, dismissContext, static_cast<uint32_t>(inner.size()),
                          reinterpret_cast<ENTRYID*>(inner.data()), button, buttonContext, buttonText, flags);
}

HRESULT ProviderAddressBook::RecipOptions(UIParam, uint32_t, ADRENTRY*) {
  SVABPROV_CHECK;
  return MAPI_E_NO_SUPPORT;
}

HRESULT ProviderAddressBook::QueryDefaultRecipOpt(char*, uint32_t, uint32_t*, SPropValue**) {
  SVABPROV_CHECK;
  return MAPI_E_NO_SUPPORT;
}

namespace {
// Shared by `GetPAB` and `GetDefaultDir`: `get` makes the back-end call, and the id it yields is
// converted, copied into core memory and freed on the back end's side.
template <class Get>
HRESULT getId(const ProviderAddressBook& book, uint32_t* cb, ENTRYID** id, Get get) {
  if (!cb || !id)
    return E_INVALIDARG;
  uint32_t n = 0;
  ENTRYID* theirs = nullptr;
  HRESULT h = get(&n, &theirs);
  if (failed(h) || !theirs)
    return h;
  HRESULT c = book.toCore().entryId(n, theirs, cb, id);
  book.backendAlloc().free(theirs);
  return failed(c) ? c : h;
}
}  // namespace

// The counterpart of `getId` for `SetPAB` and `SetDefaultDir`. The converted bytes live in a local
// vector, so the id is valid for `set` only during the call.
template <class Set>
HRESULT ProviderAddressBook::setId(uint32_t cb, ENTRYID* id, Set set) const {
  if (!cb || !id || m_policy->isOwnId(bytesOf(cb, id)))
    return E_INVALIDARG;
  std::vector<uint8_t> inner;
  if (HRESULT h = inbound(cb, id, inner); failed(h))
    return h;
  return set(static_cast<uint32_t>(inner.size()), reinterpret_cast<ENTRYID*>(inner.data()));
}

HRESULT ProviderAddressBook::GetPAB(uint32_t* cb, ENTRYID** id) {
  SVABPROV_CHECK;
  return getId(*this, cb, id, [&](uint32_t* n, ENTRYID** e) { return m_inner->GetPAB(n, e); });
}

HRESULT ProviderAddressBook::SetPAB(uint32_t cb, ENTRYID* id) {
  SVABPROV_CHECK;
  return setId(cb, id, [&](uint32_t n, ENTRYID* e) { return m_inner->SetPAB(n, e); });
}

HRESULT ProviderAddressBook::GetDefaultDir(uint32_t* cb, ENTRYID** id) {
  SVABPROV_CHECK;
  return getId(*this, cb, id, [&](uint32_t* n, ENTRYID** e) { return m_inner->GetDefaultDir(n, e); });
}

HRESULT ProviderAddressBook::SetDefaultDir(uint32_t cb, ENTRYID* id) {
  SVABPROV_CHECK;
  return setId(cb, id, [&](uint32_t n, ENTRYID* e) { return m_inner->SetDefaultDir(n, e); });
}

HRESULT ProviderAddressBook::GetSearchPath(uint32_t flags, SRowSet** out) {
  SVABPROV_CHECK;
  if (!out)
    return E_INVALIDARG;
  SRowSet* theirs = nullptr;
  HRESULT h = m_inner->GetSearchPath(flags, &theirs);
  if (failed(h) || !theirs)
    return h;
  HRESULT c = toCore().rowSet(theirs, out);
  freeRowSet(m_backend, theirs);
  if (failed(c))
    *out = nullptr;
  return failed(c) ? c : h;
}

HRESULT ProviderAddressBook::SetSearchPath(uint32_t flags, SRowSet* rows) {
  SVABPROV_CHECK;
  SRowSet* copy = nullptr;
  if (rows)
    if (HRESULT h = toBackend().rowSet(rows, &copy); failed(h))
      return h;
  // A null `rows` is passed on as null. The copy is made because the rows may hold entry ids that
  // the back end knows in another form.
  HRESULT h = m_inner->SetSearchPath(flags, copy);
  freeRowSet(m_backend, copy);
  return h;
}

HRESULT ProviderAddressBook::PrepareRecips(uint32_t flags, SPropTagArray* tags, ADRLIST* list) {
  SVABPROV_CHECK;
  if (!list)
    return E_INVALIDARG;
  // Only the address list goes through the helper; the tags reach the back end as they came.
  return forwardAddressList(*this, list, [&](ADRLIST* copy) { return m_inner->PrepareRecips(flags, tags, copy); });
}

#undef SVABPROV_CHECK

}  // namespace svabprov
