// Device ids as a device may deliver them: any bytes, any length prefix.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "plat/bytes.h"
#include "svtest/fuzz_seeds.h"
#include "usb_ports.h"

namespace {

// An id as the device sends it: the BE16 length, the two bytes included, then the text.
svtest::fuzz::Seed deviceId(const std::string& text) {
  svtest::fuzz::Seed id(2 + text.size());
  plat::storeBe16(id, 0, static_cast<uint16_t>(id.size()));
  std::copy(text.begin(), text.end(), id.begin() + 2);
  return id;
}

svtest::fuzz::Seeds seeds() {
  // As long as the bounded run's inputs may be: the model last, behind a long description.
  const std::string model = ";MDL:SV-5100;";
  std::string longest = "MFG:Tarvex;CMD:NEXA,PCL;DES:";
  longest.append(512 - 2 - longest.size() - model.size(), 'x');
  longest += model;
  return {
      {"full", deviceId("MFG:Tarvex;CMD:NEXA,PCL;MDL:SV-5100;CLS:PRINTER;DES:Tarvex SV-5100;")},
      {"model-key", deviceId("MFG:Tarvex;MODEL:SV-5100 Plus;")},
      {"lower-case-key", deviceId("mfg:Tarvex;mdl:SV-3000;m:x;")},
      {"no-model", deviceId("MFG:Tarvex;CMD:NEXA;")},
      {"longest", deviceId(longest)},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> id(data, size);
  for (const char* key : {"MDL", "MODEL", "M", ""})
    if (auto v = svl::usb::deviceIdValue(id, key))
      if (v->size() > size)
        __builtin_trap();
  return 0;
}
