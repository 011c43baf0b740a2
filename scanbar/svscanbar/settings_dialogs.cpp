// The progress dialog, the about box, the file dialog of the settings pages and the hooks that
// open the settings windows.
#include "settings_dialogs.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "plat/bytes.h"
#include "plat/module.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/version.h"
#include "settings_sheet.h"
#include "toolbar.h"

namespace scanbar {

using namespace plat::mfc;

namespace {

// A missing text becomes an empty string, so a label stays blank instead of failing the dialog.
std::string resourceText(int textId) { return plat::ui::loadString(kResources, textId).value_or(""); }

namespace id {
inline constexpr int kFileName = 1009, kProgress = 1040, kTarget = 1041, kDestination = 1043, kImageType = 1044,
                     kResolution = 1045, kPaper = 1046, kTargetLabel = 1047, kTargetGroup = 1048, kFormatLabel = 1049,
                     kFormat = 1050, kSource = 1052, kHeight = 1053, kHidden1054 = 1054, kWidth = 1056, kSecond = 1072,
                     kHidden1073 = 1073, kHidden1081 = 1081;
}

}  // namespace

// ---- the progress record ----

std::optional<ScanProgressRecord> ScanProgressRecord::read(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize)
    return std::nullopt;
  // The name field is 260 bytes and must hold its terminator; a record without one is rejected as
  // a whole. The three numbers follow at 260, 264 and 268.
  const size_t n = strnlen(reinterpret_cast<const char*>(bytes.data()), 260);
  if (n == 260)
    return std::nullopt;
  ScanProgressRecord r;
  r.fileName.assign(reinterpret_cast<const char*>(bytes.data()), n);
  r.status = plat::loadLe32(bytes.data() + 260);
  r.reserved = plat::loadLe32(bytes.data() + 264);
  r.pagesDone = plat::loadLe32(bytes.data() + 268);
  return r;
}

void ScanProgressRecord::write(std::span<uint8_t, kSize> bytes) const {
  // Zeroing everything first supplies the terminator: at most 259 characters are copied, so read()
  // accepts what is written here even for a name that was cut.
  std::fill(bytes.begin(), bytes.end(), uint8_t{0});
  std::memcpy(bytes.data(), fileName.data(), std::min<size_t>(fileName.size(), 259));
  plat::storeLe32(bytes.data() + 260, status);
  plat::storeLe32(bytes.data() + 264, reserved);
  plat::storeLe32(bytes.data() + 268, pagesDone);
}

// ---- the progress dialog ----

namespace {
// The live progress dialogs by window (the toolbar has one at a time, on its one thread).
std::vector<ProgressDialog*> g_progressDialogs;
}  // namespace

ProgressDialog::ProgressDialog(ToolbarApp& app) : CDialog(kTemplate), m_app(app) {}

// Goes through this class's DestroyWindow, which also takes the object off the live list, so
// fromHandle cannot return a deleted dialog.
ProgressDialog::~ProgressDialog() { (void)DestroyWindow(); }

// A null handle finds nothing, even though a dialog whose window is gone may itself hold a null
// one.
ProgressDialog* ProgressDialog::fromHandle(HWND hwnd) {
  for (ProgressDialog* p : g_progressDialogs)
    if (hwnd && p->m_hWnd == hwnd)
      return p;
  return nullptr;
}

// The list and the application's handle are cleared before the base call, while m_hWnd still names
// the window. The application's handle is left alone if it already belongs to another dialog.
BOOL ProgressDialog::DestroyWindow() {
  std::erase(g_progressDialogs, this);
  if (m_app.progressDialog && m_app.progressDialog == m_hWnd)
    m_app.progressDialog = 0;
  return CDialog::DestroyWindow();
}

bool ProgressDialog::Create() {
  AfxSetResourceComponent(kResources);
  CWnd mainWindow;
  // Without a frame the dialog is created with no owner.
  mainWindow.m_hWnd = m_app.frame ? m_app.frame->hwnd() : 0;
  const bool made = CDialog::Create(kTemplate, &mainWindow);
  // The parent wrapper is a local object, so a pointer to it would dangle once this method
  // returns.
  m_pParentWnd = nullptr;  // the owner is kept by the window
  if (!made)
    return false;
  // Registered only after the window exists; a failed creation leaves neither a list entry nor a
  // handle in the application.
  g_progressDialogs.push_back(this);
  m_app.progressDialog = m_hWnd;
  return true;
}

BOOL ProgressDialog::OnInitDialog() {
  // Both stop buttons begin disabled, and OnProgress enables them when the scan has reached a
  // stage that can be cancelled.
  flags = 0;
  (void)dialog()->enable(IDCANCEL, false);
  (void)dialog()->enable(id::kSecond, false);
  for (int control : {id::kProgress, id::kHidden1073, id::kHidden1081, id::kHidden1054})
    (void)dialog()->show(control, false);
  return TRUE;
}

// Sets a bit and nothing more; the request is passed on as the return value of the next
// OnProgress.
void ProgressDialog::OnCancel() { flags |= kCancelled; }  // the dialog stays until the scan ends

// The second button counts as a cancel with an extra bit, so code that tests only kCancelled still
// sees it. Other commands are reported as not handled.
BOOL ProgressDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (LOWORD(wParam) == static_cast<UINT>(id::kSecond) && HIWORD(wParam) == BN_CLICKED) {
    OnCancel();
    flags |= kSecondButton;
    return TRUE;
  }
  return FALSE;
}

// Takes over the record: it is unlocked and freed here, and the caller must not touch it
// afterwards. A null record changes nothing and just asks for the flags.
uint32_t ProgressDialog::OnProgress(plat::HGLOBAL record) {
  if (!record)
    return flags;
  const auto* bytes = static_cast<const uint8_t*>(plat::GlobalLock(record));
  // The global block may be larger than requested, which read() allows; it rejects only one that
  // is too small. The fields are copied out, so they stay usable after the block is freed.
  const std::optional<ScanProgressRecord> r =
      bytes ? ScanProgressRecord::read(std::span<const uint8_t>(bytes, plat::GlobalSize(record))) : std::nullopt;
  if (r && dialog()) {
    // Cancelling is offered from status 1 to 94: 0 and 95 disable the buttons, 94 still enables
    // them. Once a flag is set they stay disabled and the file name no longer changes.
    const bool canCancel = flags == 0 && r->status >= 1 && r->status <= 94;
    (void)dialog()->enable(IDCANCEL, canCancel);
    (void)dialog()->enable(id::kSecond, canCancel);
    if (flags == 0)
      SetDlgItemText(id::kFileName, r->fileName.c_str());
  }
  (void)plat::GlobalUnlock(record);
  (void)plat::GlobalFree(record);
  return flags;
}

void ProgressDialog::Fill(int destinationCommand, const DestinationBlock& b) {
  command = destinationCommand;
  // Only the address is kept, so the block must live at least as long as the dialog uses it.
  destination = &b;
  auto i32 = [&](size_t offset) { return static_cast<int32_t>(b.u32(offset)); };
  // Picks a text by a stored code. Codes are read as signed, so a damaged value such as 0xFFFFFFFF
  // becomes -1 and gives an empty text instead of an index out of range.
  auto pick = [](int value, std::initializer_list<int> texts) {
    return value >= 0 && value < static_cast<int>(texts.size()) ? resourceText(texts.begin()[value]) : std::string();
  };
  // 1. The destination.
  std::string destinationText;
  // Commands with a fixed name get it from the resources. The three custom buttons return 0 here
  // and use the name stored in their block.
  if (const int textId = destinationNameText(command)) {
    destinationText = resourceText(textId);
  } else if (command >= cmd::kCustom1 && command <= cmd::kCustom3) {
    // 0 to 2, the number of the custom button, used as an offset into two series of texts. A
    // button still carrying its preset name from 10206 on is shown with the matching text from 500
    // on.
    const int k = command - cmd::kCustom1;
    destinationText = b.text(block::kButtonName, block::kButtonNameSize);
    if (destinationText == resourceText(10206 + k))
      destinationText = resourceText(500 + k);
  }
  SetDlgItemText(id::kDestination, destinationText.c_str());
  // 2.-4. Image type, resolution, paper.
  SetDlgItemText(id::kImageType, pick(i32(block::kImageType), {147, 148, 149}).c_str());
  const int res = i32(block::kResolution);
  // Fax shows one fixed text whatever resolution its block holds; the others are named by their
  // index.
  SetDlgItemText(id::kResolution,
                 (command == cmd::kFax ? resourceText(151) : pick(res, {206, 214, 215, 217, 218, 219, 221})).c_str());
  SetDlgItemText(id::kPaper, pick(i32(block::kPaper), {153, 154, 155, 156, 160, 169, 59398, 59399, 158, 161}).c_str());
  // 5. The area in the block's units.
  const bool custom = i32(block::kPaper) == 8;
  // Paper code 8 is the custom size, which has its own pair of fields; the other codes use the
  // scan width and height.
  const int32_t w = i32(custom ? block::kCustomWidth : block::kWidth);
  const int32_t h = i32(custom ? block::kCustomHeight : block::kHeight);
  // Lengths are stored in thousandths of an inch. 8500 shows as 215.9 in millimetres, 8.50 in
  // inches and, at 200 dpi, 200 * 8500 / 1000 = 1700 in pixels. An unknown unit leaves the field
  // empty.
  auto area = [&](int32_t v) {
    const int units = i32(block::kUnits);
    char buffer[64] = {};
    int unitText = 0;
    switch (units) {
      case 0:
        std::snprintf(buffer, sizeof buffer, "%.1f ", v * 0.0254);
        unitText = 32779;
        break;
      case 1:
        std::snprintf(buffer, sizeof buffer, "%.2f ", v * 0.001);
        unitText = 32780;
        break;
      case 2:
        // The product is formed in 64 bits, since a large size times the resolution could overflow
        // an int before the division.
        std::snprintf(buffer, sizeof buffer, "%d ", static_cast<int>(int64_t(dotsPerInch(res)) * v / 1000));
        unitText = 32781;
        break;
      default:
        return std::string();
    }
    return std::string(buffer) + resourceText(unitText).substr(0, 8);
  };
  SetDlgItemText(id::kWidth, area(w).c_str());
  SetDlgItemText(id::kHeight, area(h).c_str());
  // 6. The scan source side.
  SetDlgItemText(id::kSource, pick(m_app.settings.ScanFrom, {188, 189}).c_str());
  // 7. Where the result goes.
  const int mode = i32(block::kMode);
  // The separating space is added only when there are arguments.
  auto program = [&] {
    const std::string p = b.text(block::kProgram, block::kTextSize);
    const std::string a = b.text(block::kArguments, block::kTextSize);
    return a.empty() ? p : p + " " + a;
  };
  // The target lines depend on command and mode. Saving has no target and hides them; fax shows a
  // printer, e-mail in mode 0 a fixed text, and the remaining cases the program with its
  // arguments.
  if (command == cmd::kSave) {
    for (int control : {id::kTargetGroup, id::kTargetLabel, id::kTarget})
      (void)dialog()->show(control, false);
  } else if (command == cmd::kFax) {
    if (mode == 0) {
      // Asks for the default printer without showing the print dialog. If there is none, the
      // target stays empty.
      CPrintDialog defaults(TRUE);
      SetDlgItemText(id::kTargetLabel, resourceText(146).c_str());
      SetDlgItemText(id::kTarget, defaults.GetDefaults() ? defaults.GetDeviceName().str().c_str() : "");
    } else {
      SetDlgItemText(id::kTargetLabel, resourceText(145).c_str());
      SetDlgItemText(id::kTarget, b.text(block::kPrinter, block::kPrinterSize).c_str());
    }
  } else if (command == cmd::kEmail && mode == 0) {
    SetDlgItemText(id::kTargetLabel, resourceText(146).c_str());
    SetDlgItemText(id::kTarget, resourceText(182).c_str());
  } else {
    SetDlgItemText(id::kTargetLabel, resourceText(144).c_str());
    SetDlgItemText(id::kTarget, program().c_str());
  }
  // 8. The file format.
  SetDlgItemText(id::kFormat, pick(i32(block::kFileFormat), {177, 178, 181}).c_str());
  // Fax hides both format controls, so the text just set for it is not seen.
  if (command == cmd::kFax)
    for (int control : {id::kFormatLabel, id::kFormat})
      (void)dialog()->show(control, false);
  // 9., 10.
  if (command != cmd::kSave)
    (void)dialog()->show(id::kFileName, false);
  // The range is fixed at 0 to 100, and is skipped when the dialog has no such control.
  if (plat::ui::ControlEdit bar = dialog()->edit(id::kProgress)) {
    bar->rangeMin = 0;
    bar->rangeMax = 100;
  }
}

// ---- the about box ----

std::optional<std::string> fileVersionText(const std::string& modulePath) {
  uint32_t handle = 0;
  const uint32_t size = plat::GetFileVersionInfoSize(modulePath.c_str(), &handle);
  // Size 0 means the module has no readable version resource, and the about box then leaves its
  // texts as they are.
  if (size == 0)
    return std::nullopt;
  std::vector<uint8_t> data(size);
  if (!plat::GetFileVersionInfo(modulePath.c_str(), handle, size, data.data()))
    return std::nullopt;
  char query[64];
  // The block name is US English plus the system's ANSI code page, each as four hex digits: code
  // page 1252 is 0x04e4 and gives 040904e4.
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", 0x0409u & 0xFFFF,
                plat::GetACP() & 0xFFFF);
  void* value = nullptr;
  uint32_t length = 0;
  if (!plat::VerQueryValueA(data.data(), query, &value, &length) || !value || length == 0) {
    value = nullptr;
    length = 0;
    // Second try with code page 1252 for a system that runs another one. On code page 1250, for
    // instance, the first query asks for 040904e2, which a module built for 1252 does not have.
    if (!plat::VerQueryValueA(data.data(), "\\StringFileInfo\\040904e4\\FileVersion", &value, &length) || !value ||
        length == 0)
      return std::nullopt;
  }
  // The value points into the local buffer, so the text is copied before returning. The reported
  // length bounds the search for its end.
  const auto* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, length));
}

AboutDialog::AboutDialog(std::string path) : CDialog(100), modulePath(std::move(path)) {}

BOOL AboutDialog::OnInitDialog() {
  // ShowAbout finds an open box by this same text, so both must use 1002.
  dialog()->setCaption(resourceText(1002));
  // The version is appended to what the template already shows in both controls.
  if (const std::optional<std::string> version = fileVersionText(modulePath))
    for (int control : {1500, 1501})
      SetDlgItemText(control, (dialog()->text(control) + *version).c_str());
  return TRUE;
}

void ShowAbout(ToolbarApp& app, const std::string& modulePath) {
  app.BringMainWindowUp();
  const std::string title = resourceText(1002);
  // #32770 is the window class of Windows dialogs. A visible one with this title is restored and
  // brought forward instead of opening a second box.
  if (const HWND open = plat::FindWindow("#32770", title.c_str()); open && plat::ui::isWindowVisible(open)) {
    (void)plat::ui::showWindow(open, plat::ui::sw::kShowNormal);
    (void)plat::SetForegroundWindow(open);
    return;
  }
  // Selects the library that holds the dialog template, so it must come before DoModal.
  AfxSetResourceComponent(kResources);
  AboutDialog about(modulePath);
  (void)about.DoModal();
}

// ---- the file dialog ----

CSFileDialog::CSFileDialog(bool open, const char* defaultExtension, const char* fileName, uint32_t dialogFlags,
                           const char* filter, HWND parent)
    : flags(dialogFlags | OFN_EXPLORER),
      m_open(open),
      m_extension(defaultExtension ? defaultExtension : ""),
      m_fileName(fileName ? fileName : ""),
      m_filter(filter ? filter : ""),
      m_parent(parent) {}

intptr_t CSFileDialog::DoModal() {
  plat::ui::FileRequest request;
  request.owner = m_parent;
  request.title = title;
  request.filter = m_filter;
  request.fileName = m_fileName;
  request.initialDir = initialDir;
  // No value means the user cancelled or the dialog failed; m_path then keeps its earlier content,
  // so read it only after IDOK.
  const std::optional<std::string> chosen =
      m_open ? plat::ui::getOpenFileName(request) : plat::ui::getSaveFileName(request);
  if (!chosen)
    return IDCANCEL;
  m_path = *chosen;
  return IDOK;
}

// ---- the hooks ----

void InstallSettingsWindows(ToolbarApp& app) { InstallSettingsWindows(app, SheetEnvironment::machine(app)); }

void InstallSettingsWindows(ToolbarApp& app, const SheetEnvironment& environment) {
  // The hook holds the application by reference, which must outlive it, and its own copy of the
  // environment, so the caller's may go away.
  app.hooks.openSettings = [&app, environment](int command) {
    // While a settings window is open, further requests are ignored instead of stacking a second
    // sheet on the same settings.
    if (app.settingsSheet)
      return;
    (void)RunSettingsSheet(app, environment, command);
  };
  // Only the program path is copied, because the about box needs nothing else from the
  // environment.
  app.hooks.about = [&app, path = environment.programPath] { ShowAbout(app, path); };
}

}  // namespace scanbar
