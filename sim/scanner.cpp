// The scanner unit (20h): detailed scan, scanner unit, scanning window, status, and the image
// data of the generated page, flatbed or from the document feeder.
#include "sim/scanner.h"

#include <algorithm>

#include "plat/bytes.h"
#include "reply.h"
#include "units.h"

namespace sim {

size_t ScannerUnit::pixelsPerLine() const { return window.width; }
size_t ScannerUnit::lines() const { return window.length; }
size_t ScannerUnit::bytesPerLine() const {
  const size_t px = pixelsPerLine();
  switch (window.bitsPerPixel) {
    case 24:
      return px * 3;
    case 8:
      return px;
    default:
      return (px + 7) / 8;
  }
}

uint8_t ScannerUnit::imageByte(unsigned page, size_t offset) {
  return static_cast<uint8_t>(offset * 7 + (offset >> 9) + page * 31);
}

std::vector<uint8_t> ScannerUnit::pageImage(unsigned page) const {
  std::vector<uint8_t> v(pageBytes());
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = imageByte(page, i);
  return v;
}

namespace {
uint8_t imageOrGenerated(const ScannerUnit::Image& image, unsigned page, size_t offset) {
  return image && !image->empty() ? (*image)[offset % image->size()] : ScannerUnit::imageByte(page, offset);
}
}  // namespace

uint8_t ScannerUnit::scanByte(size_t offset) const {
  const Image none;
  const Image& image = unit == kFeeder ? (feederImages.empty() ? none : feederImages.front()) : flatbedImage;
  return imageOrGenerated(image, pagesScanned, offset);
}

void ScannerUnit::scanBytes(size_t offset, std::span<uint8_t> out) const {
  const Image none;
  const Image& image = unit == kFeeder ? (feederImages.empty() ? none : feederImages.front()) : flatbedImage;
  if (image && !image->empty()) {
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = (*image)[(offset + i) % image->size()];
    return;
  }
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = imageByte(pagesScanned, offset + i);
}

std::vector<uint8_t> ScannerUnit::scannedImage(const ScannedPage& page) {
  std::vector<uint8_t> v(page.bytes);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = imageOrGenerated(page.image, page.number, i);
  return v;
}

Outcome scannerImageData(Device& d, const Command& c) {
  namespace h = nexa::image_data_header;
  auto& s = d.scanner();
  if (!s.windowSet)
    return Outcome::fail(sense::kIllegal, sense::kSequence);
  const size_t asked = c.block.length() > h::kSize ? c.block.length() - h::kSize : 0;
  std::vector<uint8_t> r(h::kSize, 0);
  if (s.pageDone) {
    // After the page: the host polls until the page has left; no data, the last status.
    r[h::kFlag] = s.lastStatus;
    return Outcome::ok(std::move(r));
  }
  if (!s.scanning) {
    if (s.unit == ScannerUnit::kFeeder && s.feederSheets == 0)
      return Outcome::fail(sense::kMedium, sense::kNoDocument);
    s.scanning = true;
    s.offset = 0;
  }
  const size_t total = s.pageBytes();
  const size_t end = s.stallAt ? std::min(total, *s.stallAt) : total;
  const size_t n = s.offset < end ? std::min(asked, end - s.offset) : 0;
  r.resize(h::kSize + n);
  s.scanBytes(s.offset, std::span<uint8_t>(r).subspan(h::kSize));
  s.offset += n;
  uint8_t status = 0;
  if (s.offset >= total) {
    status = ScannerUnit::kEndOfPage;
    const bool feeder = s.unit == ScannerUnit::kFeeder;
    s.scannedPages.push_back(
        {s.pagesScanned, total, feeder ? (s.feederImages.empty() ? nullptr : s.feederImages.front()) : s.flatbedImage});
    if (s.scannedPages.size() > ScannerUnit::kKeptPages)
      s.scannedPages.pop_front();
    if (feeder) {
      if (!s.feederImages.empty())
        s.feederImages.pop_front();
      --s.feederSheets;
      status |= s.feederSheets > 0 ? ScannerUnit::kNextDocument : ScannerUnit::kPageLeft;
    } else {
      status |= ScannerUnit::kPageLeft;
    }
    ++s.pagesScanned;
    s.scanning = false;
    s.pageDone = true;
    s.lastStatus = status;
  }
  r[h::kFlag] = status;
  plat::storeBe16(r, h::kLength, static_cast<uint16_t>(n));
  return Outcome::ok(std::move(r));
}

Outcome scannerStop(Device& d, const Command&) {
  auto& s = d.scanner();
  s.scanning = false;
  s.pageDone = false;
  return Outcome::ok();
}

void registerScannerUnit(Device& d) {
  using nexa::Op;
  d.registerHandler(Op::DetailedScan, 0, [](Device& dev, const Command&) {
    auto& s = dev.scanner();
    s.scanning = false;
    s.pageDone = false;
    return Outcome::ok();
  });
  d.registerHandler(Op::SetScannerUnit, 0, [](Device& dev, const Command& c) {
    const uint8_t unit = param(c, 10);
    if (unit != ScannerUnit::kFlatbed && unit != ScannerUnit::kFeeder)
      return invalidParameter();
    dev.scanner().unit = unit;
    return Outcome::ok();
  });
  d.registerHandler(Op::SetScanningWindow, 0, [](Device& dev, const Command& c) {
    namespace w = nexa::scan_window;
    ScanWindow win;
    win.resolutionH = paramBe16(c, w::kResolutionH) & 0x0FFF;
    win.resolutionV = paramBe16(c, w::kResolutionV) & 0x0FFF;
    win.left = paramBe32(c, w::kLeft);
    win.top = paramBe32(c, w::kTop);
    win.width = paramBe32(c, w::kWidth);
    win.length = paramBe32(c, w::kLength);
    win.composition = param(c, w::kComposition);
    win.bitsPerPixel = param(c, w::kBitsPerPixel);
    const bool bppOk = win.bitsPerPixel == 1 || win.bitsPerPixel == 8 || win.bitsPerPixel == 24;
    // The 1000h bit of the resolutions gives the window in dots at those resolutions; up to
    // 1200 dpi and 14 inches either way bound a page at a size the device could hold.
    if (!bppOk || win.resolutionH == 0 || win.resolutionV == 0 || win.resolutionH > 1200 || win.resolutionV > 1200 ||
        win.width == 0 || win.length == 0 || win.width > 14u * win.resolutionH || win.length > 14u * win.resolutionV)
      return invalidParameter();
    auto& s = dev.scanner();
    s.window = win;
    s.windowSet = true;
    s.scanning = false;
    s.pageDone = false;
    return Outcome::ok();
  });
  d.registerHandler(Op::GetScannerStatus, 0, [](Device& dev, const Command& c) {
    namespace ss = nexa::scanner_status_reply;
    auto r = fixedReply(replyLength(c));
    r[ss::kR0] = dev.scanner().state;
    r[ss::kAdfStatus] = dev.scanner().adfStatusBits.value_or(dev.scanner().feederStatus());
    return Outcome::ok(std::move(r));
  });
}

}  // namespace sim
