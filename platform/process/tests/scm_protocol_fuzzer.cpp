// The manager's message decoding on arbitrary bytes: no crash, and what decodes encodes back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scm_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto fields = plat::scm::decode(bytes);
  if (!fields)
    return 0;
  if (plat::scm::encode(*fields) != bytes)
    __builtin_trap();
  for (const auto& f : *fields)
    (void)plat::scm::toNumber(f);
  (void)plat::scm::statusFrom(*fields, 1);
  return 0;
}
