// The printer graphics driver interface: the entries a graphics driver library exports and the
// engine calls it makes back. The spooler's print processor loads a printer's driver from the
// machine's driver folder, plays each page of a job's spooled metafile into the driver's surface
// and lets the driver turn the surface into printer data (EngWritePrinter), which goes to the
// printer's port through its monitors.
//
// Order of calls, per job: DrvEnableDriver (once per load), DrvEnablePDEV, DrvCompletePDEV,
// DrvEnableSurface, DrvStartDoc, then per page DrvStartPage, the page drawn into the surface,
// DrvSendPage; DrvEndDoc, DrvDisableSurface, DrvDisablePDEV. A job cancelled between pages gets
// DrvEndDoc with kEndDocAbort.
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
inline constexpr uint32_t kIndexDrvSendPage = 32;
inline constexpr uint32_t kIndexDrvStartPage = 33;
inline constexpr uint32_t kIndexDrvEndDoc = 34;
inline constexpr uint32_t kIndexDrvStartDoc = 35;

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

struct SizeL {
  int32_t cx, cy;
};
struct RectL {
  int32_t left, top, right, bottom;
};

// What the driver tells the engine of its device: the page in pixels and the resolution that the
// application's drawing is recorded and played for.
struct GdiInfo {
  uint32_t version;
  uint32_t technology;
  uint32_t horzSize, vertSize;  // millimetres
  uint32_t horzRes, vertRes;    // pixels of the surface
  uint32_t bitsPixel;
  uint32_t planes;
  uint32_t logPixelsX, logPixelsY;  // dots per inch
  SizeL physicalSize;               // the sheet in pixels
  SizeL physicalOffset;             // the surface's origin on the sheet
};

struct DevInfo {
  uint32_t graphicsCaps;
  uint32_t ditherFormat;  // a bitmap format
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
using DrvEnablePDEVFn = DHPDEV (*)(const uint8_t* devMode, uint32_t devModeSize, const char16_t* logicalAddress,
                                   uint32_t gdiInfoSize, GdiInfo* gdiInfo, uint32_t devInfoSize, DevInfo* devInfo,
                                   HDEV device, const char16_t* deviceName, HPRINTER printer);
using DrvCompletePDEVFn = void (*)(DHPDEV pdev, HDEV device);
using DrvDisablePDEVFn = void (*)(DHPDEV pdev);
using DrvEnableSurfaceFn = HSURF (*)(DHPDEV pdev);
using DrvDisableSurfaceFn = void (*)(DHPDEV pdev);
using DrvStartDocFn = int32_t (*)(SurfObj* surface, const char16_t* documentName, uint32_t jobId);
using DrvStartPageFn = int32_t (*)(SurfObj* surface);
using DrvSendPageFn = int32_t (*)(SurfObj* surface);
using DrvEndDocFn = int32_t (*)(SurfObj* surface, uint32_t flags);

}  // namespace plat::ddi

// The engine calls a driver makes.
extern "C" {
// A bitmap surface the engine owns (bits must be null: the engine allocates them, top row first);
// null with ERROR_INVALID_PARAMETER for a size below 1 or above 2^28 pixels or a format not
// listed.
plat::ddi::HSURF EngCreateBitmap(plat::ddi::SizeL size, int32_t stride, uint32_t format, uint32_t flags, void* bits);
// Makes the surface the device's; the hooks are accepted (the engine draws every call itself).
int32_t EngAssociateSurface(plat::ddi::HSURF surface, plat::ddi::HDEV device, uint32_t hooks);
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
