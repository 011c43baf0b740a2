// What every graphics driver of the machine that draws a page on an engine bitmap and sends it
// at DrvSendPage writes alike: its device state behind the engine's DHPDEV, known by a signature,
// the calls that only keep that state, and the driver's entry.
//
// A driver's Pdev is a Device made with its Pdev::kSignature.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "plat/bytes.h"
#include "plat/printer_driver.h"
#include "plat/win32.h"

namespace plat::ddi::page {

// What the engine's calls keep of a driver's device: the signature while it lives, the printer,
// the engine's device, the device's GDIINFO (its size in horzRes and vertRes) and the page's
// bitmap in `format`.
struct Device {
  Device(uint32_t signature, uint32_t format) : signature(signature), format(format) {}
  uint32_t signature;
  HPRINTER printer = nullptr;
  HDEV device = nullptr;
  GdiInfo info{};
  uint32_t format;
  HSURF surface = nullptr;
};

// The driver's state behind a handle, or null for a handle that is not one.
template <class Pdev>
Pdev* pdevOf(DHPDEV pdev) {
  auto* p = static_cast<Pdev*>(pdev);
  return p != nullptr && p->signature == Pdev::kSignature ? p : nullptr;
}

template <class Pdev>
Pdev* pdevOf(SurfObj* surface) {
  return surface != nullptr ? pdevOf<Pdev>(surface->dhpdev) : nullptr;
}

template <class Pdev>
void completePdev(DHPDEV pdev, HDEV device) {
  if (Pdev* p = pdevOf<Pdev>(pdev))
    p->device = device;
}

template <class Pdev>
void disablePdev(DHPDEV pdev) {
  if (Pdev* p = pdevOf<Pdev>(pdev)) {
    p->signature = 0;
    delete p;
  }
}

// The page's bitmap, of the device's size in the Pdev's `format`.
template <class Pdev>
HSURF enableSurface(DHPDEV pdev) {
  Pdev* p = pdevOf<Pdev>(pdev);
  if (p == nullptr) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  p->surface =
      EngCreateBitmap({int32_t(p->info.horzRes), int32_t(p->info.vertRes)}, 0, p->format, kBmfTopDown, nullptr);
  if (p->surface == nullptr || EngAssociateSurface(p->surface, p->device, 0) == 0)
    return nullptr;
  return p->surface;
}

template <class Pdev>
void disableSurface(DHPDEV pdev) {
  if (Pdev* p = pdevOf<Pdev>(pdev); p != nullptr && p->surface != nullptr) {
    EngDeleteSurface(p->surface);
    p->surface = nullptr;
  }
}

// The printer's data value `name` as a 32-bit number, or `fallback` where it has none of 4 bytes.
inline uint32_t printerDword(HPRINTER printer, const char16_t* name, uint32_t fallback) {
  uint8_t data[4] = {};
  uint32_t type = 0, needed = 0;
  if (EngGetPrinterData(printer, name, &type, data, sizeof data, &needed) != 0 || needed != 4)
    return fallback;
  return loadLe32(data);
}

// DrvEnablePDEV's answers: the device's GDIINFO and a DEVINFO that dithers to `ditherFormat`,
// each as far as the engine's buffer holds.
inline void answerDeviceInfo(const GdiInfo& info, uint32_t ditherFormat, uint32_t gdiInfoSize, GdiInfo* gdiInfo,
                             uint32_t devInfoSize, DevInfo* devInfo) {
  if (gdiInfo != nullptr)
    std::memcpy(gdiInfo, &info, std::min<size_t>(gdiInfoSize, sizeof info));
  if (devInfo != nullptr) {
    const DevInfo d{.graphicsCaps = 0,
                    .defaultFont = {},
                    .ansiVarFont = {},
                    .ansiFixFont = {},
                    .fontCount = 0,
                    .ditherFormat = ditherFormat,
                    .cxDither = 0,
                    .cyDither = 0,
                    .defaultPalette = nullptr,
                    .graphicsCaps2 = 0};
    std::memcpy(devInfo, &d, std::min<size_t>(devInfoSize, sizeof d));
  }
}

// The table of the driver's calls: its own five and those keeping its Pdev.
template <class Pdev>
std::array<DrvFn, 9> driverTable(DrvEnablePDEVFn enablePdev, DrvStartDocFn startDoc, DrvStartPageFn startPage,
                                 DrvSendPageFn sendPage, DrvEndDocFn endDoc) {
  return {{
      {kIndexDrvEnablePDEV, reinterpret_cast<void*>(enablePdev)},
      {kIndexDrvCompletePDEV, reinterpret_cast<void*>(&completePdev<Pdev>)},
      {kIndexDrvDisablePDEV, reinterpret_cast<void*>(&disablePdev<Pdev>)},
      {kIndexDrvEnableSurface, reinterpret_cast<void*>(&enableSurface<Pdev>)},
      {kIndexDrvDisableSurface, reinterpret_cast<void*>(&disableSurface<Pdev>)},
      {kIndexDrvStartDoc, reinterpret_cast<void*>(startDoc)},
      {kIndexDrvStartPage, reinterpret_cast<void*>(startPage)},
      {kIndexDrvSendPage, reinterpret_cast<void*>(sendPage)},
      {kIndexDrvEndDoc, reinterpret_cast<void*>(endDoc)},
  }};
}

// DrvEnableDriver handing the engine `table`.
template <size_t N>
int32_t enableDriver(uint32_t engineVersion, uint32_t size, DrvEnableData* data, const std::array<DrvFn, N>& table) {
  if (engineVersion < kEngineVersionMinimum || data == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  if (size < sizeof(DrvEnableData)) {
    setLastError(err::kInsufficientBuffer);
    return 0;
  }
  data->driverVersion = kEngineVersion;
  data->count = uint32_t(N);
  data->functions = table.data();
  return 1;
}

}  // namespace plat::ddi::page
