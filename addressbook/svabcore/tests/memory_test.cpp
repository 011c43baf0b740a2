// The chained allocator and the value helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "memory.h"
#include "plat/mapi_testing.h"
#include "props.h"

namespace svab {
namespace {

// The block header in front of the data, as the allocator lays it out.
uint32_t magicOf(void* data) {
  // The header begins 24 bytes before the data and its first four bytes are the magic. memcpy
  // reads them without an access through a wrongly typed pointer.
  uint32_t m;
  std::memcpy(&m, static_cast<uint8_t*>(data) - 24, 4);
  return m;
}

TEST(ChainedAllocator, RootAndChainedBlocksAreFreedTogether) {
  // Taken before the first allocation, so the checks compare differences and blocks held elsewhere
  // in the process do not disturb them.
  const size_t held = plat::mapi::taskBlocksHeld();
  void* root = nullptr;
  // A request for zero bytes still gives a real block. With no data in between, the guard is the
  // first byte at the returned pointer.
  ASSERT_EQ(allocateBuffer(0, &root), S_OK);
  EXPECT_EQ(magicOf(root), 123u);
  EXPECT_EQ(static_cast<uint8_t*>(root)[0], 125) << "the guard follows the header directly";
  // Starts non-null, so the test would notice if allocateMore left the pointer unwritten.
  void* a = reinterpret_cast<void*>(0x1);
  void* b = nullptr;
  ASSERT_EQ(allocateMore(16, root, &a), S_OK);
  ASSERT_EQ(allocateMore(8, root, &b), S_OK);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(static_cast<uint8_t*>(a)[i], 0);
  // One task block for the root and one for each of the two chained blocks.
  EXPECT_EQ(plat::mapi::taskBlocksHeld(), held + 3);

  void* out = reinterpret_cast<void*>(0x1);
  // Only a root can be chained on or freed. A refused call must clear the out pointer and leave
  // the whole chain intact, which the unchanged count below confirms.
  EXPECT_EQ(allocateMore(4, a, &out), E_INVALIDARG) << "a chained block is no root";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(freeBuffer(a), E_INVALIDARG);
  EXPECT_EQ(freeBuffer(nullptr), E_INVALIDARG);
  EXPECT_EQ(plat::mapi::taskBlocksHeld(), held + 3) << "nothing was freed";
  EXPECT_EQ(freeBuffer(root), S_OK);
  EXPECT_EQ(plat::mapi::taskBlocksHeld(), held);
}

TEST(ChainedAllocator, ExhaustionLeavesTheOutPointerNull) {
  void* out = reinterpret_cast<void*>(0x1);
  plat::mapi::failTaskAllocAfter(0);
  EXPECT_EQ(allocateBuffer(8, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  void* root = nullptr;
  ASSERT_EQ(allocateBuffer(8, &root), S_OK) << "the seam fails once";
  // Armed again only now: set before the root was allocated, the single failure would have been
  // used up there.
  plat::mapi::failTaskAllocAfter(0);
  EXPECT_EQ(allocateMore(8, root, &out), E_OUTOFMEMORY);
  EXPECT_EQ(freeBuffer(root), S_OK);
}

TEST(ChainedAllocator, RowSetsAndAddressListsSkipMissingValueArrays) {
  const size_t held = plat::mapi::taskBlocksHeld();
  SRowSet* rows = nullptr;
  ASSERT_EQ(allocate(sizeOfRowSet(2), &rows), S_OK);
  rows->cRows = 2;
  // The value array is a root block of its own, not chained on the row set, so freeProws has to
  // free two blocks for the count to return to `held`. The second row has no array and must be
  // passed over.
  ASSERT_EQ(allocate(sizeof(SPropValue), &rows->aRow[0].lpProps), S_OK);
  rows->aRow[1].lpProps = nullptr;
  freeProws(rows);
  freeProws(nullptr);
  freePadrlist(nullptr);
  EXPECT_EQ(plat::mapi::taskBlocksHeld(), held);
}

TEST(PropertyHelpers, LookupWithTypeZeroMatchesAnyType) {
  char name[] = "Ann";
  char16_t wide[] = u"Bob";
  SPropValue values[2] = {};
  values[0].ulPropTag = PR_OBJECT_TYPE;
  values[1].ulPropTag = changeType(PR_DISPLAY_NAME, PT_UNICODE);
  values[1].Value.lpszW = wide;
  // The low 16 bits of a tag are its type. Here they are zero, so only the property id in the high
  // half has to match, whether the value is Unicode or 8-bit.
  EXPECT_EQ(findProp(values, 2, 0x30010000), &values[1]);
  EXPECT_EQ(findProp(values, 2, PR_DISPLAY_NAME), nullptr) << "a wanted type must match";
  values[1].ulPropTag = PR_DISPLAY_NAME;
  values[1].Value.lpszA = name;
  EXPECT_EQ(findProp(values, 2, 0x30010000), &values[1]);
}

TEST(PropertyHelpers, MultiValuedStringsCopyIntoOneBlock) {
  char a[] = "a", bc[] = "bc", def[] = "def";
  char* strings[] = {a, bc, def};
  SPropValue src{};
  src.ulPropTag = PR_SERVICE_SUPPORT_FILES;
  src.Value.MVszA = {3, strings};
  SPropValue* copy = nullptr;
  ASSERT_EQ(copyValues(1, &src, &copy), S_OK);
  // The value and its block share one root block: the element array, then the strings.
  auto* block = reinterpret_cast<uint8_t*>(copy->Value.MVszA.lp);
  EXPECT_EQ(block, reinterpret_cast<uint8_t*>(copy) + sizeof(SPropValue));
  // Three pointers, then "a", "bc" and "def" with their terminators: 2 + 3 + 4 = 9 bytes. With
  // 8-byte pointers that is 24 + 9 = 33.
  const size_t size = 3 * sizeof(char*) + 2 + 3 + 4;
  for (int i = 0; i < 3; ++i) {
    auto* p = reinterpret_cast<uint8_t*>(copy->Value.MVszA.lp[i]);
    EXPECT_GE(p, block + 3 * sizeof(char*));
    EXPECT_LT(p, block + size);
    EXPECT_STREQ(copy->Value.MVszA.lp[i], strings[i]);
  }
  uint32_t blockSize;
  // The size field lies four bytes into the 24-byte header, hence 20 bytes before the data. The
  // string block is rounded up to a multiple of 8, so 33 counts as 40.
  std::memcpy(&blockSize, reinterpret_cast<uint8_t*>(copy) - 20, 4);
  EXPECT_EQ(blockSize, sizeof(SPropValue) + (size + 7) / 8 * 8);

  src.ulPropTag = 0x66011001;  // a multi-valued type without a copy rule
  SPropValue* none = reinterpret_cast<SPropValue*>(0x1);
  EXPECT_EQ(copyValues(1, &src, &none), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(freeBuffer(copy), S_OK);
}

TEST(PropertyHelpers, RequestMergePutsTheRequestedTagsFirst) {
  char name[] = "Ann";
  SPropValue* values = nullptr;
  // The array must come from the allocator, as requestMerge works on the entry's own array and the
  // test afterwards frees only what the entry then holds.
  ASSERT_EQ(allocate(2 * sizeof(SPropValue), &values), S_OK);
  values[0].ulPropTag = PR_OBJECT_TYPE;
  values[0].Value.l = 6;
  values[1].ulPropTag = PR_DISPLAY_NAME;
  values[1].Value.lpszA = name;
  ADRENTRY entry{0, 2, values};
  SPropTagArray* tags = nullptr;
  const uint32_t wanted[] = {PR_DISPLAY_NAME, PR_ENTRYID};
  ASSERT_EQ(makeTagArray(wanted, &tags), S_OK);
  ASSERT_EQ(requestMerge(tags, entry), S_OK);
  // Two requested tags plus the one value that was not requested. The display name is in both sets
  // and must appear once. The entry identifier, which the entry lacks, keeps its place as an error
  // value.
  ASSERT_EQ(entry.cValues, 3u);
  EXPECT_EQ(entry.lpProps[0].ulPropTag, PR_DISPLAY_NAME);
  EXPECT_STREQ(entry.lpProps[0].Value.lpszA, "Ann");
  EXPECT_EQ(entry.lpProps[1].ulPropTag, changeType(PR_ENTRYID, PT_ERROR));
  EXPECT_EQ(entry.lpProps[1].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(entry.lpProps[2].ulPropTag, PR_OBJECT_TYPE);
  (void)freeBuffer(entry.lpProps);
  (void)freeBuffer(tags);
}

TEST(PropertyHelpers, CopyableTagsDropObjectsAndBinaries) {
  SPropTagArray* tags = nullptr;
  SPropTagArray* out = nullptr;
  const uint32_t all[] = {PR_ENTRYID, PR_DISPLAY_NAME, PR_CONTAINER_CONTENTS, PR_AB_SEARCH_PATH, PR_DEPTH};
  ASSERT_EQ(makeTagArray(all, &tags), S_OK);
  ASSERT_EQ(copyableTags(tags, &out), S_OK);
  ASSERT_EQ(out->cValues, 2u);
  EXPECT_EQ(out->aulPropTag[0], PR_DISPLAY_NAME);
  EXPECT_EQ(out->aulPropTag[1], PR_DEPTH);
  (void)freeBuffer(out);
  // Shortens the list to PR_ENTRYID alone. It is a binary, so nothing copyable is left, which is a
  // different error from the empty list below.
  tags->cValues = 1;
  EXPECT_EQ(copyableTags(tags, &out), MAPI_E_NOT_FOUND);
  tags->cValues = 0;
  EXPECT_EQ(copyableTags(tags, &out), E_INVALIDARG);
  (void)freeBuffer(tags);
}

}  // namespace
}  // namespace svab
