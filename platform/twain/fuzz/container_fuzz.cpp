// Capability containers and native-transfer bitmaps as a source hands them to the manager: the
// first byte picks the container type (3 array, 4 enumeration, 5 one value, 6 range; any other
// value: a bitmap), the rest is the handle's bytes. What parses must encode and parse again to the
// same container, and a bitmap's layout must lie inside its bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plat/bytes.h"
#include "plat/twain.h"
#include "svtest/fuzz_seeds.h"

namespace {

using namespace plat::twain;
using svtest::fuzz::Seed;
using svtest::fuzz::Seeds;

Seed withType(uint8_t type, std::vector<uint8_t> bytes) {
  bytes.insert(bytes.begin(), type);
  return bytes;
}

Seeds seeds() {
  Seeds out;
  out.push_back({"onevalue", withType(TWON_ONEVALUE, encodeContainer(oneValue(TWTY_UINT16, 2)))});
  out.push_back({"range", withType(TWON_RANGE, encodeContainer(range(TWTY_FIX32, 50, 600, 1, 300, 300)))});
  out.push_back(
      {"enumeration", withType(TWON_ENUMERATION, encodeContainer(enumeration(TWTY_UINT16, {0, 1, 2}, 2, 0)))});
  out.push_back({"array", withType(TWON_ARRAY, encodeContainer(array(TWTY_UINT8, {1, 2, 3, 4})))});
  std::vector<uint8_t> claims = encodeContainer(enumeration(TWTY_UINT32, {7}, 0, 0));
  plat::storeLe32(claims, 2, 1000);
  out.push_back({"enumeration-claims-more", withType(TWON_ENUMERATION, claims)});
  auto layout = dibLayout(3, 2, 1);
  std::vector<uint8_t> dib(layout->totalSize);
  writeDibHeader(*layout, 300, dib);
  out.push_back({"dib", withType(0, dib)});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  // A copy of exactly the handle's size, so that a read past it is caught.
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t type = data[0];
  if (type < TWON_ARRAY || type > TWON_RANGE) {
    auto d = parseDib(bytes);
    if (d && (d->totalSize > bytes.size() || d->bitsOffset + size_t(d->stride) * d->height > bytes.size()))
      std::abort();
    return 0;
  }
  auto c = parseContainer(type, bytes);
  if (!c || itemSize(c->itemType) > 4)
    return 0;
  const std::vector<uint8_t> once = encodeContainer(*c);
  auto again = parseContainer(type, once);
  if (!again || encodeContainer(*again) != once || again->items != c->items)
    std::abort();
  return 0;
}
