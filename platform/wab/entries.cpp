// What CopyEntries and DeleteEntries of the address book's containers and lists do to the file.
#include "plat/wab_objects.h"

namespace plat::wab::objects {

namespace {
bool isContactOrList(const Named& n) { return n && n->first != 0 && (n->second == kContact || n->second == kList); }
}  // namespace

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
    if (!e || e->type != n->second || !store.copy(n->first, container))
      missed = true;
  }
  return missed ? MAPI_W_PARTIAL_COMPLETION : S_OK;
}

HRESULT deleteEntries(Store& store, int64_t container, const std::vector<Named>& ids) {
  bool missed = false;
  for (const Named& n : ids) {
    auto e = n && n->first ? store.get(n->first) : Result<Entry>(fail(err::kNotFound));
    if (!e || e->type != n->second || e->parent != container || !store.remove(e->id))
      missed = true;
  }
  return missed ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT removeMembers(Store& store, int64_t list, const std::vector<Named>& ids) {
  bool missed = false;
  for (const Named& n : ids)
    if (!n || !store.removeMember(list, n->first))
      missed = true;
  return missed ? MAPI_W_ERRORS_RETURNED : S_OK;
}

}  // namespace plat::wab::objects
