// The input of a fuzz target that takes a port request block as the transport encodes it: the
// block's input length (little-endian u16) and then its image. The user links prbwire.
#pragma once

#include <cstdint>

#include "plat/bytes.h"
#include "prbwire.h"
#include "svtest/fuzz_seeds.h"

namespace svtest::fuzz {

inline Seed prbInput(const prbwire::Prb& prb) {
  const auto request = prbwire::encode(prb);
  Seed in(2);
  plat::storeLe16(in, 0, static_cast<uint16_t>(request->prbLength));
  in.insert(in.end(), request->image.begin(), request->image.end());
  return in;
}

}  // namespace svtest::fuzz
