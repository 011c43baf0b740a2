// faxdrvspool, the fax printer's spooler component: it takes the page stream the graphics driver
// writes (the 296-byte header, then the pixel rows of each page), writes the pages into a
// temporary page-job file (".PGJ") through svpages, and at the end of the document hands the
// file to the fax services with one document packet on the fax redirector's mailslot.
//
// Order of calls per document: DrvSplStartDoc; DrvSplWritePrinter with the header (the first
// page opens then); per page the rows through DrvSplWritePrinter and DrvSplEndPage, later pages
// opened with DrvSplStartPage; DrvSplEndDoc; DrvSplClose (the hand-off, which releases the
// record). A process writes one document at a time: the page number, the page form and the
// names are the process's.
//
// Every entry refuses a record it did not hand out, or one already handed off, with
// ERROR_INVALID_PARAMETER and leaves it alone. Failures of the component's own steps are
// reported to the Application event log (source "FaxLogMsg", warnings of event id 8738) and end
// the call with ERROR_INVALID_PRINTER_COMMAND; a page write that svpages refuses is kept in the
// record's last error and does not fail the call.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <array>
#include <span>
#include <string>

#include "plat/bytes.h"
#include "plat/spooler.h"
using FaxSplPrinter = plat::HPRINTER;
#else
typedef void* FaxSplPrinter;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The job record, or null with the last error (ERROR_NOT_ENOUGH_MEMORY, or
// ERROR_INVALID_PRINTER_COMMAND when the page-job file cannot be made).
void* DrvSplStartDoc(FaxSplPrinter printer, uint32_t jobId);
// The first write carries the header (at most 296 bytes are kept), every later one page rows.
int32_t DrvSplWritePrinter(void* record, const void* data, uint32_t size, uint32_t* written);
int32_t DrvSplStartPage(void* record);
int32_t DrvSplEndPage(void* record);
int32_t DrvSplEndDoc(void* record);
int32_t DrvSplAbort(void* record);
// Sends the document packet to the fax redirector and releases the record.
int32_t DrvSplClose(void* record);
// The document's and the driver's name (ANSI, at most 259 characters; null clears).
void SetSplDocName(const char* name);
void SetSplDriverName(const char* name);

#ifdef __cplusplus
}

namespace faxdrv {

// ---- The page-stream header (ShuntData) ----
//
// | offset | size | field |
// |---|---|---|
// | 0 | u32 | surface width in pixels (landscape: halved in line mode 1, doubled in mode 2) |
// | 4 | u32 | surface height in pixels (landscape: the same; × 8 for 24-bit colour) |
// | 8 | u16 | bytes per page line |
// | 10 | u16 | horizontal dots per inch |
// | 12 | u16 | vertical lines per inch |
// | 14 | u8 | 1 portrait, 0 landscape |
// | 15 | u8 | 0 |
// | 16 | u32 | page format: 1 monochrome (1 bit), 8 the 8-bit format, 5 colour (24 bits) |
// | 20 | char[260] | document name (ANSI, terminated; "Untitled" for none) |
// | 280 | u32 | surface width as created (the band width of a colour landscape page) |
// | 284 | u32 | surface height as created (the band height of a colour portrait page) |
// | 288 | u32 | fax page width in pixels |
// | 292 | u32 | fax page length in lines |
inline constexpr size_t kShuntSize = 296;
inline constexpr uint32_t kFormatMonochrome = 1, kFormat8Bit = 8, kFormatColour = 5;
inline constexpr size_t kShuntNameSize = 260;

struct ShuntData {
  uint32_t width = 0, height = 0;
  uint16_t bytesPerLine = 0, xDpi = 0, yDpi = 0;
  uint8_t portrait = 1;
  uint32_t format = kFormatMonochrome;
  std::string documentName;
  uint32_t surfaceWidth = 0, surfaceHeight = 0, pageWidth = 0, pageLength = 0;
  bool operator==(const ShuntData&) const = default;
};

inline std::array<uint8_t, kShuntSize> encodeShunt(const ShuntData& s) {
  std::array<uint8_t, kShuntSize> b{};
  plat::storeLe32(b, 0, s.width);
  plat::storeLe32(b, 4, s.height);
  plat::storeLe16(b, 8, s.bytesPerLine);
  plat::storeLe16(b, 10, s.xDpi);
  plat::storeLe16(b, 12, s.yDpi);
  b[14] = s.portrait;
  plat::storeLe32(b, 16, s.format);
  for (size_t i = 0; i < s.documentName.size() && i < kShuntNameSize - 1; ++i)
    b[20 + i] = uint8_t(s.documentName[i]);
  plat::storeLe32(b, 280, s.surfaceWidth);
  plat::storeLe32(b, 284, s.surfaceHeight);
  plat::storeLe32(b, 288, s.pageWidth);
  plat::storeLe32(b, 292, s.pageLength);
  return b;
}

// A header of fewer than 296 bytes reads as if zero-filled to its size.
inline ShuntData decodeShunt(std::span<const uint8_t> bytes) {
  std::array<uint8_t, kShuntSize> b{};
  for (size_t i = 0; i < bytes.size() && i < kShuntSize; ++i)
    b[i] = bytes[i];
  ShuntData s;
  s.width = plat::loadLe32(b, 0);
  s.height = plat::loadLe32(b, 4);
  s.bytesPerLine = plat::loadLe16(b, 8);
  s.xDpi = plat::loadLe16(b, 10);
  s.yDpi = plat::loadLe16(b, 12);
  s.portrait = b[14];
  s.format = plat::loadLe32(b, 16);
  for (size_t i = 20; i < 20 + kShuntNameSize - 1 && b[i] != 0; ++i)
    s.documentName += char(b[i]);
  s.surfaceWidth = plat::loadLe32(b, 280);
  s.surfaceHeight = plat::loadLe32(b, 284);
  s.pageWidth = plat::loadLe32(b, 288);
  s.pageLength = plat::loadLe32(b, 292);
  return s;
}

// Signatures of the job record.
inline constexpr uint32_t kRecordLive = 0x44525347;  // "GSRD"
inline constexpr uint32_t kRecordHandedOff = 0xDEADF00D;

// The event the component reports its failures as.
inline constexpr char kEventSource[] = "FaxLogMsg";
inline constexpr uint32_t kEventId = 8738;
// svpages' answer of every job step while the library is not bound.
inline constexpr uint32_t kNotBound = 1114;
// The largest piece handed to svpages in one write.
inline constexpr uint32_t kWritePiece = 0x80000;

}  // namespace faxdrv
#endif
