// What the device half and the page-stream half of the graphics driver share: the PDEV.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faxdm.h"
#include "plat/printer_driver.h"

namespace faxdrv::gfx {

inline constexpr uint32_t kPdevSignature = 0x4C444D50;  // "PMDL"
inline constexpr uint32_t kFlagDocument = 0x2, kFlagPage = 0x40, kFlagReset = 0x100;
inline constexpr int32_t kBands = 8;

struct Pdev {
  uint32_t signature = kPdevSignature;
  uint32_t flags = 0;
  plat::ddi::HDEV device = nullptr;
  plat::HPRINTER printer = nullptr;
  SvFaxDm devMode{};
  std::u16string documentName;
  uint32_t bandCount = 0, bandSize = 0, bandOffset = 0;
  uint32_t pageCount = 0;
  int32_t logicalX = 0, logicalY = 0;
  int32_t marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
  int32_t paperWidth = 0, paperLength = 0;
  std::vector<uint8_t> lineBuffer;
  uint16_t surfaceWidth = 0, surfaceHeight = 0;
  plat::ddi::HSURF surface = nullptr;
  plat::ddi::HPALETTE palette = nullptr;
  uint32_t trailer = kPdevSignature;
};

// The PDEV of a handle or surface whose two signatures hold, else null.
Pdev* pdevOf(plat::ddi::DHPDEV pdev);
Pdev* pdevOf(plat::ddi::SurfObj* surface);

// Fields of the PDEV's DEVMODE.
uint16_t field16(const Pdev& p, size_t offset);
bool landscape(const Pdev& p);
bool colour(const Pdev& p);
uint16_t lineMode(const Pdev& p);
uint16_t lineWidth(const Pdev& p);

}  // namespace faxdrv::gfx
