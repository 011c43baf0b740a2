// Steps that end in an MFD code, as the device API and the server objects built on its codes
// carry them inside: nothing, or the MFDERR_ code that stopped the step, as the Result's error
// unchanged. exportStatus() at the export guard is the one map back to the 16-bit code.
#pragma once

#include <cstdint>

#include "plat/result.h"
#include "svdevapi.h"

namespace mfd {

using Status = plat::Result<void>;

// The failure of a step with an MFDERR_ code (never MFD_OK).
constexpr plat::Error fail(uint16_t mfdCode) { return plat::Error{mfdCode}; }
// The Status of an MFD code: success for MFD_OK, else that code.
inline Status fromCode(uint16_t mfdCode) {
  if (mfdCode == MFD_OK)
    return {};
  return fail(mfdCode);
}
// The export's code of a step: MFD_OK or the MFDERR_ code that stopped it.
inline uint16_t exportStatus(const Status& s) { return s.ok() ? MFD_OK : static_cast<uint16_t>(s.error()); }
inline uint16_t exportStatus(uint16_t mfdCode) { return mfdCode; }

}  // namespace mfd
