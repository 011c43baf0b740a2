// The session, distribution-list expansion and the logon.
#include <cstring>

#include "addressbook.h"
#include "plat/export_guard.h"
#include "profadmin.h"
#include "props.h"

namespace svab {

// Opens a session on a profile, hands out the objects it holds, expands distribution lists and
// takes everything down again. UABOpen picks the profile, opens each of its services into a
// provider list, and joins that list, the service administrator and the address book in a Session.
// ExpandRecipients uses the same book to replace lists by their members. On destruction the book
// is shut down first, while the providers still exist; then the provider list is cleared and the
// services are released.
Session::~Session() {
  if (m_book) {
    m_book->shutdown();
    m_book.reset();
  }
  if (m_providers)
    m_providers->clear();
  m_providers.reset();
  m_services.reset();
}

HRESULT Session::QueryInterface(const IID& iid, void** out) {
  return answerInterface<IUABSession>(this, iid, {&IID_IUABSession}, out);
}

HRESULT Session::AllocateBuffer(uint32_t size, void** out) { return allocateBuffer(size, out); }
HRESULT Session::AllocateMore(uint32_t size, void* root, void** out) { return allocateMore(size, root, out); }
HRESULT Session::FreeBuffer(void* buffer) { return freeBuffer(buffer); }
HRESULT Session::FreeProws(SRowSet* rows) {
  freeProws(rows);
  return S_OK;
}
HRESULT Session::FreePadrlist(ADRLIST* list) {
  freePadrlist(list);
  return S_OK;
}

namespace {

// An object the session holds, shared with the caller; E_ACCESSDENIED once the session has let
// it go.
template <class T, class I>
HRESULT shareHeld(std::recursive_mutex& guard, Ref<T>& held, uint32_t flags, I** out) {
  if (!out)
    return E_INVALIDARG;
  // No flags are defined for these calls, so any set bit is refused, and this happens before the
  // check for a released object.
  if (flags)
    return MAPI_E_UNKNOWN_FLAGS;
  std::lock_guard lock(guard);
  if (!held)
    return E_ACCESSDENIED;
  *out = held.share();
  return S_OK;
}

}  // namespace

HRESULT Session::GetAddressBook(uint32_t flags, IAddrBook** out) { return shareHeld(m_lock, m_book, flags, out); }

HRESULT Session::AdminServices(uint32_t flags, IUABServiceAdmin** out) {
  return shareHeld(m_lock, m_services, flags, out);
}

HRESULT Session::GetCoreEntryID(uint32_t* cbEntryId, ENTRYID** entryId) {
  if (!cbEntryId || !entryId)
    return E_INVALIDARG;
  uint8_t* id = nullptr;
  if (HRESULT h = allocate(kCoreEntryIdSize, &id); failed(h))
    return h;
  // The UID follows the four flag bytes that begin a MAPI entry identifier, so it fills bytes 4 to
  // 19.
  std::memcpy(id + 4, kCoreUid.ab, 16);
  *cbEntryId = kCoreEntryIdSize;
  *entryId = reinterpret_cast<ENTRYID*>(id);
  return S_OK;
}

namespace {

// What the expansion collects: recipients (their value arrays) and the lists still to expand.
struct Expansion {
  // A list is remembered by a copy of its identifier, because the value array it came from is
  // freed when take returns. The recipient type is kept so that the members can inherit it.
  struct List {
    std::vector<uint8_t> id;
    int32_t recipientType;
  };
  std::vector<Buffer<SPropValue>> recipients;
  // Runs parallel to recipients: counts[i] is the number of values in recipients[i], so both must
  // grow together.
  std::vector<uint32_t> counts;
  // Entries are never removed, not even after expansion. That makes this both the work queue and
  // the record of lists already seen, so lists that contain each other do not loop.
  std::vector<List> lists;

  static std::vector<uint8_t> idOf(const SPropValue& v) { return {v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb}; }

  // One entry by the rule of the caller's list; the value array is taken over (and freed when
  // it is not kept).
  HRESULT take(Buffer<SPropValue> values, uint32_t count) {
    const SPropValue* type = findProp(values.get(), count, PR_OBJECT_TYPE);
    if (!type)
      return MAPI_E_MISSING_REQUIRED_COLUMN;
    const SPropValue* id = findProp(values.get(), count, PR_ENTRYID);
    if (type->Value.l == static_cast<int32_t>(MAPI_DISTLIST)) {
      const SPropValue* recipientType = findProp(values.get(), count, PR_RECIPIENT_TYPE);
      if (!id || !recipientType)
        return MAPI_E_MISSING_REQUIRED_COLUMN;
      auto key = idOf(*id);
      // A repeated list is dropped and the first recipient type stays. If list L comes first as To
      // and again as Cc, its members are added once, as To.
      for (const auto& l : lists)
        if (l.id == key)
          return S_OK;
      lists.push_back(List{std::move(key), recipientType->Value.l});
      return S_OK;
    }
    if (!id)
      return MAPI_E_MISSING_REQUIRED_COLUMN;
    // The same entry identifier is kept once, in its first position; a later duplicate is freed
    // with its array, even if its recipient type differs.
    for (size_t i = 0; i < recipients.size(); ++i) {
      const SPropValue* other = findProp(recipients[i].get(), counts[i], PR_ENTRYID);
      if (other && binaryEqual(other->Value.bin, id->Value.bin))
        return S_OK;
    }
    recipients.push_back(std::move(values));
    counts.push_back(count);
    return S_OK;
  }
};

HRESULT expandList(AddressBook& book, const Expansion::List& list, Expansion& out) {
  uint32_t type = 0;
  IUnknown* object = nullptr;
  // OpenEntry takes a non-const identifier, so it gets a copy of its own.
  std::vector<uint8_t> id = list.id;
  if (HRESULT h = book.OpenEntry(static_cast<uint32_t>(id.size()), reinterpret_cast<ENTRYID*>(id.data()), nullptr, 0,
                                 &type, &object);
      failed(h))
    return h;
  if (!object)
    return E_FAIL;
  Ref<IDistList> distList(static_cast<IDistList*>(object));
  IMAPITable* contents = nullptr;
  if (HRESULT h = distList->GetContentsTable(0, &contents); failed(h))
    return h;
  Ref<IMAPITable> table(contents);
  // PR_NULL reserves the second place in each row. The recipient type is written there later
  // without having to enlarge the value array.
  TagList<5> columns{5, {PR_ENTRYID, PR_NULL, PR_DISPLAY_NAME, PR_ADDRTYPE, PR_OBJECT_TYPE}};
  if (HRESULT h = table->SetColumns(columns.get(), 0); failed(h))
    return h;
  return eachRow(table.get(), [&](Buffer<SPropValue> values, uint32_t count) -> HRESULT {
    // Guards the access to index 1 and makes sure that all requested columns are present.
    if (count < 5)
      return MAPI_E_MISSING_REQUIRED_COLUMN;
    // Turns the reserved slot into the recipient type of the list. A nested list therefore passes
    // the type on to its own members as well.
    values.get()[1].ulPropTag = PR_RECIPIENT_TYPE;
    values.get()[1].Value.l = list.recipientType;
    return out.take(std::move(values), count);
  });
}

}  // namespace

HRESULT Session::ExpandRecipients(uint32_t flags, ADRLIST** list) {
  if (!list || !*list || (*list)->cRows == 0)
    return E_INVALIDARG;
  if (flags)
    return MAPI_E_UNKNOWN_FLAGS;
  std::lock_guard lock(m_lock);
  if (!m_book)
    return E_ACCESSDENIED;
  ADRLIST* in = *list;
  Expansion expansion;
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < in->cRows; ++i) {
    // Ownership moves out of the caller's row, which is left null and empty, so freeing or
    // refilling the list later cannot free an array twice. The loop goes on after a failure for
    // the same reason: each remaining array is still taken and freed.
    Buffer<SPropValue> values(std::exchange(in->aRow[i].lpProps, nullptr));
    const uint32_t count = std::exchange(in->aRow[i].cValues, 0);
    if (!failed(result))
      result = expansion.take(std::move(values), count);
  }
  // expandList may append to expansion.lists, so the size is read again on each pass and nested
  // lists are expanded too. The entry is passed as a copy because an append can move the vector's
  // storage and leave a reference dangling.
  for (size_t i = 0; i < expansion.lists.size() && !failed(result); ++i)
    result = expandList(*m_book, Expansion::List(expansion.lists[i]), expansion);

  const uint32_t n = static_cast<uint32_t>(expansion.recipients.size());
  // The caller's block is reused when the result fits. Two people and a list with one member give
  // 3 recipients for 3 rows and stay in place; with four members there are 6 and a new block is
  // needed. A failure also gets a new block, holding the recipients collected so far, and the
  // error is still returned.
  if (failed(result) || n > in->cRows) {
    freePadrlist(in);
    *list = nullptr;
    // *list is already null at this point, so a failed allocation does not leave the caller with a
    // pointer to the freed list.
    ADRLIST* fresh = nullptr;
    if (HRESULT h = allocate(sizeOfRowSet(n), &fresh); failed(h))
      return E_OUTOFMEMORY;
    in = fresh;
    *list = in;
  }
  // Each array passes from the expansion to the returned list, which owns it from now on. Rows
  // past n in a reused block were emptied when their values were taken.
  for (uint32_t i = 0; i < n; ++i)
    in->aRow[i] = ADRENTRY{0, expansion.counts[i], expansion.recipients[i].release()};
  in->cRows = n;
  return result;
}

}  // namespace svab

using namespace svab;

extern "C" {

HRESULT UABAdminProfiles(uint32_t flags, IUABProfAdmin** out) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (flags & MAPI_UNICODE)
      return MAPI_E_BAD_CHARWIDTH;
    *out = ProfileAdmin::create(0).release();
    return S_OK;
  });
}

HRESULT UABOpen(UIParam window, const char* profile, uint32_t flags, uint32_t reserved1, uint32_t reserved2,
                uint32_t reserved3, IAddrBook** addressBook, IUABSession** session) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!session)
      return E_INVALIDARG;
    *session = nullptr;
    if (addressBook)
      *addressBook = nullptr;
    if (flags & MAPI_UNICODE)
      return MAPI_E_BAD_CHARWIDTH;
    if (reserved1 || reserved2 || reserved3)
      return MAPI_E_NO_SUPPORT;

    // The profile: the default one, or the one of exactly this name.
    auto admin = ProfileAdmin::create(window);
    IMAPITable* profiles = nullptr;
    if (HRESULT h = admin->GetProfileTable(0, &profiles); failed(h))
      return h;
    Ref<IMAPITable> table(profiles);
    // The order matters below: v[0] is the name and v[1] the default mark.
    TagList<2> columns{2, {PR_DISPLAY_NAME, PR_DEFAULT_PROFILE}};
    if (HRESULT h = table->SetColumns(columns.get(), 0); failed(h))
      return h;
    std::string chosen;
    bool found = false;
    while (!found) {
      SRowSet* rows = nullptr;
      if (HRESULT h = table->QueryRows(1, 0, &rows); failed(h))
        return h;
      RowSetPtr owned(rows);
      if (!rows || rows->cRows == 0)
        break;
      const SPropValue* v = rows->aRow[0].lpProps;
      // A row without a name carries another tag in this place and is skipped, since a name is
      // needed for the comparison and for the logon.
      if (v[0].ulPropTag != PR_DISPLAY_NAME)
        continue;
      // With UAB_USE_DEFAULT the profile argument is ignored. Without it a null profile matches
      // nothing, and the logon fails.
      if (flags & UAB_USE_DEFAULT)
        found = v[1].ulPropTag == PR_DEFAULT_PROFILE && v[1].Value.b;
      else
        found = profile && std::strcmp(profile, v[0].Value.lpszA) == 0;
      // The name is copied because the row set is freed at the end of this pass.
      if (found)
        chosen = v[0].Value.lpszA;
    }
    table.reset();
    if (!found)
      return (flags & UAB_LOGON_UI) ? MAPI_E_UNKNOWN_FLAGS : MAPI_E_LOGON_FAILED;

    auto services = ServiceAdmin::create(window, chosen);
    Ref<TableObject> serviceTable;
    if (HRESULT h = services->serviceTable(serviceTable); failed(h))
      return h;
    auto providers = ProviderList::create();
    for (size_t i = 0; i < serviceTable->rowCount(); ++i)
      if (HRESULT h = openService(*providers, *services, serviceTable->row(i), window, flags); failed(h)) {
        // One service that fails to open ends the whole logon, and the providers opened before it
        // are cleared first.
        providers->clear();
        return h;
      }
    // The session comes first because the book needs a pointer to it; attach then gives the
    // session its book. If start fails, releasing the session runs the destructor, which shuts the
    // book down.
    Ref<Session> made(new Session(window, providers, services));
    Ref<AddressBook> book(new AddressBook(made.get(), providers, chosen, window));
    made->attach(book);
    if (HRESULT h = book->start(); failed(h))
      return h;
    // The address book is optional for the caller, who can get it later through GetAddressBook;
    // only the session pointer is required.
    if (addressBook)
      *addressBook = book.share();
    *session = made.release();
    return S_OK;
  });
}

}  // extern "C"
