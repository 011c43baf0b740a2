// Packed DIBs as a decoder hands them over, then the operations a viewer runs on them.
#include <svtest/fuzz_seeds.h>

#include "viewer/dib.h"
#include "viewer/quantize.h"
#include "viewer/resample.h"
#include "viewer/rotate.h"

namespace {

// One small picture per bit depth, packed the way AttachGlobal expects to read it.
svtest::fuzz::Seeds seeds() {
  svtest::fuzz::Seeds out;
  // Create copies as many entries as the colour count asks for, so no count in the table below may
  // exceed these two.
  const viewer::RgbQuad pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  struct {
    const char* name;
    int w, h, bits, colours;
  } kinds[] = {{"bw-9x3", 9, 3, 1, 2},
               {"nibbles-5x4", 5, 4, 4, 2},
               {"grey-6x6", 6, 6, 8, 2},
               {"555-4x3", 4, 3, 16, 0},
               {"rgb-7x5", 7, 5, 24, 0}};
  for (const auto& k : kinds) {
    auto d = viewer::Dib::Create(k.w, k.h, k.bits, k.colours, pal);
    // The product is cut to a byte, so i = 7 gives 259 - 256 = 3. The span covers whole rows,
    // padding included.
    for (size_t i = 0; i < d->bitsSpan().size(); ++i)
      d->bits()[i] = uint8_t(i * 37);
    out.push_back({k.name, viewer::PackDib(*d)});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // AttachGlobal takes over the block it is given, hence the copy of the input.
  auto dib = viewer::Dib::AttachGlobal(std::vector<uint8_t>(data, data + size));
  // The size limit keeps each run short, since the operations below work through whole pictures.
  if (!dib || dib->width() > 32 || dib->height() > 32)
    return 0;
  // Halving rounds up, so a side of 1 stays 1 instead of becoming 0.
  const int code = viewer::GetDibPixelFormat(dib->header());
  (void)viewer::CropDib(*dib, {0, 0, dib->width(), 1});
  (void)viewer::RotateDib(*dib, 90);
  (void)viewer::ResizeDib(*dib, (dib->width() + 1) / 2, (dib->height() + 1) / 2, 1);
  (void)viewer::ResampleDib(*dib, dib->width() + 1, 2, viewer::kFilterLanczos3);
  if (code != 0) {
    viewer::ConvertedPicture out;
    (void)viewer::ConvertToPixelFormat(code, *dib->header(), dib->bitsSpan(), viewer::pixel_format::kPalette8, out);
    (void)viewer::ConvertToPixelFormat(code, *dib->header(), dib->bitsSpan(), viewer::pixel_format::kGrey4, out);
  }
  return 0;
}
