// The machine's PDF printer driver: a graphics driver that turns each page of a document into a
// page of a PDF, which it writes to the printer's port (EngWritePrinter) as cairo produces it.
//
// The device is a whole sheet without margins, 24 bits: A4 (paper size 9) or Letter (1) in either
// orientation, at the DEVMODE's print quality or else the printer data's "Resolution"
// (REG_DWORD, dots per inch, 72 to 1200; default 300). Each page is the surface's picture at the
// sheet's size in points, kept as lossless image data.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "plat/bytes.h"
#include "plat/devmode.h"
#include "plat/page_driver.h"
#include "plat/printer_driver.h"
#include "plat/spooler.h"
#include "plat/win32.h"

namespace {

using namespace plat;
using namespace plat::ddi;
using page::printerDword;

constexpr uint32_t kDefaultDpi = 300, kMinDpi = 72, kMaxDpi = 1200;
constexpr int16_t kPaperLetter = 1;  // any other paper size is A4 (9)

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct Pdev : page::Device {
  static constexpr uint32_t kSignature = 0x46445056;  // "VPDF"
  Pdev() : Device(kSignature, kBmf24Bpp) {}
  double widthPt = 0, heightPt = 0;
  CairoSurface pdf;
  bool writeFailed = false;
};

Pdev* pdevOf(SurfObj* surface) { return page::pdevOf<Pdev>(surface); }

int32_t failWith(uint32_t error) {
  setLastError(error);
  return 0;
}

cairo_status_t toPort(void* closure, const unsigned char* data, unsigned int length) {
  auto& p = *static_cast<Pdev*>(closure);
  if (p.writeFailed)
    return CAIRO_STATUS_WRITE_ERROR;
  while (length > 0) {
    uint32_t written = 0;
    if (EngWritePrinter(p.printer, data, length, &written) == 0 || written == 0 || written > length) {
      p.writeFailed = true;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += written;
    length -= written;
  }
  return CAIRO_STATUS_SUCCESS;
}

DHPDEV enablePdev(const uint8_t* devMode, uint32_t devModeSize, const char16_t*, uint32_t, HSURF*, uint32_t gdiInfoSize,
                  GdiInfo* gdiInfo, uint32_t devInfoSize, DevInfo* devInfo, HDEV device, const char16_t*,
                  HPRINTER printer) {
  auto p = std::make_unique<Pdev>();
  p->printer = printer;
  p->device = device;
  uint32_t dpi = printerDword(printer, u"Resolution", kDefaultDpi);
  if (dpi < kMinDpi || dpi > kMaxDpi)
    dpi = kDefaultDpi;
  bool landscape = false, letter = false;
  if (devMode != nullptr && devModeSize > 0) {
    Result<devmode::DevMode> dm = devmode::read({devMode, devModeSize});
    if (!dm) {
      setLastError(err::kInvalidParameter);
      return nullptr;
    }
    if ((dm->fields & devmode::kDmOrientation) != 0)
      landscape = dm->orientation == devmode::kOrientLandscape;
    if ((dm->fields & devmode::kDmPaperSize) != 0)
      letter = dm->paperSize == kPaperLetter;
    if ((dm->fields & devmode::kDmPrintQuality) != 0 && dm->printQuality >= int16_t(kMinDpi) &&
        dm->printQuality <= int16_t(kMaxDpi))
      dpi = uint32_t(dm->printQuality);
  }
  // The sheet in tenths of a millimetre.
  uint32_t w = letter ? 2159 : 2100, h = letter ? 2794 : 2970;
  if (landscape)
    std::swap(w, h);
  GdiInfo& i = p->info;
  i.version = 0x500;
  i.technology = kDtRasPrinter;
  i.horzSize = (w + 5) / 10;
  i.vertSize = (h + 5) / 10;
  i.horzRes = uint32_t(uint64_t(w) * dpi * 10 / 2540);
  i.vertRes = uint32_t(uint64_t(h) * dpi * 10 / 2540);
  i.bitsPixel = 24;
  i.planes = 1;
  i.logPixelsX = i.logPixelsY = dpi;
  i.aspectX = i.aspectY = i.aspectXY = 100;
  i.physicalSize = {int32_t(i.horzRes), int32_t(i.vertRes)};
  i.physicalOffset = {0, 0};
  i.primaryOrder = kPrimaryOrderCba;
  i.htPatternSize = kHtPat4x4M;
  i.htOutputFormat = kHtFormat24Bpp;
  i.htFlags = kHtFlagAdditivePrims;
  p->widthPt = double(i.horzRes) * 72.0 / dpi;
  p->heightPt = double(i.vertRes) * 72.0 / dpi;
  page::answerDeviceInfo(i, p->format, gdiInfoSize, gdiInfo, devInfoSize, devInfo);
  return p.release();
}

int32_t startDoc(SurfObj* surface, const char16_t* name, uint32_t) {
  Pdev* p = pdevOf(surface);
  if (p == nullptr)
    return failWith(err::kInvalidParameter);
  // A document started again (a reset device, a restarted job) begins a new PDF.
  p->pdf.reset();
  p->writeFailed = false;
  p->pdf.reset(cairo_pdf_surface_create_for_stream(toPort, p, p->widthPt, p->heightPt));
  if (cairo_surface_status(p->pdf.get()) != CAIRO_STATUS_SUCCESS) {
    p->pdf.reset();
    return failWith(err::kNotEnoughMemory);
  }
  std::string title;
  for (const char16_t* c = name; c != nullptr && *c != 0 && title.size() < 260; ++c)
    title += *c < 0x80 ? char(*c) : '?';
  if (!title.empty())
    cairo_pdf_surface_set_metadata(p->pdf.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
  return 1;
}

int32_t startPage(SurfObj* surface) {
  if (pdevOf(surface) == nullptr)
    return failWith(err::kInvalidParameter);
  return EngEraseSurface(surface, nullptr, 0xFFFFFF);  // white paper
}

int32_t sendPage(SurfObj* surface) {
  Pdev* p = pdevOf(surface);
  if (p == nullptr || !p->pdf || surface->bitmapFormat != kBmf24Bpp || surface->bits == nullptr)
    return failWith(err::kInvalidParameter);
  const int width = surface->size.cx, height = surface->size.cy;
  CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
    return failWith(err::kNotEnoughMemory);
  // The surface's rows (blue, green, red) as cairo's 32-bit pixels.
  cairo_surface_flush(image.get());
  uint8_t* out = cairo_image_surface_get_data(image.get());
  const int outStride = cairo_image_surface_get_stride(image.get());
  const auto* in = static_cast<const uint8_t*>(surface->bits);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = in + ptrdiff_t(y) * surface->stride;
    auto* dst = reinterpret_cast<uint32_t*>(out + ptrdiff_t(y) * outStride);
    for (int x = 0; x < width; ++x)
      dst[x] = loadLe24(row + 3 * x);
  }
  cairo_surface_mark_dirty(image.get());
  cairo_t* cr = cairo_create(p->pdf.get());
  cairo_scale(cr, p->widthPt / width, p->heightPt / height);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_show_page(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS || p->writeFailed)
    return failWith(p->writeFailed ? err::kWriteFault : err::kNotEnoughMemory);
  return 1;
}

int32_t endDoc(SurfObj* surface, uint32_t flags) {
  Pdev* p = pdevOf(surface);
  if (p == nullptr)
    return failWith(err::kInvalidParameter);
  if (!p->pdf)
    return 1;
  if ((flags & kEndDocAbort) != 0) {
    // Nothing more goes to the port: the document there ends as it stands.
    p->writeFailed = true;
    p->pdf.reset();
    return 1;
  }
  cairo_surface_finish(p->pdf.get());
  const bool ok = cairo_surface_status(p->pdf.get()) == CAIRO_STATUS_SUCCESS && !p->writeFailed;
  p->pdf.reset();
  return ok ? 1 : failWith(err::kWriteFault);
}

const auto kTable = page::driverTable<Pdev>(&enablePdev, &startDoc, &startPage, &sendPage, &endDoc);

}  // namespace

extern "C" int32_t DrvEnableDriver(uint32_t engineVersion, uint32_t size, DrvEnableData* data) {
  return page::enableDriver(engineVersion, size, data, kTable);
}
