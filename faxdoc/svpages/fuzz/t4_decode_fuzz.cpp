// Fuzzes the T.4 decoder with any bytes at any page size and piece size, and checks that pages
// coded by the encoder decode back to themselves.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "svtest/fuzz_seeds.h"
#include "svtest/t4_sink.h"
#include "t4.h"

namespace {

using svtest::fuzz::Seed;

// A page of `rows` rows of rowBytes bytes (1 = white): a frame, text-like runs and a dither band.
std::vector<uint8_t> page(size_t rowBytes, uint32_t rows) {
  std::vector<uint8_t> bits(rowBytes * rows, 0xFF);
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = bits.data() + y * rowBytes;
    row[0] &= 0x7F;
    row[rowBytes - 1] &= 0xFE;
    for (size_t x = 2; x + 2 < rowBytes; x += 5)
      if ((y / 3 + x) % 4 != 0)
        row[x] = static_cast<uint8_t>(0x81 | (y * 37 + x * 11));
    if (y % 16 >= 12)
      for (size_t x = rowBytes / 2; x < rowBytes; ++x)
        row[x] = y % 2 ? 0xAA : 0x55;
  }
  return bits;
}

// A round trip: the page's rows themselves (the width is 8 (1 + data[1] % 40) pixels).
Seed roundTrip(size_t rowBytes, uint32_t rows, uint8_t piece) {
  Seed in = {1, static_cast<uint8_t>(rowBytes - 1), 0, piece};
  const auto bits = page(rowBytes, rows);
  in.insert(in.end(), bits.begin(), bits.end());
  return in;
}

// Data the encoder codes for the page, for the decoder at the page's width.
Seed coded(uint32_t width, uint32_t rows, uint8_t piece, size_t limit) {
  svtest::VectorSink sink;
  const size_t rowBytes = width / 8;
  const auto bits = page(rowBytes, rows);
  svpages::t4::encodePage(
      rowBytes, rows, [&](uint32_t y) { return bits.data() + y * rowBytes; }, sink);
  const uint16_t w = static_cast<uint16_t>(width - 1);
  Seed in = {0, static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w), piece};
  in.insert(in.end(), sink.bytes.begin(), sink.bytes.begin() + std::min(sink.bytes.size(), limit - in.size()));
  return in;
}

svtest::fuzz::Seeds seeds() {
  return {
      {"round-trip", roundTrip(40, 30, 17)},
      {"round-trip-longest", roundTrip(40, (8192 - 4) / 40, 199)},
      {"coded-page-1728", coded(1728, 24, 63, 8192)},
      {"coded-page-narrow", coded(208, 40, 0, 8192)},
      {"coded-page-longest", coded(1728, 200, 199, 8192)},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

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
    svtest::VectorSink sink;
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
