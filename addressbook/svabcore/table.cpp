// The table object.
#include "table.h"

#include <cstring>

#include "props.h"

namespace svab {

TableObject::~TableObject() = default;

HRESULT TableObject::QueryInterface(const IID& iid, void** out) {
  return answerInterface<IMAPITable>(this, iid, {&IID_IMAPITable}, out);
}

HRESULT TableObject::GetStatus(uint32_t* status, uint32_t* type) {
  if (!status || !type)
    return E_INVALIDARG;
  *status = 0;
  *type = 0;
  return S_OK;
}

HRESULT TableObject::SetColumns(SPropTagArray* columns, uint32_t) {
  if (!columns || columns->cValues == 0)
    return E_INVALIDARG;
  // The span only views the caller's array; the overload below makes the copy that the table
  // keeps.
  return setColumns(std::span<const uint32_t>(columns->aulPropTag, columns->cValues));
}

HRESULT TableObject::setColumns(std::span<const uint32_t> tags) {
  if (tags.empty())
    return E_INVALIDARG;
  // The copy is made before the lock is taken and swapped in only when it succeeded, so a failed
  // allocation leaves the earlier column set in force.
  SPropTagArray* copy = nullptr;
  if (HRESULT h = makeTagArray(tags, &copy); failed(h))
    return h;
  std::lock_guard lock(m_lock);
  m_columns.reset(copy);
  return S_OK;
}

HRESULT TableObject::QueryColumns(uint32_t flags, SPropTagArray** columns) {
  if (!columns)
    return E_INVALIDARG;
  *columns = nullptr;
  std::lock_guard lock(m_lock);
  // Without bit 1 the chosen column set is the answer. With the bit, or while no set was chosen,
  // the tags are gathered from the first row alone, so a property that only later rows hold is not
  // listed.
  if (!(flags & 1) && m_columns)
    return copyTagArray(m_columns.get(), columns);
  if (m_rows.empty())
    return MAPI_E_TABLE_EMPTY;
  std::vector<uint32_t> tags;
  for (size_t i = 0; i < m_rows[0].size(); ++i)
    tags.push_back(m_rows[0].at(i).value->ulPropTag);
  return makeTagArray(tags, columns);
}

HRESULT TableObject::GetRowCount(uint32_t, uint32_t* count) {
  if (!count)
    return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  *count = static_cast<uint32_t>(m_rows.size());
  return S_OK;
}

// Moves the cursor relative to a bookmark and stops at either end; `moved` may be null and gets
// the signed distance gone. With 10 rows and the cursor at 2, five rows back give done = -2 and
// cursor 0, twenty forward give done = 8 and cursor 10.
HRESULT TableObject::SeekRow(Bookmark origin, int32_t rows, int32_t* moved) {
  std::lock_guard lock(m_lock);
  size_t start = 0;
  if (origin == BOOKMARK_BEGINNING)
    start = 0;
  else if (origin == BOOKMARK_CURRENT)
    start = m_cursor;
  else if (origin == BOOKMARK_END)
    start = m_rows.size();
  else
    return MAPI_E_INVALID_BOOKMARK;
  int32_t done = 0;
  if (rows >= 0) {
    // Deleting rows does not pull the cursor back, so start can exceed the row count; without the
    // inner min the unsigned subtraction would wrap.
    const size_t room = m_rows.size() - std::min(start, m_rows.size());
    done = static_cast<int32_t>(std::min<size_t>(room, static_cast<size_t>(rows)));
  } else {
    // Negated in 64 bits, because the smallest int32_t has no positive counterpart in 32.
    done = -static_cast<int32_t>(std::min<int64_t>(start, -int64_t(rows)));
  }
  m_cursor = static_cast<size_t>(int64_t(start) + done);
  if (moved)
    *moved = done;
  return S_OK;
}

HRESULT TableObject::SeekRowApprox(uint32_t numerator, uint32_t denominator) {
  std::lock_guard lock(m_lock);
  // A numerator below the denominator also proves that the denominator is not zero, which the
  // division needs.
  if (numerator < denominator) {
    // Halving both nearly keeps the ratio and brings them below 2^31, so that the doubled product
    // fits 64 bits for row counts below 2^32.
    if ((numerator | denominator) & 0x80000000u) {
      numerator >>= 1;
      denominator >>= 1;
    }
    const uint64_t rows = m_rows.size();
    // Rounds to the nearest row, halves upwards, in integers only: 1/4 of 10 rows is (20 + 4) / 8
    // = 3.
    m_cursor = static_cast<size_t>((2 * rows * numerator + denominator) / (2 * uint64_t(denominator)));
  } else {
    m_cursor = m_rows.size();
  }
  return S_OK;
}

HRESULT TableObject::QueryPosition(uint32_t* row, uint32_t* numerator, uint32_t* denominator) {
  if (!row || !numerator || !denominator)
    return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  *row = static_cast<uint32_t>(m_cursor);
  *numerator = static_cast<uint32_t>(m_cursor);
  *denominator = static_cast<uint32_t>(m_rows.size());
  return S_OK;
}

// Builds one output row. With a column set the result has one value per column, in column order,
// and gaps are filled rather than dropped, so a caller can index it by column.
HRESULT TableObject::rowValues(const PropertyStore& row, SPropValue** out, uint32_t* count) const {
  if (!m_columns)
    return row.copyAll(count, out);
  const uint32_t n = m_columns->cValues;
  // Up to 16 columns are looked up in this stack array; only a wider set pays for the vector.
  const SPropValue* found[16];
  std::vector<const SPropValue*> many;
  std::span<const SPropValue*> present(found, n <= 16 ? n : 0);
  if (n > 16) {
    many.resize(n);
    present = many;
  }
  // The lookup goes by identifier, so a value stored with another type than the column's still
  // counts as found.
  for (uint32_t i = 0; i < n; ++i)
    present[i] = m_columns->aulPropTag[i] == PR_NULL ? nullptr : row.value(m_columns->aulPropTag[i]);
  SPropValue* values = nullptr;
  if (HRESULT h = copyPacked(present, &values); failed(h))
    return h;
  for (uint32_t i = 0; i < n; ++i)
    if (!present[i]) {
      if (m_columns->aulPropTag[i] == PR_NULL)
        values[i].ulPropTag = PR_NULL;
      else
        (void)setNotFound(values[i], m_columns->aulPropTag[i]);
    }
  *out = values;
  *count = n;
  return S_OK;
}

HRESULT TableObject::QueryRows(int32_t rows, uint32_t flags, SRowSet** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  if (rows == 0)
    return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  size_t first = m_cursor;
  size_t wanted = 0;
  // A negative count reads the rows just before the cursor, still in ascending order: with the
  // cursor at 5, -3 gives first = 2 and rows 2, 3 and 4.
  if (rows < 0) {
    const size_t back = static_cast<size_t>(-int64_t(rows));
    first = m_cursor > back ? m_cursor - back : 0;
    wanted = m_cursor - first;
  } else {
    wanted = static_cast<size_t>(rows);
  }
  first = std::min(first, m_rows.size());
  const size_t n = std::min(wanted, m_rows.size() - first);
  SRowSet* set = nullptr;
  if (HRESULT h = allocate(sizeOfRowSet(static_cast<uint32_t>(n)), &set); failed(h))
    return h;
  RowSetPtr owned(set);
  for (size_t i = 0; i < n; ++i) {
    // Each row's records and values lie in blocks of their own: they are asked for a few rows
    // ahead, so that the copies do not wait for memory row by row.
    if (i + 4 < n)
      m_rows[first + i + 4].prefetchRecords();
    if (i + 2 < n)
      m_rows[first + i + 2].prefetchValues();
    SRow& r = set->aRow[i];
    if (HRESULT h = rowValues(m_rows[first + i], &r.lpProps, &r.cValues); failed(h))
      return h;
    // Counts the finished rows only, so the set does not claim a row whose copy failed.
    set->cRows = static_cast<uint32_t>(i + 1);
  }
  set->cRows = static_cast<uint32_t>(n);
  // Reached only after all rows were copied, so a failed read leaves the cursor alone. An empty
  // result puts it back to 0.
  if (!(flags & TBL_NOADVANCE))
    m_cursor = n ? first + n : 0;
  *out = owned.release();
  return S_OK;
}

// The row is completed outside the table and inserted last, so a value that cannot be stored
// leaves the table as it was. Of two values with one identifier the later one stays.
HRESULT TableObject::addRow(size_t position, uint32_t count, const SPropValue* values) {
  PropertyStore row;
  for (uint32_t i = 0; i < count; ++i)
    if (HRESULT h = row.set(values[i]); failed(h))
      return h;
  addRow(position, std::move(row));
  return S_OK;
}

void TableObject::addRow(size_t position, PropertyStore row) {
  std::lock_guard lock(m_lock);
  m_texts.valid = false;
  position = std::min(position, m_rows.size());
  m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(position), std::move(row));
}

long TableObject::findRow(const SPropValue& value) const {
  std::lock_guard lock(m_lock);
  if (propType(value.ulPropTag) == PT_STRING8) {
    // The usual search, for a name, over copies of the column's texts kept side by side (made
    // by the first search after a change): strcmp on each, as a plain loop over strings would.
    if (m_texts.tag != value.ulPropTag || !m_texts.valid) {
      m_texts.tag = value.ulPropTag;
      m_texts.rows.assign(m_rows.size(), std::string());
      m_texts.present.assign(m_rows.size(), 0);
      // Rows are searched by identifier, so the full tag is compared too: a PT_UNICODE value of
      // the same property must not be read as a char string. A null text counts as an empty one,
      // as it does for the wanted text.
      for (size_t i = 0; i < m_rows.size(); ++i)
        if (const SPropValue* v = m_rows[i].value(value.ulPropTag); v && v->ulPropTag == value.ulPropTag) {
          m_texts.rows[i] = v->Value.lpszA ? v->Value.lpszA : "";
          m_texts.present[i] = 1;
        }
      m_texts.valid = true;
    }
    const char* wanted = value.Value.lpszA ? value.Value.lpszA : "";
    for (size_t i = 0; i < m_texts.rows.size(); ++i)
      if (m_texts.present[i] && std::strcmp(m_texts.rows[i].c_str(), wanted) == 0)
        return static_cast<long>(i);
    return -1;
  }
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (const SPropValue* v = m_rows[i].value(value.ulPropTag)) {
      bool equal = false;
      // A pair that compareValues cannot compare is a mismatch, not an error, and the search goes
      // on.
      if (!failed(compareValues(*v, value, &equal)) && equal)
        return static_cast<long>(i);
    }
  return -1;
}

HRESULT TableObject::copyRow(size_t index, uint32_t* count, SPropValue** values) const {
  std::lock_guard lock(m_lock);
  if (index >= m_rows.size())
    return MAPI_E_NOT_FOUND;
  return m_rows[index].copyAll(count, values);
}

HRESULT TableObject::setRowValues(size_t index, uint32_t count, const SPropValue* values) {
  std::lock_guard lock(m_lock);
  // Marked stale before anything is set, because the loop can fail midway and the values before
  // the failure stay changed.
  m_texts.valid = false;
  if (index >= m_rows.size())
    return MAPI_E_NOT_FOUND;
  for (uint32_t i = 0; i < count; ++i)
    if (HRESULT h = m_rows[index].set(values[i]); failed(h))
      return h;
  return S_OK;
}

void TableObject::deleteRow(size_t index) {
  std::lock_guard lock(m_lock);
  m_texts.valid = false;
  if (index < m_rows.size())
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace svab
