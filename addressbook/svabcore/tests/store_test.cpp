// The stored property record, the property store and the property object.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plat/mapi_testing.h"
#include "propobject.h"
#include "props.h"
#include "store.h"
#include "svtest/known_divergence.h"

namespace svab {
namespace {

// Checks the byte form of a single stored property value and the object that keeps such values.
// The record tests go from value to bytes and back through encode and decode, then alter good
// records one field at a time and expect a refusal. The object tests set, get and delete through
// PropObject, and last make its allocations fail.
std::vector<uint8_t> encode(const SPropValue& v) {
  std::vector<uint8_t> out;
  EXPECT_EQ(encodeRecord(v, out), S_OK);
  return out;
}

// Returns an empty Buffer when the record is refused, as v then stays null; otherwise the Buffer
// owns the decoded value.
Buffer<SPropValue> decode(const std::vector<uint8_t>& bytes, HRESULT expect = S_OK) {
  SPropValue* v = nullptr;
  EXPECT_EQ(decodeRecord(bytes, &v), expect);
  return Buffer<SPropValue>(v);
}

TEST(StoredRecord, AStringRecordHasItsPublishedBytes) {
  char name[] = "Fax";
  SPropValue v{};
  v.ulPropTag = PR_DISPLAY_NAME;
  v.Value.lpszA = name;
  // The header is 24 bytes: size at 0, data length at 4, tag at 8 and value part at 16. The data
  // is 4 bytes with the terminator, padded to 8, which makes 32.
  const std::vector<uint8_t> expected = {32,   0,    0,    0,    4, 0, 0, 0,
                                         0x1E, 0x00, 0x01, 0x30, 0, 0, 0, 0,  // size, length, tag, pad
                                         0,    0,    0,    0,    0, 0, 0, 0,  // value part: no pointer stored
                                         'F',  'a',  'x',  0,    0, 0, 0, 0};
  EXPECT_EQ(encode(v), expected);
  auto back = decode(expected);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->Value.lpszA, "Fax");
}

TEST(StoredRecord, EveryStoredTypeReadsBackEqual) {
  char s1[] = "one", s2[] = "";
  char* strings[] = {s1, s2};
  char16_t wide[] = u"W\u00e9";
  uint8_t bytes[] = {1, 2, 3};
  SBinary bins[] = {{3, bytes}, {0, nullptr}};
  int32_t longs[] = {7, -1, 9};
  GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

  std::vector<SPropValue> values(8);
  values[0].ulPropTag = PR_DEPTH;
  values[0].Value.l = -5;
  values[1].ulPropTag = PR_DEFAULT_PROFILE;
  values[1].Value.b = 1;
  values[2].ulPropTag = PR_UAB_SOURCE | 0;
  values[2].ulPropTag = changeType(PR_UAB_SOURCE, PT_UNICODE);
  values[2].Value.lpszW = wide;
  values[3].ulPropTag = PR_SERVICE_UID;
  values[3].Value.bin = {3, bytes};
  values[4].ulPropTag = PR_SERVICE_SUPPORT_FILES;
  values[4].Value.MVszA = {2, strings};
  values[5].ulPropTag = PR_AB_SEARCH_PATH;
  values[5].Value.MVbin = {2, bins};
  // The low half of the tag is the type: 0x1003 is a multi-valued long, and 0x0048 below is a
  // GUID.
  values[6].ulPropTag = 0x66021003;
  values[6].Value.MVl = {3, longs};
  values[7].ulPropTag = 0x66030048;
  values[7].Value.lpguid = &guid;

  for (const SPropValue& v : values) {
    SCOPED_TRACE(v.ulPropTag);
    auto bytesOut = encode(v);
    EXPECT_EQ(bytesOut.size() % 8, 0u);
    auto back = decode(bytesOut);
    ASSERT_TRUE(back);
    bool equal = false;
    // A failure here means the type cannot be compared this way; the multi-valued ones are then
    // compared element by element below.
    if (!failed(compareValues(*back, v, &equal))) {
      EXPECT_TRUE(equal);
      continue;
    }
    ASSERT_EQ(back->ulPropTag, v.ulPropTag);
    // Reading the count through MVbin works for each of the three arrays because the count is the
    // first member in all of them.
    ASSERT_EQ(back->Value.MVbin.cValues, v.Value.MVbin.cValues);
    for (uint32_t i = 0; i < v.Value.MVbin.cValues; ++i) {
      if (v.ulPropTag == PR_SERVICE_SUPPORT_FILES)
        EXPECT_STREQ(back->Value.MVszA.lp[i], strings[i]);
      else if (v.ulPropTag == PR_AB_SEARCH_PATH)
        EXPECT_TRUE(binaryEqual(back->Value.MVbin.lp[i], bins[i]));
      else
        EXPECT_EQ(back->Value.MVl.lp[i], longs[i]);
    }
  }
}

TEST(StoredRecord, DamagedRecordsAreRefused) {
  char name[] = "Fax";
  SPropValue s{};
  s.ulPropTag = PR_DISPLAY_NAME;
  s.Value.lpszA = name;
  const auto good = encode(s);
  uint8_t run[] = {1, 2, 3, 4};
  SBinary bins[] = {{4, run}};
  SPropValue mv{};
  mv.ulPropTag = PR_AB_SEARCH_PATH;
  mv.Value.MVbin = {1, bins};
  const auto goodMv = encode(mv);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 23)});
  auto longer = good;
  longer[0] = 40;  // record size past the value
  cases.push_back({"record size past the value", longer});
  auto data = good;
  // Only 8 bytes follow the 24-byte header, so 9 is the smallest length that is too long.
  data[4] = 9;  // data length past the record
  cases.push_back({"data length past the record", data});
  auto unterminated = good;
  // Byte 27 is the terminator, at 24 + 3. The zero padding from 28 on lies outside the length of 4
  // and must not count as one.
  unterminated[27] = 'x';
  unterminated[4] = 4;
  cases.push_back({"string without its terminator", unterminated});
  auto count = goodMv;
  count[16] = 200;  // element count past the data
  cases.push_back({"element count past the data", count});
  auto run2 = goodMv;
  run2[24] = 60;  // a binary element runs past the data
  cases.push_back({"element bytes past the data", run2});
  auto object = good;
  object[8] = 0x0D;  // PT_OBJECT is never stored
  object[9] = 0;
  cases.push_back({"object type", object});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is checked twice: decode compares the status with E_FAIL, and the empty Buffer
    // shows that no value was handed out.
    SV_KNOWN_DIVERGENCE(!decode(c.bytes, E_FAIL),
                        "a stored record is checked against its own lengths and its type before anything in it "
                        "is used, so that a damaged registry value is refused instead of read past its end");
  }
}

TEST(PropertyObject, GetAndSetPropsFollowTheIdentifier) {
  PropObject object;
  char ascii[] = "Ann";
  char16_t wide[] = u"Bea";
  SPropValue v[2] = {};
  v[0].ulPropTag = PR_DISPLAY_NAME;
  v[0].Value.lpszA = ascii;
  v[1].ulPropTag = PR_ENTRYID;
  SPropProblemArray* problems = nullptr;
  // The call succeeds as a whole: the computed PR_ENTRYID is reported by its index, and the name
  // is still stored.
  ASSERT_EQ(object.setProps(2, v, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_COMPUTED);
  (void)freeBuffer(problems);

  v[0].ulPropTag = changeType(PR_DISPLAY_NAME, PT_UNICODE);
  v[0].Value.lpszW = wide;
  ASSERT_EQ(object.setProps(1, v, &problems), S_OK);
  // The pointer still held the address just freed, so setProps has to write null when it has
  // nothing to report.
  EXPECT_EQ(problems, nullptr);
  EXPECT_EQ(object.store().size(), 1u) << "one record per identifier";

  SPropTagArray* tags = nullptr;
  // One tag that is stored, one placeholder and one that is absent. The results keep this order,
  // and the absent one comes back with type PT_ERROR.
  const uint32_t wanted[] = {PR_DISPLAY_NAME, PR_NULL, PR_DEPTH};
  ASSERT_EQ(makeTagArray(wanted, &tags), S_OK);
  uint32_t count = 0;
  SPropValue* out = nullptr;
  EXPECT_EQ(object.getProps(tags, 0, &count, &out), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(out[0].ulPropTag, changeType(PR_DISPLAY_NAME, PT_UNICODE));
  EXPECT_EQ(out[1].ulPropTag, PR_NULL);
  EXPECT_EQ(out[2].ulPropTag, changeType(PR_DEPTH, PT_ERROR));
  (void)freeBuffer(out);
  EXPECT_EQ(object.getProps(tags, MAPI_UNICODE, &count, &out), MAPI_E_BAD_CHARWIDTH);

  tags->cValues = 1;
  tags->aulPropTag[0] = PR_DEPTH;
  ASSERT_EQ(object.deleteProps(tags, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_NOT_FOUND);
  (void)freeBuffer(problems);
  // The tag has the 8-bit string type while the store holds Unicode; deletion goes by identifier.
  tags->aulPropTag[0] = PR_DISPLAY_NAME;
  ASSERT_EQ(object.deleteProps(tags, nullptr), S_OK);
  EXPECT_TRUE(object.store().empty());
  (void)freeBuffer(tags);
}

TEST(PropertyObject, ACopyThatRunsOutOfMemoryLeavesNothingBehind) {
  PropObject object;
  char name[] = "Ann";
  SPropValue v{};
  v.ulPropTag = PR_DISPLAY_NAME;
  v.Value.lpszA = name;
  ASSERT_EQ(object.setProps(1, &v, nullptr), S_OK);
  // Counted after setProps, so the blocks of the object itself belong to the baseline.
  const size_t held = plat::mapi::taskBlocksHeld();
  // Each pass lets one more allocation succeed before the failure, so the failure moves step by
  // step through getProps; the first pass that returns S_OK ends the loop.
  for (long step = 0;; ++step) {
    plat::mapi::failTaskAllocAfter(step);
    uint32_t count = 0;
    SPropValue* out = nullptr;
    const HRESULT h = object.getProps(nullptr, 0, &count, &out);
    plat::mapi::failTaskAllocAfter(-1);
    if (h == S_OK) {
      EXPECT_STREQ(out[0].Value.lpszA, "Ann");
      (void)freeBuffer(out);
      break;
    }
    EXPECT_EQ(h, E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(plat::mapi::taskBlocksHeld(), held);
  }
  plat::mapi::failTaskAllocAfter(-1);
}

}  // namespace
}  // namespace svab
