// SvDevCfgDlg: the upload, the sheet CPSheet with its OK processing, the download; the message
// routine, the settings transfer flag and the combo boxes the pages share.
#include <cstring>
#include <filesystem>

#include "pages.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/html_help.h"
#include "plat/module.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "setup.h"
#include "svclient.h"
#include "svdevsetup.h"

namespace devsetup {

// The record is built on first use and handed out by reference, so what runSheet stores here is
// what the combo boxes, the pages and ok() read later. A caller that keeps a copy misses the next
// reset.
Current& current() {
  static Current c;
  return c;
}

void showSetupMessage(int textId, int captionId) {
  const std::string caption = text(captionId);
  // The search goes by caption alone, with no window class given. Two different texts under one
  // caption therefore share a box: while the first is open, the second text is not shown.
  if (plat::HWND open = plat::FindWindow(nullptr, caption.c_str())) {
    (void)plat::ShowWindow(open, plat::ui::sw::kRestore);  // an earlier box of the same kind
    (void)plat::SetForegroundWindow(open);
    return;
  }
  (void)plat::MessageBox(0, text(textId).c_str(), caption.c_str(),
                         plat::mb::kOk | plat::mb::kIconExclamation | plat::mb::kSetForeground);
}

// The exclamation icon is always added. With buttons left at 0 the box has just OK; ok() passes
// kOkCancel and compares the result with kOk.
int showOwnedMessage(plat::HWND owner, int textId, int captionId, uint32_t buttons) {
  return plat::MessageBox(owner, text(textId).c_str(), text(captionId).c_str(), buttons | plat::mb::kIconExclamation);
}

namespace {

// Created on the first call and kept from then on. The library name is part of the mutex name, for
// instance "_SV_DevSetupTransfer_KB2_", so each library file has a flag of its own. It starts
// unowned, so creating it does not count as taking it.
plat::Handle& transferMutex() {
  static plat::Handle m =
      plat::createMutex(plat::InitialOwner::No, std::string("_SV_DevSetupTransfer_") + libraryName() + "_");
  return m;
}

}  // namespace

// The zero timeout makes this a try: while another holder has the flag the answer is false at
// once, without waiting. Each true needs one releaseTransferFlag on the same thread, because a
// mutex belongs to the thread that took it.
bool takeTransferFlag() { return plat::waitForSingleObject(transferMutex(), 0) == 0; }
void releaseTransferFlag() { (void)plat::releaseMutex(transferMutex()); }

// ---- combo boxes ----

bool Combos::fill(plat::ui::Dialog& d, int id, uint32_t current, IniKind kind, const char* name) {
  std::vector<uint32_t>& values = m_values[id];
  // Cleared before the early returns, so a box that could not be filled leaves no old values for
  // selected() to find.
  values.clear();
  auto box = d.edit(id);
  if (!box)
    return false;
  box->clearItems();
  // Stays -1 when the current value is not among the entries. take() then sees no choice and
  // leaves the setting as it was.
  box->selection = -1;
  box->text.clear();
  // The qualifier is needed because the parameter named current hides the function.
  const auto entries = devsetup::current().file().entries(kind, name);
  if (!entries)
    return false;
  for (const ComboEntry& e : *entries) {
    box->addItem(e.label);
    // Values and box items are added in step: item i of the box stands for values[i], which is how
    // selected() turns an index back into a value.
    values.push_back(e.value);
  }
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == current) {
      // The first match wins when two entries carry the same value.
      box->selection = static_cast<int>(i);
      box->text = (*entries)[i].label;
      break;
    }
  return true;
}

std::optional<uint32_t> Combos::selected(const plat::ui::Dialog& d, int id) const {
  const plat::ui::Control* box = d.control(id);
  auto it = m_values.find(id);
  // No control, a box never filled, no selection and an index past the values all give nullopt.
  if (!box || it == m_values.end() || box->selection < 0 || static_cast<size_t>(box->selection) >= it->second.size())
    return std::nullopt;
  return it->second[box->selection];
}

// True means the field really took a new value. No selection, or the value already held, gives
// false and leaves the field untouched.
bool Combos::take(const plat::ui::Dialog& d, int id, uint32_t& field) const {
  const auto v = selected(d, id);
  if (!v || *v == field)
    return false;
  field = *v;
  return true;
}

bool Combos::take(const plat::ui::Dialog& d, int id, uint8_t& field) const {
  uint32_t wide = field;
  if (!take(d, id, wide))
    return false;
  // The comparison is repeated after narrowing, since only the low byte is stored. With field 5
  // and a chosen value of 261, the wide values differ but the byte is again 5, so the answer is
  // false.
  const auto b = static_cast<uint8_t>(wide);
  const bool differs = b != field;
  field = b;
  return differs;
}

// ---- pages and the sheet ----

void SetupPage::failStart() {
  (void)showOwnedMessage(m_hWnd, msg::kNoDevice, str::kErrorCaption);
  // Ending with IDCANCEL makes runSheet return without a download.
  m_sheet.EndDialog(plat::mfc::IDCANCEL);
}

bool SetupPage::ranToOk(CDialog& dlg) {
  const intptr_t r = dlg.DoModal();
  if (r == -1) {
    (void)showOwnedMessage(m_hWnd, msg::kInternalError, str::kErrorCaption);
    return false;
  }
  return r == plat::mfc::IDOK;
}

plat::Result<Session> AdvancedDialog::openDevice() {
  auto s = Session::open(current().deviceName);
  if (!s) {
    (void)showOwnedMessage(m_hWnd, msg::kNoDevice, str::kErrorCaption);
    EndDialog(plat::mfc::IDCANCEL);
  }
  return s;
}

CPSheet::CPSheet(const std::string& caption, plat::mfc::CWnd* parent, UINT startPage)
    : CPropertySheet(caption.c_str(), parent, startPage),
      prefs(*this),
      sendFax(*this),
      recvFax(*this),
      speedDial(*this) {
  m_psh.dwFlags |= plat::mfc::PSH_NOAPPLYNOW;
  // The order fixes the page numbers 0 to 3, which startPage counts by and ok() uses when it
  // returns to Speed Dial as page 3. The pages are members of the sheet, so the added pointers
  // last as long as it does.
  AddPage(&prefs);
  AddPage(&sendFax);
  AddPage(&recvFax);
  AddPage(&speedDial);
}

BOOL CPSheet::OnInitDialog() {
  (void)CreateButton(kSheetHelp, "Help");
  return TRUE;
}

BOOL CPSheet::OnCommand(WPARAM w, LPARAM) {
  if (plat::mfc::LOWORD(w) == kSheetHelp) {
    showHtmlHelp(m_hWnd);
    return TRUE;
  }
  // OK is consumed here instead of being left to default handling, because ok() may decide to keep
  // the sheet open.
  if (plat::mfc::LOWORD(w) != plat::mfc::IDOK)
    return FALSE;
  ok();
  return TRUE;
}

void CPSheet::ok() {
  if (!prefs.changed() && !sendFax.changed() && !recvFax.changed() && !speedDial.changed()) {
    // With nothing changed, OK ends like Cancel, which spares the device a download.
    EndDialog(plat::mfc::IDCANCEL);
    return;
  }
  // The Speed Dial page refreshes its estimate when it is left; the active page is still shown.
  if (GetActivePage() == &speedDial)
    (void)speedDial.OnKillActive();
  // A Speed Dial page that was never shown has no estimate, and so no warning.
  if (auto blocks = speedDial.estimate(); blocks && *blocks >= kEstimateWarning) {
    if (showOwnedMessage(m_hWnd, msg::kMemoryWarning, str::kWarningCaption, plat::mb::kOkCancel) != plat::idc::kOk) {
      SetActivePage(3);
      return;
    }
  }
  const plat::ui::HCURSOR old = plat::ui::setCursor(plat::ui::kIdcWait);
  auto session = Session::open(current().deviceName);
  if (!session) {
    // Restored before the message box, so that the user does not answer it under the wait cursor.
    plat::ui::setCursor(old);
    (void)showOwnedMessage(m_hWnd, msg::kNoDevice, str::kErrorCaption);
    EndDialog(plat::mfc::IDCANCEL);
    return;
  }
  // A failing page is not shown; the next page is written all the same.
  for (SetupPage* page : std::initializer_list<SetupPage*>{&prefs, &sendFax, &recvFax, &speedDial})
    if (page->changed())
      (void)page->write(*session);
  (void)session->close();  // the writes are in the server's copy; the download reports the rest
  plat::ui::setCursor(old);
  // IDOK is the one result that makes runSheet go on to the download, even if a page failed to
  // write.
  EndDialog(plat::mfc::IDOK);
}

namespace {

constexpr size_t kMaxDeviceName = 63, kMaxDeviceKey = 7;

// The path of this library with another extension, as GetModuleFileName gives it.
std::string besideLibrary(const char* extension) {
  char path[260] = {};
  // This finds the library only if it is loaded and adds no reference, so there is nothing to
  // free. An empty result stands for any failure, and runSheet tests for it.
  plat::HMODULE self = plat::GetModuleHandle((std::string(libraryName()) + ".dll").c_str());
  if (!self || plat::GetModuleFileName(self, path, sizeof path) == 0)
    return {};
  std::filesystem::path p(path);
  p.replace_extension(extension);
  return p.string();
}

// Opens the current device and moves its settings block one way while holding the transfer
// flag: the open session, or the code of the step that failed once its message is shown (none
// when another program holds the flag).
template <class Message>
plat::Result<Session> moveSettings(plat::Result<void> (Session::*move)() const, Message failed) {
  auto session = Session::open(current().deviceName);
  if (!session) {
    showSetupMessage(msg::kNoDevice, str::kErrorCaption);
    return plat::Error{session.error()};
  }
  if (!takeTransferFlag())
    return plat::Error{plat::err::kAccessDenied};
  const auto moved = ((*session).*move)();
  releaseTransferFlag();
  if (!moved) {
    showSetupMessage(failed(moved.error()), str::kErrorCaption);
    return plat::Error{moved.error()};
  }
  return session;
}

uint32_t runSheet(const std::string& deviceName, const std::string& deviceKey, int32_t startPage) {
  registerResources();
  plat::mfc::AfxSetResourceComponent(libraryName());
  const std::string title = text(str::kTitle) + deviceName;
  plat::HWND open = plat::FindWindow(libraryFamily() == Family::kKB2 ? "#32770" : nullptr, title.c_str());
  if (open) {
    (void)plat::ShowWindow(open, plat::ui::sw::kShowNormal);
    (void)plat::SetForegroundWindow(open);
    return 0;
  }
  Current& cur = current();
  cur = Current{};
  cur.deviceName = deviceName.substr(0, kMaxDeviceName);
  cur.deviceKey = deviceKey.substr(0, kMaxDeviceKey);
  cur.iniPath = besideLibrary(".INI");
  if (cur.iniPath.empty() || !plat::files::entryKind(cur.iniPath)) {
    showSetupMessage(msg::kInvalidFilename, str::kErrorCaption);
    return plat::err::kFileNotFound;
  }
  cur.helpPath = besideLibrary(".HLP");

  if (uint32_t rc = SvsifInitialize(); rc != 0) {
    showSetupMessage(msg::kInitFailed, str::kErrorCaption);
    return rc;
  }
  struct Shutdown {
    ~Shutdown() { (void)SvsifShutdown(); }  // nothing is left to do when it fails
  } shutdown;

  {
    auto session = moveSettings(&Session::upload, [](uint32_t) { return msg::kUploadFailed; });
    if (!session)
      return session.error();
    const auto country = session->number(item::kCountry, 0xFFFFFFFFu);
    if (!country) {
      showSetupMessage(msg::kReadFailed, str::kErrorCaption);
      return country.error();
    }
    cur.country = static_cast<int32_t>(*country);
    cur.section = countrySection(cur.country);
  }

  uint32_t helpCookie = 0;
  (void)plat::HtmlHelp(0, nullptr, plat::hh::kInitialize, reinterpret_cast<uintptr_t>(&helpCookie));
  auto sheet = std::make_unique<CPSheet>(title, nullptr, static_cast<UINT>(startPage));
  const intptr_t ended = sheet->DoModal();
  // The sheet is gone: the help it may have opened goes with it.
  (void)plat::ui::winHelp(0, cur.helpPath, plat::ui::help::kQuit, 0, nullptr);
  (void)plat::HtmlHelp(0, nullptr, plat::hh::kUninitialize, helpCookie);
  if (ended != plat::mfc::IDOK)
    return 0;

  auto session = moveSettings(
      &Session::download, [](uint32_t code) { return code == kBusyCode ? msg::kDeviceBusy : msg::kDownloadFailed; });
  return session ? 0 : session.error();
}

}  // namespace

}  // namespace devsetup

extern "C" uint32_t SvDevCfgDlg(const char* deviceName, const char* deviceKey, int32_t startPage) {
  return plat::guardExport(plat::err::kGenFailure, plat::err::kNotEnoughMemory, [&]() -> uint32_t {
    // Refused before the cast to UINT, where a start page of -1 would become 4294967295.
    if (!deviceName || !*deviceName || !deviceKey || !*deviceKey || startPage < 0)
      return plat::err::kInvalidParameter;
    return devsetup::runSheet(deviceName, deviceKey, startPage);
  });
}
