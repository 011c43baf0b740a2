// The printer graphics driver interface: the entries a graphics driver library exports and the
// engine calls it makes back. The spooler's print processor loads a printer's driver from the
// machine's driver folder, plays each page of a job's spooled metafile into the driver's surface
// and lets the driver turn the surface into printer data (EngWritePrinter), which goes to the
// printer's port through its monitors.
//
// Order of calls, per job: DrvEnableDriver (once per load; DrvQueryDriverInfo first when the
// library exports it), DrvEnablePDEV, DrvCompletePDEV, DrvEnableSurface, DrvStartDoc, then per
// page DrvStartPage, the page drawn into the surface, DrvSendPage; DrvEndDoc, DrvDisableSurface,
// DrvDisablePDEV; DrvDisableDriver (when exported) before the library is unloaded. A job
// cancelled between pages gets DrvEndDoc with kEndDocAbort.
//
// A surface marked for banding (EngMarkBandingSurface) is smaller than the page: per page the
// engine calls DrvStartPage, DrvStartBanding, then draws the band at the origin the driver gave
// and calls DrvNextBand until the origin it gives is (-1, -1); DrvSendPage is not called.
//
// A page that carries a DEVMODE of its own (an application's ResetDC, PrintJob::startPage with
// a DEVMODE) resets the device before it: DrvEnablePDEV for the new DEVMODE, DrvResetPDEV(old,
// new), DrvDisableSurface and DrvDisablePDEV of the old record, DrvCompletePDEV and
// DrvEnableSurface of the new one, then DrvStartDoc again on the new surface.
//
// Names reach the driver as UTF-16 (zero-ended). Every Drv entry returns non-zero (or a handle)
// on success and zero with the thread's last error.
#pragma once

#include <cstdint>

#include "plat/spooler.h"

namespace plat::ddi {

// The function indices of the driver's table (DrvEnableDriver).
inline constexpr uint32_t kIndexDrvEnablePDEV = 0;
inline constexpr uint32_t kIndexDrvCompletePDEV = 1;
inline constexpr uint32_t kIndexDrvDisablePDEV = 2;
inline constexpr uint32_t kIndexDrvEnableSurface = 3;
inline constexpr uint32_t kIndexDrvDisableSurface = 4;
inline constexpr uint32_t kIndexDrvResetPDEV = 7;
inline constexpr uint32_t kIndexDrvDitherColor = 13;
inline constexpr uint32_t kIndexDrvStretchBlt = 20;
inline constexpr uint32_t kIndexDrvSendPage = 32;
inline constexpr uint32_t kIndexDrvStartPage = 33;
inline constexpr uint32_t kIndexDrvEndDoc = 34;
inline constexpr uint32_t kIndexDrvStartDoc = 35;
inline constexpr uint32_t kIndexDrvStartBanding = 57;
inline constexpr uint32_t kIndexDrvNextBand = 58;

// The engine's version given to DrvEnableDriver; a driver needs at least kEngineVersionMinimum.
inline constexpr uint32_t kEngineVersion = 0x00030000;
inline constexpr uint32_t kEngineVersionMinimum = 0x00020000;

// Bitmap formats of a surface.
inline constexpr uint32_t kBmf1Bpp = 1;
inline constexpr uint32_t kBmf4Bpp = 2;
inline constexpr uint32_t kBmf8Bpp = 3;
inline constexpr uint32_t kBmf24Bpp = 4;
inline constexpr uint32_t kBmf32Bpp = 6;
// EngCreateBitmap flags: rows top row first; pixels zero-filled.
inline constexpr uint32_t kBmfTopDown = 0x1;
inline constexpr uint32_t kBmfNoZeroInit = 0x2;

// DrvEndDoc flags.
inline constexpr uint32_t kEndDocAbort = 0x1;

// Technology of a device (GdiInfo::technology).
inline constexpr uint32_t kDtRasPrinter = 2;

// EngAssociateSurface hooks: the drawing calls the driver takes over on its surface.
inline constexpr uint32_t kHookBitBlt = 0x1;
inline constexpr uint32_t kHookStretchBlt = 0x2;

// Stretch-blit modes (DrvStretchBlt, EngStretchBlt).
inline constexpr uint32_t kStretchHalftone = 4;

// DrvDitherColor answers.
inline constexpr uint32_t kDcrSolid = 0;
inline constexpr uint32_t kDcrDriver = 1;
inline constexpr uint32_t kDcrHalftone = 2;

// DrvQueryDriverInfo queries: 1 asks whether the driver runs in user mode (a u32, 1 when it does).
inline constexpr uint32_t kDrvQueryDriverInfoUserMode = 1;

// DevInfo::graphicsCaps bits.
inline constexpr uint32_t kGcapsColorDither = 0x20;

// Palette modes (EngCreatePalette).
inline constexpr uint32_t kPalIndexed = 0x1;
inline constexpr uint32_t kPalBitfields = 0x2;
inline constexpr uint32_t kPalRgb = 0x4;  // 24-bit colours, red in the lowest byte
inline constexpr uint32_t kPalBgr = 0x8;

// GdiInfo halftone values.
inline constexpr uint32_t kPrimaryOrderCba = 4;
inline constexpr uint32_t kHtPat4x4M = 3;
inline constexpr uint32_t kHtPat6x6M = 5;
inline constexpr uint32_t kHtFormat1Bpp = 0;
inline constexpr uint32_t kHtFormat8Bpp = 4;
inline constexpr uint32_t kHtFormat24Bpp = 6;
inline constexpr uint32_t kHtFlagHasBlackDye = 0x2;
inline constexpr uint32_t kHtFlagAdditivePrims = 0x4;

struct DrvFn {
  uint32_t index;
  void* function;
};

struct DrvEnableData {
  uint32_t driverVersion;
  uint32_t count;
  const DrvFn* functions;
};

using DHPDEV = void*;
using HDEV = void*;
struct Surface;
using HSURF = Surface*;

struct Palette;
using HPALETTE = Palette*;

struct SizeL {
  int32_t cx, cy;
};
struct PointL {
  int32_t x, y;
};
struct RectL {
  int32_t left, top, right, bottom;
};

// A colour's chromaticity, x and y and the luminance, in ten-thousandths.
struct CieChroma {
  int32_t x, y, luminance;
};
// The device's colours for the engine's halftoning.
struct ColorInfo {
  CieChroma red, green, blue, cyan, magenta, yellow, alignmentWhite;
  int32_t redGamma, greenGamma, blueGamma;
  int32_t magentaInCyanDye, yellowInCyanDye, cyanInMagentaDye, yellowInMagentaDye, cyanInYellowDye, magentaInYellowDye;
};

// What the driver tells the engine of its device (304 bytes): the page in pixels, the resolution
// that the application's drawing is recorded and played for, the colours and the halftoning. A
// driver copies at most the size the engine gives.
struct GdiInfo {
  uint32_t version;
  uint32_t technology;
  uint32_t horzSize, vertSize;  // millimetres
  uint32_t horzRes, vertRes;    // pixels of the surface
  uint32_t bitsPixel;
  uint32_t planes;
  uint32_t numColors;
  uint32_t rasterFlags;
  uint32_t logPixelsX, logPixelsY;  // dots per inch
  uint32_t textCaps;
  uint32_t dacRed, dacGreen, dacBlue;
  uint32_t aspectX, aspectY, aspectXY;
  int32_t xStyleStep, yStyleStep, denStyleStep;
  PointL physicalOffset;  // the surface's origin on the sheet
  SizeL physicalSize;     // the sheet in pixels
  uint32_t numPaletteRegisters;
  ColorInfo colorInfo;
  uint32_t devicePelsDpi;
  uint32_t primaryOrder;
  uint32_t htPatternSize;
  uint32_t htOutputFormat;
  uint32_t htFlags;
  uint32_t vRefresh;
  uint32_t bltAlignment;
  uint32_t panningHorzRes, panningVertRes;
  uint32_t xPanningAlignment, yPanningAlignment;
  uint32_t cxHtPattern, cyHtPattern;
  // Halftone patterns of the driver's own: none here; words, so the record keeps its 304 bytes.
  uint32_t htPatternA, htPatternB, htPatternC;
  uint32_t shadeBlend;
  uint32_t physicalPixelCharacteristics;
  uint32_t physicalPixelGamma;
};
static_assert(sizeof(GdiInfo) == 304, "GdiInfo is 304 bytes");

// A font as a DEVINFO names the device's default fonts (92 bytes; all zero for none).
struct DdiLogFont {
  int32_t height, width, escapement, orientation, weight;
  uint8_t italic, underline, strikeOut, charSet, outPrecision, clipPrecision, quality, pitchAndFamily;
  char16_t faceName[32];
};
static_assert(sizeof(DdiLogFont) == 92, "DdiLogFont is 92 bytes");

struct DevInfo {
  uint32_t graphicsCaps;
  DdiLogFont defaultFont, ansiVarFont, ansiFixFont;
  uint32_t fontCount;
  uint32_t ditherFormat;  // a bitmap format
  uint16_t cxDither, cyDither;
  // The device's palette (EngCreatePalette): an indexed one gives a surface of 1, 4 or 8 bits
  // its colour table; kPalRgb on 24 bits hands the driver pages with red in each pixel's first
  // byte (kPalBgr, kPalBitfields and null: blue first); null: the engine's default table.
  HPALETTE defaultPalette;
  uint32_t graphicsCaps2;
};

// The driver's view of a surface (EngLockSurface, and the surface of every document call).
struct SurfObj {
  DHPDEV dhpdev;
  HSURF hsurf;
  SizeL size;
  uint32_t bitmapFormat;
  void* bits;      // the top row
  int32_t stride;  // bytes from one row to the next
  uint32_t bytes;  // of all the rows
};

// The driver's entries.
using DrvEnableDriverFn = int32_t (*)(uint32_t engineVersion, uint32_t size, DrvEnableData* data);
using DrvDisableDriverFn = void (*)();
// Query kDrvQueryDriverInfoUserMode: the u32 1 into a buffer of at least 4 bytes; *needed 4.
using DrvQueryDriverInfoFn = int32_t (*)(uint32_t query, void* buffer, uint32_t size, uint32_t* needed);
// The engine passes a pattern array of patternCount entries for the driver to fill (or clear).
using DrvEnablePDEVFn = DHPDEV (*)(const uint8_t* devMode, uint32_t devModeSize, const char16_t* logicalAddress,
                                   uint32_t patternCount, HSURF* patterns, uint32_t gdiInfoSize, GdiInfo* gdiInfo,
                                   uint32_t devInfoSize, DevInfo* devInfo, HDEV device, const char16_t* deviceName,
                                   HPRINTER printer);
// The new record takes over what the old one carries of the document; non-zero on success.
using DrvResetPDEVFn = int32_t (*)(DHPDEV oldPdev, DHPDEV newPdev);
using DrvCompletePDEVFn = void (*)(DHPDEV pdev, HDEV device);
using DrvDisablePDEVFn = void (*)(DHPDEV pdev);
using DrvEnableSurfaceFn = HSURF (*)(DHPDEV pdev);
using DrvDisableSurfaceFn = void (*)(DHPDEV pdev);
using DrvStartDocFn = int32_t (*)(SurfObj* surface, const char16_t* documentName, uint32_t jobId);
using DrvStartPageFn = int32_t (*)(SurfObj* surface);
using DrvSendPageFn = int32_t (*)(SurfObj* surface);
using DrvEndDocFn = int32_t (*)(SurfObj* surface, uint32_t flags);
// The first band's origin on the page; then, after each band is drawn, the next one's, (-1, -1)
// once the page is done.
using DrvStartBandingFn = int32_t (*)(SurfObj* surface, PointL* origin);
using DrvNextBandFn = int32_t (*)(SurfObj* surface, PointL* origin);
using DrvDitherColorFn = uint32_t (*)(DHPDEV pdev, uint32_t mode, uint32_t rgb, uint32_t* dither);
// A stretch onto the driver's surface (hooked with kHookStretchBlt); clip, colour translation and
// colour adjustment are the engine's objects, passed on to EngStretchBlt as they came.
using DrvStretchBltFn = int32_t (*)(SurfObj* target, SurfObj* source, SurfObj* mask, void* clip, void* translate,
                                    void* colorAdjustment, PointL* brushOrigin, RectL* targetRect, RectL* sourceRect,
                                    PointL* maskOrigin, uint32_t mode);

}  // namespace plat::ddi

// The engine calls a driver makes.
extern "C" {
// A bitmap surface the engine owns (bits must be null: the engine allocates them, top row first);
// null with ERROR_INVALID_PARAMETER for a size below 1 or above 2^28 pixels or a format not
// listed.
plat::ddi::HSURF EngCreateBitmap(plat::ddi::SizeL size, int32_t stride, uint32_t format, uint32_t flags, void* bits);
// Makes the surface the device's with the drawing calls the driver hooks (kHook*). The hooks are
// kept but the engine draws every call itself, a stretch as EngStretchBlt does (so a driver whose
// DrvStretchBlt hands the stretch to EngStretchBlt gets the same pixels).
int32_t EngAssociateSurface(plat::ddi::HSURF surface, plat::ddi::HDEV device, uint32_t hooks);
// Marks the surface as a band of the page (see the order of calls above).
int32_t EngMarkBandingSurface(plat::ddi::HSURF surface);
// A palette: kPalIndexed with count colours (0x00BBGGRR each; null colours: all black), or
// kPalRgb / kPalBgr / kPalBitfields (the masks) for direct colours. Null with
// ERROR_INVALID_PARAMETER for another mode or an indexed count of 0 or above 256.
plat::ddi::HPALETTE EngCreatePalette(uint32_t mode, uint32_t count, const uint32_t* colors, uint32_t red,
                                     uint32_t green, uint32_t blue);
int32_t EngDeletePalette(plat::ddi::HPALETTE palette);
// The engine's stretch of the source rectangle onto the target rectangle of two engine surfaces
// (nearest pixel, source colours through their values; clip, translation, mask and colour
// adjustment are not applied). ERROR_INVALID_PARAMETER for a surface the engine did not make or
// an empty rectangle.
int32_t EngStretchBlt(plat::ddi::SurfObj* target, plat::ddi::SurfObj* source, plat::ddi::SurfObj* mask, void* clip,
                      void* translate, void* colorAdjustment, plat::ddi::PointL* brushOrigin,
                      plat::ddi::RectL* targetRect, plat::ddi::RectL* sourceRect, plat::ddi::PointL* maskOrigin,
                      uint32_t mode);
int32_t EngDeleteSurface(plat::ddi::HSURF surface);
// The surface's object, or null for a surface not made by EngCreateBitmap; unlocked with
// EngUnlockSurface.
plat::ddi::SurfObj* EngLockSurface(plat::ddi::HSURF surface);
void EngUnlockSurface(plat::ddi::SurfObj* surface);
// Fills the rectangle (null: the whole surface) with a pixel value (an index or 0x00RRGGBB).
int32_t EngEraseSurface(plat::ddi::SurfObj* surface, const plat::ddi::RectL* rect, uint32_t value);
// Appends printer data to the job the printer handle prints (the print processor's handle);
// ERROR_INVALID_HANDLE for another handle.
int32_t EngWritePrinter(plat::HPRINTER printer, const void* data, uint32_t size, uint32_t* written);
// GetPrinterData with a UTF-16 value name.
uint32_t EngGetPrinterData(plat::HPRINTER printer, const char16_t* valueName, uint32_t* type, uint8_t* data,
                           uint32_t size, uint32_t* needed);
}
