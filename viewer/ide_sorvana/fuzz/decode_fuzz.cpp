// Picture files of any bytes through the decoder entry's work: the probe that IDP_OpenImage
// runs and the decode of IDP_PageDecode, for the format the probe found.
#include <cstddef>
#include <cstdint>

#include "codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto p = sorvana::probe(bytes)) {
    // Bounded work per input: small pictures only, as the seeds are.
    if (uint64_t(p->width) * p->height <= 1u << 20)
      (void)sorvana::decode(p->format, bytes, 0);
  }
  return 0;
}
