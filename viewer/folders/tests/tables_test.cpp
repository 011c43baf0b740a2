/*
 * Checks how the viewer's pointer tables grow, what they free, and how the hash table finds its
 * entries. Counted objects raise and lower a shared counter, so each test can tell from that
 * number whether a table deleted what it held. The hash table is tried with an entry type that
 * supplies its own key, hash, comparison and link.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <plat/ascii.h>

#include "viewer/tables.h"

namespace {

using viewer::HashTable;
using viewer::STable;
using viewer::Table;

struct Counted {
  explicit Counted(int* alive) : alive(alive) { ++*alive; }
  virtual ~Counted() { --*alive; }
  int* alive;
};

TEST(Table, GrowsBySixtyFourSlotsAndIgnoresNull) {
  int alive = 0;
  Table<Counted> t;
  t.setOwns(true);
  // The limit is the highest usable index, so 31 means 32 slots. The 33rd item adds 64 slots for a
  // limit of 95, and the 97th adds 64 more for 159.
  EXPECT_EQ(t.limit(), 31);
  t.Add(nullptr);
  EXPECT_EQ(t.count(), 0);
  for (int i = 0; i < 32; ++i)
    t.Add(new Counted(&alive));
  EXPECT_EQ(t.limit(), 31);
  t.Add(new Counted(&alive));
  EXPECT_EQ(t.limit(), 95);
  for (int i = 33; i < 97; ++i)
    t.Add(new Counted(&alive));
  EXPECT_EQ(t.limit(), 159);
  EXPECT_EQ(t.count(), 97);
  EXPECT_EQ(t.Get(97), nullptr);
  EXPECT_EQ(t.Get(-1), nullptr);
  t.Remove(0);
  EXPECT_EQ(alive, 96);
  t.Clear();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(t.limit(), 31);
}

TEST(Table, OwnershipDecidesWhatDestructionFrees) {
  int alive = 0;
  Counted kept(&alive);
  {
    STable<Counted> borrowed(4);
    EXPECT_EQ(borrowed.limit(), 3);
    // Ownership is off unless set, so an object on the stack may be added.
    borrowed.Add(&kept);
  }
  EXPECT_EQ(alive, 1);
  {
    Table<Counted> owning;
    owning.setOwns(true);
    owning.Add(new Counted(&alive));
    owning.Add(new Counted(&alive));
    EXPECT_EQ(alive, 3);
    owning.Remove(5);  // out of range: nothing happens
    EXPECT_EQ(owning.count(), 2);
  }
  EXPECT_EQ(alive, 1);
  Table<char> strings;
  strings.setOwns(true);
  strings.Add(strdup("a.jpg"));  // freed as a plain block; the sanitizer sees a mismatch otherwise
}

// Carries what HashTable asks of its entries: the Key type, the next link, bucketOf and matches.
// Both the hash and the comparison ignore case; if only one did, ABC.JPG would not find abc.jpg.
struct Named {
  using Key = const char*;
  std::string name;
  Named* next = nullptr;
  static uint32_t bucketOf(const char* key, int32_t) { return viewer::ViewerStringHash(key, true); }
  bool matches(const char* key) const { return plat::equalNoCase(name, key); }
};

TEST(HashTable, FindsKeysWithoutRegardToCaseAndHashesAsSigned) {
  HashTable<Named> t(5003);
  t.setOwns(true);
  t.Insert(new Named{"abc.jpg"}, "abc.jpg");
  t.Insert(new Named{"other.png"}, "other.png");
  ASSERT_NE(t.Find("ABC.JPG"), nullptr);
  EXPECT_EQ(t.Find("ABC.JPG")->name, "abc.jpg");
  EXPECT_EQ(t.Find("missing"), nullptr);
  EXPECT_EQ(t.count(), 2);
  // A request for no buckets still gives one.
  EXPECT_EQ(HashTable<Named>(0).bucketCount(), 1);
  // h = (h + 1) * c: "AB" is (0 + 1) * 65 = 65, then 66 * 66 = 4356; a byte above 127 counts
  // as negative.
  EXPECT_EQ(viewer::ViewerStringHash("ab", true), 4356u);
  EXPECT_EQ(viewer::ViewerStringHash("ab", false), 98u * 98u);
  // The byte 0xE9 is 233 unsigned and -23 signed, and (0 + 1) * -23 wraps into 32 bits.
  EXPECT_EQ(viewer::ViewerStringHash("\xe9", false), uint32_t(-23));
  EXPECT_EQ(viewer::ViewerStringHash(nullptr, true), 0u);
  t.Reset();
  EXPECT_EQ(t.Find("abc.jpg"), nullptr);
}

}  // namespace
