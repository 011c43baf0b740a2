// The page decoder: one page of an image that a decoder plug-in holds open, turned into a bitmap
// of the drawing layer of the size and depth asked, with a palette where the depth needs one.
// Whole (one IDP_PageDecode, then scaled, reduced and gamma-corrected) or progressive (bands of
// rows written into the bitmap as the plug-in delivers them, so that a window can paint the page
// while it grows; a plug-in without progressive rows is decoded whole and handed out row by row).
#pragma once

#include <plat/gdi.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "viewer/dib.h"
#include "viewer/plugin_manager.h"
#include "viewer/quantize.h"
#include "viewer/resample.h"

namespace viewer {

using BitmapHandle = std::shared_ptr<plat::gdi::Bitmap>;
using PaletteHandle = std::shared_ptr<LogicalPalette>;
using MetafileHandle = std::shared_ptr<plat::gdi::Metafile>;

// PageDecodeParams flags.
namespace page_decode {
inline constexpr uint32_t kTopDown = 0x1;
inline constexpr uint32_t kSharedPalette = 0x2;
inline constexpr uint32_t kMetafileToBitmap = 0x4;
inline constexpr uint32_t kFastScaling = 0x8;
}  // namespace page_decode

// Statuses of the page decoder besides the plug-in's own.
namespace page_status {
inline constexpr int32_t kNoResult = -1;     // no usable result, or a depth that is not kept
inline constexpr int32_t kBadBand = -2;      // a band outside the page, or no data
inline constexpr int32_t kBadDither = -3;    // a dither mode the depth does not allow
inline constexpr int32_t kNoSection = -10;   // the bitmap could not be made
inline constexpr int32_t kNoPalette = -100;  // the palette could not be made
}  // namespace page_status

struct PageDecodeParams {
  int32_t page = 0;
  int32_t width = 0, height = 0;  // the bitmap to make
  int32_t bitsPerPixel = 24;      // 8, 16, 24 or 32
  int32_t ditherMode = 1;         // 0 none, 1 ordered, 2 error diffusion, 3 optimised palette
  double gamma = 1.0;
  uint32_t flags = 0;  // page_decode::*
  PlugInProgressCallback progress = nullptr;
  void* context = nullptr;
};

struct DecodeRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const DecodeRect&) const = default;
};

// The decoder entries a page decoder calls: a decoder plug-in's guarded entries (ModuleEntries),
// or a stand-in's (the fuzz target's).
class DecoderEntries {
 public:
  virtual ~DecoderEntries() = default;
  virtual int32_t GetImageInfo(void* handle, PlugInImageInfo* info) = 0;
  virtual int32_t GetPageInfo(void* handle, int32_t page, PlugInPageInfo* info) = 0;
  virtual int32_t PageDecode(void* handle, const PlugInDecodeParams* params, PlugInDecodeResult* result) = 0;
  virtual int32_t PageDecodeStart(void* handle, const PlugInDecodeParams* params, PlugInDecodeFormat* format) = 0;
  virtual int32_t PageDecodeStep(void* handle, PlugInDecodeBand* band) = 0;
  virtual int32_t PageDecodeStop(void* handle) = 0;
};

class ModuleEntries final : public DecoderEntries {
 public:
  explicit ModuleEntries(IdpModule& module) : m_module(module) {}
  int32_t GetImageInfo(void* h, PlugInImageInfo* info) override { return m_module.GetImageInfo(h, info); }
  int32_t GetPageInfo(void* h, int32_t page, PlugInPageInfo* info) override {
    return m_module.GetPageInfo(h, page, info);
  }
  int32_t PageDecode(void* h, const PlugInDecodeParams* p, PlugInDecodeResult* r) override {
    return m_module.PageDecode(h, p, r);
  }
  int32_t PageDecodeStart(void* h, const PlugInDecodeParams* p, PlugInDecodeFormat* f) override {
    return m_module.PageDecodeStart(h, p, f);
  }
  int32_t PageDecodeStep(void* h, PlugInDecodeBand* band) override { return m_module.PageDecodeStep(h, band); }
  int32_t PageDecodeStop(void* h) override { return m_module.PageDecodeStop(h); }

 private:
  IdpModule& m_module;
};

class PageDecoder {
 public:
  PageDecoder(IdpModule* module, void* imageHandle)
      : m_own(module ? std::make_unique<ModuleEntries>(*module) : nullptr),
        m_module(m_own.get()),
        m_handle(imageHandle) {}
  PageDecoder(DecoderEntries& entries, void* imageHandle) : m_module(&entries), m_handle(imageHandle) {}
  ~PageDecoder();
  PageDecoder(const PageDecoder&) = delete;
  PageDecoder& operator=(const PageDecoder&) = delete;

  int32_t DecodeWhole(const PageDecodeParams& params);
  int32_t Start(const PageDecodeParams& params);
  // Up to `steps` plug-in steps; the rectangles of the bitmap that changed are appended to
  // rects (room for one per step), *rectCount counting them.
  int32_t Step(int32_t steps, int32_t* rectCount, DecodeRect* rects);
  int32_t GetProgress(bool overall) const;
  // The part of the bitmap that holds decoded pixels, image top at 0. Any thread.
  DecodeRect GetDecodedRect() const;

  // With detach the decoder stops owning the handle (the caller's now).
  BitmapHandle TakeBitmap(bool detach);
  MetafileHandle TakeMetafile(bool detach);
  PaletteHandle TakePalette(bool detach);

 private:
  void clear();
  int32_t makeBitmap(int32_t bits, const std::vector<RgbQuad>& palette);
  int32_t makePalette(const std::vector<RgbQuad>& colours);
  int32_t writeRow(const PlugInDecodeBand& band, bool bottomUp);
  int32_t writeAnyOrderRow(const PlugInDecodeBand& band, int32_t* rectCount, DecodeRect* rects);
  // The working line (scaled, gamma) through the quantisers into image row r of the bitmap.
  void storeLine(const uint8_t* line, int32_t r);
  void setDecodedRect(const DecodeRect& r);
  const uint8_t* widenedSource(const uint8_t* pixels);

  std::unique_ptr<DecoderEntries> m_own;
  DecoderEntries* m_module;
  void* m_handle;
  PageDecodeParams m_params;
  PlugInDecodeFormat m_format{};
  BitmapHandle m_bitmap;
  std::unique_ptr<plat::gdi::Bitmap> m_holding;  // full-colour copy for the optimised palette
  MetafileHandle m_metafile;
  PaletteHandle m_palette;
  bool m_ownsBitmap = false, m_ownsMetafile = false, m_ownsPalette = false;
  bool m_started = false;
  bool m_stepping = false;  // a progressive run was prepared
  std::unique_ptr<ColorCubeQuantizer> m_reducer;
  std::unique_ptr<MedianCutQuantizer> m_quantiser;
  std::unique_ptr<GammaTable> m_gamma;
  std::unique_ptr<AreaReducer> m_resampler;
  std::unique_ptr<Dib> m_wholeDib;  // the fallback's source
  int32_t m_fallbackRow = 0;
  bool m_scaling = false, m_fastScaling = false, m_grey = false;
  int32_t m_sourceBits = 24;   // the band pixels' depth after widening 16-bit sources
  int32_t m_workingBits = 24;  // after scaling
  int32_t m_bitmapBits = 24;
  std::vector<RgbQuad> m_workingPalette;
  std::vector<uint8_t> m_widened, m_line, m_reduced, m_scratch24;
  int32_t m_rowsDone = 0;
  int32_t m_sourceRowsPushed = 0;
  int32_t m_pass = 1, m_passes = 1;
  int32_t m_passProgress = 0, m_overallProgress = 0;
  int32_t m_pageIndex = 0, m_pageCount = 1;
  bool m_pass2Started = false;
  mutable std::mutex m_rectLock;
  DecodeRect m_decodedRect;
};

}  // namespace viewer
