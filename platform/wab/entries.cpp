// What the address book's entries answer alike in both address books over the files: their
// interfaces, the comparison of ids, and what CopyEntries and DeleteEntries of containers and lists
// do to the file. An entry that is not there, or may not be removed, is skipped and answered with a
// warning; a file that fails (damaged, out of memory) ends the call with its failure.
#include "plat/wab_objects.h"

namespace plat::wab::objects {

namespace {

bool isContactOrList(const Named& n) { return n && n->first != 0 && (n->second == kContact || n->second == kList); }

// Whether a failure of the store is the entry's (skipped) rather than the file's.
bool entrysOwn(uint32_t e) {
  return e == err::kNotFound || e == err::kAccessDenied || e == err::kDirNotEmpty || e == err::kInvalidParameter;
}

// Counts an entry's own failure as missed; the file's failure as the answer.
template <class R>
std::optional<HRESULT> skipOrFail(const R& r, bool& missed) {
  if (r)
    return std::nullopt;
  if (entrysOwn(r.error())) {
    missed = true;
    return std::nullopt;
  }
  return storeError(r.error());
}

}  // namespace

bool entryAccepts(uint32_t type, const IID& iid) {
  if (sameIid(iid, IID_IMAPIProp))
    return true;
  if (type == kContact)
    return sameIid(iid, IID_IMailUser);
  return sameIid(iid, IID_IMAPIContainer) || sameIid(iid, type == kList ? IID_IDistList : IID_IABContainer);
}

HRESULT compareEntryIds(uint32_t cb1, const ENTRYID* id1, uint32_t cb2, const ENTRYID* id2, uint32_t* result) {
  if (!result)
    return E_INVALIDARG;
  *result = cb1 == cb2 && (!cb1 || (id1 && id2 && std::memcmp(id1, id2, cb1) == 0));
  return S_OK;
}

HRESULT addMembers(Store& store, int64_t list, const std::vector<Named>& ids) {
  for (const Named& n : ids)
    if (!isContactOrList(n) || n->first == list)
      return MAPI_E_INVALID_ENTRYID;
  for (const Named& n : ids)
    if (auto r = store.addMember(list, n->first); !r)
      return storeError(r.error());
  return S_OK;
}

HRESULT copyEntries(Store& store, int64_t container, const std::vector<Named>& ids) {
  if (!std::all_of(ids.begin(), ids.end(), isContactOrList))
    return MAPI_E_INVALID_ENTRYID;
  bool missed = false;
  for (const Named& n : ids) {
    auto e = store.get(n->first);
    if (auto h = skipOrFail(e, missed))
      return *h;
    if (!e)
      continue;
    if (e->type != n->second) {
      missed = true;
      continue;
    }
    if (auto h = skipOrFail(store.copy(n->first, container), missed))
      return *h;
  }
  return missed ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

HRESULT deleteEntries(Store& store, int64_t container, const std::vector<Named>& ids) {
  bool missed = false;
  for (const Named& n : ids) {
    if (!n || !n->first) {
      missed = true;
      continue;
    }
    auto e = store.get(n->first);
    if (auto h = skipOrFail(e, missed))
      return *h;
    if (!e)
      continue;
    if (e->type != n->second || e->parent != container) {
      missed = true;
      continue;
    }
    if (auto h = skipOrFail(store.remove(e->id), missed))
      return *h;
  }
  return missed ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT removeMembers(Store& store, int64_t list, const std::vector<Named>& ids) {
  bool missed = false;
  for (const Named& n : ids) {
    if (!n) {
      missed = true;
      continue;
    }
    if (auto h = skipOrFail(store.removeMember(list, n->first), missed))
      return *h;
  }
  return missed ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace plat::wab::objects
