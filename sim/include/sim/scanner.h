// The scanner unit: scanning window, scanner unit (flatbed or document feeder), the document
// feeder's sheets, and a deterministic image generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nexaproto.h"

namespace sim {

struct ScanWindow {
  uint16_t resolutionH = 300;  // dots per inch, without the 1000h bit
  uint16_t resolutionV = 300;
  // Edges and size in dots at the resolutions: pixels across, lines down.
  uint32_t left = 0, top = 0;
  uint32_t width = 0, length = 0;
  uint8_t composition = 1;
  uint8_t bitsPerPixel = 1;
};

class ScannerUnit {
 public:
  static constexpr uint8_t kFlatbed = nexa::scanner_unit::kFlatbed;
  static constexpr uint8_t kFeeder = nexa::scanner_unit::kFeeder;

  // Image-data status bits.
  static constexpr uint8_t kNextDocument = nexa::image_status::kNextDocument;
  static constexpr uint8_t kPageLeft = nexa::image_status::kPageLeft;
  static constexpr uint8_t kEndOfPage = nexa::image_status::kEndOfPage;

  ScanWindow window;
  bool windowSet = false;
  uint8_t unit = kFlatbed;
  unsigned feederSheets = 0;  // documents in the feeder
  uint8_t state = 0;          // status reply byte 0
  unsigned pagesScanned = 0;

  // Bytes of one line and of the whole page for the window.
  size_t pixelsPerLine() const;
  size_t lines() const;
  size_t bytesPerLine() const;
  size_t pageBytes() const { return bytesPerLine() * lines(); }
  // Byte `offset` of page `page` of the generated image: a pattern of the position and the
  // page, so that a test can recompute every byte.
  static uint8_t imageByte(unsigned page, size_t offset);
  // The whole of page `page` as the current window scans it (the device's lock held).
  std::vector<uint8_t> pageImage(unsigned page) const;
  // The ADF status bits of the status reply: 0x01 no document; none with a document ready (the
  // host reads 0x02 as a paper jam).
  uint8_t feederStatus() const { return feederSheets > 0 ? 0 : 1; }
  // The ADF status bits a test makes the status reply carry instead (0x01 no document, 0x02
  // jam, 0x04 door open, 0x08 document too long; none: a document ready).
  std::optional<uint8_t> adfStatusBits;

  // Pages a person put on the glass or into the feeder (one image per sheet, the next first):
  // their bytes, repeated or cut to the page's size, instead of the generated image. An image
  // on the glass stays until another replaces it.
  using Image = std::shared_ptr<const std::vector<uint8_t>>;
  Image flatbedImage;
  std::deque<Image> feederImages;
  // The last pages scanned, enough to give their bytes again (`scannedImage`).
  struct ScannedPage {
    unsigned number = 0;  // pagesScanned when it was scanned: the generated image's page
    size_t bytes = 0;
    Image image;  // the placed image it was scanned from, if any
  };
  static constexpr size_t kKeptPages = 16;
  std::deque<ScannedPage> scannedPages;
  // Byte `offset` of the page being scanned from the current unit.
  uint8_t scanByte(size_t offset) const;
  // The bytes from `offset` on of that page, as many as `out` holds.
  void scanBytes(size_t offset, std::span<uint8_t> out) const;
  static std::vector<uint8_t> scannedImage(const ScannedPage& page);

  // A carriage that stops: from this offset of the page on, the image-data command answers no
  // data and no status.
  std::optional<size_t> stallAt;

  // The page being read by the image-data command.
  bool scanning = false;
  size_t offset = 0;
  bool pageDone = false;  // the page has been sent; polls answer the last status
  uint8_t lastStatus = 0;
};

}  // namespace sim
