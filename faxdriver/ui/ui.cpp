// The fax printer driver's user-interface entries.
#include "faxdrvui.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "faxdm.h"
#include "options_page.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/devmode.h"
#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/text.h"
#include "plat/win32.h"
#include "svbase_trace.h"

namespace {

using namespace plat;
using namespace plat::ddi;
using faxdrv::SvFaxDm;

// The fixed device name that writePrinterData puts into the stored default record, so that record
// carries the same name whichever printer it is written for.
constexpr char16_t kUiDeviceName[] = u"TarvexSvFax";
// The reasons of the module's entry.
constexpr uint32_t kDllProcessDetach = 0, kDllProcessAttach = 1;
// DrvUpgradePrinter stamps both values into the first four bytes of the printer properties. The
// size is also the length it reads and writes, so a change here changes the stored record itself.
constexpr uint16_t kPropertiesVersion = 0x5000, kPropertiesSize = 32;

// A record that came without its size: as long as it says, at most 64 KiB.
std::span<const uint8_t> record(const uint8_t* devMode) {
  // A null pointer becomes an empty span, which merged and acceptedInput take as "no record given"
  // and not as an error.
  if (devMode == nullptr)
    return {};
  // Both size fields are read before the length is known, so a non-null pointer must reach at
  // least as far as they do. The sum is made in size_t and cannot wrap at 16 bits: 220 and 240
  // give a span of 460 bytes, while two fields of 0xFFFF are cut to 65536.
  const size_t size = size_t(loadLe16(devMode + faxdrv::dm::kSize)) + loadLe16(devMode + faxdrv::dm::kDriverExtra);
  return {devMode, std::min<size_t>(size, 0x10000)};
}

std::string ansi(const char16_t* wide) {
  if (wide == nullptr)
    return {};
  // With a length of -1 the count includes the terminator, so "abc" gives 4 in a single-byte code
  // page. A result of 0 is a failure and 1 an empty string; both end as an empty result. The
  // terminator is cut off again after the second call.
  const int bytes = WideCharToMultiByte(kCpAcp, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1)
    return {};
  std::string out(size_t(bytes), '\0');
  WideCharToMultiByte(kCpAcp, 0, wide, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(size_t(bytes) - 1);
  return out;
}

std::u16string wide(const std::string& text) {
  // One unit for each byte and one for the terminator is enough, as no ANSI code page turns a
  // character into more UTF-16 units than it had bytes. A failed conversion returns 0 units and
  // gives an empty string.
  std::u16string out(text.size() + 1, u'\0');
  const int units = MultiByteToWideChar(kCpAcp, 0, text.c_str(), -1, out.data(), int(out.size()));
  out.resize(units > 0 ? size_t(units) - 1 : 0);
  return out;
}

// The defaults merged with a caller's record; false when the merge fails.
bool merged(SvFaxDm& out, const char16_t* deviceName, std::span<const uint8_t> in) {
  // The defaults go in first, so that out is a complete record even when the caller gave none. A
  // given record is then laid over them, and only that step can fail.
  faxdrv::SetDefaultDevMode(out, deviceName, faxdrv::IsMetricCountry());
  return in.empty() || faxdrv::ValidateSetDevMode(out, in);
}

// Writes one fixed-width name into slot index of a table of names. Both field and index count in
// characters and entries, not bytes: with 64-character names, index 2 starts at byte 256. The
// field must be at least 1, because the loop's limit is field - 1.
void putText(void* output, size_t field, size_t index, std::u16string_view text) {
  auto* p = static_cast<uint8_t*>(output) + index * field * 2;
  // The whole slot is cleared first, so nothing of the caller's old bytes stays behind the name.
  // Text is cut at field - 1 units, which leaves the last unit zero as the terminator.
  std::memset(p, 0, field * 2);
  for (size_t i = 0; i < text.size() && i < field - 1; ++i)
    storeLe16(p + 2 * i, uint16_t(text[i]));
}

// The input record this printer takes: another printer's, or a short one, is not taken.
std::span<const uint8_t> acceptedInput(const DocumentPropertyHeader& h) {
  std::span<const uint8_t> in = record(h.devModeIn);
  if (in.empty())
    return in;
  std::u16string name;
  // The device name stands at the very start of a DEVMODE. Reading ends at a zero unit or after 31
  // of them, so a name without a terminator does not run on into the fields behind it.
  for (size_t i = 0; i < 31 && loadLe16(in.data() + 2 * i) != 0; ++i)
    name += char16_t(loadLe16(in.data() + 2 * i));
  // Both names go through the same code page and lower-casing before they are compared, so a
  // difference in ASCII case alone does not reject a record. A rejected record comes back empty,
  // and setupWorking then turns to the printer's own default.
  if (in.size() < faxdrv::kDevModeSize || toLowerAscii(ansi(name.c_str())) != toLowerAscii(ansi(h.printerName)))
    return {};
  return in;
}

// The setup record's working DEVMODE: the caller's record (or the printer's default) merged into
// the defaults for the printer name.
bool setupWorking(const DocumentPropertyHeader& h, SvFaxDm& working, std::span<const uint8_t>& in) {
  in = acceptedInput(h);
  // The bytes are copied because they may be replaced by the printer's record, which lives only in
  // the local PrinterInfo2. The span in still describes the caller's record alone, and writeOut
  // tells by it whether the caller gave one.
  std::vector<uint8_t> start(in.begin(), in.end());
  if (start.empty()) {
    PrinterInfo2 printer;
    // A missing handle or a failed GetPrinter is not an error here: start stays empty and the
    // working record is made of the plain defaults.
    if (h.printer != nullptr && GetPrinter(h.printer, &printer))
      start = printer.devMode;
  }
  return merged(working, h.printerName, start);
}

// The working record into the caller's output: converted to the caller's record's version when
// one was given, then that record itself over it (as the callers expect).
bool writeOut(DocumentPropertyHeader& h, const SvFaxDm& working, std::span<const uint8_t> in, uint32_t room) {
  // Nothing is written unless the whole record fits, so the caller's buffer is either left as it
  // was or given a full record. The size in the header is set only on success.
  if (h.devModeOut == nullptr || room < faxdrv::kDevModeSize)
    return false;
  if (!in.empty()) {
    const size_t n = std::min<size_t>(in.size(), faxdrv::kDevModeSize);
    std::vector<uint8_t> target(in.begin(), in.begin() + ptrdiff_t(n));
    if (faxdrv::ConvertDevmode(working, target) < 0)
      return false;
    std::memcpy(h.devModeOut, in.data(), n);
  } else {
    std::memcpy(h.devModeOut, working.data(), working.size());
  }
  h.devModeOutSize = uint32_t(faxdrv::kDevModeSize);
  return true;
}

// Adds the page to the common property sheet; its handle, 0 or less when it was refused.
intptr_t addPage(const PropSheetUiInfo& info, const PropSheetPage& page) {
  return info.pfnComPropSheet(info.hComPropSheet, kCpsFuncAddPropSheetPage, reinterpret_cast<intptr_t>(&page), 0);
}

// The sheet's information header for the common property sheet: its caption.
template <class Sheet>
intptr_t fillInfoHeader(const PropSheetUiInfo& info, intptr_t lParam) {
  // The Sheet type must be the one the sheet's init call stored in userData, since the cast checks
  // nothing. The caption handed out points into that state, so the string must stay unchanged
  // until destroySheet.
  auto* header = reinterpret_cast<PropSheetUiInfoHeader*>(lParam);
  auto* sheet = reinterpret_cast<Sheet*>(info.userData);
  if (header == nullptr || sheet == nullptr)
    return -1;
  header->flags = 4;
  header->caption = sheet->caption.c_str();
  return 1;
}

// Frees the sheet's state when the common property sheet ends.
template <class Sheet>
intptr_t destroySheet(PropSheetUiInfo& info) {
  // Deleting a null pointer does nothing, so this also holds when no state was stored. The cleared
  // userData makes a later header or result call return -1 instead of reaching freed memory.
  delete reinterpret_cast<Sheet*>(info.userData);
  info.userData = 0;
  return 1;
}

// The common property sheet's calls, by reason.
intptr_t sheetCall(PropSheetUiInfo& info, intptr_t lParam) {
  // The meaning of lParam changes with the reason: an information header for one call, a result
  // for another. The init call takes its document header from lParamInit instead.
  switch (info.reason) {
    case kReasonInit: {
      auto* h = reinterpret_cast<DocumentPropertyHeader*>(info.lParamInit);
      if (h == nullptr)
        return -1;
      // The state is owned here until the page has been accepted, so each early return below frees
      // it.
      auto setup = std::make_unique<faxdrvui::Setup>();
      setup->header = h;
      std::span<const uint8_t> in;
      if (!setupWorking(*h, setup->working, in))
        return -1;
      setup->caption = h->printerName != nullptr ? h->printerName : u"";
      setup->sheet = info.hComPropSheet;
      setup->callback = info.pfnComPropSheet;
      // The page carries the raw address of the setup. The state must therefore stay at that
      // address for as long as the page exists, which is why it is allocated on the heap.
      const PropSheetPage page{sizeof(PropSheetPage), &faxdrvui::optionsPage(), faxdrvui::optionsProc,
                               reinterpret_cast<intptr_t>(setup.get())};
      const intptr_t handle = addPage(info, page);
      if (handle <= 0)
        return -1;
      setup->page = handle;
      // Ownership passes to userData only after the page was added. From here on the destroy call
      // frees the state.
      info.userData = reinterpret_cast<intptr_t>(setup.release());
      return 1;
    }
    case kReasonGetInfoHeader:
      return fillInfoHeader<faxdrvui::Setup>(info, lParam);
    case kReasonSetResult: {
      auto* setup = reinterpret_cast<faxdrvui::Setup*>(info.userData);
      const auto* set = reinterpret_cast<const SetResultInfo*>(lParam);
      if (setup == nullptr || set == nullptr)
        return -1;
      // The output is touched only when the user pressed OK and the caller asked for an update or
      // a copy. The empty span makes writeOut take the branch that copies the working record, and
      // the room is the size the caller left in the header.
      if (set->result == kIdOk && (setup->header->mode & (kDmUpdate | kDmCopy)) != 0)
        (void)writeOut(*setup->header, setup->working, {}, setup->header->devModeOutSize);  // the page's choice
      info.result = set->result;
      return 1;
    }
    case kReasonDestroy:
      return destroySheet<faxdrvui::Setup>(info);
    default:
      return -1;
  }
}

// The device sheet's calls: its one page ("Device Settings") has nothing to change.
intptr_t deviceSheetCall(PropSheetUiInfo& info, intptr_t lParam) {
  switch (info.reason) {
    case kReasonInit: {
      auto* h = reinterpret_cast<DevicePropertyHeader*>(info.lParamInit);
      auto sheet = std::make_unique<faxdrvui::DeviceSheet>();
      // Unlike the document sheet, this one accepts a missing header or printer name and shows an
      // empty caption. Its page gets 0 and no state address.
      sheet->caption = h != nullptr && h->printerName != nullptr ? h->printerName : u"";
      const PropSheetPage page{sizeof(PropSheetPage), &faxdrvui::devicePage(), faxdrvui::deviceProc, 0};
      const intptr_t handle = addPage(info, page);
      if (handle <= 0)
        return -1;
      info.userData = reinterpret_cast<intptr_t>(sheet.release());
      return 1;
    }
    case kReasonGetInfoHeader:
      return fillInfoHeader<faxdrvui::DeviceSheet>(info, lParam);
    case kReasonSetResult: {
      const auto* set = reinterpret_cast<const SetResultInfo*>(lParam);
      if (info.userData == 0 || set == nullptr)
        return -1;
      // Only the result is passed back; no record goes out, whichever button ended the sheet.
      info.result = set->result;
      return 1;
    }
    case kReasonDestroy:
      return destroySheet<faxdrvui::DeviceSheet>(info);
    default:
      return -1;
  }
}

// The printer data the spooler component and the graphics driver read, written when the printer
// is initialised and when the spooler refreshes its cache.
void writePrinterData(HPRINTER printer) {
  // An array and not a pointer, so that sizeof counts the terminator as well: 15 characters and a
  // zero make the 16 bytes stored. A failed write is only traced, and the second value is still
  // tried.
  static constexpr char kSpool[] = "faxdrvspool.DLL";
  if (SetPrinterData(printer, "SPLUserModePrinterDriver", reg::kSz, reinterpret_cast<const uint8_t*>(kSpool),
                     sizeof kSpool) != 0)
    SV_TRACE(SVBASE_TRACE_ALL, 1, "Couldn't save %s to registry.\n", "SPLUserModePrinterDriver");
  SvFaxDm defaults;
  faxdrv::SetDefaultDevMode(defaults, kUiDeviceName, faxdrv::IsMetricCountry());
  if (SetPrinterData(printer, "ui2gx_DevMode", reg::kBinary, defaults.data(), uint32_t(defaults.size())) != 0)
    SV_TRACE(SVBASE_TRACE_ALL, 1, "Couldn't save %s to registry.\n", "ui2gx_DevMode");
}

// The spooler's own library, bound for the cache refresh's identity switch.
class SpoolerSelf {
 public:
  // When the library does not load, both function pointers keep their null initialisers and
  // bound() answers false.
  SpoolerSelf() : m_module(LoadLibrary("spoolss.dll")) {
    if (m_module == nullptr)
      return;
    m_revert = procAddress<void* (*)()>(m_module, "RevertToPrinterSelf");
    m_impersonate = procAddress<int32_t (*)(void*)>(m_module, "ImpersonatePrinterClient");
  }
  ~SpoolerSelf() {
    if (m_module != nullptr)
      FreeLibrary(m_module);
  }
  // A copy would free the same library reference a second time in its destructor.
  SpoolerSelf(const SpoolerSelf&) = delete;
  SpoolerSelf& operator=(const SpoolerSelf&) = delete;
  // Must be asked before revert or impersonate, which call through the pointers without a test of
  // their own. The pointers are good only while this object lives, since its destructor drops the
  // library reference.
  bool bound() const { return m_revert != nullptr && m_impersonate != nullptr; }
  void* revert() const { return m_revert(); }
  bool impersonate(void* token) const { return m_impersonate(token) != 0; }

 private:
  HMODULE m_module = nullptr;
  void* (*m_revert)() = nullptr;
  int32_t (*m_impersonate)(void*) = nullptr;
};

// This module, and the extra load reference it keeps on its own file while it is attached.
struct ModuleState {
  HMODULE self = nullptr;
  HMODULE pinned = nullptr;
};
ModuleState& moduleState() {
  // A local static is made at the first call, so the state is ready whenever DllInitialize first
  // asks for it.
  static ModuleState s;
  return s;
}

}  // namespace

extern "C" {

int32_t DllInitialize(void* module, uint32_t reason) {
  return guardExport<int32_t>(1, [&] {
    ModuleState& s = moduleState();
    if (reason == kDllProcessAttach) {
      s.self = static_cast<HMODULE>(module);
      // One more load of our own file, so that the module stays while its pages may be shown.
      char path[1024] = {};
      // The test of pinned keeps this to one extra reference: a repeated attach would otherwise
      // take a second one, while a detach gives back only one. When the path cannot be read,
      // nothing is pinned and the attach still succeeds.
      if (s.pinned == nullptr && s.self != nullptr && GetModuleFileName(s.self, path, sizeof path) > 0)
        s.pinned = LoadLibrary(path);
      // Thread notifications are none of this module's business: the module layer sends none.
    } else if (reason == kDllProcessDetach && s.pinned != nullptr) {
      FreeLibrary(s.pinned);
      s.pinned = nullptr;
    }
    return 1;
  });
}

intptr_t DrvDevicePropertySheets(PropSheetUiInfo* info, intptr_t lParam) {
  return guardWin32Export(intptr_t(-1), [&]() -> intptr_t {
    if (info == nullptr) {
      setLastError(err::kInvalidParameter);
      return -1;
    }
    return deviceSheetCall(*info, lParam);
  });
}

uint32_t DrvDeviceCapabilities(HPRINTER, const char16_t* deviceName, uint16_t capability, void* output,
                               const uint8_t* devMode) {
  return guardWin32Export(uint32_t(-1), [&]() -> uint32_t {
    // The record is merged before the capability is looked at, so a record that fails validation
    // gives -1 for each capability, even for those with constant answers.
    SvFaxDm dm;
    if (!merged(dm, deviceName, record(devMode)))
      return uint32_t(-1);
    // A null output asks for the count alone. The caller calls again with a buffer it has sized
    // from that count.
    auto* out = static_cast<uint8_t*>(output);
    switch (capability) {
      case kDcFields:
        return loadLe32(dm, faxdrv::dm::kFields);
      // The codes are Letter, Legal and A4. The size and name lists below must keep the same order
      // and count, because a caller matches the three by index.
      case kDcPapers:
        if (out != nullptr)
          for (size_t i = 0; const uint16_t code : {1, 5, 9})
            storeLe16(out + 2 * i++, code);
        return 3;
      case kDcPaperSize:
        if (out != nullptr) {
          // Width and height pairs in tenths of a millimetre: 2159 by 2794 is Letter, 215.9 by
          // 279.4 mm. The three pairs fill 24 bytes.
          const int32_t sizes[] = {2159, 2794, 2159, 3556, 2100, 2970};
          for (size_t i = 0; i < std::size(sizes); ++i)
            storeLe32(out + 4 * i, uint32_t(sizes[i]));
        }
        return 3;
      case kDcBins:
        if (out != nullptr)
          storeLe16(out, 7);
        return 1;
      case kDcDuplex:
        return 0;
      // This and the next answer are the two parts of the record's length, which record() adds up
      // from the fields of a given DEVMODE.
      case kDcSize:
        return 220;
      case kDcExtra:
        return 240;
      case kDcVersion:
        return 0x0401;
      case kDcDriver:
        return 0x5000;
      case kDcBinNames:
        if (out != nullptr)
          putText(out, 24, 0, u"Auto Feed");
        return 1;
      // One resolution, stored as a horizontal and a vertical value of 32 bits each, so the count
      // is 1 although two numbers are written.
      case kDcEnumResolutions:
        if (out != nullptr) {
          storeLe32(out, 200);
          storeLe32(out + 4, 200);
        }
        return 1;
      case kDcFileDependencies:
        if (out != nullptr)
          storeLe16(out, 0);
        return 0;
      case kDcTrueType:
        return 0;
      case kDcPaperNames:
        if (out != nullptr) {
          putText(out, 64, 0, u"Letter (8\u00BD x 11 in)");
          putText(out, 64, 1, u"Legal (8\u00BD x 14 in)");
          putText(out, 64, 2, u"A4 (210 x 297 mm)");
        }
        return 3;
      // The angle by which landscape is turned from portrait, in degrees.
      case kDcOrientation:
        return 270;
      case kDcCopies:
        return 1;
      default:
        return uint32_t(-1);
    }
  });
}

intptr_t DrvDocumentPropertySheets(PropSheetUiInfo* info, intptr_t lParam) {
  return guardWin32Export(intptr_t(-1), [&]() -> intptr_t {
    // With sheet information this is a call of the common property sheet. Without it no window is
    // wanted, and lParam is the document header itself.
    if (info != nullptr)
      return sheetCall(*info, lParam);
    auto* h = reinterpret_cast<DocumentPropertyHeader*>(lParam);
    if (h == nullptr) {
      setLastError(err::kInvalidParameter);
      return -1;
    }
    // The caller's buffer size has to be saved before the next line replaces it with the size
    // needed; writeOut checks against the saved one.
    const uint32_t room = h->devModeOutSize;
    h->devModeOutSize = uint32_t(faxdrv::kDevModeSize);
    // A size query: the needed size is returned and no record is read or merged.
    if (h->mode == 0 || h->devModeOut == nullptr)
      return intptr_t(faxdrv::kDevModeSize);
    std::span<const uint8_t> in;
    SvFaxDm working;
    if (!setupWorking(*h, working, in))
      return -1;
    if ((h->mode & (kDmUpdate | kDmCopy)) != 0 && !writeOut(*h, working, in, room))
      return -1;
    return 1;
  });
}

int32_t DrvConvertDevMode(const char16_t* printerName, const uint8_t* devModeIn, uint8_t* devModeOut, uint32_t* size,
                          uint32_t mode) {
  return guardWin32Export(0, [&] {
    if (size == nullptr || devModeOut == nullptr) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    if (mode == kCdmConvert) {
      std::span<const uint8_t> in = record(devModeIn);
      // The target's own size fields say how long it is, so the caller must have filled in the
      // header of devModeOut before a conversion of this kind.
      const size_t total =
          size_t(loadLe16(devModeOut + faxdrv::dm::kSize)) + loadLe16(devModeOut + faxdrv::dm::kDriverExtra);
      if (in.empty() || *size < total || faxdrv::ConvertDevmode(in, {devModeOut, total}) < 0) {
        setLastError(err::kInvalidParameter);
        return 0;
      }
      *size = uint32_t(total);
      return 1;
    }
    if (mode == kCdmConvert351) {
      // Too small a buffer is answered with the size needed, so that the caller can allocate and
      // call again.
      if (*size < devmode::kSize320) {
        *size = devmode::kSize320;
        setLastError(err::kInsufficientBuffer);
        return 0;
      }
      // The blank record is given its version and size before the conversion, because
      // ConvertDevmode receives only the bytes and has to learn the wanted layout from them. The
      // cleared rest means no private driver data is announced.
      std::memset(devModeOut, 0, devmode::kSize320);
      storeLe16(devModeOut + faxdrv::dm::kSpecVersion, 0x0320);
      storeLe16(devModeOut + faxdrv::dm::kSize, devmode::kSize320);
      if (faxdrv::ConvertDevmode(record(devModeIn), {devModeOut, devmode::kSize320}) < 0) {
        setLastError(err::kInvalidParameter);
        return 0;
      }
      *size = devmode::kSize320;
      return 1;
    }
    if (mode == kCdmDriverDefault) {
      if (*size < faxdrv::kDevModeSize) {
        *size = uint32_t(faxdrv::kDevModeSize);
        setLastError(err::kInsufficientBuffer);
        return 0;
      }
      HPRINTER printer = nullptr;
      PrinterInfo2 info;
      if (!OpenPrinter(ansi(printerName).c_str(), &printer))
        return 0;
      const bool read = GetPrinter(printer, &info);
      // The handle is closed before the result is looked at, so a failed read does not leave it
      // open.
      ClosePrinter(printer);
      if (!read)
        return 0;
      // The default record is made under the driver's name and not under the printer's.
      const std::u16string driver = wide(info.driverName);
      faxdrv::SetDefaultDevMode(std::span<uint8_t, faxdrv::kDevModeSize>(devModeOut, faxdrv::kDevModeSize),
                                driver.c_str(), faxdrv::IsMetricCountry());
      *size = uint32_t(faxdrv::kDevModeSize);
      return 1;
    }
    setLastError(err::kInvalidParameter);
    return 0;
  });
}

int32_t DrvPrinterEvent(const char16_t* printerName, int32_t event, uint32_t, intptr_t) {
  return guardWin32Export(0, [&] {
    if (event == kPrinterEventInitialize) {
      HPRINTER printer = nullptr;
      if (!OpenPrinter(ansi(printerName).c_str(), &printer))
        return 0;
      writePrinterData(printer);
      ClosePrinter(printer);
      return 1;
    }
    // Events other than these two need no work and are reported as handled.
    if (event != kPrinterEventCacheRefresh)
      return 1;
    // The refresh runs in the spooler for a client: the work is done as the spooler itself.
    const SpoolerSelf spooler;
    if (!spooler.bound()) {
      setLastError(err::kProcNotFound);
      return 0;
    }
    // Between this call and impersonate there is no early return, so the thread takes the client's
    // identity again even when the printer did not open.
    void* client = spooler.revert();
    HPRINTER printer = nullptr;
    const bool opened = OpenPrinter(ansi(printerName).c_str(), &printer);
    if (opened) {
      writePrinterData(printer);
      ClosePrinter(printer);
    }
    // The error of the failed open is kept aside, because the switch back to the client may set
    // another one. It is put back afterwards for the caller.
    const uint32_t error = opened ? 0 : lastError();
    const bool back = spooler.impersonate(client);
    if (!opened)
      setLastError(error);
    return opened && back ? 1 : 0;
  });
}

int32_t DevQueryPrintEx(DevQueryPrintInfo* info) {
  return guardWin32Export(0, [&] {
    if (info == nullptr)
      return 0;
    SvFaxDm dm;
    // The merged record is thrown away: the answer is only whether the job's record can be merged.
    // A job without a record passes.
    return merged(dm, nullptr, record(info->devMode)) ? 1 : 0;
  });
}

int32_t DrvUpgradePrinter(uint32_t level, const uint8_t* data) {
  return guardWin32Export(0, [&] {
    if (level != 1 || data == nullptr) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    const auto* upgrade = reinterpret_cast<const DriverUpgradeInfo1*>(data);
    HPRINTER printer = nullptr;
    // The name in the upgrade data is already a narrow string and goes to OpenPrinter as it is,
    // without ansi().
    if (upgrade->printerName == nullptr || !OpenPrinter(upgrade->printerName, &printer))
      return 0;
    // The printer properties: a record of an older version is carried into one of ours.
    std::array<uint8_t, kPropertiesSize> properties{};
    uint32_t type = 0, needed = 0;
    std::array<uint8_t, kPropertiesSize> stored{};
    // A stored value longer than the buffer makes GetPrinterData fail, so it counts as absent and
    // the properties start from zeros.
    const bool had = GetPrinterData(printer, "PrinterData", &type, stored.data(), kPropertiesSize, &needed) == 0;
    // Of an older record only the bytes really stored are carried over: one of 20 bytes fills the
    // first 20 and leaves the other 12 zero. A record of this version or a newer one is taken
    // whole.
    if (had && loadLe16(stored, 0) < kPropertiesVersion)
      std::copy_n(stored.begin(), std::min<size_t>(needed, kPropertiesSize), properties.begin());
    else if (had)
      properties = stored;
    // The stamp comes after the copy, which brought the old record's version and size with it.
    storeLe16(properties, 0, kPropertiesVersion);
    storeLe16(properties, 2, kPropertiesSize);
    uint8_t halftone[4], dataSize[4];
    // Only bit 1 of the word at offset 4 goes into the separate value: 0x7 gives 2, 0x5 gives 0.
    storeLe32(halftone, loadLe32(properties, 4) & 0x2);
    storeLe32(dataSize, kPropertiesSize);
    // The chain stops at the first failure, so the properties record is written last and only
    // after both smaller values were saved. A failure here still lets the DEVMODE part below run.
    const bool written = SetPrinterData(printer, "PrinterHT", reg::kDword, halftone, 4) == 0 &&
                         SetPrinterData(printer, "PrinterDataSize", reg::kDword, dataSize, 4) == 0 &&
                         SetPrinterData(printer, "PrinterData", reg::kBinary, properties.data(), kPropertiesSize) == 0;
    if (!written)
      SV_TRACE(SVBASE_TRACE_ALL, 1, "Couldn't save %s to registry.\n", "printer property data");
    // The default DEVMODE: one of another version is converted into the defaults.
    bool converted = true;
    PrinterInfo2 info;
    if (GetPrinter(printer, &info)) {
      SvFaxDm defaults;
      const std::u16string driver = wide(info.driverName);
      faxdrv::SetDefaultDevMode(defaults, driver.c_str(), faxdrv::IsMetricCountry());
      const std::span<const uint8_t> current = info.devMode;
      // The length is tested first, so the version fields are read only from a record long enough
      // to hold them.
      const bool ours = current.size() >= 72 && loadLe16(current, faxdrv::dm::kSpecVersion) == 0x0401 &&
                        loadLe16(current, faxdrv::dm::kDriverVersion) == 0x5000;
      // Three cases: no record gets the plain defaults, one of another version is converted into
      // them, and one of this version is left untouched and counts as converted.
      if (current.empty()) {
        converted = SetPrinterDevMode(printer, defaults);
      } else if (!ours) {
        converted = faxdrv::ConvertDevmode(current, defaults) >= 0 && SetPrinterDevMode(printer, defaults);
      }
    } else {
      converted = false;
    }
    ClosePrinter(printer);
    return written && converted ? 1 : 0;
  });
}

}  // extern "C"
