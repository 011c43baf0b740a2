// The graphics driver's device half: the driver's table, the PDEV built from the fax DEVMODE,
// what the engine is told of the device and the page surface.
#include <cmath>
#include <cstring>
#include <memory>

#include "faxdrvgfx.h"
#include "faxdrvspool.h"
#include "gfx_internal.h"
#include "plat/bytes.h"
#include "plat/devmode.h"
#include "plat/export_guard.h"
#include "plat/text.h"
#include "plat/win32.h"
#include "svbase_trace.h"

namespace faxdrv::gfx {

using namespace plat::ddi;

// The signature lies at the start of the structure and the trailer at its end. release() zeroes
// both, so a PDEV that has been given up no longer matches. The test reads through the pointer, so
// a handle that isn't null must point to readable memory.
Pdev* pdevOf(DHPDEV pdev) {
  auto* p = static_cast<Pdev*>(pdev);
  return p != nullptr && p->signature == kPdevSignature && p->trailer == kPdevSignature ? p : nullptr;
}

// A null surface gives null, so the exports that take a surface need one check for both a missing
// surface and a foreign PDEV.
Pdev* pdevOf(SurfObj* surface) { return surface != nullptr ? pdevOf(surface->dhpdev) : nullptr; }

uint16_t field16(const Pdev& p, size_t offset) { return plat::loadLe16(p.devMode, offset); }
bool landscape(const Pdev& p) { return field16(p, dm::kOrientation) == 2; }
bool colour(const Pdev& p) { return int16_t(field16(p, dm::kColor)) == kColour; }
// Filled for landscape pages by DrvEnablePDEV: 0 leaves the lines as they are, 1 stands for 100
// lines and 2 for 400. The page stream skips or doubles lines by it.
uint16_t lineMode(const Pdev& p) { return field16(p, kPublicSize + priv::kLineMode); }
uint16_t lineWidth(const Pdev& p) { return field16(p, kPublicSize + priv::kLineWidth); }

namespace {

void put16(Pdev& p, size_t offset, uint16_t value) { plat::storeLe16(p.devMode, offset, value); }

// The 16-bit hypotenuse of the aspect: a search that halves its step from s / 4 on.
uint32_t hypotenuse(uint32_t x, uint32_t y) {
  // For 200 by 200, s is 80000. Half of it is over 0x7FFF, so the search starts at 32767 with
  // steps of 16383, 8191 and so on, passes 262, 389 and 326, and ends at 282; the true root is
  // 282.8.
  const uint64_t s = uint64_t(x) * x + uint64_t(y) * y;
  uint64_t e = s / 2, b = s;
  if (e >= 0x8000) {
    e = 0x7FFF;
    b = 0xFFFE;
  }
  for (uint64_t d = 4; d <= (uint64_t(1) << 30); d <<= 1) {
    // The step never falls below 1, so when s is no perfect square the search ends up swinging
    // between the two neighbouring integers. The number of rounds then decides which one is
    // returned, so changing the loop's bounds can change the result.
    const uint64_t step = std::max<uint64_t>(b / d, 1);
    if (e * e > s)
      e -= step;
    else if (e * e < s)
      e += step;
  }
  return uint32_t(e & 0xFFFF);
}

// The private metric flag of an application's record, when its private part is ours.
std::optional<bool> incomingMetric(std::span<const uint8_t> in) {
  // Both size words must lie inside the record before they are read. An empty record ends here
  // too, and the caller falls back to the user's locale.
  if (in.size() < dm::kDriverExtra + 2)
    return std::nullopt;
  const size_t size = plat::loadLe16(in, dm::kSize), extra = plat::loadLe16(in, dm::kDriverExtra);
  // The private part must reach past the metric flag and end inside the record before the
  // signature and the flag are read at an offset the application chose.
  if (extra < priv::kMetric + 4 || size + extra > in.size() ||
      plat::loadLe32(in, size + priv::kSignature) != priv::kSignatureValue)
    return std::nullopt;
  return plat::loadLe32(in, size + priv::kMetric) != 0;
}

// Needs the logical resolutions and the paper length already set in the PDEV. Besides the engine's
// structure it sets surfaceWidth and surfaceHeight, from which DrvEnableSurface makes the bitmap.
void fillGdiInfo(Pdev& p, GdiInfo& g) {
  g = {};
  const uint16_t quality = field16(p, dm::kPrintQuality), yRes = field16(p, dm::kYResolution);
  uint16_t width = lineWidth(p);
  // An application's private part may carry a width of 0. The choice uses the scaled resolutions,
  // so 400 by 400 at a scale of 50 counts as 200 and gets 1728. The width is written back because
  // the page header reads it from the DEVMODE again.
  if (width == 0) {
    width = p.logicalX == 400 && p.logicalY == 400 ? 3456 : 1728;
    put16(p, kPublicSize + priv::kLineWidth, width);
  }
  const bool turned = landscape(p);
  // Fax lines run across the upright page, so on a landscape surface the line width becomes the
  // height: A4 at 200 by 200 is 1728 by 2338 upright and 2338 by 1728 turned. The casts to 16 bits
  // rely on the caller's check that the paper length is at most 0xFFFF.
  p.surfaceWidth = uint16_t(turned ? p.paperLength : width);
  p.surfaceHeight = uint16_t(turned ? width : p.paperLength);
  g.version = 0x500;
  g.technology = kDtRasPrinter;
  g.horzRes = p.surfaceWidth;
  g.vertRes = p.surfaceHeight;
  const int32_t horzDpi = turned ? p.logicalY : p.logicalX, vertDpi = turned ? p.logicalX : p.logicalY;
  // Millimetres, rounded down: 1728 dots at 200 are 1728 * 254 / 2000 = 219. The product is taken
  // in 64 bits before dividing, and a resolution of 0 gives 0 instead of a division by zero.
  g.horzSize = horzDpi > 0 ? uint32_t(int64_t(p.surfaceWidth) * 254 / (int64_t(horzDpi) * 10)) : 0;
  g.vertSize = vertDpi > 0 ? uint32_t(int64_t(p.surfaceHeight) * 254 / (int64_t(vertDpi) * 10)) : 0;
  g.physicalOffset = {0, 0};
  g.physicalSize = {p.surfaceWidth, p.surfaceHeight};
  const bool mono = !colour(p);
  g.bitsPixel = mono ? 1 : 24;
  g.numColors = mono ? 2 : 0xFFFFFF;
  g.planes = 1;
  g.rasterFlags = 0;
  g.logPixelsX = uint32_t(p.logicalX);
  g.logPixelsY = uint32_t(p.logicalY);
  // The aspect uses the plain resolutions, while the logical pixels above include the scale.
  g.aspectX = quality;
  g.aspectY = yRes;
  g.aspectXY = hypotenuse(quality, yRes);
  g.xStyleStep = g.yStyleStep = 1;
  g.denStyleStep = quality / 25;
  g.colorInfo = {.red = {6380, 3350, 0},
                 .green = {2345, 6075, 0},
                 .blue = {1410, 932, 0},
                 .cyan = {2000, 2450, 0},
                 .magenta = {5210, 2100, 0},
                 .yellow = {4750, 5100, 0},
                 .alignmentWhite = {3127, 3290, 0},
                 .redGamma = 12500,
                 .greenGamma = 12500,
                 .blueGamma = 12500,
                 .magentaInCyanDye = 585,
                 .yellowInCyanDye = 120,
                 .cyanInMagentaDye = 0,
                 .yellowInMagentaDye = 0,
                 .cyanInYellowDye = 0,
                 .magentaInYellowDye = 10000};
  g.devicePelsDpi = 0;
  g.primaryOrder = kPrimaryOrderCba;
  // Picks the finer halftone cell for 200 by 400 pages. A landscape page must be recognised by its
  // line mode, because DrvEnablePDEV has by then put its 400 lines back to 200.
  const bool fine = (!turned && quality == 200 && yRes == 400) || (turned && lineMode(p) == 2);
  g.htPatternSize = fine ? kHtPat4x4M : kHtPat6x6M;
  g.htOutputFormat = mono ? kHtFormat1Bpp : kHtFormat24Bpp;
  g.htFlags = mono ? kHtFlagHasBlackDye : kHtFlagHasBlackDye | kHtFlagAdditivePrims;
}

// Takes ownership and frees the PDEV on return. The palette goes first, while its handle can still
// be read. The surface isn't touched here; DrvDisableSurface deletes it.
void release(std::unique_ptr<Pdev> p) {
  if (p->palette != nullptr)
    EngDeletePalette(p->palette);
  p->signature = p->trailer = 0;
}

}  // namespace

}  // namespace faxdrv::gfx

using namespace faxdrv;
using namespace faxdrv::gfx;
using namespace plat::ddi;

namespace {

// The casts drop the function types, so the compiler can't notice an entry paired with the wrong
// index or a changed signature. A new export is offered to the engine once it has an entry here;
// the count follows from the array.
const DrvFn kTable[] = {
    {kIndexDrvEnablePDEV, reinterpret_cast<void*>(&DrvEnablePDEV)},
    {kIndexDrvCompletePDEV, reinterpret_cast<void*>(&DrvCompletePDEV)},
    {kIndexDrvDisablePDEV, reinterpret_cast<void*>(&DrvDisablePDEV)},
    {kIndexDrvEnableSurface, reinterpret_cast<void*>(&DrvEnableSurface)},
    {kIndexDrvDisableSurface, reinterpret_cast<void*>(&DrvDisableSurface)},
    {kIndexDrvResetPDEV, reinterpret_cast<void*>(&DrvResetPDEV)},
    {kIndexDrvDitherColor, reinterpret_cast<void*>(&DrvDitherColor)},
    {kIndexDrvStretchBlt, reinterpret_cast<void*>(&DrvStretchBlt)},
    {kIndexDrvSendPage, reinterpret_cast<void*>(&DrvSendPage)},
    {kIndexDrvStartPage, reinterpret_cast<void*>(&DrvStartPage)},
    {kIndexDrvEndDoc, reinterpret_cast<void*>(&DrvEndDoc)},
    {kIndexDrvStartDoc, reinterpret_cast<void*>(&DrvStartDoc)},
    {kIndexDrvStartBanding, reinterpret_cast<void*>(&DrvStartBanding)},
    {kIndexDrvNextBand, reinterpret_cast<void*>(&DrvNextBand)},
};

}  // namespace

extern "C" {

int32_t DrvEnableDriver(uint32_t engineVersion, uint32_t size, DrvEnableData* data) {
  return plat::guardWin32Export(0, [&] {
    if (engineVersion < kEngineVersionMinimum || data == nullptr) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    if (size < 12) {
      plat::setLastError(plat::err::kInsufficientBuffer);
      return 0;
    }
    data->driverVersion = 0x00030000;
    data->count = uint32_t(std::size(kTable));
    // The engine is handed a pointer, not a copy. The table is static, so it stays valid after
    // this call returns.
    data->functions = kTable;
    return 1;
  });
}

void DrvDisableDriver() {}

int32_t DrvQueryDriverInfo(uint32_t query, void* buffer, uint32_t size, uint32_t* needed) {
  return plat::guardWin32Export(0, [&] {
    if (query == kDrvQueryDriverInfoUserMode && buffer != nullptr && size >= 4) {
      plat::storeLe32(static_cast<uint8_t*>(buffer), 1);
      return 1;
    }
    if (needed != nullptr)
      *needed = 4;
    // A buffer that is big enough means the query itself was the unknown part; otherwise the
    // buffer is blamed.
    plat::setLastError(buffer != nullptr && size >= 4 ? plat::err::kInvalidParameter : plat::err::kInsufficientBuffer);
    return 0;
  });
}

DHPDEV DrvEnablePDEV(const uint8_t* devMode, uint32_t devModeSize, const char16_t*, uint32_t patternCount,
                     HSURF* patterns, uint32_t gdiInfoSize, GdiInfo* gdiInfo, uint32_t devInfoSize, DevInfo* devInfo,
                     HDEV device, const char16_t* deviceName, plat::HPRINTER printer) {
  return plat::guardWin32Export(static_cast<DHPDEV>(nullptr), [&]() -> DHPDEV {
    // The PDEV stays owned by this pointer until the last line, so the early returns below free
    // it. The exits before the palette exists have no engine object to give back.
    auto p = std::make_unique<Pdev>();
    p->printer = printer;
    p->device = device;
    plat::PrinterInfo2 info;
    if (!plat::GetPrinter(printer, &info))
      return nullptr;
    SetSplDriverName(info.driverName.substr(0, 32).c_str());
    // The application's record, read within its size only, into a copy of our own.
    std::vector<uint8_t> incoming;
    // A copy is needed because ValidateResolutions changes the record in place and the engine's
    // one is const.
    if (devMode != nullptr)
      incoming.assign(devMode, devMode + devModeSize);
    // The metric flag is fetched before the merge because it decides the default paper, which
    // stays in force when the application names none.
    SetDefaultDevMode(p->devMode, deviceName, incomingMetric(incoming).value_or(IsMetricCountry()));
    if (!incoming.empty()) {
      // Runs before the merge so that the merge takes corrected values, such as 200 by 200 for a
      // request of 300 by 200.
      ValidateResolutions(incoming);
      if (!ValidateSetDevMode(p->devMode, incoming)) {
        plat::setLastError(plat::err::kInvalidParameter);
        return nullptr;
      }
    }
    // Landscape pages keep the surface's 200 lines and take 100 or 400 by the line mode.
    const size_t modeAt = kPublicSize + priv::kLineMode;
    if (landscape(*p)) {
      // Clears whatever mode the application's private part brought. A page of 400 by 400 keeps
      // mode 0 and its 400 lines; 200 by 400 becomes 200 lines with mode 2.
      put16(*p, modeAt, 0);
      const uint16_t y = field16(*p, dm::kYResolution), q = field16(*p, dm::kPrintQuality);
      if (y == 100) {
        put16(*p, dm::kYResolution, 200);
        put16(*p, modeAt, 1);
      } else if (y == 400 && q != 400) {
        put16(*p, dm::kYResolution, 200);
        put16(*p, modeAt, 2);
      }
    }
    const int32_t scale = int16_t(field16(*p, dm::kScale));
    // The scale is a percentage: 200 dots at a scale of 50 give a logical 100. A result below 1 is
    // refused further down.
    p->logicalX = int16_t(field16(*p, dm::kPrintQuality)) * scale / 100;
    p->logicalY = int16_t(field16(*p, dm::kYResolution)) * scale / 100;
    // Must follow the landscape step, since it measures with the resolution left there. It also
    // stores the page's size in the DEVMODE, where the page header later reads the length.
    const PixelSize paper = ConvertFormInfo2Pixels(p->devMode);
    p->paperWidth = paper.width;
    p->paperLength = paper.height;
    if (!ValidateDevModeForm(printer, p->devMode, nullptr)) {
      plat::setLastError(plat::err::kInvalidParameter);
      return nullptr;
    }
    // Keeps the 16-bit surface sizes and the divisions in fillGdiInfo within range, so it has to
    // stand before that call.
    if (p->paperLength < 1 || p->paperLength > 0xFFFF || p->logicalX < 1 || p->logicalY < 1) {
      plat::setLastError(plat::err::kInvalidParameter);
      return nullptr;
    }
    GdiInfo g;
    fillGdiInfo(*p, g);
    // Copies no more than the engine's buffer holds, so an engine with a shorter structure gets
    // its first part. The device info below is handled the same way.
    if (gdiInfo != nullptr)
      std::memcpy(gdiInfo, &g, std::min<size_t>(gdiInfoSize, sizeof g));
    // The palette: black and white (a bit of 1 is white), or direct colours, red first.
    const uint32_t blackAndWhite[2] = {0x000000, 0xFFFFFF};
    p->palette = colour(*p) ? EngCreatePalette(kPalRgb, 0, nullptr, 0, 0, 0)
                            : EngCreatePalette(kPalIndexed, 2, blackAndWhite, 0, 0, 0);
    if (p->palette == nullptr) {
      release(std::move(p));
      return nullptr;
    }
    DevInfo d{};
    d.graphicsCaps = kGcapsColorDither;
    d.ditherFormat = colour(*p) ? kBmf24Bpp : kBmf1Bpp;
    d.defaultPalette = p->palette;
    if (devInfo != nullptr)
      std::memcpy(devInfo, &d, std::min<size_t>(devInfoSize, sizeof d));
    for (uint32_t i = 0; patterns != nullptr && i < patternCount; ++i)
      patterns[i] = nullptr;
    plat::setLastError(0);
    // From here the engine holds the PDEV, until DrvDisablePDEV wraps it in an owner again.
    return p.release();
  });
}

void DrvCompletePDEV(DHPDEV pdev, HDEV device) {
  // DrvEnableSurface ties the bitmap to this device handle, so it has to be stored before the
  // surface is made.
  if (Pdev* p = pdevOf(pdev))
    p->device = device;
}

void DrvDisablePDEV(DHPDEV pdev) {
  plat::guardWin32Export(0, [&] {
    if (Pdev* p = pdevOf(pdev))
      release(std::unique_ptr<Pdev>(p));
    return 1;
  });
}

int32_t DrvResetPDEV(DHPDEV oldPdev, DHPDEV newPdev) {
  Pdev* from = pdevOf(oldPdev);
  Pdev* to = pdevOf(newPdev);
  if (from == nullptr || to == nullptr) {
    plat::setLastError(plat::err::kInvalidParameter);
    return 0;
  }
  // When the settings change inside a document, the new PDEV goes on with the old page count.
  // DrvStartDoc then keeps that count, and DrvStartPage sees a count above 0 and sends no second
  // header. Outside a document nothing is carried over.
  if ((from->flags & kFlagDocument) != 0) {
    to->flags |= kFlagReset | kFlagDocument;
    to->pageCount = from->pageCount;
  }
  return 1;
}

HSURF DrvEnableSurface(DHPDEV pdev) {
  return plat::guardWin32Export(static_cast<HSURF>(nullptr), [&]() -> HSURF {
    Pdev* p = pdevOf(pdev);
    if (p == nullptr) {
      plat::setLastError(plat::err::kInvalidParameter);
      return nullptr;
    }
    SizeL size{p->surfaceWidth, p->surfaceHeight};
    uint32_t format = kBmf1Bpp, bits = 1;
    if (colour(*p)) {
      format = kBmf24Bpp;
      bits = 24;
      // A turned page is cut along its width, an upright one along its height. For a length of
      // 2338 a band is 2338 / 8 = 292 dots.
      if (landscape(*p)) {
        p->bandSize = p->surfaceWidth / kBands;
        size.cx = int32_t(p->bandSize);
      } else {
        p->bandSize = p->surfaceHeight / kBands;
        size.cy = int32_t(p->bandSize);
      }
    }
    // Rows are padded to 4 bytes: 2338 bits need 293 bytes and get (2338 + 31) / 8 = 296, already
    // a multiple of 4. The bitmap starts with undefined content; DrvStartDoc whitens it.
    HSURF surface =
        EngCreateBitmap(size, int32_t((size.cx * bits + 31) / 8 & ~3u), format, kBmfTopDown | kBmfNoZeroInit, nullptr);
    if (surface == nullptr)
      return nullptr;
    // A colour surface is a band of the page, always drawn band by band.
    if (EngAssociateSurface(surface, p->device, kHookStretchBlt) == 0 ||
        (colour(*p) && EngMarkBandingSurface(surface) == 0)) {
      EngDeleteSurface(surface);
      return nullptr;
    }
    if (landscape(*p)) {
      // Caught here because the surface isn't in the PDEV yet. If the exception went on to the
      // guard, nobody would be left to delete the bitmap.
      try {
        p->lineBuffer.assign(size_t((uint32_t(size.cx) * bits + 31) / 8 & ~3u), 0);
      } catch (const std::bad_alloc&) {
        EngDeleteSurface(surface);
        plat::setLastError(plat::err::kNotEnoughMemory);
        return nullptr;
      }
    }
    p->surface = surface;
    return surface;
  });
}

void DrvDisableSurface(DHPDEV pdev) {
  // Setting the handle to null makes a second call do nothing.
  if (Pdev* p = pdevOf(pdev); p != nullptr && p->surface != nullptr) {
    p->lineBuffer = {};
    EngDeleteSurface(p->surface);
    p->surface = nullptr;
  }
}

// Tells the engine to halftone the colour itself; no dither pattern is written.
uint32_t DrvDitherColor(DHPDEV, uint32_t, uint32_t, uint32_t*) { return kDcrHalftone; }

int32_t DrvStretchBlt(SurfObj* target, SurfObj* source, SurfObj* mask, void* clip, void* translate,
                      void* colorAdjustment, PointL* brushOrigin, RectL* targetRect, RectL* sourceRect,
                      PointL* maskOrigin, uint32_t) {
  // Every stretch is the engine's, in halftone mode; what the engine answers is not passed on.
  (void)EngStretchBlt(target, source, mask, clip, translate, colorAdjustment, brushOrigin, targetRect, sourceRect,
                      maskOrigin, kStretchHalftone);
  return 1;
}

}  // extern "C"
