// An application's acquisition from the simulated device's TWAIN source, the reference or the
// subject of the scanning benchmarks. The user links the TWAIN acquisition library and svtest's
// scanning world.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "plat/twain.h"
#include "svtest/kb_scan_world.h"
#include "twain_scan.h"

namespace svbench {

// Memory transfers from the source of `pixelType` pixels at `dpi`, of a frame `width` by `height`
// inches from the top left corner.
inline svtwainscan::Options kbTwainOptions(TW_UINT16 pixelType, uint32_t dpi, double width, double height) {
  svtwainscan::Options o;
  o.source = svtest::kKbScanSource;
  o.mechanism = svtwainscan::Mechanism::Memory;
  o.pixelType = pixelType;
  o.dpi = dpi;
  o.layout = TW_FRAME{{0, 0}, {0, 0}, plat::twain::fix32FromDouble(width), plat::twain::fix32FromDouble(height)};
  return o;
}

// Whether the world reached the device; when it did not, the benchmark is skipped.
inline bool deviceConnected(benchmark::State& state, const svtest::KbScanWorld& world) {
  if (!world.ok)
    state.SkipWithError("the simulated device is not connected");
  return world.ok;
}

}  // namespace svbench
