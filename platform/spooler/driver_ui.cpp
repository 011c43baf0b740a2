// The spooler's calls of a driver's user-interface library that need no sheet (capabilities,
// DEVMODE conversion, printer events, upgrades), the users' printing preferences and the forms.
#include <algorithm>
#include <cstring>

#include "engine_internal.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/devmode.h"
#include "plat/export_guard.h"
#include "plat/gdi.h"
#include "plat/printer_driver_ui.h"
#include "plat/scope_exit.h"
#include "plat/text.h"
#include "plat/win32.h"
#include "spooler_internal.h"

namespace plat {

namespace {

using namespace spool;

constexpr const char* kFormsKey = "System\\CurrentControlSet\\Control\\Print\\Forms";
constexpr const char* kUserDevModesKey = "Printers\\DevModePerUser";
// The longest name AddForm takes, in characters without a closing zero.
constexpr size_t kMaxFormName = 31;

// The built-in forms, in paper-size order (millimetres times 1000).
struct BuiltinForm {
  const char* name;
  int32_t width, height;
};
// EnumForms lists these first and in this order. AddForm refuses their names in any case of
// letters, so no user form can hide one.
constexpr BuiltinForm kBuiltinForms[] = {
    {"Letter", 215900, 279400},
    {"Letter Small", 215900, 279400},
    {"Tabloid", 279400, 431800},
    {"Ledger", 431800, 279400},
    {"Legal", 215900, 355600},
    {"Statement", 139700, 215900},
    {"Executive", 184150, 266700},
    {"A3", 297000, 420000},
    {"A4", 210000, 297000},
    {"A4 Small", 210000, 297000},
    {"A5", 148000, 210000},
    {"B4 (JIS)", 257000, 364000},
    {"B5 (JIS)", 182000, 257000},
    {"Folio", 215900, 330200},
    {"Quarto", 215000, 275000},
    {"10x14", 254000, 355600},
    {"11x17", 279400, 431800},
    {"Note", 215900, 279400},
    {"Envelope #9", 98425, 225425},
    {"Envelope #10", 104775, 241300},
    {"Envelope #11", 114300, 263525},
    {"Envelope #12", 120650, 279400},
    {"Envelope #14", 127000, 292100},
    {"C size sheet", 431800, 558800},
    {"D size sheet", 558800, 863600},
    {"E size sheet", 863600, 1117600},
    {"Envelope DL", 110000, 220000},
    {"Envelope C5", 162000, 229000},
    {"Envelope C3", 324000, 458000},
    {"Envelope C4", 229000, 324000},
    {"Envelope C6", 114000, 162000},
    {"Envelope C65", 114000, 229000},
    {"Envelope B4", 250000, 353000},
    {"Envelope B5", 176000, 250000},
    {"Envelope B6", 176000, 125000},
    {"Envelope", 110000, 230000},
    {"Envelope Monarch", 98425, 190500},
    {"6 3/4 Envelope", 92075, 165100},
    {"US Std Fanfold", 377825, 279400},
    {"German Std Fanfold", 215900, 304800},
    {"German Legal Fanfold", 215900, 330200},
};

// A user form's value below "Forms": six u32, the size and the imageable area.
std::vector<uint8_t> formValue(const FormInfo1& form) {
  // Six values of four bytes make 24. The order must match readForm, which tells the fields apart
  // by position alone.
  std::vector<uint8_t> out;
  ByteWriter(out)
      .le32(uint32_t(form.size.cx))
      .le32(uint32_t(form.size.cy))
      .le32(uint32_t(form.imageableArea.left))
      .le32(uint32_t(form.imageableArea.top))
      .le32(uint32_t(form.imageableArea.right))
      .le32(uint32_t(form.imageableArea.bottom));
  return out;
}

std::optional<FormInfo1> readForm(const std::string& name, const std::vector<uint8_t>& value) {
  ByteReader r(value);
  FormInfo1 f{kFormUser, name, {}, {}};
  // Values in braces are evaluated from left to right, so the reads follow the order of formValue.
  // As arguments of a function call they could run in any order.
  f.size = {int32_t(r.le32()), int32_t(r.le32())};
  f.imageableArea = {int32_t(r.le32()), int32_t(r.le32()), int32_t(r.le32()), int32_t(r.le32())};
  // A value that ends before its 24 bytes gives no form, and EnumForms leaves it out.
  return r.ok() ? std::optional(f) : std::nullopt;
}

// The printer's user-interface library.
Result<DriverModule> driverUi(std::string_view printerName) {
  const std::string file = driverValueOf(printerName, "Configuration File");
  // A printer without this value counts as having no known driver. When the file is named but does
  // not load, the caller gets the error of the load instead.
  if (file.empty())
    return Error{kErrorUnknownPrinterDriver};
  return DriverModule::load(file);
}

}  // namespace

namespace spool {

// Kept per user and per printer. A missing key, a missing value and bytes that are no valid
// DEVMODE all give an empty vector, so the caller has one case to test.
std::vector<uint8_t> userDevMode(std::string_view printerName) {
  RegKey key;
  if (key.open(HKEY_CURRENT_USER, kUserDevModesKey) != 0)
    return {};
  std::vector<uint8_t> devMode = key.readBinary(printerName).value_or(std::vector<uint8_t>{});
  return devmode::valid(devMode) ? devMode : std::vector<uint8_t>{};
}

bool setUserDevMode(std::string_view printerName, std::span<const uint8_t> devMode) {
  // Checked before anything is written, because userDevMode would treat an invalid value as none
  // at all.
  if (!devmode::valid(devMode))
    return failWith(err::kInvalidParameter);
  RegKey key;
  // A registry status other than zero is an error and becomes the last error of the caller.
  if (LSTATUS s = key.create(HKEY_CURRENT_USER, kUserDevModesKey))
    return failWith(uint32_t(s));
  if (LSTATUS s = key.writeBinary(printerName, std::vector<uint8_t>(devMode.begin(), devMode.end())))
    return failWith(uint32_t(s));
  return true;
}

// Tells the printer's driver of the event; a driver without a user-interface library or without
// the entry has nothing to do.
void printerEvent(std::string_view printerName, int32_t event) {
  Result<DriverModule> ui = driverUi(printerName);
  if (!ui)
    return;
  auto fn = ui->entry<ddi::DrvPrinterEventFn>("DrvPrinterEvent");
  if (fn == nullptr)
    return;
  // The driver takes the name as UTF-16. The local string keeps the characters alive for the call,
  // as ui keeps the library that fn points into.
  const std::u16string name = acpToUtf16(printerName);
  (void)fn(name.c_str(), event, 0, 0);  // the driver's answer changes nothing of the spooler's
}

void upgradePrinters(std::string_view driverName) {
  RegKey all;
  if (all.open(HKEY_LOCAL_MACHINE, kPrintersKey) != 0)
    return;
  const std::string folder = gdi::printerDriverDirectory().string();
  for (const std::string& printer : all.subKeyNames()) {
    RegKey key;
    // Driver names are compared without regard to case. A printer whose key does not open is
    // passed over, and the others still get their turn.
    if (key.open(all.get(), printer) != 0 || !equalNoCase(key.readString("Printer Driver").value_or(""), driverName))
      continue;
    Result<DriverModule> ui = driverUi(printer);
    // A library that does not load and one without the entry both give null here, and the loop
    // goes on with the next printer.
    auto fn = ui ? ui->entry<ddi::DrvUpgradePrinterFn>("DrvUpgradePrinter") : nullptr;
    if (fn == nullptr)
      continue;
    // The structure only points at the two names, so printer and folder must live until the driver
    // returns.
    const ddi::DriverUpgradeInfo1 info{printer.c_str(), folder.c_str()};
    (void)fn(1, reinterpret_cast<const uint8_t*>(&info));  // a printer the driver cannot upgrade keeps its data
  }
}

}  // namespace spool

uint32_t DeviceCapabilities(const char* printerName, const char* port, uint16_t capability, void* output,
                            std::span<const uint8_t> devMode) {
  (void)port;
  // All bits set, 0xFFFFFFFF, is the failure value; zero is left as an answer the driver may give.
  const uint32_t failed = uint32_t(-1);
  return guardWin32Export(failed, [&]() -> uint32_t {
    // An empty devMode is allowed and reaches the driver as null. One that is given must be valid,
    // since the driver gets only a pointer and no length.
    if (printerName == nullptr || (!devMode.empty() && !devmode::valid(devMode))) {
      setLastError(err::kInvalidParameter);
      return failed;
    }
    HPRINTER printer = nullptr;
    if (!OpenPrinter(printerName, &printer))
      return failed;
    // Closes the printer on each way out from here on: a library that does not load, a missing
    // entry and the driver's own answer.
    auto close = onScopeExit([&] { ClosePrinter(printer); });
    Result<DriverModule> ui = driverUi(printerName);
    if (!ui) {
      setLastError(ui.error());
      return failed;
    }
    auto fn = ui->entry<ddi::DrvDeviceCapabilitiesFn>("DrvDeviceCapabilities");
    if (fn == nullptr) {
      setLastError(err::kProcNotFound);
      return failed;
    }
    const std::u16string name = acpToUtf16(printerName);
    // Clears what the steps before may have left, so an error found after the call was set by the
    // driver.
    setLastError(0);
    return fn(printer, name.c_str(), capability, output, devMode.empty() ? nullptr : devMode.data());
  });
}

bool ConvertDevMode(const char* printerName, std::span<const uint8_t> devModeIn, uint8_t* devModeOut, uint32_t* size,
                    uint32_t mode) {
  return guardWin32Export(false, [&] {
    // Only size must be there; devModeOut is not tested and goes to the driver as it is, even when
    // null.
    if (printerName == nullptr || size == nullptr || (!devModeIn.empty() && !devmode::valid(devModeIn)))
      return failWith(err::kInvalidParameter);
    Result<DriverModule> ui = driverUi(printerName);
    if (!ui)
      return failWith(ui.error());
    auto fn = ui->entry<ddi::DrvConvertDevModeFn>("DrvConvertDevMode");
    if (fn == nullptr)
      return failWith(err::kProcNotFound);
    const std::u16string name = acpToUtf16(printerName);
    setLastError(0);
    // The driver's nonzero answer becomes true. On false no error is set here, so the caller sees
    // the one the driver left, or the 0 from above.
    return fn(name.c_str(), devModeIn.empty() ? nullptr : devModeIn.data(), devModeOut, size, mode) != 0;
  });
}

bool EnumForms(HPRINTER printer, std::vector<FormInfo1>* forms) {
  return guardWin32Export(false, [&] {
    if (forms == nullptr)
      return failWith(err::kInvalidParameter);
    // The handle only has to be a valid one. The forms belong to the machine, so the list is the
    // same for each printer.
    if (!nameOf(printer))
      return failWith(err::kInvalidHandle);
    // Cleared only after the checks, so a refused call leaves the caller's list as it was.
    forms->clear();
    // The imageable area of a built-in form is the whole sheet; for A4 it is {0, 0, 210000,
    // 297000}.
    for (const BuiltinForm& b : kBuiltinForms)
      forms->push_back({kFormBuiltin, b.name, {b.width, b.height}, {0, 0, b.width, b.height}});
    RegKey key;
    // No forms key means that there are no user forms. That is no failure, and the built-in ones
    // are still returned.
    if (key.open(HKEY_LOCAL_MACHINE, kFormsKey) == 0) {
      std::vector<std::string> names = key.valueNames();
      // Sorted by name without regard to case, so the order does not depend on how the registry
      // lists its values.
      std::sort(names.begin(), names.end(), LessNoCase());
      for (const std::string& name : names)
        if (std::optional<FormInfo1> f = readForm(name, key.readBinary(name).value_or(std::vector<uint8_t>{})))
          forms->push_back(*f);
    }
    setLastError(0);
    return true;
  });
}

bool AddForm(HPRINTER printer, const FormInfo1& form) {
  return guardWin32Export(false, [&] {
    if (!nameOf(printer))
      return failWith(err::kInvalidHandle);
    const ddi::RectL& a = form.imageableArea;
    // The area must have a positive width and height and lie on the sheet. On a sheet of 100000 by
    // 150000, {0, 0, 100000, 150000} passes, but a right edge of 100001 is refused.
    if (form.name.empty() || form.name.size() > kMaxFormName || form.size.cx <= 0 || form.size.cy <= 0 || a.left < 0 ||
        a.top < 0 || a.left >= a.right || a.top >= a.bottom || a.right > form.size.cx || a.bottom > form.size.cy)
      return failWith(err::kInvalidParameter);
    for (const BuiltinForm& b : kBuiltinForms)
      if (equalNoCase(b.name, form.name))
        return failWith(err::kFileExists);
    RegKey key;
    if (LSTATUS s = key.create(HKEY_LOCAL_MACHINE, kFormsKey))
      return failWith(uint32_t(s));
    // Value names in the registry ignore case, so writing "CARD" would replace a form named
    // "Card". The search finds that form first and gives kFileExists.
    for (const std::string& name : key.valueNames())
      if (equalNoCase(name, form.name))
        return failWith(err::kFileExists);
    // Stored under the form's own name with its size and area only. The flags are not kept, and
    // readForm gives each stored form kFormUser.
    if (LSTATUS s = key.writeBinary(form.name, formValue(form)))
      return failWith(uint32_t(s));
    setLastError(0);
    return true;
  });
}

}  // namespace plat
