// The forwarding steps the address book and the object wrappers share.
#pragma once

#include <vector>

#include "svabprov.h"

namespace svabprov {

bool sameIid(const IID& a, const IID& b);

// The id an OpenEntry passes to the back end: the provider's own id the back end's root (no id)
// where `ownIsRoot`, else the inbound rule, whose refusal OpenEntry answers as
// MAPI_E_INVALID_ENTRYID.
HRESULT openEntryId(const Policy& policy, std::span<const uint8_t> id, bool ownIsRoot, std::vector<uint8_t>& out);

// After a forwarded call that may have left a back-end problem array in *problems: the array
// copied toward the core in its place and the back end's freed.
HRESULT forwardedProblems(const ProviderAddressBook& book, HRESULT h, SPropProblemArray** problems);

// The common property steps, over any back-end property object.
HRESULT forwardGetProps(IMAPIProp* inner, const ProviderAddressBook& book, SPropTagArray* tags, uint32_t flags,
                        uint32_t* count, SPropValue** values);
HRESULT forwardGetPropList(IMAPIProp* inner, const ProviderAddressBook& book, uint32_t flags, SPropTagArray** tags);
HRESULT forwardOpenProperty(IMAPIProp* inner, ProviderAddressBook& book, uint32_t tag, const IID* iid, uint32_t options,
                            uint32_t flags, IUnknown** out);
HRESULT forwardGetNamesFromIDs(IMAPIProp* inner, const ProviderAddressBook& book, SPropTagArray** tags, GUID* set,
                               uint32_t flags, uint32_t* count, void*** names);
HRESULT forwardGetIDsFromNames(IMAPIProp* inner, const ProviderAddressBook& book, uint32_t count, void** names,
                               uint32_t flags, SPropTagArray** tags);

// An address list handed to the back end as a copy; each of the caller's entries then gets, in
// turn, a copy toward the core of the back end's entry (its old values freed), stopping at the
// first failure.
template <class Call>
HRESULT forwardAddressList(const ProviderAddressBook& book, ADRLIST* list, Call call) {
  ADRLIST* copy = nullptr;
  if (HRESULT h = book.toBackend().rowSet(list, &copy); failed(h))
    return h;
  HRESULT h = call(copy);
  if (!failed(h)) {
    const uint32_t n = copy->cRows < list->cRows ? copy->cRows : list->cRows;
    for (uint32_t i = 0; i < n; ++i) {
      SPropValue* values = nullptr;
      if (HRESULT c = book.toCore().values(copy->aRow[i].lpProps, copy->aRow[i].cValues, &values); failed(c)) {
        h = c;
        break;
      }
      if (list->aRow[i].lpProps)
        book.coreAlloc().free(list->aRow[i].lpProps);
      list->aRow[i].lpProps = values;
      list->aRow[i].cValues = copy->aRow[i].cValues;
    }
  }
  freeRowSet(book.backendAlloc(), copy);
  return h;
}

}  // namespace svabprov
