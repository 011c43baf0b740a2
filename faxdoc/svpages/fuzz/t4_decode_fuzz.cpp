// Fuzzes the T.4 decoder with any bytes at any page size and piece size, and checks that pages
// coded by the encoder decode back to themselves.
#include <cstdint>
#include <cstring>
#include <vector>

#include "t4.h"

namespace {

class VectorSink : public svpages::t4::Sink {
 public:
  bool write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4)
    return 0;
  const bool roundTrip = data[0] & 1;
  const uint32_t width = roundTrip ? 8u * (1 + data[1] % 40) : 1 + ((uint32_t{data[1]} << 8 | data[2]) % 3000);
  const size_t piece = 1 + data[3] % 200;
  data += 4;
  size -= 4;
  const size_t stride = (width + 31) / 32 * 4;

  if (roundTrip) {
    const size_t rowBytes = width / 8;
    const uint32_t rows = static_cast<uint32_t>(size / rowBytes);
    if (rows == 0)
      return 0;
    VectorSink sink;
    svpages::t4::encodePage(
        rowBytes, rows, [&](uint32_t y) { return data + y * rowBytes; }, sink);
    std::vector<uint8_t> image(stride * rows, 0xFF);
    svpages::t4::Decoder d(image.data(), width, rows, stride);
    for (size_t i = 0; i < sink.bytes.size(); i += piece + 1) {
      d.write(std::span<const uint8_t>(sink.bytes).subspan(i, std::min(piece + 1, sink.bytes.size() - i)));
    }
    d.finish();
    for (uint32_t y = 0; y < rows; ++y) {
      if (std::memcmp(image.data() + y * stride, data + y * rowBytes, rowBytes) != 0)
        __builtin_trap();
    }
    return 0;
  }

  // Hostile data: the image is exactly as large as its rows, so that any write past it shows.
  const uint32_t rows = 1 + static_cast<uint32_t>(size % 97);
  std::vector<uint8_t> image(stride * rows, 0xFF);
  svpages::t4::Decoder d(image.data(), width, rows, stride);
  for (size_t i = 0; i < size; i += piece)
    d.write(std::span<const uint8_t>(data + i, std::min(piece, size - i)));
  d.finish();
  return 0;
}
