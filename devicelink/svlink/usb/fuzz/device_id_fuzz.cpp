// Device ids as a device may deliver them: any bytes, any length prefix.
#include <cstddef>
#include <cstdint>
#include <span>

#include "usb_ports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> id(data, size);
  for (const char* key : {"MDL", "MODEL", "M", ""})
    if (auto v = svl::usb::deviceIdValue(id, key))
      if (v->size() > size)
        __builtin_trap();
  return 0;
}
