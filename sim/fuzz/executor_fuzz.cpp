// Any request image and input length, and any byte stream to the device, is answered without a
// crash: the first two input bytes choose the input length, the rest is the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plat/bytes.h"
#include "prbwire.h"
#include "sim/device.h"
#include "sim/executor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  static auto device = std::make_shared<sim::Device>();
  static sim::PortRequestExecutor* executor = [] {
    auto* e = new sim::PortRequestExecutor;
    e->setPort(0, device);
    e->openHandle();
    return e;
  }();
  const uint32_t inputLength = plat::loadLe16(data);
  std::vector<uint8_t> image(data + 2, data + size);
  executor->deviceControl(prbwire::kIoctlPrbRequest, image, inputLength);

  // The same bytes as a command stream straight to the device, then whatever it answers.
  static sim::Device stream;
  stream.reset();
  stream.write(std::span<const uint8_t>(data + 2, size - 2));
  std::vector<uint8_t> out(1024);
  stream.read(out);
  return 0;
}
