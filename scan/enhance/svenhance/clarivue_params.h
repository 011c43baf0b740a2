// The text-enhancement parameter record as it is stored (13 little-endian words, 7 to 9 IEEE
// single precision) and the process-wide parameters of the last job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "svenhance.h"

namespace enhance {

inline constexpr uint32_t kParameterRecordSize = 52;

void encodeParameters(const S_CClarivueParam32& p, std::span<uint8_t> out);
S_CClarivueParam32 decodeParameters(std::span<const uint8_t> in);
// The parameters of the last started job (the Default row until one starts).
S_CClarivueParam32 clarivueParameters();
// A row of the built-in table, 0 the Default row.
S_CClarivueParam32 clarivueTableRow(size_t index);

}  // namespace enhance
