// faxdrvgfx, the fax printer's graphics driver: it describes a fax page to the engine (a 1-bit
// page surface, or a 24-bit surface of one eighth of the page that the engine draws band by
// band), and turns each drawn page into the page stream of the spooler component faxdrvspool,
// which it links: the 296-byte header once per document, then the rows of every page, landscape
// pages turned upright.
#pragma once

#include <stdint.h>

#include "plat/printer_driver.h"

extern "C" {

// The driver's table: version 0x00030000 and 14 entries. ERROR_INVALID_PARAMETER for an engine
// version below 0x00020000, ERROR_INSUFFICIENT_BUFFER for a table of less than 12 bytes.
int32_t DrvEnableDriver(uint32_t engineVersion, uint32_t size, plat::ddi::DrvEnableData* data);
void DrvDisableDriver();
int32_t DrvQueryDriverInfo(uint32_t query, void* buffer, uint32_t size, uint32_t* needed);

plat::ddi::DHPDEV DrvEnablePDEV(const uint8_t* devMode, uint32_t devModeSize, const char16_t* logicalAddress,
                                uint32_t patternCount, plat::ddi::HSURF* patterns, uint32_t gdiInfoSize,
                                plat::ddi::GdiInfo* gdiInfo, uint32_t devInfoSize, plat::ddi::DevInfo* devInfo,
                                plat::ddi::HDEV device, const char16_t* deviceName, plat::HPRINTER printer);
void DrvCompletePDEV(plat::ddi::DHPDEV pdev, plat::ddi::HDEV device);
void DrvDisablePDEV(plat::ddi::DHPDEV pdev);
int32_t DrvResetPDEV(plat::ddi::DHPDEV oldPdev, plat::ddi::DHPDEV newPdev);
plat::ddi::HSURF DrvEnableSurface(plat::ddi::DHPDEV pdev);
void DrvDisableSurface(plat::ddi::DHPDEV pdev);
uint32_t DrvDitherColor(plat::ddi::DHPDEV pdev, uint32_t mode, uint32_t rgb, uint32_t* dither);
int32_t DrvStretchBlt(plat::ddi::SurfObj* target, plat::ddi::SurfObj* source, plat::ddi::SurfObj* mask, void* clip,
                      void* translate, void* colorAdjustment, plat::ddi::PointL* brushOrigin,
                      plat::ddi::RectL* targetRect, plat::ddi::RectL* sourceRect, plat::ddi::PointL* maskOrigin,
                      uint32_t mode);
int32_t DrvStartDoc(plat::ddi::SurfObj* surface, const char16_t* documentName, uint32_t jobId);
int32_t DrvStartPage(plat::ddi::SurfObj* surface);
int32_t DrvSendPage(plat::ddi::SurfObj* surface);
int32_t DrvStartBanding(plat::ddi::SurfObj* surface, plat::ddi::PointL* origin);
int32_t DrvNextBand(plat::ddi::SurfObj* surface, plat::ddi::PointL* origin);
int32_t DrvEndDoc(plat::ddi::SurfObj* surface, uint32_t flags);

}  // extern "C"
