// The "Fax Options" page: paper, orientation and the colour mark of the fax DEVMODE, the
// machine's cover-sheet settings in the registry with a preview of the chosen template (small on
// the page, whole in the image viewer), the About box and the controls' help.
#include "options_page.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/html_help.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/version.h"
#include "plat/win32.h"
#include "svbase_trace.h"

namespace faxdrvui {

namespace {

using namespace plat;
using K = ui::ControlKind;

// One row feeds both sides of the page: `item` is the text of the paper list, and the other fields
// are what kApply writes into the DEVMODE. The sizes are unsigned 16-bit because the Legal length,
// 33607, is past 32767 and would turn negative in a signed field.
struct PaperRecord {
  const char* item;
  const char16_t* name;
  uint16_t code;
  uint16_t left, top, printableWidth, printableLength;
};
// The row order is the list order. kInit turns paper codes into these positions by hand (5 to 1, 9
// to 2, anything else to 0) and kApply indexes the table with the selection and a fixed bound of
// 3, so a new row needs changes in both places.
constexpr PaperRecord kPapers[] = {
    {"Letter (8\xBD x 11 in)", u"Letter Paper", 1, 640, 300, 20320, 25987},
    {"Legal (8\xBD x 14 in)", u"Legal Paper", 5, 640, 300, 20320, 33607},
    {"A4 (210 x 297 mm)", u"A4 Paper", 9, 340, 300, 20320, 27747},
};

// The cover-sheet settings: registry value, control, field size.
struct CoverField {
  // `size` counts bytes including the terminating zero, so a text may hold at most `size - 1`
  // bytes; the edits, the sender record and the registry values are cut to that length.
  const char* value;
  int control;
  size_t size;
};
// The order is shared with kSenderOffsets and with the `fields` array in kInit, which use the same
// index. Reordering only one of them would put a fax number where the company belongs.
constexpr CoverField kCoverFields[] = {
    {"Sender name", kName, 88}, {"Company", kCompany, 64}, {"Fax number", kFax, 48}, {"Phone number", kPhone, 48}};

// The two radio buttons and the group box are left out on purpose: with "None" chosen these
// controls go grey, but the user must still be able to click "Use". 1039 to 1042 are the labels of
// the four edits.
constexpr int kCoverItems[] = {kTemplates, kPreviewPicture, kName, kCompany, kFax, kPhone,
                               kPreview,   kSenderLabel,    1039,  1040,     1041, 1042};

// Whether the device that names this driver sends colour ("SendColorFax" with an image quality
// above 0).
bool deviceSendsColour(HPRINTER printer) {
  // Answers false when the printer cannot be read or the device key cannot be opened, so a failed
  // lookup makes the DEVMODE monochrome.
  PrinterInfo2 info;
  RegKey devices;
  if (!GetPrinter(printer, &info) || devices.open(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices") != 0)
    return false;
  for (const std::string& name : devices.subKeyNames()) {
    RegKey device;
    // A device without a "FaxDriver" value reads as an empty name and is passed over unless the
    // driver name is empty too. Key names longer than 31 characters are skipped before they are
    // opened.
    if (name.size() > 31 || device.open(devices.get(), name) != 0 ||
        device.readString("FaxDriver").value_or("") != info.driverName)
      continue;
    const int colour = std::atoi(device.readString("SendColorFax").value_or("0").c_str());
    // The defaults differ: a missing "SendColorFax" means no colour, while a missing
    // "SupportImageQuality" counts as 1 and does not stand in the way. Text that is not a number
    // becomes 0 through atoi and so means no colour for either value.
    const int quality = std::atoi(device.readString("SupportImageQuality").value_or("1").c_str());
    // The first device that names the driver decides; later ones with the same driver are not
    // looked at.
    return colour != 0 && quality > 0;
  }
  return false;
}

void enableCover(ui::Dialog& page, bool on) {
  for (int id : kCoverItems)
    page.enable(id, on);
}

void put16(faxdrv::SvFaxDm& d, size_t at, uint16_t v) { storeLe16(d, at, v); }

// svcover's names, all of which must resolve; and the ones the page calls.
constexpr const char* kCoverNames[] = {"OpenCSE",
                                       "OpenFSS",
                                       "CloseSession",
                                       "GetAllTemplates",
                                       "GetTemplateName",
                                       "GetTemplatePath",
                                       "GetTemplateProperties",
                                       "NumTemplatePages",
                                       "LoadTemplate",
                                       "RenderTemplate",
                                       "EMFRendering",
                                       "ReplaceFaxFields",
                                       "AttachBitmap",
                                       "Preview",
                                       "SetTemplateInfo",
                                       "GetTemplateInfo",
                                       "GetTemplateMemoSize"};
// These are positions in kCoverNames, and bindCover fills `entries` in that same order. Inserting
// or removing a name shifts the positions after it, and a call would then go through a pointer of
// the wrong signature, which the casts hide from the compiler.
enum CoverEntry : size_t {
  kOpenCSE = 0,
  kCloseSession = 2,
  kGetAllTemplates = 3,
  kLoadTemplate = 8,
  kRenderTemplate = 9,
  kEMFRendering = 10,
  kReplaceFaxFields = 11,
  kSetTemplateInfo = 14,
  kGetTemplateInfo = 15
};
constexpr size_t kSenderRecord = 952;
// With the sizes in kCoverFields the fields do not overlap: name 0 to 87, fax 88 to 135, phone 136
// to 183, company 248 to 311.
constexpr size_t kSenderOffsets[] = {0, 248, 88, 136};  // name, company, fax, phone: as kCoverFields

// Gives back either a library with its names resolved and a session open, or null. Callers
// therefore test only the pointer and may call through `entries` without further checks.
std::unique_ptr<CoverLibrary> bindCover(HWND page) {
  auto lib = std::make_unique<CoverLibrary>();
  lib->module = LoadLibrary("svcover.DLL");
  if (lib->module == nullptr)
    return nullptr;
  for (const char* name : kCoverNames) {
    // The pointer is stored before it is tested, so after a failure the last entry is null. That
    // does no harm, because `context` is still 0 and the destructor then calls nothing through
    // `entries`.
    lib->entries.push_back(GetProcAddress(lib->module, name));
    if (lib->entries.back() == nullptr)
      return nullptr;  // the destructor releases the library
  }
  lib->context = reinterpret_cast<int32_t (*)(uint32_t)>(lib->entries[kOpenCSE])(uint32_t(page));
  if (lib->context == 0)
    return nullptr;
  return lib;
}

// The registered template names ("a;b;c;").
std::vector<std::string> templates(const CoverLibrary& lib) {
  // Called twice: with a null buffer it reports the size needed, then it fills a buffer of that
  // size. A result of 0 or less from either call, or a size of 0, gives an empty list, which kInit
  // treats as no cover sheets at all.
  auto all = reinterpret_cast<int32_t (*)(int32_t, char*, uint32_t*)>(lib.entries[kGetAllTemplates]);
  uint32_t size = 0;
  if (all(lib.context, nullptr, &size) <= 0 || size == 0)
    return {};
  std::string text(size_t(size) + 1, '\0');
  if (all(lib.context, text.data(), &size) <= 0)
    return {};
  // The second call may change `size`; the minimum keeps the text from growing beyond the buffer
  // that was filled.
  text.resize(std::min<size_t>(size, text.size()));
  std::vector<std::string> names;
  // Only names closed by a semicolon are taken, and empty ones are skipped: "a;;b;c" gives "a" and
  // "b".
  for (size_t at = 0, end; (end = text.find(';', at)) != std::string::npos; at = end + 1)
    if (end > at)
      names.push_back(text.substr(at, end - at));
  return names;
}

// Must run before drawPreview, which reads the enabled state set here to decide whether to draw a
// template.
void switchCover(ui::Dialog& page, Setup& s) { enableCover(page, s.coverOn && page.checked(kUse) == 1); }

constexpr uint32_t kColourMenu = 4;  // the system's menu colour behind the preview
constexpr uint32_t kColourButtonFace = 15;

constexpr char kComponent[] = "faxdrvui";
constexpr int kDeviceTextString = 10, kWinHelpString = 13, kHtmlHelpString = 14;

// A 32 x 32 picture of a sheet of paper upright or on its side, on the button face: its border,
// and grey lines of text along its long edge.
std::shared_ptr<const gdi::Bitmap> sheetPicture(bool landscape) {
  // A failed bitmap gives a null picture; resources() stores it as it is, and the orientation
  // control then simply has no picture.
  auto picture = gdi::Bitmap::create(32, 32, 24);
  if (!picture)
    return nullptr;
  picture->fill(ui::getSysColor(kColourButtonFace));
  const int w = landscape ? 28 : 20, h = landscape ? 20 : 28;
  // Centres the sheet: upright it is 20 x 28 at (6, 2), on its side 28 x 20 at (2, 6).
  const int left = (32 - w) / 2, top = (32 - h) / 2;
  const uint32_t black = picture->valueOf(gdi::rgb(0, 0, 0)), white = picture->valueOf(gdi::rgb(255, 255, 255)),
                 grey = picture->valueOf(gdi::rgb(128, 128, 128));
  for (int y = top; y < top + h; ++y)
    for (int x = left; x < left + w; ++x) {
      const bool edge = y == top || y == top + h - 1 || x == left || x == left + w - 1;
      // Every fourth row inside the border is a line of text, kept clear of the edges. Upright,
      // the lines fall on rows 5, 9, 13, 17, 21 and 25, columns 9 to 22; on its side there are
      // four, on rows 9, 13, 17 and 21, columns 5 to 26.
      const bool text = !edge && (y - top) % 4 == 3 && x > left + 2 && x < left + w - 3 && y < top + h - 3;
      picture->setValue(x, y, edge ? black : text ? grey : white);
    }
  return std::make_shared<const gdi::Bitmap>(std::move(*picture));
}

// The module's resources the pages name: the orientation icons and the device page's text,
// registered with the user interface as each page opens.
const ui::ResourceTable& resources() {
  // Built on the first call and kept until the module goes, so the pages share the same pictures
  // and the returned reference stays valid.
  static const ui::ResourceTable table = [] {
    ui::ResourceTable t;
    t.strings[kDeviceTextString] = "Tarvex Sorvana Fax";
    t.strings[kWinHelpString] = "SVFax.HLP";
    t.strings[kHtmlHelpString] = "SVFax.chm";
    t.icons[kIconPortrait] = sheetPicture(false);
    t.icons[kIconLandscape] = sheetPicture(true);
    return t;
  }();
  return table;
}

// The orientation picture follows the orientation chosen; the control itself stays hidden.
void showOrientation(ui::Dialog& page) {
  const auto& icons = resources().icons;
  const auto found = icons.find(page.checked(kLandscape) == 1 ? kIconLandscape : kIconPortrait);
  page.edit(kOrientationIcon)->picture = found != icons.end() ? found->second : nullptr;
}

// The small preview: the button cleared with the menu colour and, while it is enabled with a
// template chosen, page 1 of that template drawn into it (loaded first when the choice changed).
void drawPreview(ui::Dialog& page, Setup& s, bool reload) {
  const gdi::Rect r = page.pixelRect(kPreviewPicture);
  // At least one pixel each way, so a control with an empty rectangle still asks for a valid
  // bitmap.
  auto picture = gdi::Bitmap::create(std::max(r.width(), 1), std::max(r.height(), 1), 24);
  if (!picture)
    return;
  picture->fill(ui::getSysColor(kColourMenu));
  const ui::Control* button = page.control(kPreviewPicture);
  const std::string name = page.text(kTemplates);
  // When one of these conditions fails the picture stays a plain menu-coloured area, which also
  // wipes an earlier preview once "None" is chosen.
  if (s.cover && button && button->enabled && !name.empty()) {
    // Loading is skipped when only the radio buttons changed and the same template is still the
    // last one loaded; it is then just drawn again.
    if (reload || name != s.previewed) {
      (void)reinterpret_cast<int32_t (*)(int32_t, const char*)>(s.cover->entries[kLoadTemplate])(s.cover->context,
                                                                                                 name.c_str());
      s.previewed = name;
    }
    // The drawing context lives only in this block, so it is gone before the bitmap is moved into
    // the control below.
    auto dc = gdi::Dc::onBitmap(*picture);
    struct Rect32 {
      int32_t left, top, right, bottom;
    } area{0, 0, picture->width(), picture->height()};
    (void)reinterpret_cast<int32_t (*)(int32_t, void*, int32_t, const Rect32*)>(s.cover->entries[kRenderTemplate])(
        s.cover->context, dc.get(), 1, &area);
  }
  page.edit(kPreviewPicture)->picture = std::make_shared<const gdi::Bitmap>(std::move(*picture));
}

// The sender record from the four edits, as svcover takes it.
std::vector<uint8_t> senderRecord(const ui::Dialog& page) {
  // The record starts as zeros and each text is cut to one byte less than its field, so the
  // terminator is there without being written. A company of 63 bytes or more fills 248 to 310 and
  // leaves 311 zero.
  std::vector<uint8_t> sender(kSenderRecord, 0);
  for (size_t i = 0; i < 4; ++i) {
    const std::string v = page.text(kCoverFields[i].control).substr(0, kCoverFields[i].size - 1);
    std::copy(v.begin(), v.end(), sender.begin() + ptrdiff_t(kSenderOffsets[i]));
  }
  return sender;
}

// Reads the UTF-16 device name as far as its zero or the full field, since a name that fills the
// field has no terminator. Characters outside ASCII become '?'.
std::string deviceName(const faxdrv::SvFaxDm& d) {
  std::string name;
  for (size_t i = 0; i < faxdrv::dm::kNameChars; ++i) {
    const uint16_t c = loadLe16(d, faxdrv::dm::kDeviceName + 2 * i);
    if (c == 0)
      break;
    name += c < 0x80 ? char(c) : '?';
  }
  return name;
}

// The local printer of the DEVMODE's device (its driver's or its own DEVMODE's device name, case
// ignored), else the device name itself.
std::string previewPrinter(const std::string& device) {
  std::vector<PrinterInfo2> printers;
  if (EnumPrinters(&printers))
    for (const PrinterInfo2& p : printers) {
      // Decoded the same way as in deviceName, '?' included, so a name with other characters can
      // still match through this second comparison.
      std::string own;
      // The `i + 1` test keeps the two-byte read inside the buffer when a printer has a short
      // DEVMODE or none; `own` then stays short or empty.
      for (size_t i = 0; i + 1 < p.devMode.size() && i < 2 * faxdrv::dm::kNameChars; i += 2) {
        const uint16_t c = loadLe16(p.devMode, i);
        if (c == 0)
          break;
        own += c < 0x80 ? char(c) : '?';
      }
      if (equalNoCase(p.driverName, device) || equalNoCase(own, device))
        return p.printerName;
    }
  return device;
}

// A new name for the preview's metafile in the temporary folder's "_SV4SH_\_FaxDrv".
std::optional<std::filesystem::path> previewFile() {
  auto temp = files::tempFolder();
  if (!temp)
    return std::nullopt;
  const std::filesystem::path folder = *temp / "_SV4SH_" / "_FaxDrv";
  (void)files::createDirectories(folder);
  // The temporary file is made only to obtain an unused name. It is removed again because the
  // metafile takes the same name with ".emf" instead. A folder that could not be created shows up
  // here as a failure.
  auto made = files::createTempFile(folder, "CSE");
  if (!made)
    return std::nullopt;
  (void)files::remove(*made);
  std::filesystem::path file = *made;
  file.replace_extension(".emf");
  return file;
}

// "&Preview...": the chosen template filled with the sender's texts and today's date, rendered
// for the fax printer and shown by the image viewer, which deletes the file after it.
void showFullPreview(ui::Dialog& page, Setup& s) {
  // No template name is passed to svcover in this function: it works on the template that
  // drawPreview last loaded in the same session. The name is read only to stop when nothing is
  // chosen.
  const std::string name = page.text(kTemplates);
  if (!s.cover || name.empty())
    return;
  const std::string device = deviceName(s.working);
  const std::string printer = previewPrinter(device);
  const std::optional<std::filesystem::path> file = previewFile();
  RegKey common;
  std::string viewer;
  if (common.open(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common") == 0)
    viewer = common.readString("Viewer").value_or("");
  // Ends quietly when there is no printer name, no viewer in the registry or no file name, before
  // svcover is asked to do anything.
  if (printer.empty() || viewer.empty() || !file)
    return;
  std::vector<uint8_t> sender = senderRecord(page);
  std::vector<uint8_t> fax(1900, 0);
  char date[45] = {};
  // At most 43 bytes of the date are copied, to 1768 through 1810 of a zeroed buffer, so a zero
  // always follows. If the date cannot be formatted the field stays empty.
  if (GetDateFormat(kLocaleUserDefault, kDateShortDate, nullptr, nullptr, date, sizeof date) > 0)
    std::copy_n(date, std::min<size_t>(std::strlen(date), 43), fax.begin() + 1768);
  const int32_t replaced = reinterpret_cast<int32_t (*)(int32_t, const char*, const void*, uint8_t*, const uint8_t*)>(
      s.cover->entries[kReplaceFaxFields])(s.cover->context, printer.c_str(), nullptr, sender.data(), fax.data());
  // Rendering is tried only after the fields were replaced; otherwise the first error is carried
  // on, so the test below covers both steps.
  const int32_t rendered =
      replaced < 0 ? replaced
                   : reinterpret_cast<int32_t (*)(int32_t, const char*, int32_t, const char*)>(
                         s.cover->entries[kEMFRendering])(s.cover->context, file->string().c_str(), 1, printer.c_str());
  if (replaced < 0 || rendered < 0) {
    (void)MessageBox(page.hwnd(),
                     "Please do NOT change the Fax Driver name in the printer folder while Fax Driver's properties "
                     "dialog is open.",
                     device.c_str(), mb::kOk);
    return;
  }
  // Both paths are quoted because they may contain spaces. With /delete the viewer takes over the
  // file, which is why nothing here removes it after a successful start.
  const std::string command = "\"" + viewer + "\" /noedit /delete \"" + file->string() + "\"";
  ProcessInformation started;
  (void)CreateProcess(nullptr, command.c_str(), 0, nullptr, &started);  // the viewer reports its own failures
}

// The files of the driver in the driver folder's "3" with their image versions.
std::vector<std::vector<std::string>> driverFiles() {
  std::vector<std::vector<std::string>> rows;
  char folder[260] = {};
  uint32_t needed = 0;
  const bool found = GetPrinterDriverDirectory(folder, sizeof folder, &needed);
  // The closing comma is needed: the loop takes only names that end in one, so the last file would
  // be dropped without it.
  const std::string names = "faxdrvgfx.DLL,faxdrvui.DLL,faxdrvspool.DLL,";
  for (size_t at = 0, end; (end = names.find(',', at)) != std::string::npos; at = end + 1) {
    const std::string file = names.substr(at, end - at);
    std::string version;
    ImageHeader header;
    // A file that is missing or unreadable keeps its row with an empty version, so the list shows
    // which one could not be read.
    if (found && readImageHeader(Machine::current().pathFromWindows(std::string(folder) + "\\3\\" + file), &header)) {
      char text[16] = {};
      // The minor version is padded to two digits: 4 and 5 give "4.05".
      std::snprintf(text, sizeof text, "%d.%02d", header.majorImageVersion, header.minorImageVersion);
      version = text;
    }
    rows.push_back({file, version});
  }
  return rows;
}

const ui::DialogTemplate& aboutBox() {
  static const ui::DialogTemplate box{
      "About Fax Driver",
      200,
      120,
      "MS Sans Serif",
      8,
      {{K::kListView, 1001, "", 8, 8, 184, 80, 0}, {K::kButton, ui::kIdOk, "OK", 75, 96, 50, 14, ui::cf::kDefault}}};
  return box;
}

// "A&bout...": the driver's files with their versions.
void showAbout(ui::Dialog& page) {
  // The rows are filled on kInit, so the versions are read afresh at each opening. kIdCancel ends
  // the box as well, although OK is the only button in the template.
  auto box = ui::Dialog::create(aboutBox(), page.hwnd(), [](ui::Dialog& d, const ui::Notification& n) {
    if (n.code == ui::Notify::kInit) {
      ui::ControlEdit list = d.edit(1001);
      list->columns = {{"File", 120}, {"Version", 120}};
      for (auto& row : driverFiles())
        list->addRow(std::move(row));
      return true;
    }
    if (n.code == ui::Notify::kClicked && (n.id == ui::kIdOk || n.id == ui::kIdCancel)) {
      d.end(n.id);
      return true;
    }
    return false;
  });
  if (box)
    (void)box->runModal();
}

// Help contexts: 0x80650000 and the control's id; a label takes its edit's; the preview, the
// groups and the sender label have none.
std::vector<uint32_t> helpPairs() {
  // Builds id and context in turn, the flat array WinHelp searches for a control. For example,
  // label 1039 gets 0x80650400, the context of the name edit 1024.
  std::vector<uint32_t> pairs;
  for (int id : {1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1033, 1034, 1035, 1044})
    pairs.insert(pairs.end(), {uint32_t(id), 0x80650000u + uint32_t(id)});
  for (int id = 1039; id <= 1042; ++id)
    pairs.insert(pairs.end(), {uint32_t(id), 0x80650000u + uint32_t(id - 1039 + 1024)});
  // The pair of zeros ends the array; no length is passed with it, so WinHelp would otherwise read
  // past the end.
  pairs.insert(pairs.end(), {0, 0});
  return pairs;
}

// A help file of the driver, named by the string: in the printer driver folder's "3", beside the
// driver's files.
std::optional<std::string> helpFile(int nameString) {
  // The file name comes from the string table, so a page must have registered its resources under
  // kComponent first, as both pages do on kInit. Nothing is returned when the driver folder cannot
  // be found.
  char folder[260] = {};
  uint32_t needed = 0;
  if (!GetPrinterDriverDirectory(folder, sizeof folder, &needed))
    return std::nullopt;
  return std::string(folder) + "\\3\\" + ui::loadString(kComponent, nameString).value_or("");
}

// WinHelp for a control: its topic (F1, ui::help::kWmHelp) or its context menu help (a right
// click, ui::help::kContextMenu).
void showHelp(ui::Dialog& page, int control, UINT command = ui::help::kWmHelp) {
  // Controls without a topic are dropped here, before WinHelp is asked about an id that helpPairs
  // does not list.
  if (control == kPreviewPicture || control == kCoverGroup || control == kSenderLabel || control == 1005)
    return;
  const std::optional<std::string> file = helpFile(kWinHelpString);
  if (!file)
    return;
  const std::vector<uint32_t> pairs = helpPairs();
  (void)ui::winHelp(page.hwnd(), *file, command, control, pairs.data());
}

constexpr plat::WPARAM kVkF1 = 0x70;

// The sheet's Help button: the compiled help at its default topic.
void showHtmlHelp(ui::Dialog& page) {
  if (const std::optional<std::string> file = helpFile(kHtmlHelpString))
    (void)plat::HtmlHelp(page.hwnd(), file->c_str(), plat::hh::kDisplayTopic, 0);
}

}  // namespace

// The session is closed before the library is released, because the close function lies in that
// library. A library that was only partly bound has a context of 0 and is just released.
CoverLibrary::~CoverLibrary() {
  if (context != 0 && entries.size() > kCloseSession)
    (void)reinterpret_cast<int32_t (*)(int32_t)>(entries[kCloseSession])(context);
  if (module != nullptr)
    FreeLibrary(module);
}

// Controls the code never addresses carry the id -1. The literal ids 1039 to 1042 also appear in
// kCoverItems and helpPairs and must stay in step with them. The kGroup flag on "None" and on
// "Portrait" starts the two separate sets of radio buttons.
const ui::DialogTemplate& optionsPage() {
  static const ui::DialogTemplate page{
      "Fax Options",
      252,
      218,
      "MS Sans Serif",
      8,
      {{K::kGroupBox, kCoverGroup, "Cover Sheet Settings", 6, 6, 240, 128, 0},
       {K::kRadioButton, kNone, "&None, do not use a cover sheet.", 14, 18, 150, 10, ui::cf::kGroup},
       {K::kRadioButton, kUse, "&Use this cover sheet for all my faxes.", 14, 30, 150, 10, 0},
       {K::kComboBox, kTemplates, "", 24, 42, 130, 60, 0},
       {K::kButton, kPreviewPicture, "", 176, 16, 62, 40, 0},
       {K::kStatic, kSenderLabel, "Sender's information displayed on cover sheet:", 14, 60, 220, 10, 0},
       {K::kStatic, 1039, "Nam&e:", 14, 74, 56, 10, 0},
       {K::kEdit, kName, "", 72, 72, 96, 12, 0},
       {K::kStatic, 1040, "Co&mpany:", 14, 88, 56, 10, 0},
       {K::kEdit, kCompany, "", 72, 86, 96, 12, 0},
       {K::kStatic, 1041, "&Fax Number: ", 14, 102, 56, 10, 0},
       {K::kEdit, kFax, "", 72, 100, 96, 12, 0},
       {K::kStatic, 1042, "P&hone Number: ", 14, 116, 56, 10, 0},
       {K::kEdit, kPhone, "", 72, 114, 96, 12, 0},
       {K::kButton, kPreview, "&Preview...", 176, 112, 60, 14, 0},
       {K::kGroupBox, -1, "Print Setup", 6, 140, 240, 52, 0},
       {K::kStatic, -1, "Paper &Size:", 14, 154, 50, 10, 0},
       {K::kComboBox, kPaper, "", 66, 152, 110, 60, 0},
       {K::kStatic, -1, "Orientation:", 14, 172, 50, 10, 0},
       {K::kRadioButton, kPortrait, "Po&rtrait", 66, 172, 50, 10, ui::cf::kGroup},
       {K::kRadioButton, kLandscape, "Lan&dscape", 120, 172, 56, 10, 0},
       {K::kIcon, kOrientationIcon, "", 200, 160, 20, 20, ui::cf::kHidden},
       {K::kButton, kAbout, "A&bout...", 186, 198, 60, 14, 0}}};
  return page;
}

// `lParam` is the Setup of the open sheet and must outlive the page. Until kApply the choices live
// only in the controls: nothing before it writes to `s.working`, so leaving the page without
// applying keeps the DEVMODE as it was. True means the notification was handled.
bool optionsProc(ui::Dialog& page, const ui::Notification& n, intptr_t lParam) {
  Setup& s = *reinterpret_cast<Setup*>(lParam);
  switch (n.code) {
    case ui::Notify::kInit: {
      {
        ui::ControlEdit paper = page.edit(kPaper);
        for (const PaperRecord& p : kPapers)
          paper->items.emplace_back(p.item);
        const uint16_t code = loadLe16(s.working, faxdrv::dm::kPaperSize);
        // A paper code the page does not offer is shown as Letter, and applying then stores Letter
        // in its place.
        paper->selection = code == 5 ? 1 : code == 9 ? 2 : 0;
      }
      const bool landscape = loadLe16(s.working, faxdrv::dm::kOrientation) == 2;
      page.setCheck(landscape ? kLandscape : kPortrait, 1);
      // Needed before help is asked for, since helpFile looks its file names up among the
      // registered strings.
      ui::registerResources(kComponent, resources());
      showOrientation(page);
      // The cover-sheet settings: svcover's, then what the registry holds replacing them.
      s.cover = bindCover(page.hwnd());
      std::vector<std::string> names = s.cover ? templates(*s.cover) : std::vector<std::string>{};
      int32_t enable = 0;
      std::string templateName;
      std::string fields[4];
      if (s.cover) {
        char name[88] = {};
        std::vector<uint8_t> sender(kSenderRecord, 0);
        auto info =
            reinterpret_cast<int32_t (*)(int32_t*, char*, int32_t, uint8_t*)>(s.cover->entries[kGetTemplateInfo]);
        // Unlike most calls into svcover here, 0 means success. After a failure the names already
        // read are of no use: with `s.cover` gone, `coverOn` becomes false below.
        if (info(&enable, name, sizeof name, sender.data()) != 0) {
          s.cover.reset();  // the cover-sheet functions are withdrawn for this page
        } else {
          // The lengths are bounded by the fields, so a name or sender text without a terminator
          // is not read past its end.
          templateName.assign(name, strnlen(name, sizeof name));
          for (size_t i = 0; i < 4; ++i) {
            const char* at = reinterpret_cast<const char*>(sender.data() + kSenderOffsets[i]);
            fields[i].assign(at, strnlen(at, kCoverFields[i].size));
          }
        }
      }
      if (RegKey cover; cover.open(HKEY_LOCAL_MACHINE, kCoverKey) == 0) {
        // Once the key opens, svcover's answers are dropped as a whole and not value by value. A
        // key holding only "Company" gives that company, an empty name, fax and phone, no template
        // and the cover sheet off.
        enable = 0;
        templateName.clear();
        for (std::string& f : fields)
          f.clear();
        if (std::optional<std::string> v = cover.readString("Enable cover sheet"))
          enable = std::atoi(v->c_str());
        if (std::optional<std::string> v = cover.readString("Template name"))
          templateName = v->substr(0, 87);
        for (size_t i = 0; i < 4; ++i)
          if (std::optional<std::string> v = cover.readString(kCoverFields[i].value))
            fields[i] = v->substr(0, kCoverFields[i].size - 1);
      }
      s.coverOn = s.cover != nullptr && !names.empty();
      if (s.coverOn) {
        // Looks for the first name that begins with the stored one. The stored name is cut to 87
        // bytes, so a longer template name is still found by its beginning. Without a match the
        // first template is chosen.
        int selected = 0;
        for (size_t i = 0; i < names.size(); ++i)
          if (!templateName.empty() && names[i].rfind(templateName, 0) == 0) {
            selected = int(i);
            break;
          }
        {
          ui::ControlEdit list = page.edit(kTemplates);
          list->items = names;
          list->selection = selected;
          list->text = names[size_t(selected)];
        }
        page.setCheck(enable != 0 ? kUse : kNone, 1);
        for (size_t i = 0; i < 4; ++i)
          page.setText(kCoverFields[i].control, fields[i]);
      } else {
        // Without svcover or templates the choice is fixed to "None", which also makes kApply
        // store the setting as "0". The sender texts are still shown, though their edits are
        // disabled below.
        page.setCheck(kNone, 1);
        page.enable(kNone, false);
        page.enable(kUse, false);
        page.enable(kCoverGroup, false);
        for (size_t i = 0; i < 4; ++i)
          page.setText(kCoverFields[i].control, fields[i]);
      }
      // Order matters: the preview draws a template only if this call has enabled its button. It
      // also needs the list and the radio buttons to be set already.
      switchCover(page, s);
      drawPreview(page, s, true);
      page.show(kOrientationIcon, false);
      return true;
    }
    case ui::Notify::kClicked: {
      if (n.id == kNone || n.id == kUse) {
        // The new radio state is read back from the page, so it must already be in place when this
        // notification arrives. Switching to "Use" for the first time loads the template then,
        // because `previewed` is still empty.
        switchCover(page, s);
        drawPreview(page, s, false);
      } else if (n.id == kPreview) {
        showFullPreview(page, s);
      } else if (n.id == kAbout) {
        showAbout(page);
      } else if (n.id == kPortrait || n.id == kLandscape) {
        showOrientation(page);
      }
      // These are the buttons the page answers for; a click on another control, such as the small
      // preview picture, is reported as not handled and does not enable Apply.
      const bool command = n.id == kPortrait || n.id == kLandscape || n.id == kNone || n.id == kUse || n.id == kAbout ||
                           n.id == kPreview;
      if (command)
        (void)ui::propSheetChanged(page);  // a page outside a sheet has no Apply to enable
      return command;
    }
    case ui::Notify::kHelp:
      showHelp(page, n.id);
      return true;
    case ui::Notify::kContextMenu:
      showHelp(page, n.id, ui::help::kContextMenu);
      return true;
    case ui::Notify::kKeyDown:
      if (n.wParam != kVkF1)
        return false;
      // F1: the help file's contents.
      if (const std::optional<std::string> file = helpFile(kWinHelpString))
        (void)ui::winHelp(page.hwnd(), *file, ui::help::kContents, 0, nullptr);
      return true;
    case ui::Notify::kCommand:
      if (n.id != plat::ddi::kIdHelp)
        return false;
      showHtmlHelp(page);
      return true;
    case ui::Notify::kChanged:
      // The sender fields hold at most their field less its terminator, in ANSI bytes: a text
      // that passes it is cut before the first byte that crosses and the edit beeps.
      for (const CoverField& f : kCoverFields)
        if (n.id == f.control) {
          const std::string text = page.text(n.id);
          // For the fax number the field is 48 bytes, so the 48th byte typed is cut off again and
          // 47 remain. The shortened text passes this test, so a further change notification for
          // it would not cut again.
          if (text.size() > f.size - 1) {
            page.setText(n.id, text.substr(0, f.size - 1));
            (void)MessageBeep(0);
          }
          (void)ui::propSheetChanged(page);
        }
      return true;
    case ui::Notify::kSelChange:
      if (n.id == kTemplates)
        drawPreview(page, s, true);
      if (n.id == kTemplates || n.id == kPaper)
        (void)ui::propSheetChanged(page);
      return true;
    case ui::Notify::kApply: {
      faxdrv::SvFaxDm& d = s.working;
      const size_t priv = faxdrv::kPublicSize;
      put16(d, faxdrv::dm::kPrintQuality, 200);
      put16(d, faxdrv::dm::kYResolution, 200);
      put16(d, priv + faxdrv::priv::kLineWidth, 1728);
      // Colour is not a choice on the page: it is looked up again at each apply from the device
      // settings. Without a header there is no printer to ask and the result is monochrome.
      const bool colour = s.header != nullptr && deviceSendsColour(s.header->printer);
      // Both bits are cleared before one is set, so the private flags never say colour and
      // monochrome at once. The other flags are kept, and the public colour field below is set
      // from the same answer.
      uint32_t flags =
          loadLe32(d, priv + faxdrv::priv::kFlags) & ~(faxdrv::priv::kFlagMonochrome | faxdrv::priv::kFlagColour);
      flags |= colour ? faxdrv::priv::kFlagColour : faxdrv::priv::kFlagMonochrome;
      storeLe32(d, priv + faxdrv::priv::kFlags, flags);
      put16(d, faxdrv::dm::kColor, uint16_t(colour ? faxdrv::kColour : faxdrv::kMonochrome));
      const int selected = page.control(kPaper) != nullptr ? page.control(kPaper)->selection : 0;
      // No selection (-1) or one beyond the table falls back to Letter, so the index is always
      // valid.
      const PaperRecord& p = kPapers[selected >= 0 && selected < 3 ? selected : 0];
      put16(d, faxdrv::dm::kPaperSize, p.code);
      // The whole field is cleared first: writing "A4 Paper" over "Letter Paper" would otherwise
      // leave "A4 Paperaper". The copy below stops one character short of the field, which keeps a
      // terminator.
      for (size_t i = 0; i < faxdrv::dm::kNameChars; ++i)
        put16(d, faxdrv::dm::kFormName + 2 * i, 0);
      for (size_t i = 0; p.name[i] != 0 && i < faxdrv::dm::kNameChars - 1; ++i)
        put16(d, faxdrv::dm::kFormName + 2 * i, uint16_t(p.name[i]));
      // The widths follow the private layout: the margins are stored as 32-bit values, the
      // printable sizes as 16-bit ones.
      storeLe32(d, priv + faxdrv::priv::kLeftMargin, p.left);
      storeLe32(d, priv + faxdrv::priv::kTopMargin, p.top);
      put16(d, priv + faxdrv::priv::kPrintableWidth, p.printableWidth);
      put16(d, priv + faxdrv::priv::kPrintableLength, p.printableLength);
      put16(d, faxdrv::dm::kOrientation, page.checked(kLandscape) ? 2 : 1);
      // The cover-sheet settings: to svcover, and to the registry, readable and settable by every
      // local user.
      const bool enabled = page.checked(kNone) != 1;
      // Cut to 87 bytes so that it fits, with its terminator, the 88-byte buffer in which kInit
      // receives it.
      const std::string templateName = page.text(kTemplates).substr(0, 87);
      if (s.cover) {
        const std::vector<uint8_t> sender = senderRecord(page);
        (void)reinterpret_cast<int32_t (*)(int32_t, const char*, const uint8_t*)>(s.cover->entries[kSetTemplateInfo])(
            enabled ? 1 : 0, templateName.c_str(), sender.data());  // the registry below keeps them too
      }
      RegKey cover;
      // A key that cannot be created is only traced. The apply still goes on, since the DEVMODE
      // settings do not depend on the registry.
      if (cover.create(HKEY_LOCAL_MACHINE, kCoverKey) == 0) {
        (void)cover.writeString("Enable cover sheet", enabled ? "1" : "0");
        (void)cover.writeString("Template name", templateName);
        for (const CoverField& f : kCoverFields)
          (void)cover.writeString(f.value, page.text(f.control).substr(0, f.size - 1));
      } else {
        SV_TRACE(SVBASE_TRACE_ALL, 1, "RegSetValueEx fails [fxSetCoverSheetSettings] - %d\n", 0);
      }
      // Here the result is only marked and reported to the sheet; the new settings stay in
      // `s.working` and are not copied to the header by this function.
      s.applied = true;
      if (s.callback != nullptr)
        (void)s.callback(s.sheet, plat::ddi::kCpsFuncSetResult, s.page, plat::ddi::kIdOk);
      return true;
    }
    case ui::Notify::kSetActive:
    case ui::Notify::kKillActive:
      return true;
    default:
      return false;
  }
}

// The second text is empty in the template because deviceProc fills it from the string table when
// the page opens.
const ui::DialogTemplate& devicePage() {
  static const ui::DialogTemplate page{
      "Device Settings",
      252,
      218,
      "MS Sans Serif",
      8,
      {{K::kStatic, -1, "There are no user-modifiable device properties.", 14, 14, 224, 10, 0},
       {K::kStatic, kDeviceText, "", 14, 30, 224, 10, 0}}};
  return page;
}

// The page has no state of its own, so `lParam` is not used and kApply is accepted with nothing to
// store.
bool deviceProc(ui::Dialog& page, const ui::Notification& n, intptr_t) {
  switch (n.code) {
    case ui::Notify::kInit:
      // Must come before loadString, which looks the text up under this component; a missing
      // string leaves the line empty.
      ui::registerResources(kComponent, resources());
      page.setText(kDeviceText, ui::loadString(kComponent, kDeviceTextString).value_or(""));
      return true;
    case ui::Notify::kSetActive:
    case ui::Notify::kKillActive:
    case ui::Notify::kApply:
      return true;
    default:
      return false;
  }
}

}  // namespace faxdrvui
