// A graphics driver for tests: it writes what it receives. Its printer data sets the device:
// "Resolution" (REG_DWORD, dots per inch, default 200) and "Bits" (1 or 24, default 1) for an A4
// page, which the job's DEVMODE overrides (print quality, orientation, the private depth);
// "FailAtPage" (n) makes DrvSendPage of page n fail, "CrashAtPage" (n) crash; "RestartAtPage" (n) restarts the job from
// page n once (the value is then removed).
//
// Output, every field little-endian: at DrvStartDoc "DOC " u32 job id, u32 n, n bytes of the
// document name (UTF-16 code units cut to 8 bits); at DrvSendPage "PAGE" u32 page number (from
// 1), u32 width, u32 height, u32 bits, u32 stride, then the surface's rows top row first; at
// DrvEndDoc "END " u32 flags.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "svtestgfx.h"

#include "plat/bytes.h"
#include "plat/page_driver.h"
#include "plat/printer_driver.h"
#include "plat/spooler.h"
#include "plat/win32.h"

namespace {

using namespace plat;
using namespace plat::ddi;
using page::printerDword;

struct Pdev : page::Device {
  static constexpr uint32_t kSignature = 0x46475654;  // "TVGF"
  Pdev() : Device(kSignature, kBmf1Bpp) {}
  uint32_t bits = 1;
  uint32_t jobId = 0;
  uint32_t page = 0;
};

Pdev* pdevOf(SurfObj* surface) { return page::pdevOf<Pdev>(surface); }

bool write(Pdev& p, const std::vector<uint8_t>& bytes) {
  uint32_t written = 0;
  return EngWritePrinter(p.printer, bytes.data(), uint32_t(bytes.size()), &written) != 0 && written == bytes.size();
}

DHPDEV enablePdev(const uint8_t* devMode, uint32_t devModeSize, const char16_t*, uint32_t, HSURF*, uint32_t gdiInfoSize,
                  GdiInfo* gdiInfo, uint32_t devInfoSize, DevInfo* devInfo, HDEV device, const char16_t* deviceName,
                  HPRINTER printer) {
  auto p = std::make_unique<Pdev>();
  p->printer = printer;
  p->device = device;
  std::optional<devmode::DevMode> dm =
      svtestgfx::merged(svtestgfx::defaults(printer, deviceName ? deviceName : u""),
                        devMode ? std::span<const uint8_t>(devMode, devModeSize) : std::span<const uint8_t>());
  if (!dm) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  const uint32_t dpi = uint32_t(dm->printQuality);
  const uint32_t bits =
      svtestgfx::privateBits(*dm) != 0 ? svtestgfx::privateBits(*dm) : printerDword(printer, u"Bits", 1);
  p->bits = bits == 24 ? 24 : 1;
  p->format = p->bits == 24 ? kBmf24Bpp : kBmf1Bpp;
  if (dpi < 10 || dpi > 1200) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  const bool landscape = dm->orientation == devmode::kOrientLandscape;
  GdiInfo& i = p->info;
  i.version = 0x500;
  i.technology = kDtRasPrinter;
  i.horzRes = (landscape ? 1169 : 827) * dpi / 100;
  i.vertRes = (landscape ? 827 : 1169) * dpi / 100;
  i.horzSize = landscape ? 297 : 210;
  i.vertSize = landscape ? 210 : 297;
  i.bitsPixel = p->bits;
  i.planes = 1;
  i.logPixelsX = i.logPixelsY = dpi;
  i.physicalSize = {int32_t(i.horzRes), int32_t(i.vertRes)};
  i.physicalOffset = {0, 0};
  page::answerDeviceInfo(i, p->format, gdiInfoSize, gdiInfo, devInfoSize, devInfo);
  return p.release();
}

int32_t startDoc(SurfObj* surface, const char16_t* name, uint32_t jobId) {
  Pdev* p = pdevOf(surface);
  if (p == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  p->jobId = jobId;
  p->page = 0;
  std::string text;
  for (const char16_t* c = name; c != nullptr && *c != 0 && text.size() < 260; ++c)
    text += char(*c);
  std::vector<uint8_t> out;
  ByteWriter(out).text("DOC ").le32(jobId).le32(uint32_t(text.size())).text(text);
  return write(*p, out) ? 1 : 0;
}

int32_t startPage(SurfObj* surface) {
  Pdev* p = pdevOf(surface);
  if (p == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  ++p->page;
  // White paper: 1 is white in the 1-bit palette as in the 24-bit colours.
  return EngEraseSurface(surface, nullptr, p->bits == 24 ? 0xFFFFFF : 1);
}

int32_t sendPage(SurfObj* surface) {
  Pdev* p = pdevOf(surface);
  if (p == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  if (printerDword(p->printer, u"CrashAtPage", 0) == p->page)
    __builtin_trap();
  if (printerDword(p->printer, u"FailAtPage", 0) == p->page) {
    setLastError(err::kGenFailure);
    return 0;
  }
  if (printerDword(p->printer, u"RestartAtPage", 0) == p->page) {
    // The spooler sees the restart before the next page.
    const uint8_t none[4] = {};
    SetPrinterData(p->printer, "RestartAtPage", 4, none, 4);
    SetJob(p->printer, p->jobId, spool::kJobControlRestart);
  }
  std::vector<uint8_t> out;
  ByteWriter(out)
      .text("PAGE")
      .le32(p->page)
      .le32(uint32_t(surface->size.cx))
      .le32(uint32_t(surface->size.cy))
      .le32(p->bits)
      .le32(uint32_t(surface->stride));
  // The rows straight from the surface, without a copy.
  uint32_t written = 0;
  return write(*p, out) && EngWritePrinter(p->printer, surface->bits, surface->bytes, &written) != 0 ? 1 : 0;
}

int32_t endDoc(SurfObj* surface, uint32_t flags) {
  Pdev* p = pdevOf(surface);
  if (p == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  std::vector<uint8_t> out;
  ByteWriter(out).text("END ").le32(flags);
  return write(*p, out) ? 1 : 0;
}

const auto kTable = page::driverTable<Pdev>(&enablePdev, &startDoc, &startPage, &sendPage, &endDoc);

}  // namespace

namespace svtestgfx {

using namespace plat;

devmode::DevMode defaults(HPRINTER printer, const std::u16string& deviceName) {
  devmode::DevMode d;
  d.deviceName = deviceName.substr(0, devmode::kNameChars - 1);
  d.driverVersion = kDriverVersion;
  d.fields = devmode::kDmOrientation | devmode::kDmPaperSize | devmode::kDmPrintQuality | devmode::kDmYResolution;
  d.orientation = devmode::kOrientPortrait;
  d.paperSize = 9;
  d.printQuality = d.yResolution = int16_t(printerDword(printer, u"Resolution", 200));
  d.driverExtra.assign(8, 0);
  storeLe32(d.driverExtra.data(), kPrivateSignature);
  return d;
}

std::optional<devmode::DevMode> merged(devmode::DevMode base, std::span<const uint8_t> incoming) {
  if (incoming.empty())
    return base;
  Result<devmode::DevMode> in = devmode::read(incoming);
  if (!in)
    return std::nullopt;
  if ((in->fields & devmode::kDmOrientation) != 0)
    base.orientation =
        in->orientation == devmode::kOrientLandscape ? devmode::kOrientLandscape : devmode::kOrientPortrait;
  if ((in->fields & devmode::kDmPrintQuality) != 0 && in->printQuality >= 10 && in->printQuality <= 1200)
    base.printQuality = base.yResolution = in->printQuality;
  if (in->driverExtra.size() >= 8 && loadLe32(in->driverExtra.data()) == kPrivateSignature)
    base.driverExtra.assign(in->driverExtra.begin(), in->driverExtra.begin() + 8);
  return base;
}

uint32_t privateBits(const devmode::DevMode& d) {
  return d.driverExtra.size() >= 8 && loadLe32(d.driverExtra.data()) == kPrivateSignature
             ? loadLe32(d.driverExtra.data() + 4)
             : 0;
}

void setPrivateBits(devmode::DevMode& d, uint32_t bits) {
  d.driverExtra.resize(8);
  storeLe32(d.driverExtra.data(), kPrivateSignature);
  storeLe32(d.driverExtra.data() + 4, bits);
}

}  // namespace svtestgfx

extern "C" int32_t DrvEnableDriver(uint32_t engineVersion, uint32_t size, DrvEnableData* data) {
  return page::enableDriver(engineVersion, size, data, kTable);
}
