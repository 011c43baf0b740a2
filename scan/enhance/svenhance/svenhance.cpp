// svenhance's exports: the factory and delete functions and CS_ImageEnhance's operations.
#include "svenhance.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "enhance_internal.h"
#include "plat/export_guard.h"
#include "usm_engine.h"

CS_ImageEnhance::~CS_ImageEnhance() = default;

namespace enhance {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;

int scale(CS_ImageData& image, uint32_t newWidth, uint32_t newLines) {
  const uint32_t bits = image.bitsPerPixel;
  if (bits != 1 && bits != 8 && bits != 16 && bits != 24 && bits != 48)
    return kFailed;
  const uint32_t width = image.width, lines = image.lines;
  if (!width || !lines || !newWidth || !newLines || !image.data)
    return kFailed;
  const uint64_t sourceLine = lineBytes(width, bits);
  // The source lines are read at the computed length; a record that claims shorter lines holds
  // less than that.
  if (image.bytesPerLine < sourceLine)
    return kFailed;
  const uint64_t outLine = lineBytes(newWidth, bits);
  const uint64_t outSize = outLine * (uint64_t(newLines) + 1);
  if (outSize > UINT32_MAX)
    return kFailed;
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[outSize]);
  if (!out)
    return kFailed;
  std::memset(out.get(), 0, outSize);

  auto resampler = Resampler::create(width, lines, newWidth, newLines, bits == 1 ? 8 : bits);
  if (!resampler)
    return kFailed;
  uint32_t produced = 0;
  if (bits == 1) {
    // Resampled as 8-bit grey: every byte of a line (fill bits included) becomes eight samples,
    // most significant bit first; target samples of 128 and above are set pixels.
    std::vector<uint8_t> expanded(std::max<uint64_t>(std::max(width, newWidth) + 64, sourceLine * 8), 0);
    auto pack = [&](const uint8_t* samples) {
      uint8_t* line = out.get() + size_t(produced++) * outLine;
      for (uint32_t p = 0; p < newWidth; ++p) {
        const uint8_t bit = uint8_t(128 >> (p % 8));
        if (samples[p] >= 128)
          line[p / 8] |= bit;
        else
          line[p / 8] &= uint8_t(~bit);
      }
    };
    for (uint32_t y = 0; y < lines; ++y) {
      const uint8_t* src = image.data + size_t(y) * sourceLine;
      for (uint64_t b = 0; b < sourceLine; ++b)
        for (int k = 0; k < 8; ++k)
          expanded[b * 8 + k] = (src[b] & (128 >> k)) ? 255 : 0;
      resampler->feed(expanded.data(), pack);
    }
  } else {
    auto copy = [&](const uint8_t* line) {
      std::memcpy(out.get() + size_t(produced++) * outLine, line, size_t(newWidth) * bits / 8);
    };
    for (uint32_t y = 0; y < lines; ++y)
      resampler->feed(image.data + size_t(y) * sourceLine, copy);
  }
  if (!image.SetData(out.get(), uint32_t(outSize), 1))
    return kFailed;
  image.width = newWidth;
  image.bytesPerLine = uint32_t(outLine);
  image.lines = newLines;
  return kOk;
}

}  // namespace
}  // namespace enhance

int CS_ImageEnhance::Scale(CS_ImageData* image, uint32_t newWidth, uint32_t newLines) {
  if (!image)
    return 1;
  return plat::guardExport(1, [&] { return enhance::scale(*image, newWidth, newLines); });
}

int CS_ImageEnhance::DeScreen(_DescreenInfo* info) {
  if (!info)
    return 0;
  // Without memory for the work buffer the band is not filtered and the record is not written.
  plat::guardExportVoid([&] { enhance::descreen(*info); });
  return 0;
}

int CS_ImageEnhance::UnsharpMask(uint8_t* data, uint32_t width, uint32_t lines, uint32_t bytesPerLine,
                                 uint32_t bitsPerPixel) {
  if (!data || lines <= 3)
    return 0;
  const usm::UsmImageDescriptor descriptor{
      .width = width,
      .lines = lines,
      .channels = uint8_t(bitsPerPixel == 8 || bitsPerPixel == 16 ? 1 : 3),
      .bitsPerSample = uint8_t(bitsPerPixel == 8 || bitsPerPixel == 24 ? 8 : 16),
      .sampleLayout = 1,
      .variant = 0,
      .stride = bytesPerLine,
  };
  const usm::UsmParameterBlock parameters{.mode = 0, .level = 0, .operation = 2};
  // The engine's code is not the caller's concern: the band is sharpened or left as it was.
  plat::guardExportVoid([&] { (void)usm::UsmProcess(data, descriptor, parameters); });
  return 0;
}

extern "C" {

int CreateImgEnhObj(CSImageEnhance** out) { return enhance::createExport<CS_ImageEnhance>(out); }

int DeleteImgEnhObj(CSImageEnhance* object) { return enhance::deleteExport(object); }

}  // extern "C"
