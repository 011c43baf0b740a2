// The stored property record reader on arbitrary bytes: a record is refused or read without
// reading past it, and a record read back is written again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "memory.h"
#include "store.h"
#include "svtest/fuzz_seeds.h"

namespace {

using namespace svab;

std::vector<uint8_t> encoded(const SPropValue& v) {
  std::vector<uint8_t> out;
  if (failed(encodeRecord(v, out)))
    std::abort();
  return out;
}

svtest::fuzz::Seeds seeds() {
  svtest::fuzz::Seeds out;
  char name[] = "Fax";
  char a[] = "a.dll", b[] = "";
  char* files[] = {a, b};
  uint8_t bytes[] = {1, 2, 3, 4, 5};
  SBinary bins[] = {{5, bytes}, {0, nullptr}};
  int16_t shorts[] = {1, -2, 3};
  char16_t wide[] = u"wide";
  GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  SPropValue v{};
  v.ulPropTag = PR_DISPLAY_NAME;
  v.Value.lpszA = name;
  out.push_back({"string8", encoded(v)});
  v.ulPropTag = changeType(PR_DISPLAY_NAME, PT_UNICODE);
  v.Value.lpszW = wide;
  out.push_back({"unicode", encoded(v)});
  v = {};
  v.ulPropTag = PR_RESOURCE_FLAGS;
  v.Value.l = 2;
  out.push_back({"long", encoded(v)});
  v.ulPropTag = PR_SERVICE_UID;
  v.Value.bin = {5, bytes};
  out.push_back({"binary", encoded(v)});
  v.ulPropTag = 0x66010048;
  v.Value.lpguid = &guid;
  out.push_back({"clsid", encoded(v)});
  v.ulPropTag = PR_SERVICE_SUPPORT_FILES;
  v.Value.MVszA = {2, files};
  out.push_back({"mv-string8", encoded(v)});
  v.ulPropTag = PR_AB_SEARCH_PATH;
  v.Value.MVbin = {2, bins};
  out.push_back({"mv-binary", encoded(v)});
  v.ulPropTag = 0x66021002;
  v.Value.MVi = {3, shorts};
  out.push_back({"mv-i2", encoded(v)});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it is caught.
  std::vector<uint8_t> input(data, data + size);
  SPropValue* value = nullptr;
  if (failed(decodeRecord(input, &value)))
    return 0;
  Buffer<SPropValue> first(value);
  std::vector<uint8_t> once;
  if (failed(encodeRecord(*first, once)))
    std::abort();
  SPropValue* again = nullptr;
  if (failed(decodeRecord(once, &again)))
    std::abort();
  Buffer<SPropValue> second(again);
  std::vector<uint8_t> twice;
  if (failed(encodeRecord(*second, twice)) || twice != once)
    std::abort();
  return 0;
}
