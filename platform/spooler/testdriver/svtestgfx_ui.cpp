// The user-interface half of the test graphics driver: its DEVMODE's capabilities, conversion,
// the printing preferences page (orientation, resolution, depth) and the device page, and the
// printer events, which it marks in the printer's data ("Initialized", "Upgraded": 1).
#include <cstring>
#include <memory>
#include <string>

#include "plat/bytes.h"
#include "plat/printer_driver_ui.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "svtestgfx.h"

namespace {

using namespace plat;
using namespace plat::ddi;
using K = ui::ControlKind;

constexpr int kPortrait = 101, kLandscape = 102, kResolution = 103, kColour = 104;
constexpr int16_t kResolutions[] = {50, 100, 200, 300};

// One document-properties sheet: the DEVMODE being edited and the caller's header.
struct Sheet {
  DocumentPropertyHeader* header = nullptr;
  devmode::DevMode devMode;
  std::u16string caption;
};

const ui::DialogTemplate& layoutPage() {
  static const ui::DialogTemplate page{"Layout",
                                       200,
                                       120,
                                       "MS Sans Serif",
                                       8,
                                       {{K::kGroupBox, -1, "Orientation", 5, 5, 190, 40, 0},
                                        {K::kRadioButton, kPortrait, "&Portrait", 12, 18, 80, 10, ui::cf::kGroup},
                                        {K::kRadioButton, kLandscape, "&Landscape", 12, 30, 80, 10, 0},
                                        {K::kStatic, -1, "&Resolution (dpi):", 5, 54, 70, 10, 0},
                                        {K::kComboBox, kResolution, "", 80, 52, 60, 60, 0},
                                        {K::kCheckBox, kColour, "&Colour pages", 5, 72, 100, 10, 0}}};
  return page;
}

void writeOut(const Sheet& sheet) {
  DocumentPropertyHeader& h = *sheet.header;
  const std::vector<uint8_t> bytes = devmode::write(sheet.devMode);
  if (h.devModeOut != nullptr && h.devModeOutSize >= bytes.size())
    std::memcpy(h.devModeOut, bytes.data(), bytes.size());
  h.devModeOutSize = uint32_t(bytes.size());
}

bool layoutProc(ui::Dialog& page, const ui::Notification& n, intptr_t lParam) {
  Sheet& sheet = *reinterpret_cast<Sheet*>(lParam);
  devmode::DevMode& dm = sheet.devMode;
  switch (n.code) {
    case ui::Notify::kInit: {
      page.setCheck(dm.orientation == devmode::kOrientLandscape ? kLandscape : kPortrait, 1);
      int selected = 0;
      for (int i = 0; i < int(std::size(kResolutions)); ++i) {
        page.edit(kResolution)->addItem(std::to_string(kResolutions[i]));
        if (kResolutions[i] == dm.printQuality)
          selected = i;
      }
      page.edit(kResolution)->selection = selected;
      page.setCheck(kColour, svtestgfx::privateBits(dm) == 24 ? 1 : 0);
      return true;
    }
    case ui::Notify::kApply: {
      dm.orientation = page.checked(kLandscape) ? devmode::kOrientLandscape : devmode::kOrientPortrait;
      const int selected = page.control(kResolution)->selection;
      if (selected >= 0 && selected < int(std::size(kResolutions)))
        dm.printQuality = dm.yResolution = kResolutions[selected];
      svtestgfx::setPrivateBits(dm, page.checked(kColour) ? 24 : 1);
      return true;
    }
    case ui::Notify::kClicked:
      return n.id == kPortrait || n.id == kLandscape || n.id == kColour;
    case ui::Notify::kSetActive:
    case ui::Notify::kKillActive:
      return true;
    default:
      return false;
  }
}

const ui::DialogTemplate& devicePage() {
  static const ui::DialogTemplate page{
      "Device Settings", 200, 60, "MS Sans Serif", 8, {{K::kStatic, -1, "No device settings.", 5, 5, 190, 10, 0}}};
  return page;
}

bool deviceProc(ui::Dialog&, const ui::Notification& n, intptr_t) {
  return n.code == ui::Notify::kApply || n.code == ui::Notify::kSetActive || n.code == ui::Notify::kKillActive;
}

// The working DEVMODE: the defaults, the printer's default DEVMODE and the caller's merged in.
std::optional<devmode::DevMode> working(const DocumentPropertyHeader& h) {
  devmode::DevMode base = svtestgfx::defaults(h.printer, h.printerName ? h.printerName : u"");
  PrinterInfo2 info;
  if (GetPrinter(h.printer, &info) && !info.devMode.empty())
    base = svtestgfx::merged(base, info.devMode).value_or(base);
  if (h.devModeIn == nullptr)
    return base;
  // The caller's record is read only as far as its own sizes say.
  const uint16_t size = loadLe16(h.devModeIn + 68), extra = loadLe16(h.devModeIn + 70);
  return svtestgfx::merged(base, std::span<const uint8_t>(h.devModeIn, size_t(size) + extra));
}

uint32_t driverSize() { return devmode::kSize401 + 8; }

}  // namespace

extern "C" {

intptr_t DrvDocumentPropertySheets(PropSheetUiInfo* info, intptr_t lParam) {
  if (info == nullptr) {
    auto* h = reinterpret_cast<DocumentPropertyHeader*>(lParam);
    if (h == nullptr)
      return -1;
    if (h->mode == 0 || h->devModeOut == nullptr) {
      h->devModeOutSize = driverSize();
      return intptr_t(driverSize());
    }
    std::optional<devmode::DevMode> dm = working(*h);
    if (!dm) {
      setLastError(err::kInvalidParameter);
      return -1;
    }
    if ((h->mode & kDmCopy) != 0)
      writeOut(Sheet{h, *dm, {}});
    return 1;
  }
  switch (info->reason) {
    case kReasonInit: {
      auto* h = reinterpret_cast<DocumentPropertyHeader*>(info->lParamInit);
      std::optional<devmode::DevMode> dm = h ? working(*h) : std::nullopt;
      if (!dm)
        return -1;
      auto sheet = std::make_unique<Sheet>(Sheet{h, *dm, std::u16string(h->printerName) + u" Printing Preferences"});
      const PropSheetPage page{sizeof(PropSheetPage), &layoutPage(), layoutProc,
                               reinterpret_cast<intptr_t>(sheet.get())};
      if (info->pfnComPropSheet(info->hComPropSheet, kCpsFuncAddPropSheetPage, reinterpret_cast<intptr_t>(&page), 0) <=
          0)
        return -1;
      info->userData = reinterpret_cast<intptr_t>(sheet.release());
      return 1;
    }
    case kReasonGetInfoHeader: {
      auto* header = reinterpret_cast<PropSheetUiInfoHeader*>(lParam);
      header->caption = reinterpret_cast<Sheet*>(info->userData)->caption.c_str();
      return 1;
    }
    case kReasonSetResult: {
      auto* sheet = reinterpret_cast<Sheet*>(info->userData);
      const auto* set = reinterpret_cast<const SetResultInfo*>(lParam);
      if (set->result == kIdOk && (sheet->header->mode & kDmCopy) != 0)
        writeOut(*sheet);
      info->result = set->result;
      return 1;
    }
    case kReasonDestroy:
      delete reinterpret_cast<Sheet*>(info->userData);
      info->userData = 0;
      return 1;
    default:
      return -1;
  }
}

intptr_t DrvDevicePropertySheets(PropSheetUiInfo* info, intptr_t lParam) {
  if (info == nullptr)
    return -1;
  switch (info->reason) {
    case kReasonInit: {
      const PropSheetPage page{sizeof(PropSheetPage), &devicePage(), deviceProc, 0};
      return info->pfnComPropSheet(info->hComPropSheet, kCpsFuncAddPropSheetPage, reinterpret_cast<intptr_t>(&page),
                                   0) > 0
                 ? 1
                 : -1;
    }
    case kReasonGetInfoHeader:
    case kReasonDestroy:
      return 1;
    case kReasonSetResult:
      info->result = reinterpret_cast<const SetResultInfo*>(lParam)->result;
      return 1;
    default:
      return -1;
  }
}

uint32_t DrvDeviceCapabilities(HPRINTER printer, const char16_t* deviceName, uint16_t capability, void* output,
                               const uint8_t* devMode) {
  DocumentPropertyHeader h{sizeof h, 0, printer, deviceName, devMode, nullptr, 0, 0};
  std::optional<devmode::DevMode> dm = working(h);
  if (!dm)
    return uint32_t(-1);
  switch (capability) {
    case kDcFields:
      return dm->fields;
    case kDcPapers:
      if (output != nullptr)
        storeLe16(static_cast<uint8_t*>(output), 9);
      return 1;
    case kDcEnumResolutions:
      if (output != nullptr)
        for (size_t i = 0; i < std::size(kResolutions); ++i) {
          storeLe32(static_cast<uint8_t*>(output) + 8 * i, uint32_t(kResolutions[i]));
          storeLe32(static_cast<uint8_t*>(output) + 8 * i + 4, uint32_t(kResolutions[i]));
        }
      return uint32_t(std::size(kResolutions));
    case kDcSize:
      return devmode::kSize401;
    case kDcExtra:
      return 8;
    case kDcVersion:
      return devmode::kSpecVersion;
    case kDcDriver:
      return svtestgfx::kDriverVersion;
    case kDcOrientation:
      return 90;
    case kDcCopies:
      return 1;
    default:
      return uint32_t(-1);
  }
}

int32_t DrvConvertDevMode(const char16_t* printerName, const uint8_t* devModeIn, uint8_t* devModeOut, uint32_t* size,
                          uint32_t mode) {
  if (size == nullptr || devModeOut == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  if (mode != kCdmDriverDefault && mode != kCdmConvert) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  devmode::DevMode dm = svtestgfx::defaults(nullptr, printerName ? printerName : u"");
  if (mode == kCdmConvert) {
    if (devModeIn == nullptr) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    const uint16_t inSize = loadLe16(devModeIn + 68), extra = loadLe16(devModeIn + 70);
    std::optional<devmode::DevMode> m =
        svtestgfx::merged(dm, std::span<const uint8_t>(devModeIn, size_t(inSize) + extra));
    if (!m) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    dm = *m;
  }
  const std::vector<uint8_t> bytes = devmode::write(dm);
  if (*size < bytes.size()) {
    *size = uint32_t(bytes.size());
    setLastError(err::kInsufficientBuffer);
    return 0;
  }
  std::memcpy(devModeOut, bytes.data(), bytes.size());
  *size = uint32_t(bytes.size());
  return 1;
}

int32_t DrvPrinterEvent(const char16_t* printerName, int32_t event, uint32_t, intptr_t) {
  if (event != kPrinterEventInitialize)
    return 1;
  std::string name;
  for (const char16_t* c = printerName; c && *c; ++c)
    name += char(*c);
  HPRINTER printer = nullptr;
  if (!OpenPrinter(name.c_str(), &printer))
    return 0;
  const uint8_t one[4] = {1, 0, 0, 0};
  const bool ok = SetPrinterData(printer, "Initialized", 4, one, 4) == 0;
  ClosePrinter(printer);
  return ok ? 1 : 0;
}

int32_t DrvUpgradePrinter(uint32_t level, const uint8_t* info) {
  if (level != 1 || info == nullptr) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto* upgrade = reinterpret_cast<const DriverUpgradeInfo1*>(info);
  HPRINTER printer = nullptr;
  if (!OpenPrinter(upgrade->printerName, &printer))
    return 0;
  const uint8_t one[4] = {1, 0, 0, 0};
  const bool ok = SetPrinterData(printer, "Upgraded", 4, one, 4) == 0;
  ClosePrinter(printer);
  return ok ? 1 : 0;
}

}  // extern "C"
