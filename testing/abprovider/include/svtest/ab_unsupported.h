// The address-book interfaces as a test's fake objects start from: every method answers
// MAPI_E_NO_SUPPORT, so that a fake overrides only what it plays (and IUnknown, which each fake
// counts in its own way).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plat/mapi.h"

namespace svtest::ab {

using namespace plat::mapi;

template <class I>
using UnsupportedProp = UnsupportedProps<I>;

// A container, a mail user or a distribution list (they share the container's slots).
class UnsupportedContainer : public UnsupportedProp<IABContainer> {
 public:
  HRESULT GetContentsTable(uint32_t, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetHierarchyTable(uint32_t, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenEntry(uint32_t, ENTRYID*, const IID*, uint32_t, uint32_t*, IUnknown**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT SetSearchCriteria(void*, ENTRYLIST*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetSearchCriteria(uint32_t, void**, ENTRYLIST**, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateEntry(uint32_t, ENTRYID*, uint32_t, IMAPIProp**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyEntries(ENTRYLIST*, UIParam, IMAPIProgress*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteEntries(ENTRYLIST*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT ResolveNames(SPropTagArray*, uint32_t, ADRLIST*, void*) override { return MAPI_E_NO_SUPPORT; }
};

class UnsupportedBook : public UnsupportedProp<IAddrBook> {
 public:
  HRESULT OpenEntry(uint32_t, ENTRYID*, const IID*, uint32_t, uint32_t*, IUnknown**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CompareEntryIDs(uint32_t, ENTRYID*, uint32_t, ENTRYID*, uint32_t, uint32_t*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT Advise(uint32_t, ENTRYID*, uint32_t, IMAPIAdviseSink*, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Unadvise(uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateOneOff(char*, char*, char*, uint32_t, uint32_t*, ENTRYID**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT NewEntry(UIParam, uint32_t, uint32_t, ENTRYID*, uint32_t, ENTRYID*, uint32_t*, ENTRYID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT ResolveName(UIParam, uint32_t, char*, ADRLIST*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Address(UIParam*, void*, ADRLIST**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Details(UIParam*, void*, void*, uint32_t, ENTRYID*, void*, void*, char*, uint32_t) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT RecipOptions(UIParam, uint32_t, ADRENTRY*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryDefaultRecipOpt(char*, uint32_t, uint32_t*, SPropValue**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetPAB(uint32_t*, ENTRYID**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetPAB(uint32_t, ENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetDefaultDir(uint32_t*, ENTRYID**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetDefaultDir(uint32_t, ENTRYID*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetSearchPath(uint32_t, SRowSet**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetSearchPath(uint32_t, SRowSet*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT PrepareRecips(uint32_t, SPropTagArray*, ADRLIST*) override { return MAPI_E_NO_SUPPORT; }
};

class UnsupportedTable : public UnsupportedTableSlots<IMAPITable> {
 public:
  HRESULT GetStatus(uint32_t*, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetColumns(SPropTagArray*, uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryColumns(uint32_t, SPropTagArray**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetRowCount(uint32_t, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SeekRow(Bookmark, int32_t, int32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryPosition(uint32_t*, uint32_t*, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT QueryRows(int32_t, uint32_t, SRowSet**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT Abort() override { return MAPI_E_NO_SUPPORT; }
  HRESULT WaitForCompletion(uint32_t, uint32_t, uint32_t*) override { return MAPI_E_NO_SUPPORT; }
};

// The columns a fake reads its rows with: display name, entry id and object type without a list.
inline std::vector<uint32_t> tagsOf(const SPropTagArray* tags) {
  if (!tags)
    return {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE};
  return std::vector<uint32_t>(tags->aulPropTag, tags->aulPropTag + tags->cValues);
}

// A table over a fake's rows: its columns (SetColumns), the row count and an absolute seek; the
// fake reads the rows (QueryRows) at the cursor.
template <class Row>
class RowTable : public UnsupportedTable {
 public:
  HRESULT SetColumns(SPropTagArray* columns, uint32_t) override {
    m_columns = tagsOf(columns);
    return S_OK;
  }
  HRESULT GetRowCount(uint32_t, uint32_t* count) override {
    *count = static_cast<uint32_t>(m_rows.size());
    return S_OK;
  }
  HRESULT SeekRow(Bookmark, int32_t rows, int32_t*) override {
    m_cursor = static_cast<size_t>(std::max(0, rows));
    return S_OK;
  }

 protected:
  std::vector<Row> m_rows;
  std::vector<uint32_t> m_columns = {PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE};
  size_t m_cursor = 0;
};

}  // namespace svtest::ab
