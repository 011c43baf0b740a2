// The parts of the stand-in address book objects that the personal address book (plat/wab.h)
// and the mail system's address book over the same files share: reference counting and interface
// queries, the slots every property object refuses, a table's columns and refused slots, the
// seek arithmetic, and row sets built in the address book's allocator.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plat/mapi.h"
#include "plat/wab.h"
#include "plat/wab_dialogs.h"
#include "plat/wabstore.h"

namespace plat::wab::objects {

using namespace plat::mapi;

inline bool sameIid(const IID& a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

// One reference at birth; IUnknown and what `accepts` names are answered with this object.
template <class I>
class Object : public I {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (!sameIid(iid, IID_IUnknown) && !accepts(iid))
      return E_NOINTERFACE;
    this->AddRef();
    *out = static_cast<I*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    return plat::com::releaseReference(m_refs, [this] { delete this; });
  }

 protected:
  virtual ~Object() = default;
  virtual bool accepts(const IID&) const { return false; }

 private:
  std::atomic<uint32_t> m_refs{1};
};

// The property slots no object of the address book takes.
template <class I>
using PropObject = UnsupportedProps<Object<I>>;

// An entry id in a new buffer of the allocator, for the caller to free.
inline HRESULT idBuffer(const std::vector<uint8_t>& id, uint32_t* cb, ENTRYID** out) {
  void* p = nullptr;
  if (HRESULT h = allocateBuffer(static_cast<uint32_t>(id.size() ? id.size() : 1), &p); failed(h))
    return h;
  if (!id.empty())
    std::memcpy(p, id.data(), id.size());
  *cb = static_cast<uint32_t>(id.size());
  *out = static_cast<ENTRYID*>(p);
  return S_OK;
}

// The cursor after a seek of `rows` from `origin` over `count` rows, held at the ends; the rows
// moved in *moved when asked. MAPI_E_INVALID_BOOKMARK for another origin.
inline HRESULT seek(Bookmark origin, int32_t rows, size_t count, size_t& cursor, int32_t* moved) {
  const int64_t base = origin == BOOKMARK_BEGINNING ? 0
                       : origin == BOOKMARK_CURRENT ? static_cast<int64_t>(cursor)
                       : origin == BOOKMARK_END     ? static_cast<int64_t>(count)
                                                    : -1;
  if (base < 0)
    return MAPI_E_INVALID_BOOKMARK;
  const int64_t target = std::clamp<int64_t>(base + rows, 0, static_cast<int64_t>(count));
  if (moved)
    *moved = static_cast<int32_t>(target - base);
  cursor = static_cast<size_t>(target);
  return S_OK;
}

// A table's column set (the default given at birth) and the slots no table takes; the rows,
// the cursor and the reading are the subclass's.
class TableBase : public UnsupportedTableSlots<Object<IMAPITable>> {
 public:
  explicit TableBase(std::vector<uint32_t> columns) : m_columns(std::move(columns)) {}
  HRESULT GetStatus(uint32_t* status, uint32_t* type) override {
    if (!status || !type)
      return E_INVALIDARG;
    *status = 0;  // complete
    *type = 1;    // static
    return S_OK;
  }
  HRESULT SetColumns(SPropTagArray* columns, uint32_t) override {
    if (!columns || !columns->cValues)
      return E_INVALIDARG;
    m_columns.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
    return S_OK;
  }
  HRESULT QueryColumns(uint32_t, SPropTagArray** out) override {
    if (!out)
      return E_INVALIDARG;
    void* p = nullptr;
    if (HRESULT h = allocateBuffer(static_cast<uint32_t>(sizeOfTagArray(static_cast<uint32_t>(m_columns.size()))), &p);
        failed(h))
      return h;
    auto* tags = static_cast<SPropTagArray*>(p);
    tags->cValues = static_cast<uint32_t>(m_columns.size());
    std::memcpy(tags->aulPropTag, m_columns.data(), 4 * m_columns.size());
    *out = tags;
    return S_OK;
  }
  HRESULT Abort() override { return S_OK; }
  HRESULT WaitForCompletion(uint32_t, uint32_t, uint32_t*) override { return S_OK; }

 protected:
  bool accepts(const IID& iid) const override { return sameIid(iid, IID_IMAPITable); }

  // A row set of `n` rows of the columns, each row's values in a root block of its own;
  // `fill(row, column, value, root)` writes one value, its buffers chained to the row's root.
  template <class Fill>
  HRESULT rowSet(size_t n, Fill fill, SRowSet** out) const {
    void* block = nullptr;
    if (HRESULT h = allocateBuffer(static_cast<uint32_t>(sizeOfRowSet(static_cast<uint32_t>(n ? n : 1))), &block);
        failed(h))
      return h;
    auto* set = static_cast<SRowSet*>(block);
    for (size_t i = 0; i < n; ++i) {
      void* values = nullptr;
      if (HRESULT h = allocateBuffer(static_cast<uint32_t>(sizeof(SPropValue) * m_columns.size()), &values);
          failed(h)) {
        for (size_t j = 0; j < i; ++j)
          (void)freeBuffer(set->aRow[j].lpProps);
        (void)freeBuffer(set);
        return h;
      }
      auto* v = static_cast<SPropValue*>(values);
      for (size_t c = 0; c < m_columns.size(); ++c)
        fill(i, m_columns[c], v[c], values);
      set->aRow[i] = {0, static_cast<uint32_t>(m_columns.size()), v};
    }
    set->cRows = static_cast<uint32_t>(n);
    *out = set;
    return S_OK;
  }

  std::vector<uint32_t> m_columns;
};

// The columns of a table before SetColumns.
inline std::vector<uint32_t> defaultColumns() {
  return {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_TYPE, PR_INSTANCE_KEY};
}

// The interfaces an entry of `type` answers beside IUnknown: a mail user's, or a container's and
// that of a list or an address book container.
bool entryAccepts(uint32_t type, const IID& iid);

// CompareEntryIDs: the same bytes (two missing ids are the same).
HRESULT compareEntryIds(uint32_t cb1, const ENTRYID* id1, uint32_t cb2, const ENTRYID* id2, uint32_t* result);

// An address book over one or more address book files: the entry dialogs, the comparison of
// entry ids and the slots it refuses; opening an entry and the personal address book's id are
// the subclass's.
class AddressBookBase : public PropObject<IAddrBook> {
 public:
  HRESULT SaveChanges(uint32_t) override { return S_OK; }
  HRESULT GetProps(SPropTagArray*, uint32_t, uint32_t*, SPropValue**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetProps(uint32_t, SPropValue*, SPropProblemArray**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CompareEntryIDs(uint32_t cb1, ENTRYID* id1, uint32_t cb2, ENTRYID* id2, uint32_t, uint32_t* result) override {
    return compareEntryIds(cb1, id1, cb2, id2, result);
  }
  HRESULT Advise(uint32_t, ENTRYID*, uint32_t, IMAPIAdviseSink*, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Unadvise(uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateOneOff(char*, char*, char*, uint32_t, uint32_t*, ENTRYID**) override { return MAPI_E_NO_SUPPORT; }
  // The entry dialogs: the kind of a new entry when no template is given, then its properties.
  HRESULT NewEntry(UIParam window, uint32_t, uint32_t cbContainer, ENTRYID* container, uint32_t cbTemplate,
                   ENTRYID* templateId, uint32_t* cbNew, ENTRYID** newId) override {
    return dialogs::newEntry(*this, static_cast<HWND>(window), cbContainer, container, cbTemplate, templateId, cbNew,
                             newId);
  }
  HRESULT ResolveName(UIParam, uint32_t, char*, ADRLIST*) override { return MAPI_E_NO_SUPPORT; }
  // The address book dialog, shaped by the caller's parameters (an ADRPARM, or none).
  HRESULT Address(UIParam* window, void* parameters, ADRLIST** list) override {
    return dialogs::address(*this, window ? static_cast<HWND>(*window) : 0, static_cast<const ADRPARM*>(parameters),
                            list);
  }
  HRESULT Details(UIParam* window, void*, void*, uint32_t cb, ENTRYID* id, void*, void*, char*, uint32_t) override {
    return dialogs::details(*this, window ? static_cast<HWND>(*window) : 0, cb, id);
  }
  HRESULT RecipOptions(UIParam, uint32_t, ADRENTRY*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryDefaultRecipOpt(char*, uint32_t, uint32_t*, SPropValue**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetPAB(uint32_t, ENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetDefaultDir(uint32_t* cb, ENTRYID** id) override { return GetPAB(cb, id); }
  HRESULT SetDefaultDir(uint32_t, ENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetSearchPath(uint32_t, SRowSet**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetSearchPath(uint32_t, SRowSet*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT PrepareRecips(uint32_t, SPropTagArray*, ADRLIST*) override { return MAPI_E_NO_SUPPORT; }

 private:
  bool accepts(const IID& iid) const override { return sameIid(iid, IID_IMAPIProp) || sameIid(iid, IID_IAddrBook); }
};

// A failure of the file as the address book answers it.
inline HRESULT storeError(uint32_t e) {
  return e == err::kNotFound ? MAPI_E_NOT_FOUND : e == err::kOutOfMemory ? E_OUTOFMEMORY : MAPI_E_CORRUPT_DATA;
}

// The field of a contact or list that SetProps writes for `tag` (name, e-mail address, fax
// numbers); null for a property the file does not keep.
inline std::string* fieldOf(Entry& e, uint32_t tag) {
  return tag == PR_DISPLAY_NAME          ? &e.name
         : tag == PR_EMAIL_ADDRESS       ? &e.email
         : tag == PR_BUSINESS_FAX_NUMBER ? &e.businessFax
         : tag == PR_HOME_FAX_NUMBER     ? &e.homeFax
                                         : nullptr;
}

// GetProps' arguments before anything is read: ANSI texts only, and somewhere to answer.
inline HRESULT checkGetProps(uint32_t flags, const uint32_t* count, SPropValue* const* values) {
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  return count && values ? S_OK : E_INVALIDARG;
}

// SetProps of an entry: the fields of a contact or list that `values` name are written (other
// properties are not kept) and `changed` is set when any was; a container is refused with
// `forContainer`.
inline HRESULT setEntryProps(Entry& e, uint32_t count, const SPropValue* values, SPropProblemArray** problems,
                             HRESULT forContainer, bool& changed) {
  if (problems)
    *problems = nullptr;
  if (count && !values)
    return E_INVALIDARG;
  if (e.type == kContainer)
    return forContainer;
  for (uint32_t i = 0; i < count; ++i) {
    if (std::string* field = fieldOf(e, values[i].ulPropTag)) {
      *field = values[i].Value.lpszA ? values[i].Value.lpszA : "";
      changed = true;
    }
  }
  return S_OK;
}

// An entry of the file as an id of an entry list names it: its number and type; nullopt for an id
// of another shape or of another file.
using Named = std::optional<std::pair<int64_t, uint32_t>>;

// The ids of an entry list, each as `parse(cb, id)` names it; E_INVALIDARG for an unreadable list.
template <class Parse>
HRESULT namedEntries(const ENTRYLIST* entries, Parse parse, std::vector<Named>& out) {
  out.clear();
  if (!entries || (entries->cValues && !entries->lpbin))
    return E_INVALIDARG;
  for (uint32_t i = 0; i < entries->cValues; ++i)
    out.push_back(parse(entries->lpbin[i].cb, reinterpret_cast<const ENTRYID*>(entries->lpbin[i].lpb)));
  return S_OK;
}

// What CopyEntries and DeleteEntries do to the file; the caller holds the file's lock. A failing
// file (damaged, out of memory) ends each of them with its failure (MAPI_E_CORRUPT_DATA,
// E_OUTOFMEMORY); what was written before stays written.
//
// A list's CopyEntries: every id must name a contact or list other than the list itself
// (MAPI_E_INVALID_ENTRYID, and nothing joins, when one does not); each joins the list.
HRESULT addMembers(Store& store, int64_t list, const std::vector<Named>& ids);
// A container's CopyEntries: every id must name a contact or list (MAPI_E_INVALID_ENTRYID, and
// nothing is copied, when one does not); each is copied into `container` (a list with its
// members). MAPI_W_PARTIAL_COMPLETION when one could not be read or copied.
HRESULT copyEntries(Store& store, int64_t container, const std::vector<Named>& ids);
// A container's DeleteEntries: the entries it holds are removed with their memberships;
// MAPI_W_ERRORS_RETURNED when one was not there or could not be removed.
HRESULT deleteEntries(Store& store, int64_t container, const std::vector<Named>& ids);
// A list's DeleteEntries: the members leave the list, the entries stay; MAPI_W_ERRORS_RETURNED
// when one was not a member.
HRESULT removeMembers(Store& store, int64_t list, const std::vector<Named>& ids);

}  // namespace plat::wab::objects
