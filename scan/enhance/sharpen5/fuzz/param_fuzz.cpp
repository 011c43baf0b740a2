// Fuzzes the filter parameter database reader: either the raw input as the whole database, or
// a valid database edited at the offsets the input names. Every set the reader accepts is
// written back and run once over a small band.
#include <cstring>
#include <memory>
#include <vector>

#include "adv_internal.h"
#include "svtest/adv_database_writer.h"
#include "svtest/fuzz_seeds.h"

namespace {

using namespace svtest::advdb;

constexpr uint32_t kType = 0x5345;

std::vector<uint8_t> makeTemplate() {
  SetSpec low, high, coded;
  low.resolutionLimit = 300;
  high.resolutionLimit = 600, high.smoothRadius = 30, high.sharpenRadius = 45;
  coded.kind = 1, coded.subA = 1, coded.codeMask = 0xF000, coded.codeValue = 0x1000;
  return database(kType, {{.name = "Text"}, {.name = "Photo", .sets = {low, high, coded}}});
}

// Input: byte 0 picks the form (bit 0: raw; bits 1-2: the resolution), then for an edit form
// pairs of (offset, value) bytes applied to the template.
std::vector<uint8_t> databaseFor(const uint8_t* data, size_t size, uint32_t& resolution) {
  resolution = (data[0] >> 1 & 3) == 0 ? 300 : (data[0] >> 1 & 3) == 1 ? 400 : 1200;
  if (data[0] & 1)
    return std::vector<uint8_t>(data + 1, data + size);
  std::vector<uint8_t> db = makeTemplate();
  for (size_t i = 1; i + 2 < size; i += 3) {
    const size_t offset = (size_t(data[i]) << 8 | data[i + 1]) % db.size();
    db[offset] = data[i + 2];
  }
  return db;
}

svtest::fuzz::Seeds seeds() {
  auto raw = makeTemplate();
  raw.insert(raw.begin(), 0x01);
  return {
      {"template", {0x00}},
      {"template-400dpi", {0x02}},
      {"raw-template", raw},
      {"section-offset", {0x00, 0x00, 44, 0xF0}},
      {"set-count", {0x00, 0x01, 0x2C, 0xFF, 0x01, 0x2D, 0xFF}},
      {"entry-count", {0x02, 0x00, 64, 0xFF}},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  uint32_t resolution = 0;
  std::vector<uint8_t> db = databaseFor(data, size, resolution);
  const adv::DatabaseImage image{db.data(), db.size()};
  const auto name = entryName("Photo");
  for (uint8_t kind : {0, 1}) {
    const AdvSelection sel{.kind = kind, .subA = 1, .code = 0x1234};
    auto p = std::make_unique<AdvParameters>();
    if (adv::readParameters(*p, resolution, sel, name.data(), image, kType) != 0)
      continue;
    (void)adv::writeParameters(*p, resolution, sel, name.data(), image, kType);
    // One band through both stages with the accepted set.
    adv::AdvStageState smoothing, sharpening;
    const AdvBandDescriptor in{.width = 9,
                               .stride = 12,
                               .lines = 6,
                               .xResolution = resolution,
                               .yResolution = resolution,
                               .channels = 1,
                               .bitsPerSample = 8,
                               .bandFlags = 3};
    std::vector<uint8_t> band((6 + 2 * 16 + 1) * 12);
    for (size_t i = 0; i < 72; ++i)
      band[i] = uint8_t(i * 29);
    AdvBandDescriptor mid{}, out{};
    uint64_t need = 0;
    if (adv::runStage(smoothing, adv::StageKind::Smoothing, *p, band.data(), band.size(), in, mid, need) == 0)
      (void)adv::runStage(sharpening, adv::StageKind::Sharpening, *p, band.data(), band.size(), mid, out, need);
  }
  return 0;
}
