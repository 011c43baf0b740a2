// The table object: rows of property values behind IMAPITable, with a column set and a cursor,
// and the operations the core uses on its own tables.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "com.h"
#include "props.h"
#include "store.h"

namespace svab {

class TableObject final : public ComObject<UnsupportedTableSlots<IMAPITable>> {
 public:
  static Ref<TableObject> create() { return Ref<TableObject>(new TableObject); }

  // IMAPITable
  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetStatus(uint32_t* status, uint32_t* type) override;
  HRESULT SetColumns(SPropTagArray* columns, uint32_t flags) override;
  HRESULT QueryColumns(uint32_t flags, SPropTagArray** columns) override;
  HRESULT GetRowCount(uint32_t flags, uint32_t* count) override;
  HRESULT SeekRow(Bookmark origin, int32_t rows, int32_t* moved) override;
  HRESULT SeekRowApprox(uint32_t numerator, uint32_t denominator) override;
  HRESULT QueryPosition(uint32_t* row, uint32_t* numerator, uint32_t* denominator) override;
  HRESULT QueryRows(int32_t rows, uint32_t flags, SRowSet** out) override;
  HRESULT Abort() override { return S_OK; }
  HRESULT WaitForCompletion(uint32_t, uint32_t, uint32_t*) override { return MAPI_E_NO_SUPPORT; }

  // The core's own operations.
  size_t rowCount() const { return m_rows.size(); }
  // A row to change (the search's texts are made again after it).
  PropertyStore& row(size_t i) {
    std::lock_guard lock(m_lock);
    m_texts.valid = false;
    return m_rows[i];
  }
  const PropertyStore& row(size_t i) const { return m_rows[i]; }
  // Adds the values as a new row at `position` (past the end: appended).
  HRESULT addRow(size_t position, uint32_t count, const SPropValue* values);
  void addRow(size_t position, PropertyStore row);
  // The first row holding a value equal to `value`, or -1.
  long findRow(const SPropValue& value) const;
  HRESULT copyRow(size_t index, uint32_t* count, SPropValue** values) const;
  HRESULT setRowValues(size_t index, uint32_t count, const SPropValue* values);
  void deleteRow(size_t index);
  HRESULT setColumns(std::span<const uint32_t> tags);

 private:
  TableObject() = default;
  ~TableObject() override;
  HRESULT rowValues(const PropertyStore& row, SPropValue** out, uint32_t* count) const;

  std::vector<PropertyStore> m_rows;
  // Copies of the texts of one column, row by row, for findRow; `present` is 0 where a row has
  // no such text.
  struct Texts {
    uint32_t tag = 0;
    bool valid = false;
    std::vector<std::string> rows;
    std::vector<uint8_t> present;
  };
  mutable Texts m_texts;
  Buffer<SPropTagArray> m_columns;
  size_t m_cursor = 0;
  mutable std::recursive_mutex m_lock;
};

// Reads any table from its start one row at a time; `row(values, count)` takes each row's value
// array over. The first failure, of the table or of `row`, ends the walk.
template <class F>
HRESULT eachRow(IMAPITable* table, F&& row) {
  if (HRESULT h = table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr); failed(h))
    return h;
  while (true) {
    SRowSet* rows = nullptr;
    if (HRESULT h = table->QueryRows(1, 0, &rows); failed(h))
      return h;
    RowSetPtr owned(rows);
    if (!rows || rows->cRows == 0)
      return S_OK;
    Buffer<SPropValue> values(std::exchange(rows->aRow[0].lpProps, nullptr));
    if (HRESULT h = row(std::move(values), rows->aRow[0].cValues); failed(h))
      return h;
  }
}

// eachRow over the table with the columns given.
template <class F>
HRESULT eachRowOf(IMAPITable* table, std::span<const uint32_t> columns, F&& row) {
  SPropTagArray* tags = nullptr;
  if (HRESULT h = makeTagArray(columns, &tags); failed(h))
    return h;
  Buffer<SPropTagArray> owned(tags);
  if (HRESULT h = table->SetColumns(tags, 0); failed(h))
    return h;
  return eachRow(table, std::forward<F>(row));
}

}  // namespace svab
