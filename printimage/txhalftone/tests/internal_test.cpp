// Tables built inside the halftoning library: quantisers, fixed-weight diffusion tables and the
// table-restore routine.
#include <gtest/gtest.h>

#include "ht_internal.h"
#include "tabledb_writer.h"

namespace ht {
void fixedTableEntry(uint32_t levels, uint32_t bits, bool swapping, int k, int& level, int& error);
}

namespace {

TEST(FixedDiffusionTable, LevelWalkAndErrorDrop) {
  struct Case {
    uint32_t levels;
    bool swapping;
    int k, level, error;
  } cases[] = {
      {2, false, 0, 0, 0},    {2, false, 127, 0, 127}, {2, false, 128, 1, -127}, {2, false, 382, 1, 127},
      {2, false, 383, 0, 0},  {2, false, 384, 0, 0},   {2, false, 385, 0, -127}, {2, false, 511, 0, -1},
      {4, false, 85, 1, 0},   {4, false, 170, 2, 0},   {4, false, 255, 3, 0},    {4, false, 42, 0, 42},
      {4, false, 43, 1, -42}, {4, true, 65, 2, -105},  {4, true, 150, 1, 65},    {4, true, 85, 2, -85},
  };
  for (const auto& c : cases) {
    int level = -1, error = -1;
    ht::fixedTableEntry(c.levels, c.levels == 2 ? 1 : 2, c.swapping, c.k, level, error);
    EXPECT_EQ(level, c.level) << c.levels << "/" << c.swapping << "/" << c.k;
    EXPECT_EQ(error, c.error) << c.levels << "/" << c.swapping << "/" << c.k;
  }
}

TEST(FixedDiffusionTable, SwappingChangesNothingBelowFourLevels) {
  for (uint32_t b : {2u, 3u})
    for (int k = 0; k < 512; ++k) {
      int l1, e1, l2, e2;
      ht::fixedTableEntry(b, 2, false, k, l1, e1);
      ht::fixedTableEntry(b, 2, true, k, l2, e2);
      ASSERT_EQ(l1, l2) << k;
      ASSERT_EQ(e1, e2) << k;
    }
}

TEST(Quantiser, BoundariesOfTwoAndFourLevels) {
  ht::QuantEntry q[ht::kQuantSize];
  ht::buildQuantiser(q, 2, 1);
  auto at = [&](int n) { return q[n - ht::kQuantLow]; };
  EXPECT_EQ(at(-384).value, 0);
  EXPECT_EQ(at(127).value, 0);
  EXPECT_EQ(at(127).pattern, 0x00);
  EXPECT_EQ(at(128).value, 255);
  EXPECT_EQ(at(128).pattern, 0xFF);
  EXPECT_EQ(at(639).value, 255);
  ht::buildQuantiser(q, 4, 2);
  EXPECT_EQ(at(42).value, 0);
  EXPECT_EQ(at(43).value, 85);
  EXPECT_EQ(at(43).pattern, 0x55);
  EXPECT_EQ(at(127).value, 85);
  EXPECT_EQ(at(128).value, 170);
  EXPECT_EQ(at(213).value, 255);
  EXPECT_EQ(at(213).pattern, 0xFF);
  ht::buildTwoDotQuantiser(q, false);
  EXPECT_EQ(at(63).pattern, 0x00);
  EXPECT_EQ(at(64).pattern, 0xAA);
  EXPECT_EQ(at(64).value, 128);
  EXPECT_EQ(at(192).pattern, 0xFF);
}

TEST(TableRestore, ConstantsAreFixed) {
  // A body scrambled by the table writer with the same constants; a change of any constant
  // makes stored tables unreadable, so the scrambled form is pinned here.
  std::vector<uint8_t> body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> stored = body;
  svtest::tabledb::scrambleBody(stored.data(), stored.size());
  const std::vector<uint8_t> pinned = {56, 29, 143, 66, 38, 20, 142, 79, 169, 90, 163, 216, 156, 135, 42, 253};
  EXPECT_EQ(stored, pinned);
  ht::restoreBody(stored.data(), stored.size());
  EXPECT_EQ(stored, body);
}

TEST(TypedView, RefusesTablesThatPointOutside) {
  svtest::tabledb::TypedTable t("HTTEST");
  t.inlineValue(5).arrayI16({1, 2, 3});
  std::vector<uint8_t> b = t.build();
  auto v = ht::TypedView::at(b);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->nameIs(0, "HTTEST"));
  EXPECT_EQ(v->inlineValue(1), 5u);
  ASSERT_TRUE(v->array(2));
  EXPECT_EQ(v->array(2)->element(2), 3);
  EXPECT_FALSE(v->array(1)) << "an inline entry is no array";
  EXPECT_FALSE(v->nested(2));
  svtest::tabledb::set32(b, 16 + 16 + 4, uint32_t(b.size() - 4));
  EXPECT_FALSE(ht::TypedView::at(b)->array(2)) << "array running past the end";
  svtest::tabledb::set32(b, 20, uint32_t(b.size() - 8));
  EXPECT_FALSE(ht::TypedView::at(b)->nameIs(0, "HTTEST")) << "name field past the end";
  EXPECT_FALSE(ht::TypedView::at(std::span<const uint8_t>(b).first(20)));
}

}  // namespace
