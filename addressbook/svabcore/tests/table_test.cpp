// The table object: cursor, seeks, columns, row operations.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "props.h"
#include "table.h"

namespace svab {
namespace {

// Checks the table object through its public calls: the cursor moved by reads and seeks, the
// column set, and rows found, changed and deleted by value. Each test builds a table of its own,
// mostly with this helper, whose rows carry their index in PR_DEPTH, so a depth read back tells
// which row came. The SIZE_MAX position makes addRow append, which keeps index and depth equal
// until a test edits the rows.
Ref<TableObject> tableOf(int rows) {
  auto table = TableObject::create();
  for (int i = 0; i < rows; ++i) {
    SPropValue v[2] = {};
    v[0].ulPropTag = PR_DEPTH;
    v[0].Value.l = i;
    v[1].ulPropTag = PR_OBJECT_TYPE;
    v[1].Value.l = 6;
    EXPECT_EQ(table->addRow(SIZE_MAX, 2, v), S_OK);
  }
  return table;
}

uint32_t position(TableObject& t) {
  uint32_t row, num, den;
  EXPECT_EQ(t.QueryPosition(&row, &num, &den), S_OK);
  return row;
}

// Reads `n` rows and gives the PR_DEPTH of each.
std::vector<int> read(TableObject& t, int32_t n, uint32_t flags = 0) {
  // Starts as null so that a failed query gives an empty list instead of a walk over an unset
  // pointer. The rows must still carry PR_DEPTH, because the result of findProp is used unchecked.
  SRowSet* rows = nullptr;
  EXPECT_EQ(t.QueryRows(n, flags, &rows), S_OK);
  std::vector<int> depths;
  for (uint32_t i = 0; rows && i < rows->cRows; ++i)
    depths.push_back(findProp(rows->aRow[i].lpProps, rows->aRow[i].cValues, PR_DEPTH)->Value.l);
  freeProws(rows);
  return depths;
}

TEST(Table, QueryRowsWalksToTheEndAndStartsOver) {
  auto t = tableOf(2);
  EXPECT_EQ(read(*t, 1), std::vector<int>{0});
  EXPECT_EQ(read(*t, 1), std::vector<int>{1});
  EXPECT_EQ(read(*t, 1), std::vector<int>{});
  EXPECT_EQ(read(*t, 1), std::vector<int>{0}) << "an empty answer puts the cursor back to 0";
  // The cursor stands at 1 after the read above, so five rows asked for give only row 1, and the
  // flag leaves the cursor there.
  EXPECT_EQ(read(*t, 5, TBL_NOADVANCE), (std::vector<int>{1}));
  EXPECT_EQ(position(*t), 1u);
  // A negative count reads backwards: from position 1 only row 0 lies before the cursor, so four
  // asked for give one.
  EXPECT_EQ(read(*t, -4), (std::vector<int>{0}));
  SRowSet* rows = nullptr;
  EXPECT_EQ(t->QueryRows(0, 0, &rows), E_INVALIDARG);
}

TEST(Table, SeeksStopAtTheEnds) {
  auto t = tableOf(5);
  int32_t moved = 0;
  EXPECT_EQ(t->SeekRow(BOOKMARK_END, -1, &moved), S_OK);
  EXPECT_EQ(moved, -1);
  EXPECT_EQ(position(*t), 4u);
  // From row 4 the seek stops at 5, one past the last row, so the distance reported is 1 and not
  // 10.
  EXPECT_EQ(t->SeekRow(BOOKMARK_CURRENT, 10, &moved), S_OK);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(t->SeekRow(BOOKMARK_BEGINNING, -3, &moved), S_OK);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(t->SeekRow(7, 0, &moved), MAPI_E_INVALID_BOOKMARK);

  // The fraction of the five rows is rounded to the nearest: 1/2 gives 2.5 and so 3, 1/3 gives
  // 1.67 and so 2. 9/2 is held at the end, 5. The last case is just over a half, and its product
  // with 5 doesn't fit in 32 bits.
  struct Approx {
    uint32_t num, den, row;
  } cases[] = {{1, 2, 3}, {1, 3, 2}, {0, 1, 0}, {3, 3, 5}, {9, 2, 5}, {0x80000000u, 0xFFFFFFFFu, 3}};
  for (auto c : cases) {
    EXPECT_EQ(t->SeekRowApprox(c.num, c.den), S_OK);
    EXPECT_EQ(position(*t), c.row) << c.num << "/" << c.den;
  }
}

TEST(Table, ColumnsShapeTheRows) {
  auto empty = TableObject::create();
  SPropTagArray* cols = nullptr;
  EXPECT_EQ(empty->QueryColumns(1, &cols), MAPI_E_TABLE_EMPTY);

  auto t = tableOf(1);
  ASSERT_EQ(t->QueryColumns(0, &cols), S_OK);
  ASSERT_EQ(cols->cValues, 2u);
  EXPECT_EQ(cols->aulPropTag[0], PR_DEPTH);
  (void)freeBuffer(cols);
  // Covers a column the row has, a placeholder and a column the row lacks. The answer keeps all
  // three in this order, the missing one with its type changed to PT_ERROR.
  const uint32_t wanted[] = {PR_OBJECT_TYPE, PR_NULL, PR_ENTRYID};
  ASSERT_EQ(makeTagArray(wanted, &cols), S_OK);
  ASSERT_EQ(t->SetColumns(cols, 0), S_OK);
  (void)freeBuffer(cols);
  // The tag array has been freed by now, so the rows must come from the table's own record of the
  // columns.
  SRowSet* rows = nullptr;
  ASSERT_EQ(t->QueryRows(1, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  ASSERT_EQ(rows->aRow[0].cValues, 3u);
  EXPECT_EQ(rows->aRow[0].lpProps[0].Value.l, 6);
  EXPECT_EQ(rows->aRow[0].lpProps[1].ulPropTag, PR_NULL);
  EXPECT_EQ(rows->aRow[0].lpProps[2].ulPropTag, changeType(PR_ENTRYID, PT_ERROR));
  freeProws(rows);
  SPropTagArray none{0, {0}};
  EXPECT_EQ(t->SetColumns(&none, 0), E_INVALIDARG);
}

TEST(Table, RowsAreFoundChangedAndDeletedByValue) {
  auto t = tableOf(3);
  SPropValue v{};
  v.ulPropTag = PR_DEPTH;
  v.Value.l = 2;
  EXPECT_EQ(t->findRow(v), 2);
  v.ulPropTag = changeType(PR_DEPTH, PT_I2);
  EXPECT_EQ(t->findRow(v), -1) << "the type takes part in the comparison";
  v.ulPropTag = PR_DEPTH;
  v.Value.l = 1;
  SPropValue change{};
  change.ulPropTag = PR_CONTAINER_FLAGS;
  change.Value.l = 4;
  // The cast needs a row that was found: -1 would turn into SIZE_MAX. Here the search gives row 1.
  ASSERT_EQ(t->setRowValues(static_cast<size_t>(t->findRow(v)), 1, &change), S_OK);
  EXPECT_EQ(t->findRow(change), 1);
  t->deleteRow(0);
  // The changed row moves up from 1 to 0 when the row before it goes.
  EXPECT_EQ(t->findRow(change), 0);
  EXPECT_EQ(t->rowCount(), 2u);
}

// A name search sees every change made to the table since the last search: values set on a row,
// rows added, changed through row() and deleted.
TEST(Table, NamesAreFoundAfterEveryKindOfChange) {
  auto t = tableOf(3);
  const auto name = [](const char* text) {
    SPropValue v{};
    v.ulPropTag = PR_DISPLAY_NAME;
    v.Value.lpszA = const_cast<char*>(text);
    return v;
  };
  // ASSERT_EQ returns from this lambda only, so after a failure here the test itself goes on.
  const auto set = [&](size_t row, const char* text) {
    const SPropValue v = name(text);
    ASSERT_EQ(t->setRowValues(row, 1, &v), S_OK);
  };
  set(0, "Alice");
  set(2, "Carol");
  // The steps share one table and build on each other, so their order matters. The names run from
  // Alice, none, Carol to Zoe, Anna, Bob, Carol after the insertion, and end as Anna, Bob, Cleo.
  // Searching for "" in the first step shows that a row without a name doesn't match an empty one.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::pair<const char*, long>> found;
  } steps[] = {
      {"as made", [] {}, {{"Alice", 0}, {"Carol", 2}, {"Bob", -1}, {"", -1}}},
      {"a value set", [&] { set(1, "Bob"); }, {{"Bob", 1}, {"Carol", 2}}},
      {"a name changed", [&] { set(0, "Anna"); }, {{"Alice", -1}, {"Anna", 0}}},
      {"a row added in front",
       [&] {
         const SPropValue v = name("Zoe");
         ASSERT_EQ(t->addRow(0, 1, &v), S_OK);
       },
       {{"Zoe", 0}, {"Anna", 1}, {"Carol", 3}}},
      {"a row changed through row()",
       [&] {
         const SPropValue v = name("Cleo");
         ASSERT_EQ(t->row(3).set(v), S_OK);
       },
       {{"Carol", -1}, {"Cleo", 3}}},
      {"a row deleted", [&] { t->deleteRow(0); }, {{"Zoe", -1}, {"Anna", 0}, {"Cleo", 2}}},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The searches that ended the previous step have already run, so an index kept from them would
    // be out of date after this change.
    step.change();
    for (const auto& [text, row] : step.found)
      EXPECT_EQ(t->findRow(name(text)), row) << text;
  }
}

}  // namespace
}  // namespace svab
