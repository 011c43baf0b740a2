// sharpen5's insides: the parameter database reader and the two band stages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sharpen5.h"

namespace adv {

// A parameter database image of `size` bytes (the export knows no size and passes the largest).
struct DatabaseImage {
  uint8_t* base;
  uint64_t size;
  bool has(uint64_t offset, uint64_t n) const { return offset <= size && n <= size - offset; }
};

// Finds the set and reads it into `out` (direction 1) or writes `out` into it (direction 0).
int32_t readParameters(AdvParameters& out, uint32_t xResolution, const AdvSelection& selection, const uint8_t* name,
                       DatabaseImage db, uint32_t databaseType);
int32_t writeParameters(const AdvParameters& in, uint32_t xResolution, const AdvSelection& selection,
                        const uint8_t* name, DatabaseImage db, uint32_t databaseType);

void AdvBuildSmoothingCurve(AdvSmoothingParameters& smoothing);
void AdvBuildGainTable(AdvSharpeningParameters& sharpening);

enum class StageKind { Smoothing, Sharpening };

struct MaskPoint {
  int dx, dy;
};

// The state of one stage, kept between the bands of an image.
struct AdvStageState {
  int margin = 0;
  MaskPoint axis[4]{}, diagonal[4]{};  // the smoothing ring is both lists together
  std::vector<uint8_t> carry;          // 2m lines of the previous band's input
  uint32_t carried = 0;
  uint32_t nextInputLine = 0, nextOutputLine = 0;
};

// Runs one stage on a band (see adv_usm); sizeNeeded receives the query's answer when data is
// null.
int32_t runStage(AdvStageState& stage, StageKind kind, const AdvParameters& parameters, uint8_t* data,
                 uint64_t capacity, const AdvBandDescriptor& in, AdvBandDescriptor& out, uint64_t& sizeNeeded);

}  // namespace adv
