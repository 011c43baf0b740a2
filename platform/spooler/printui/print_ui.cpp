// The printer user interface calls over the user interface model's property sheets.
#include "plat/print_ui.h"

#include <memory>
#include <string>
#include <vector>

#include "plat/devmode.h"
#include "plat/export_guard.h"
#include "plat/handle_table.h"
#include "plat/module.h"
#include "plat/printer_driver.h"
#include "plat/scope_exit.h"
#include "plat/spooler.h"
#include "plat/text.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat {

namespace {

// Shows a printer driver's settings pages as a modal property sheet and carries the outcome back
// to the caller. The printer's driver library is loaded first, and its sheet function is then
// called once per stage: init, info header, set result, destroy. During init the driver calls back
// through a handle to add its pages to a build record, from which the sheet is made. The driver
// library and the header passed as lParam must both outlive the sheet, so the callers keep them as
// locals until the call returns. Failures come back as -1 or false with the last error.
struct SheetPage {
  ui::DialogTemplate dialog;
  ddi::PageProc proc = nullptr;
  intptr_t lParam = 0;
};

struct SheetBuild {
  std::vector<SheetPage> pages;
  intptr_t result = 0;
};

// Sheets being built, by the handle the driver gets: a handle of a sheet that is gone is refused.
HandleTable<SheetBuild*, ddi::HComPropSheet>& sheets() {
  // Allocated once and not deleted, so the table stays usable even while the process is exiting.
  static auto* table = new HandleTable<SheetBuild*, ddi::HComPropSheet>(0x5F10);
  return *table;
}

// The callback the driver gets in its init info. The handle is looked up on each call, so one that
// is no longer in the table gives -1, as an unknown function does. Adding a page gives 0 on
// refusal, otherwise the page's position counted from 1: the first page returns 1, the second 2.
intptr_t comPropSheet(ddi::HComPropSheet handle, uint32_t function, intptr_t lParam1, intptr_t lParam2) {
  return sheets()
      .with(handle,
            [&](SheetBuild* build) -> intptr_t {
              switch (function) {
                case ddi::kCpsFuncAddPropSheetPage: {
                  const auto* page = reinterpret_cast<const ddi::PropSheetPage*>(lParam1);
                  // A structure smaller than this one would be read past its end, so its size is
                  // checked before the other fields. A sheet holds at most 32 pages; the 33rd is
                  // refused with 0.
                  if (page == nullptr || page->size < sizeof(ddi::PropSheetPage) || page->dialog == nullptr ||
                      page->proc == nullptr || build->pages.size() >= 32)
                    return 0;
                  build->pages.push_back({*page->dialog, page->proc, page->lParam});
                  return intptr_t(build->pages.size());
                }
                case ddi::kCpsFuncGetPageCount:
                  return intptr_t(build->pages.size());
                case ddi::kCpsFuncSetResult:
                  build->result = lParam2;
                  return 1;
                default:
                  return -1;
              }
            })
      .value_or(-1);
}

// Called with a length of -1, the conversion counts the terminator: "Abc" needs 4 bytes, and the
// last resize drops it to leave 3.
std::string narrow(const char16_t* text) {
  if (text == nullptr)
    return {};
  const int bytes = WideCharToMultiByte(kCpAcp, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // Covers a failed conversion (0) and an empty text (1, the terminator alone). A text over 1024
  // bytes gives an empty string, not a shortened one.
  if (bytes <= 1 || bytes > 1024)
    return {};
  std::string out(size_t(bytes), '\0');
  WideCharToMultiByte(kCpAcp, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(size_t(bytes) - 1);
  return out;
}

// The printer's driver user interface library, loaded from the driver folder.
class DriverUi {
 public:
  // Goes from the printer handle to its driver's "Configuration File" value and loads that
  // library. Each step that fails returns its own error, which the callers set as the last error.
  static Result<std::unique_ptr<DriverUi>> load(HPRINTER printer) {
    PrinterInfo2 info;
    if (!GetPrinter(printer, &info))
      return Error{lastError()};
    const std::string file = spool::driverValueOf(info.printerName, "Configuration File");
    if (file.empty())
      return Error{spool::kErrorUnknownPrinterDriver};
    auto ui = std::unique_ptr<DriverUi>(new DriverUi);
    ui->m_module = SV_TRY(spool::loadDriverLibrary(file));
    ui->printerName = info.printerName;
    return ui;
  }
  ~DriverUi() {
    // Still null when the object was made but the library did not load. Function pointers from
    // entry() are valid only until this runs.
    if (m_module != nullptr)
      FreeLibrary(m_module);
  }
  template <class Fn>
  Fn entry(const char* name) const {
    return procAddress<Fn>(m_module, name);
  }
  std::string printerName;

 private:
  DriverUi() = default;
  HMODULE m_module = nullptr;
};

}  // namespace

int32_t CommonPropertySheetUI(HWND owner, ddi::PropSheetFn sheetFn, intptr_t lParam, uint32_t* result) {
  return guardWin32Export(-1, [&]() -> int32_t {
    if (sheetFn == nullptr) {
      setLastError(err::kInvalidParameter);
      return -1;
    }
    SheetBuild build;
    // From here until forget runs, the driver can reach build through the handle. As forget is
    // declared after build, it is destroyed first, and the handle is gone before build is.
    const ddi::HComPropSheet handle = sheets().add(&build);
    auto forget = onScopeExit([&] { (void)sheets().take(handle); });
    ddi::PropSheetUiInfo info{
        sizeof(ddi::PropSheetUiInfo), 0x100, 0, uint16_t(ddi::kReasonInit), handle, comPropSheet, lParam, 0, 0};
    // Cleared so that an error left by an earlier call is not taken for the driver's. A driver
    // that fails without setting one is reported as kGenFailure.
    setLastError(0);
    if (sheetFn(&info, lParam) <= 0 || build.pages.empty()) {
      // The driver has already seen init, so it gets destroy even when no sheet is shown and can
      // release what it set up.
      info.reason = ddi::kReasonDestroy;
      (void)sheetFn(&info, 0);
      setLastError(lastError() != 0 ? lastError() : err::kGenFailure);
      return -1;
    }
    ddi::PropSheetUiInfoHeader header{sizeof(ddi::PropSheetUiInfoHeader), 0, nullptr};
    info.reason = ddi::kReasonGetInfoHeader;
    (void)sheetFn(&info, reinterpret_cast<intptr_t>(&header));  // without a header the sheet has no title
    ui::PropertySheet sheet(narrow(header.caption), owner);
    for (const SheetPage& page : build.pages) {
      // Copied out of the vector, so the page's handler holds no reference to an element that
      // could move if pages grew.
      const ddi::PageProc proc = page.proc;
      const intptr_t pageParam = page.lParam;
      sheet.addPage(page.dialog,
                    [proc, pageParam](ui::Dialog& d, const ui::Notification& n) { return proc(d, n, pageParam); });
    }
    sheet.addButton(ddi::kIdHelp, "Help");
    // Help goes to the active page's own procedure as a command notification. Other buttons return
    // false, which leaves them to the sheet, and so does Help without a valid active page.
    sheet.setButtonHandler([&build](ui::PropertySheet& s, int id) {
      const int active = s.activePage();
      if (id != ddi::kIdHelp || active < 0 || size_t(active) >= build.pages.size() || !s.page(active))
        return false;
      const SheetPage& page = build.pages[size_t(active)];
      (void)page.proc(*s.page(active), ui::Notification{ui::Notify::kCommand, id}, page.lParam);
      return true;
    });
    const int shown = sheet.runModal();
    // Anything other than OK counts as cancel. The driver gets the address of set and the result
    // is read after its call, so a value it writes there is what the caller receives.
    ddi::SetResultInfo set{sizeof(ddi::SetResultInfo), 0, shown == ddi::kIdOk ? ddi::kIdOk : ddi::kIdCancel};
    info.reason = ddi::kReasonSetResult;
    (void)sheetFn(&info, reinterpret_cast<intptr_t>(&set));
    info.reason = ddi::kReasonDestroy;
    (void)sheetFn(&info, 0);
    if (result != nullptr)
      *result = uint32_t(set.result);
    setLastError(0);
    return 1;
  });
}

int32_t DocumentProperties(HWND owner, HPRINTER printer, const char* deviceName, std::span<uint8_t> devModeOut,
                           std::span<const uint8_t> devModeIn, uint32_t mode) {
  return guardWin32Export(-1, [&]() -> int32_t {
    if ((mode & ddi::kDmModify) != 0 && !devmode::valid(devModeIn)) {
      setLastError(err::kInvalidParameter);
      return -1;
    }
    Result<std::unique_ptr<DriverUi>> ui = DriverUi::load(printer);
    if (!ui) {
      setLastError(ui.error());
      return -1;
    }
    auto sheetFn = (*ui)->entry<ddi::PropSheetFn>("DrvDocumentPropertySheets");
    if (sheetFn == nullptr) {
      setLastError(err::kProcNotFound);
      return -1;
    }
    const std::u16string name = acpToUtf16(deviceName != nullptr ? deviceName : (*ui)->printerName.c_str());
    ddi::DocumentPropertyHeader header{sizeof(ddi::DocumentPropertyHeader),
                                       0,
                                       printer,
                                       name.c_str(),
                                       (mode & ddi::kDmModify) != 0 ? devModeIn.data() : nullptr,
                                       nullptr,
                                       0,
                                       0};
    // The size first: the caller's output must hold the driver's whole DEVMODE.
    setLastError(0);
    const intptr_t size = sheetFn(nullptr, reinterpret_cast<intptr_t>(&header));
    if (size <= 0 || size > 0x10000) {
      setLastError(lastError() != 0 ? lastError() : err::kGenFailure);
      return -1;
    }
    if (mode == 0 || devModeOut.empty())
      return int32_t(size);
    if (devModeOut.size() < size_t(size)) {
      setLastError(err::kInvalidParameter);
      return -1;
    }
    header.devModeOut = (mode & ddi::kDmCopy) != 0 ? devModeOut.data() : nullptr;
    header.devModeOutSize = uint32_t(devModeOut.size());
    header.mode = mode;
    if ((mode & ddi::kDmPrompt) == 0) {
      const intptr_t answer = sheetFn(nullptr, reinterpret_cast<intptr_t>(&header));
      return answer > 0 ? ddi::kIdOk : -1;
    }
    uint32_t result = 0;
    if (CommonPropertySheetUI(owner, sheetFn, reinterpret_cast<intptr_t>(&header), &result) < 0)
      return -1;
    return int32_t(result);
  });
}

int32_t PrintingPreferences(HWND owner, const char* printerName) {
  return guardWin32Export(-1, [&]() -> int32_t {
    HPRINTER printer = nullptr;
    if (!OpenPrinter(printerName, &printer))
      return -1;
    auto close = onScopeExit([&] { ClosePrinter(printer); });
    // The user's own preferences come first. The printer's default is the fallback, taken only if
    // its sizes hold.
    std::vector<uint8_t> current = spool::userDevMode(printerName);
    if (current.empty()) {
      PrinterInfo2 info;
      if (GetPrinter(printer, &info) && devmode::valid(info.devMode))
        current = info.devMode;
    }
    const int32_t size = DocumentProperties(owner, printer, printerName, {}, {}, 0);
    if (size < 0)
      return -1;
    std::vector<uint8_t> out(static_cast<size_t>(size));
    // kDmModify is added only when there is a DEVMODE to start from; otherwise the sheet opens on
    // the driver's own settings.
    const uint32_t mode = ddi::kDmPrompt | ddi::kDmCopy | (current.empty() ? 0 : ddi::kDmModify);
    const int32_t answer = DocumentProperties(owner, printer, printerName, out, current, mode);
    // Cancel stores nothing. If storing fails the answer is -1, although the user pressed OK.
    if (answer == ddi::kIdOk && !spool::setUserDevMode(printerName, out))
      return -1;
    return answer;
  });
}

bool PrinterProperties(HWND owner, HPRINTER printer) {
  return guardWin32Export(false, [&] {
    Result<std::unique_ptr<DriverUi>> ui = DriverUi::load(printer);
    if (!ui) {
      setLastError(ui.error());
      return false;
    }
    auto sheetFn = (*ui)->entry<ddi::PropSheetFn>("DrvDevicePropertySheets");
    if (sheetFn == nullptr) {
      setLastError(err::kProcNotFound);
      return false;
    }
    const std::u16string name = acpToUtf16((*ui)->printerName);
    ddi::DevicePropertyHeader header{sizeof(ddi::DevicePropertyHeader), 0, printer, name.c_str()};
    uint32_t result = 0;
    return CommonPropertySheetUI(owner, sheetFn, reinterpret_cast<intptr_t>(&header), &result) > 0;
  });
}

}  // namespace plat
