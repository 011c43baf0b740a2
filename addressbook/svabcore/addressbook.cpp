// The address book and its root container.
#include "addressbook.h"

#include <algorithm>
#include <cstring>

#include "profilestore.h"
#include "props.h"

namespace svab {
namespace {

// Gathers several address book providers behind one address book object. Calls that carry an entry
// identifier go through route to the provider that owns it; the hierarchy is built by asking the
// providers for their own row and, on request, their sub-containers. The search path and the
// default containers live in m_store, guarded by m_lock: start loads them from the profile key,
// shutdown writes them back and clears m_session, after which routed calls answer
// MAPI_E_END_OF_SESSION. The root container holds a reference to the book and passes listing and
// opening on to it.
constexpr uint32_t kHierarchyColumns[5] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_CONTAINER_FLAGS, PR_DEPTH};

}  // namespace

HRESULT AddressBook::QueryInterface(const IID& iid, void** out) {
  if (ended())
    return MAPI_E_END_OF_SESSION;
  return answerInterface<IAddrBook>(this, iid, {&IID_IMAPIProp, &IID_IAddrBook}, out);
}

// Needs the session and the provider list in place, because checking the stored path opens
// containers through OpenEntry and rebuilding it reads the hierarchy. The settings are loaded
// first since the search path is one of them.
HRESULT AddressBook::start() {
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, std::string(kProfilesRoot) + "\\" + m_profile) != 0)
    return E_FAIL;
  if (HRESULT h = readKeyValues(key.get(), m_store); failed(h))
    return h;

  // The stored search path keeps the entries that still name containers of recipients; when
  // all or none of them pass, or there is none, it is built again from the hierarchy.
  if (const SPropValue* path = m_store.value(PR_AB_SEARCH_PATH);
      path && path->ulPropTag == PR_AB_SEARCH_PATH && path->Value.MVbin.cValues) {
    std::vector<std::vector<uint8_t>> passing;
    const uint32_t n = path->Value.MVbin.cValues;
    for (uint32_t i = 0; i < n; ++i) {
      const SBinary& b = m_store.value(PR_AB_SEARCH_PATH)->Value.MVbin.lp[i];
      if (containerHas(b.cb, reinterpret_cast<ENTRYID*>(b.lpb), AB_RECIPIENTS))
        passing.emplace_back(b.lpb, b.lpb + b.cb);
    }
    // With three stored ids of which two pass, the two are kept and marked as changed, so shutdown
    // writes them. With three or none passing, control falls through to the rebuild, whose result
    // is left unmarked.
    if (!passing.empty() && passing.size() < n)
      return setSearchPath(passing, true);
  }
  std::vector<std::vector<uint8_t>> ids;
  (void)containersWith(AB_RECIPIENTS, ids);  // a hierarchy that cannot be read gives an empty path
  return setSearchPath(ids, false);
}

// The SBinary array and the property built here point into ids and own nothing, so ids must stay
// alive until set has returned.
HRESULT AddressBook::setSearchPath(const std::vector<std::vector<uint8_t>>& ids, bool changed) {
  std::vector<SBinary> bins;
  for (const auto& id : ids)
    bins.push_back(SBinary{static_cast<uint32_t>(id.size()), const_cast<uint8_t*>(id.data())});
  SPropValue v{};
  v.ulPropTag = PR_AB_SEARCH_PATH;
  v.Value.MVbin = {static_cast<uint32_t>(bins.size()), bins.data()};
  std::lock_guard lock(m_lock);
  if (HRESULT h = m_store.set(v); failed(h))
    return h;
  // This has to follow the set, which makes sure the record exists; clearing its mark keeps a
  // computed path out of what shutdown writes.
  if (!changed)
    m_store.findId(PR_AB_SEARCH_PATH)->flags &= ~kRecordChanged;
  return S_OK;
}

// The order matters: the settings are saved first, connections end before the provider list is let
// go, and m_session is cleared so that ended turns true for objects that still hold the book.
void AddressBook::shutdown() {
  {
    std::lock_guard lock(m_lock);
    plat::RegKey key;
    if (key.create(plat::HKEY_CURRENT_USER, std::string(kProfilesRoot) + "\\" + m_profile) == 0)
      (void)writeKeyValues(key.get(), m_store, true);  // the settings are kept as far as they can be
  }
  // Unadvise drops the front connection whatever the provider answers, so the loop ends. It takes
  // m_lock itself, after the block above has given it up.
  while (!m_connections.empty())
    (void)Unadvise(m_connections.front().number);
  m_nextConnection = 1;
  m_session = nullptr;
  m_providers.reset();
}

// The common gate for identifiers: both members that shutdown clears are tested before the
// provider list is used.
HRESULT AddressBook::routed(uint32_t cb, ENTRYID* id, ProviderRecord** record) {
  if (ended() || !m_providers)
    return MAPI_E_END_OF_SESSION;
  return m_providers->route(cb, id, record);
}

HRESULT AddressBook::routedToProvider(uint32_t cb, ENTRYID* id, ProviderRecord** record) {
  if (isCoreEntryId(cb, id))
    return MAPI_E_INVALID_ENTRYID;
  return routed(cb, id, record);
}

// An empty identifier means the root, which the book answers itself. A non-empty one goes to the
// owning provider, whose OpenEntry fills objectType and out.
HRESULT AddressBook::OpenEntry(uint32_t cbEntryId, ENTRYID* entryId, const IID* iid, uint32_t flags,
                               uint32_t* objectType, IUnknown** out) {
  if (ended())
    return MAPI_E_END_OF_SESSION;
  if (!objectType || !out)
    return E_INVALIDARG;
  *out = nullptr;
  if (cbEntryId == 0 || !entryId) {
    // Ref takes over a reference without adding one, so AddRef supplies the one the root container
    // will hold on the book. The container's own first reference passes to the caller.
    AddRef();
    auto* root = new RootContainer(Ref<AddressBook>(this));
    *objectType = MAPI_ABCONT;
    *out = static_cast<IABContainer*>(root);
    return S_OK;
  }
  ProviderRecord* record = nullptr;
  if (HRESULT h = routedToProvider(cbEntryId, entryId, &record); failed(h))
    return h;
  return record->provider->OpenEntry(cbEntryId, entryId, iid, flags, objectType, out);
}

// Registers with the provider first, then hands out a number of the book's own, because two
// providers may return the same one: 7 from one and 7 from another become 1 and 2. The provider is
// called without m_lock, and a failure leaves connection at 0 with nothing recorded.
HRESULT AddressBook::Advise(uint32_t cbEntryId, ENTRYID* entryId, uint32_t eventMask, IMAPIAdviseSink* sink,
                            uint32_t* connection) {
  if (connection)
    *connection = 0;
  if (ended())
    return MAPI_E_END_OF_SESSION;
  if (!cbEntryId || !entryId || !connection)
    return E_INVALIDARG;
  ProviderRecord* record = nullptr;
  if (HRESULT h = routed(cbEntryId, entryId, &record); failed(h))
    return h;
  uint32_t providerConnection = 0;
  if (HRESULT h = record->provider->Advise(cbEntryId, entryId, eventMask, sink, &providerConnection); failed(h))
    return h;
  std::lock_guard lock(m_lock);
  m_connections.push_back(Connection{m_nextConnection, providerConnection, record->provider});
  *connection = m_nextConnection++;
  return S_OK;
}

// Takes the record out under the lock and calls the provider after releasing it; found keeps the
// provider referenced until then. With connections 1 and 2 open, ending 1 leaves the next number
// at 3, and ending 2 as well restarts the numbers at 1.
HRESULT AddressBook::Unadvise(uint32_t connection) {
  Connection found;
  {
    std::lock_guard lock(m_lock);
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [&](const Connection& c) { return c.number == connection; });
    if (it == m_connections.end())
      return MAPI_E_NOT_FOUND;
    found = std::move(*it);
    m_connections.erase(it);
    if (m_connections.empty())
      m_nextConnection = 1;
  }
  (void)found.provider->Unadvise(found.providerConnection);  // the connection is gone either way
  return S_OK;
}

HRESULT AddressBook::NewEntry(UIParam window, uint32_t flags, uint32_t cbContainer, ENTRYID* container,
                              uint32_t cbTemplate, ENTRYID* templateId, uint32_t* cbNew, ENTRYID** newId) {
  if (ended())
    return MAPI_E_END_OF_SESSION;
  ProviderRecord* record = nullptr;
  HRESULT h = S_OK;
  // A complete container id picks the provider, otherwise a complete template id does. With
  // neither, a non-null pointer whose size is zero is a bad argument, while two null pointers give
  // MAPI_E_NO_SUPPORT.
  if (cbContainer && container)
    h = routed(cbContainer, container, &record);
  else if (cbTemplate && templateId)
    h = routed(cbTemplate, templateId, &record);
  else
    return (container || templateId) ? E_INVALIDARG : MAPI_E_NO_SUPPORT;
  if (failed(h))
    return h;
  return record->provider->NewEntry(window, flags, cbContainer, container, cbTemplate, templateId, cbNew, newId);
}

HRESULT AddressBook::Details(UIParam* window, void* dismiss, void* dismissContext, uint32_t cbEntryId, ENTRYID* entryId,
                             void* button, void* buttonContext, char* buttonText, uint32_t flags) {
  if (ended())
    return MAPI_E_END_OF_SESSION;
  if (!window)
    return E_INVALIDARG;
  ProviderRecord* record = nullptr;
  if (HRESULT h = routedToProvider(cbEntryId, entryId, &record); failed(h))
    return h;
  return record->provider->Details(window, dismiss, dismissContext, cbEntryId, entryId, button, buttonContext,
                                   buttonText, flags);
}

// Answers false for each failure on the way, and for an empty id too, since that opens the root
// container, whose GetProps is unsupported. If flag has several bits, one of them is enough. It
// runs provider code, so the callers here do not hold m_lock around it.
bool AddressBook::containerHas(uint32_t cb, ENTRYID* id, uint32_t flag) {
  uint32_t type = 0;
  IUnknown* object = nullptr;
  if (failed(OpenEntry(cb, id, nullptr, 0, &type, &object)) || !object)
    return false;
  Ref<IABContainer> container(static_cast<IABContainer*>(object));
  TagList<1> tags{1, {PR_CONTAINER_FLAGS}};
  uint32_t count = 0;
  SPropValue* values = nullptr;
  HRESULT h = container->GetProps(tags.get(), 0, &count, &values);
  Buffer<SPropValue> owned(values);
  return !failed(h) && count == 1 && values[0].ulPropTag == PR_CONTAINER_FLAGS &&
         (static_cast<uint32_t>(values[0].Value.l) & flag);
}

// Builds a new table at each call: a row for each provider that answers and, with
// CONVENIENT_DEPTH, its sub-containers behind it. The list lock covers just the collecting of the
// providers, so their code runs without it. An empty provider list gives an empty table and S_OK.
HRESULT AddressBook::hierarchy(uint32_t flags, Ref<TableObject>& out) {
  if (!m_providers)
    return MAPI_E_END_OF_SESSION;
  auto table = TableObject::create();
  HRESULT result = S_OK;
  std::vector<IAddrBook*> providers;
  {
    std::lock_guard lock(m_providers->lock());
    for (auto& record : m_providers->records())
      if (record.provider)
        providers.push_back(record.provider.get());
  }
  for (IAddrBook* provider : providers) {
    // The order of kHierarchyColumns is relied on by position: index 1 is read as the entry
    // identifier and index 4 as the depth, in the sub-container rows too.
    TagList<5> tags{
        5,
        {kHierarchyColumns[0], kHierarchyColumns[1], kHierarchyColumns[2], kHierarchyColumns[3], kHierarchyColumns[4]}};
    uint32_t count = 0;
    SPropValue* values = nullptr;
    result = provider->GetProps(tags.get(), flags & MAPI_UNICODE, &count, &values);
    Buffer<SPropValue> owned(values);
    if (failed(result) || !values)
      continue;
    if (HRESULT h = table->addRow(SIZE_MAX, count, values); failed(h))
      return h;
    if (!(flags & CONVENIENT_DEPTH) || count < 2 || values[1].ulPropTag != PR_ENTRYID)
      continue;
    // The provider's sub-containers follow it, one level deeper; their failures are ignored.
    uint32_t type = 0;
    IUnknown* object = nullptr;
    if (failed(OpenEntry(values[1].Value.bin.cb, reinterpret_cast<ENTRYID*>(values[1].Value.bin.lpb), nullptr, 0, &type,
                         &object)) ||
        !object)
      continue;
    Ref<IABContainer> container(static_cast<IABContainer*>(object));
    IMAPITable* sub = nullptr;
    if (failed(container->GetHierarchyTable(CONVENIENT_DEPTH, &sub)) || !sub)
      continue;
    Ref<IMAPITable> subTable(sub);
    if (failed(sub->SetColumns(tags.get(), 0)))
      continue;
    (void)eachRow(sub, [&](Buffer<SPropValue> row, uint32_t n) -> HRESULT {
      // A sub-container reported at depth 0 becomes depth 1, and one at 1 becomes 2, which places
      // them beneath the provider's row.
      if (n >= 5 && row.get()[4].ulPropTag == PR_DEPTH)
        ++row.get()[4].Value.l;
      return table->addRow(SIZE_MAX, n, row.get());
    });
  }
  if (failed(result))
    return result;
  out = std::move(table);
  return S_OK;
}

// Narrows the deep hierarchy to two columns and copies the matching ids. A failure partway through
// the rows can leave some ids behind, and defaultContainer makes use of them.
HRESULT AddressBook::containersWith(uint32_t flag, std::vector<std::vector<uint8_t>>& ids) {
  ids.clear();
  Ref<TableObject> table;
  if (HRESULT h = hierarchy(CONVENIENT_DEPTH, table); failed(h))
    return h;
  const uint32_t columns[] = {PR_ENTRYID, PR_CONTAINER_FLAGS};
  if (HRESULT h = table->setColumns(columns); failed(h))
    return h;
  return eachRow(table.get(), [&](Buffer<SPropValue> row, uint32_t n) -> HRESULT {
    const SPropValue* v = row.get();
    if (n >= 2 && v[0].ulPropTag == PR_ENTRYID && v[1].ulPropTag == PR_CONTAINER_FLAGS &&
        (static_cast<uint32_t>(v[1].Value.l) & flag))
      ids.emplace_back(v[0].Value.bin.lpb, v[0].Value.bin.lpb + v[0].Value.bin.cb);
    return S_OK;
  });
}

// Prefers the stored default if its container still opens and has the flag, otherwise takes the
// first match in hierarchy order: if B and C of A, B and C carry the flag, B is chosen. The caller
// gets a copy of its own; on failure cb and id stay 0 and null.
HRESULT AddressBook::defaultContainer(uint32_t flag, uint32_t tag, uint32_t* cb, ENTRYID** id) {
  if (!cb || !id)
    return E_INVALIDARG;
  *cb = 0;
  *id = nullptr;
  // The id is copied out under the lock so that containerHas can open the container without it.
  std::vector<uint8_t> stored;
  {
    std::lock_guard lock(m_lock);
    if (const SPropValue* v = m_store.value(tag); v && v->ulPropTag == tag && v->Value.bin.cb)
      stored.assign(v->Value.bin.lpb, v->Value.bin.lpb + v->Value.bin.cb);
  }
  std::vector<uint8_t> chosen;
  if (!stored.empty() &&
      containerHas(static_cast<uint32_t>(stored.size()), reinterpret_cast<ENTRYID*>(stored.data()), flag)) {
    chosen = stored;
  } else {
    std::vector<std::vector<uint8_t>> ids;
    if (HRESULT h = containersWith(flag, ids); failed(h) && ids.empty())
      return E_FAIL;
    if (ids.empty())
      return E_FAIL;
    chosen = ids.front();
    // A default found this way is remembered for the session but not written to the profile.
    if (!failed(setDefaultContainer(flag, tag, static_cast<uint32_t>(chosen.size()),
                                    reinterpret_cast<ENTRYID*>(chosen.data())))) {
      std::lock_guard lock(m_lock);
      m_store.findId(tag)->flags &= ~kRecordChanged;
    }
  }
  uint8_t* copy = nullptr;
  if (HRESULT h = allocate(chosen.size(), &copy); failed(h))
    return h;
  std::memcpy(copy, chosen.data(), chosen.size());
  *cb = static_cast<uint32_t>(chosen.size());
  *id = reinterpret_cast<ENTRYID*>(copy);
  return S_OK;
}

// A container that cannot be opened or lacks the flag is rejected before the store is touched, so
// the former default stays.
HRESULT AddressBook::setDefaultContainer(uint32_t flag, uint32_t tag, uint32_t cb, ENTRYID* id) {
  if (!cb || !id || !containerHas(cb, id, flag))
    return E_FAIL;
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin = {cb, reinterpret_cast<uint8_t*>(id)};
  std::lock_guard lock(m_lock);
  return m_store.set(v);
}

// Returns one row per id, each a separate allocation because a row set is freed row by row. The
// lock is held throughout, as path points into m_store.
HRESULT AddressBook::GetSearchPath(uint32_t, SRowSet** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  std::lock_guard lock(m_lock);
  const SPropValue* path = m_store.value(PR_AB_SEARCH_PATH);
  if (!path || path->ulPropTag != PR_AB_SEARCH_PATH || path->Value.MVbin.cValues == 0)
    return MAPI_E_NOT_FOUND;
  const uint32_t n = path->Value.MVbin.cValues;
  SRowSet* rows = nullptr;
  if (HRESULT h = allocate(sizeOfRowSet(n), &rows); failed(h))
    return h;
  RowSetPtr owned(rows);
  for (uint32_t i = 0; i < n; ++i) {
    const SBinary& b = path->Value.MVbin.lp[i];
    uint8_t* block = nullptr;
    // One block holds the property value with the id bytes right behind it: a 20-byte id takes
    // sizeof(SPropValue) + 20 bytes, and freeing the row's value frees both.
    if (HRESULT h = allocate(sizeof(SPropValue) + b.cb, &block); failed(h))
      return h;
    auto* v = reinterpret_cast<SPropValue*>(block);
    v->ulPropTag = PR_ENTRYID;
    v->Value.bin = {b.cb, block + sizeof(SPropValue)};
    std::memcpy(block + sizeof(SPropValue), b.lpb, b.cb);
    rows->aRow[i] = SRow{0, 1, v};
    // The count grows once a row is complete, so a later failed allocation frees the finished rows
    // through owned.
    rows->cRows = i + 1;
  }
  *out = owned.release();
  return S_OK;
}

// Looks at the first property of each row, which must be the entry identifier. Of four rows, one
// without an id and one naming a container without AB_RECIPIENTS, two are kept in their order. If
// none is left, the stored path stays as it was.
HRESULT AddressBook::SetSearchPath(uint32_t, SRowSet* rows) {
  if (!rows || rows->cRows == 0)
    return E_INVALIDARG;
  std::vector<std::vector<uint8_t>> kept;
  for (uint32_t i = 0; i < rows->cRows; ++i) {
    const SRow& r = rows->aRow[i];
    if (r.cValues == 0 || !r.lpProps || r.lpProps[0].ulPropTag != PR_ENTRYID)
      continue;
    const SBinary& b = r.lpProps[0].Value.bin;
    if (containerHas(b.cb, reinterpret_cast<ENTRYID*>(b.lpb), AB_RECIPIENTS))
      kept.emplace_back(b.lpb, b.lpb + b.cb);
  }
  if (kept.empty())
    return E_INVALIDARG;
  return setSearchPath(kept, true);
}

// Sorts the recipients by owning provider, lets each provider prepare its group and writes them
// back in group order. With providers A and B and a list b1, x, a1, b2, where x is unowned, the
// result is a1, b1, b2, x, so callers must not rely on the old order.
HRESULT AddressBook::PrepareRecips(uint32_t flags, SPropTagArray* tags, ADRLIST* list) {
  if (flags || !list)
    return E_INVALIDARG;
  if (ended() || !m_providers)
    return MAPI_E_END_OF_SESSION;
  // One group per provider, in provider-list order, and a last group for what routes nowhere.
  std::vector<ProviderRecord*> owners;
  {
    std::lock_guard lock(m_providers->lock());
    for (auto& record : m_providers->records())
      owners.push_back(&record);
  }
  std::vector<std::vector<ADRENTRY>> groups(owners.size() + 1);
  for (uint32_t i = 0; i < list->cRows; ++i) {
    const ADRENTRY& entry = list->aRow[i];
    // The index past the last provider is the default; an entry without an identifier, or with one
    // that does not route, stays there.
    size_t group = owners.size();
    if (const SPropValue* id = findProp(entry.lpProps, entry.cValues, PR_ENTRYID)) {
      ProviderRecord* record = nullptr;
      if (!failed(m_providers->route(id->Value.bin.cb, reinterpret_cast<ENTRYID*>(id->Value.bin.lpb), &record)))
        group = static_cast<size_t>(std::find(owners.begin(), owners.end(), record) - owners.begin());
    }
    groups[group].push_back(entry);
  }
  HRESULT result = S_OK;
  for (size_t g = 0; g < groups.size() && !failed(result); ++g) {
    auto& entries = groups[g];
    if (entries.empty())
      continue;
    if (g == owners.size()) {
      for (auto& entry : entries)
        if (result = requestMerge(tags, entry); failed(result))
          break;
      continue;
    }
    ADRLIST* part = nullptr;
    if (result = allocate(sizeOfRowSet(static_cast<uint32_t>(entries.size())), &part); failed(result))
      break;
    part->cRows = static_cast<uint32_t>(entries.size());
    for (size_t k = 0; k < entries.size(); ++k)
      part->aRow[k] = entries[k];
    result = owners[g]->provider ? owners[g]->provider->PrepareRecips(0, tags, part) : E_ACCESSDENIED;
    // A provider may replace an entry's value array, so the entries are read back even if it
    // failed; otherwise the groups could hold stale pointers.
    for (size_t k = 0; k < entries.size() && k < part->cRows; ++k)
      entries[k] = part->aRow[k];
    (void)freeBuffer(part);  // the value arrays went back into the groups
  }
  // This runs after a failure too, so that list names each entry's current value array and the
  // caller can still free them.
  uint32_t at = 0;
  for (const auto& entries : groups)
    for (const auto& entry : entries)
      list->aRow[at++] = entry;
  list->cRows = at;
  return result;
}

HRESULT RootContainer::QueryInterface(const IID& iid, void** out) {
  return answerInterface<IABContainer>(this, iid, {&IID_IMAPIProp, &IID_IMAPIContainer, &IID_IABContainer}, out);
}

// Another way to the same table as GetHierarchyTable, which also turns away a null out.
HRESULT RootContainer::OpenProperty(uint32_t tag, const IID* iid, uint32_t, uint32_t flags, IUnknown** out) {
  if (tag == PR_CONTAINER_HIERARCHY && iid && *iid == IID_IMAPITable)
    return GetHierarchyTable(flags, reinterpret_cast<IMAPITable**>(out));
  return E_NOINTERFACE;
}

HRESULT RootContainer::GetContentsTable(uint32_t, IMAPITable** out) { return out ? MAPI_E_NO_SUPPORT : E_INVALIDARG; }

HRESULT RootContainer::GetHierarchyTable(uint32_t flags, IMAPITable** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  Ref<TableObject> table;
  if (HRESULT h = m_book->hierarchy(flags, table); failed(h))
    return h;
  *out = table.release();
  return S_OK;
}

HRESULT RootContainer::OpenEntry(uint32_t cbEntryId, ENTRYID* entryId, const IID* iid, uint32_t flags,
                                 uint32_t* objectType, IUnknown** out) {
  if (!objectType || !out)
    return E_INVALIDARG;
  return m_book->OpenEntry(cbEntryId, entryId, iid, flags, objectType, out);
}

HRESULT RootContainer::CreateEntry(uint32_t cbEntryId, ENTRYID* entryId, uint32_t, IMAPIProp**) {
  return (!cbEntryId || !entryId) ? E_INVALIDARG : MAPI_E_NO_SUPPORT;
}

// An empty list counts as done; one with entries is refused, since the root takes no copies.
HRESULT RootContainer::CopyEntries(ENTRYLIST* entries, UIParam, IMAPIProgress*, uint32_t) {
  if (!entries)
    return E_INVALIDARG;
  return entries->cValues == 0 ? S_OK : MAPI_E_NO_SUPPORT;
}

HRESULT RootContainer::ResolveNames(SPropTagArray*, uint32_t, ADRLIST* list, void*) {
  return list ? MAPI_E_NO_SUPPORT : E_INVALIDARG;
}

// Groups the entries by owning provider and gives each provider one call: for a1, b1, a2, provider
// A gets a1 and a2, and B gets b1. Once the book has been shut down there is no list to route by,
// and the call does nothing.
HRESULT RootContainer::DeleteEntries(ENTRYLIST* entries, uint32_t) {
  if (!entries)
    return E_INVALIDARG;
  if (entries->cValues == 0)
    return S_OK;
  std::lock_guard lock(m_lock);
  ProviderList* providers = m_book->providers();
  if (!providers)
    return S_OK;
  std::vector<std::pair<ProviderRecord*, std::vector<SBinary>>> groups;
  for (uint32_t i = 0; i < entries->cValues; ++i) {
    const SBinary& b = entries->lpbin[i];
    ProviderRecord* record = nullptr;
    if (failed(providers->route(b.cb, reinterpret_cast<ENTRYID*>(b.lpb), &record)))
      continue;  // an entry no provider owns is dropped
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == record; });
    if (it == groups.end())
      it = groups.insert(groups.end(), {record, {}});
    // The SBinary still points at the caller's bytes, so groups must not outlive the call.
    it->second.push_back(b);
  }
  for (auto& [record, ids] : groups) {
    // Each provider deletes its own entries through its root container; its failures are its own.
    TagList<1> tags{1, {PR_ENTRYID}};
    uint32_t count = 0;
    SPropValue* values = nullptr;
    // A provider's own PR_ENTRYID names its root container, the same id that hierarchy lists for
    // it.
    HRESULT h = record->provider->GetProps(tags.get(), 0, &count, &values);
    Buffer<SPropValue> owned(values);
    if (failed(h) || count != 1 || values[0].ulPropTag != PR_ENTRYID)
      continue;
    uint32_t type = 0;
    IUnknown* object = nullptr;
    if (failed(record->provider->OpenEntry(values[0].Value.bin.cb, reinterpret_cast<ENTRYID*>(values[0].Value.bin.lpb),
                                           nullptr, 0, &type, &object)) ||
        !object)
      continue;
    Ref<IABContainer> root(static_cast<IABContainer*>(object));
    ENTRYLIST group{static_cast<uint32_t>(ids.size()), ids.data()};
    (void)root->DeleteEntries(&group, 0);
  }
  return S_OK;
}

}  // namespace svab
