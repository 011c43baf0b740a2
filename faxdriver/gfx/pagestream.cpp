// The graphics driver's page stream: the document's name, the spooler component's job opened on
// the first page, the header once per document, and the rows of every page (landscape pages
// turned upright, colour pages band by band).
#include <cstring>

#include "faxdrvgfx.h"
#include "faxdrvspool.h"
#include "gfx_internal.h"
#include "plat/export_guard.h"
#include "plat/spooler.h"
#include "plat/text.h"
#include "plat/win32.h"
#include "svbase_trace.h"

namespace faxdrv::gfx {

namespace {

using namespace plat::ddi;

// The spooler component's job of the document this process renders.
void* g_splJob = nullptr;

std::string ansi(std::u16string_view wide) {
  if (wide.empty())
    return {};
  const std::u16string zeroEnded(wide);
  // Both conversion calls pass -1 as the length, so the terminating zero is counted and written
  // too, and dropped at the end: "Fax" takes 4 bytes and returns 3. A result of 1 byte (only the
  // zero) or 0 (a failed conversion) gives an empty string.
  const int bytes = plat::WideCharToMultiByte(plat::kCpAcp, 0, zeroEnded.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1)
    return {};
  std::string out(size_t(bytes), '\0');
  plat::WideCharToMultiByte(plat::kCpAcp, 0, zeroEnded.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(size_t(bytes) - 1);
  return out;
}

// A failed write is only traced. Callers get no result, so the page carries on and its export
// still returns 1.
void write(std::span<const uint8_t> bytes) {
  uint32_t written = 0;
  if (DrvSplWritePrinter(g_splJob, bytes.data(), uint32_t(bytes.size()), &written) == 0)
    SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvgfx: a page write failed (%u)\n", plat::lastError());
}

ShuntData header(const Pdev& p) {
  ShuntData h;
  const bool turned = landscape(p), rgb = colour(p);
  // Line mode counts only for a landscape page; with 0 in its place, byMode leaves portrait sizes
  // as they are.
  const uint16_t mode = turned ? lineMode(p) : 0;
  // A colour surface holds one band, so bandSize replaces its width when landscape and its height
  // when portrait. A portrait band of 275 rows gives a height of 275 * 8 = 2200.
  const uint32_t createdWidth = rgb && turned ? p.bandSize : p.surfaceWidth;
  const uint32_t createdHeight = rgb && !turned ? p.bandSize : p.surfaceHeight;
  const auto byMode = [&](uint32_t v) { return mode == 1 ? v / 2 : mode == 2 ? v * 2 : v; };
  h.width = turned ? byMode(createdWidth) : createdWidth;
  h.height = (turned ? byMode(createdHeight) : createdHeight) * (rgb ? 8 : 1);
  // Rounds a row up to whole 4-byte units, the division binding before the mask: 1730 one-bit
  // pixels give 1761 / 8 = 220 bytes, and 1728 give 219, masked to 216.
  const uint32_t stride = (createdWidth * (rgb ? 24 : 1) + 31) / 8 & ~3u;
  h.bytesPerLine = uint16_t(!turned ? stride : rgb ? lineWidth(p) * 3 : lineWidth(p) / 8);
  h.xDpi = field16(p, dm::kPrintQuality);
  const uint16_t y = field16(p, dm::kYResolution);
  // The landscape line mode fixes the vertical resolution, since it changes the number of lines
  // sent: 100 when halved, 400 when doubled. In mode 0 a recorded 100 is raised to 200.
  h.yDpi = !turned ? y : mode == 1 ? 100 : mode == 2 ? 400 : y == 400 ? 400 : 200;
  h.portrait = turned ? 0 : 1;
  h.format = rgb ? kFormatColour : kFormatMonochrome;
  h.documentName = ansi(p.documentName).substr(0, kShuntNameSize - 1);
  if (h.documentName.empty())
    h.documentName = "Untitled";
  h.surfaceWidth = createdWidth;
  h.surfaceHeight = createdHeight;
  h.pageWidth = turned ? p.surfaceHeight : p.surfaceWidth;
  h.pageLength = byMode(plat::loadLe32(p.devMode, dm::kPelsHeight));
  return h;
}

bool whiten(SurfObj* surface, const Pdev& p) {
  return EngEraseSurface(surface, nullptr, colour(p) ? 0xFFFFFF : 1) != 0;
}

bool isBitmap(SurfObj* surface) {
  if (surface->bits != nullptr && EngLockSurface(surface->hsurf) != nullptr)
    return true;
  SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvgfx: The surface is not a bitmap... Aborting\n");
  plat::setLastError(plat::err::kInvalidParameter);
  return false;
}

// A landscape page, column by column: each column becomes one upright line, read from the
// bottom row up (a clockwise turn; the page's left edge becomes its top line).
void sendTurned(SurfObj* surface, Pdev& p) {
  const int32_t width = surface->size.cx, height = surface->size.cy;
  const auto* bits = static_cast<const uint8_t*>(surface->bits);
  const uint16_t mode = lineMode(p);
  std::vector<uint8_t>& line = p.lineBuffer;
  for (int32_t x = 0; x < width; ++x) {
    // Keeps columns 0, 2, 4 and so on, so 2200 columns give 1100 lines. The header's byMode halves
    // its sizes for the same mode, so the two must change together.
    if (mode == 1 && x % 2 != 0)
      continue;
    // The loop below only sets bits, so without this clearing the previous column would show
    // through in the shared buffer.
    std::fill(line.begin(), line.end(), 0);
    const uint8_t mask = uint8_t(0x80 >> (x % 8));
    for (int32_t y = height - 1; y >= 0; --y) {
      // On a page of 2200 rows, row 2199 lands in bit 0x80 of byte 0 and row 2191 in the same bit
      // of byte 1. With a 216-byte line, rows whose position is 1728 or more, the topmost ones,
      // are cut off.
      const size_t out = size_t(height - 1 - y);
      if (out / 8 >= line.size())
        continue;
      if ((bits[size_t(y) * size_t(surface->stride) + size_t(x) / 8] & mask) != 0)
        line[out / 8] |= uint8_t(0x80 >> (out % 8));
    }
    write(line);
    if (mode == 2)
      write(line);
  }
}

// A page export's body on the surface's device, inside the export guard; 0, with the last error
// 87, for a surface without one.
template <class Body>
int32_t onPdev(SurfObj* surface, Body&& body) {
  return plat::guardWin32Export(0, [&]() -> int32_t {
    Pdev* p = pdevOf(surface);
    if (p == nullptr) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    return body(p);
  });
}

}  // namespace

}  // namespace faxdrv::gfx

using namespace faxdrv;
using namespace faxdrv::gfx;
using namespace plat::ddi;

extern "C" {

int32_t DrvStartDoc(SurfObj* surface, const char16_t* documentName, uint32_t jobId) {
  return onPdev(surface, [&](Pdev* p) -> int32_t {
    p->flags |= kFlagDocument;
    // A PDEV with kFlagReset set keeps its page count and name, so a document already under way
    // does not get a second job and header from the next DrvStartPage.
    if ((p->flags & kFlagReset) == 0) {
      p->pageCount = 0;
      p->flags &= ~kFlagPage;
      p->documentName.clear();
      plat::JobInfo1 job;
      std::u16string name;
      // The spooler's name for the job wins over the engine's argument. With neither, the name
      // stays empty and the header says "Untitled".
      if (plat::GetJob(p->printer, jobId, &job) && !job.document.empty()) {
        SetSplDocName(job.document.substr(0, 32).c_str());
        std::u16string wide(job.document.size() + 1, u'\0');
        const int units =
            plat::MultiByteToWideChar(plat::kCpAcp, 0, job.document.c_str(), -1, wide.data(), int(wide.size()));
        // The count includes the terminating zero, hence one less; a failed conversion returns 0
        // and leaves the name empty.
        wide.resize(units > 0 ? size_t(units) - 1 : 0);
        name = wide;
      } else if (documentName != nullptr) {
        name = documentName;
        SetSplDocName(ansi(name).substr(0, 32).c_str());
      } else {
        SetSplDocName(nullptr);
      }
      p->documentName = name;
    }
    (void)whiten(surface, *p);  // a surface the engine did not make stays as it is
    plat::setLastError(0);
    return 1;
  });
}

int32_t DrvStartPage(SurfObj* surface) {
  return onPdev(surface, [&](Pdev* p) -> int32_t {
    // A repeated call for the same page must not count it or start it twice. The flag is cleared
    // by DrvSendPage or by the page's first DrvNextBand.
    if ((p->flags & kFlagPage) != 0)
      return 1;
    p->flags |= kFlagPage;
    // The count is raised only further down, so the document's first page sees 0 here, opens the
    // job and writes the header, while later pages only start a page in that job.
    if (p->pageCount == 0) {
      g_splJob = DrvSplStartDoc(p->printer, 0);
      if (g_splJob == nullptr)
        SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvgfx: DrvSplStartDoc failed (%u)\n", plat::lastError());
      write(encodeShunt(header(*p)));
    } else if (DrvSplStartPage(g_splJob) == 0) {
      SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvgfx: DrvSplStartPage failed (%u)\n", plat::lastError());
    }
    ++p->pageCount;
    p->flags &= ~kFlagReset;
    plat::setLastError(0);
    return 1;
  });
}

int32_t DrvSendPage(SurfObj* surface) {
  return onPdev(surface, [&](Pdev* p) -> int32_t {
    // Checked before the page flag is cleared, so a refused surface leaves the page marked as
    // started.
    if (!isBitmap(surface))
      return 0;
    p->flags &= ~kFlagPage;
    // Portrait rows go out in one write with their padding, which is why the header gives the
    // padded stride as bytes per line.
    if (!landscape(*p))
      write({static_cast<const uint8_t*>(surface->bits), surface->bytes});
    else
      sendTurned(surface, *p);
    if (DrvSplEndPage(g_splJob) == 0)
      SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvgfx: DrvSplEndPage failed (%u)\n", plat::lastError());
    (void)whiten(surface, *p);
    plat::setLastError(0);
    return 1;
  });
}

int32_t DrvStartBanding(SurfObj* surface, PointL* origin) {
  Pdev* p = pdevOf(surface);
  if (p == nullptr || origin == nullptr) {
    plat::setLastError(plat::err::kInvalidParameter);
    return 0;
  }
  *origin = {0, 0};
  // DrvNextBand recognises a page's first band by this zero and counts up to kBands from it.
  p->bandCount = 0;
  p->bandOffset = 0;
  return 1;
}

int32_t DrvNextBand(SurfObj* surface, PointL* origin) {
  return plat::guardWin32Export(0, [&] {
    Pdev* p = pdevOf(surface);
    if (p == nullptr || origin == nullptr) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    if (!isBitmap(surface))
      return 0;
    if (p->bandCount == 0)
      p->flags &= ~kFlagPage;
    write({static_cast<const uint8_t*>(surface->bits), surface->bytes});
    (void)whiten(surface, *p);
    ++p->bandCount;
    // With a bandSize of 275, the first seven calls return offsets 275 to 1925, along x for
    // landscape and y for portrait. The eighth returns -1, -1, which tells the engine that no band
    // is left, and ends the page.
    if (p->bandCount < uint32_t(kBands)) {
      p->bandOffset += p->bandSize;
      *origin = landscape(*p) ? PointL{int32_t(p->bandOffset), 0} : PointL{0, int32_t(p->bandOffset)};
    } else {
      *origin = {-1, -1};
      if (DrvSplEndPage(g_splJob) == 0)
        SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvgfx: DrvSplEndPage failed (%u)\n", plat::lastError());
    }
    plat::setLastError(0);
    return 1;
  });
}

int32_t DrvEndDoc(SurfObj* surface, uint32_t) {
  return onPdev(surface, [&](Pdev* p) -> int32_t {
    // The job is null if no page was started. Clearing it after the close keeps a later call from
    // ending the same job again.
    if (g_splJob != nullptr) {
      (void)DrvSplEndDoc(g_splJob);  // the component reports its own failures
      (void)DrvSplClose(g_splJob);
      g_splJob = nullptr;
    }
    // With kFlagReset cleared, the next DrvStartDoc sets the page count to 0 and looks up a new
    // name.
    p->flags &= ~(kFlagDocument | kFlagReset);
    p->documentName.clear();
    plat::setLastError(0);
    return 1;
  });
}

}  // extern "C"
