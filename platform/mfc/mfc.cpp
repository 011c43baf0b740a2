// The framework classes over the window model and the drawing layer.
#include "plat/mfc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat/ascii.h"
#include "plat/process.h"
#include "plat/ui_paint.h"
#include "plat/win32.h"

namespace plat::mfc {

namespace {

// Win32's code for a missing resource. CDialog::makeDialog and CPropertySheet::DoModal leave it as
// the last error when findTemplate comes back empty, so a caller can tell that failure from a
// dialog that could not be created.
constexpr uint32_t kErrorResourceNameNotFound = 1814;

// A function-local static is built on first use, so the name can be set or read from the
// constructor of a global object in another source file, whatever order those run in.
std::string& resourceComponent() {
  static std::string component;
  return component;
}

// The registration comes first so that the fallback lookup under "mfc" has a table to search. An
// application that defines the same id in its own component overrides the framework's text.
std::optional<std::string> frameworkString(UINT id) {
  AfxRegisterFrameworkResources();
  if (auto s = ui::loadString(AfxGetResourceComponent(), static_cast<int>(id)))
    return s;
  return ui::loadString("mfc", static_cast<int>(id));  // the framework's own, as a fallback
}

// The application's component is searched before "mfc", so its dialog with the same id wins. The
// result points into the registered table and is shared: copy it before changing anything, as
// CPropertySheet::DoModal does.
const ui::DialogTemplate* findTemplate(UINT id) {
  AfxRegisterFrameworkResources();
  for (const std::string& component : {AfxGetResourceComponent(), std::string("mfc")}) {
    const ui::ResourceTable* table = ui::resourcesOf(component);
    if (!table)
      continue;
    auto it = table->dialogs.find(static_cast<int>(id));
    if (it != table->dialogs.end())
      return &it->second;
  }
  return nullptr;
}

// The CWinApp constructor stores itself here and the destructor takes itself out, so the
// application constructed last is the one AfxGetApp returns.
CWinApp*& currentApp() {
  static CWinApp* app = nullptr;
  return app;
}

}  // namespace

// ---- strings ----

void CString::FormatV(const char* format, va_list args) {
  // vsnprintf uses up the argument list it is given, so the measuring pass runs on a copy and the
  // original is left for the writing pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative length is vsnprintf's report of an encoding or format error. The string ends up
  // empty instead of keeping its old text.
  if (n < 0) {
    m_s.clear();
    return;
  }
  // The extra byte holds the terminator vsnprintf writes, and the resize below drops it: "Page 7"
  // measures 6, is written into 7 bytes and is cut back to 6. Writing to a separate buffer also
  // lets an argument point into this string's own text, which is replaced last.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  m_s = std::move(out);
}

void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

// An unknown id empties the string and returns FALSE, so the previous text does not survive a
// failed load.
BOOL CString::LoadString(UINT id) {
  auto s = frameworkString(id);
  m_s = s ? *s : std::string();
  return s ? TRUE : FALSE;
}

// A negative count gives an empty string, and a count past the end gives the whole string, because
// substr stops at the end by itself.
CString CString::Left(int count) const { return CString(m_s.substr(0, count < 0 ? 0 : static_cast<size_t>(count))); }

// A negative count means up to the end. On "abcdef", Mid(2, 3) gives "cde" and Mid(2, -1) gives
// "cdef". The start is checked first because substr throws when it lies beyond the end.
CString CString::Mid(int first, int count) const {
  if (first < 0)
    first = 0;
  if (static_cast<size_t>(first) >= m_s.size())
    return CString();
  return CString(m_s.substr(static_cast<size_t>(first), count < 0 ? std::string::npos : static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
  // The count is capped at the length so that the subtraction below cannot wrap around: Right(5)
  // of "abc" takes n = 3 and starts at 0.
  size_t n = count < 0 ? 0 : std::min(m_s.size(), static_cast<size_t>(count));
  return CString(m_s.substr(m_s.size() - n));
}

int CString::Find(const char* part, int start) const {
  // A start equal to the length is allowed, as in std::string: an empty part is found there and
  // any other part is not.
  if (start < 0 || static_cast<size_t>(start) > m_s.size())
    return -1;
  size_t at = m_s.find(part ? part : "", static_cast<size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(char c, int start) const {
  const char s[2] = {c, '\0'};
  return Find(s, start);
}

int CString::ReverseFind(char c) const {
  size_t at = m_s.rfind(c);
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

void CString::MakeUpper() { m_s = toUpperAscii(m_s); }
void CString::MakeLower() { m_s = toLowerAscii(m_s); }

void CString::TrimLeft() {
  size_t i = 0;
  while (i < m_s.size() && (m_s[i] == ' ' || m_s[i] == '\t' || m_s[i] == '\r' || m_s[i] == '\n'))
    ++i;
  m_s.erase(0, i);
}

void CString::TrimRight() {
  while (!m_s.empty() && (m_s.back() == ' ' || m_s.back() == '\t' || m_s.back() == '\r' || m_s.back() == '\n'))
    m_s.pop_back();
}

// Replaces the first %1 and no later one, and does not scan the inserted text again, so a %1
// inside the text stays as it is. "on %1" with "LPT1:" becomes "on LPT1:". If the id is unknown
// the result is empty.
void AfxFormatString1(CString& out, UINT id, const char* text) {
  CString format;
  format.LoadString(id);
  std::string s = format.str();
  size_t at = s.find("%1");
  if (at != std::string::npos)
    s.replace(at, 2, text ? text : "");
  out = CString(std::move(s));
}

void AfxSetResourceComponent(const std::string& component) { resourceComponent() = component; }
const std::string& AfxGetResourceComponent() { return resourceComponent(); }

// ---- the application ----

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : "") { currentApp() = this; }

CWinApp::~CWinApp() {
  // This must run while the application is still registered: a template's CloseAllDocuments finds
  // it through AfxGetApp to clear m_pMainWnd. The templates go after this body, and their own
  // closing then finds no frame left.
  CloseAllDocuments(TRUE);
  // A newer application object may have taken the place since, and its registration must stay.
  if (currentApp() == this)
    currentApp() = nullptr;
}

BOOL CWinApp::PumpMessage() {
  MSG msg;
  // GetMessage returns 0 for WM_QUIT and -1 on an error. Both end the pump, so FALSE tells the
  // caller to stop its loop.
  if (GetMessage(&msg, 0, 0, 0) <= 0)
    return FALSE;
  TranslateMessage(&msg);
  DispatchMessage(&msg);
  return TRUE;
}

void CWinApp::AddDocTemplate(std::unique_ptr<CDocTemplate> tmpl) {
  if (tmpl)
    m_templates.push_back(std::move(tmpl));
}

// Takes the first argument that is neither empty nor a switch as the file to open and ignores
// later ones. For /s "C:\My Docs\a.txt" b.txt, the switch is skipped, the quoted path is stored
// without its quotes, and b.txt is passed over. With no such argument, info keeps the command it
// came with.
void CWinApp::ParseCommandLine(CCommandLineInfo& info) const {
  // The words after the program's name.
  const std::string line = commandLineArguments(GetCommandLine());
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && line[at] == ' ')
      ++at;
    if (at >= line.size())
      break;
    std::string argument;
    if (line[at] == '"') {
      const size_t close = line.find('"', at + 1);
      // The length leaves out both quotes: with the opening one at 3 and the closing one at 10,
      // six characters are taken from 4. An unclosed quote runs to the end of the line.
      argument = line.substr(at + 1, (close == std::string::npos ? line.size() : close) - at - 1);
      at = close == std::string::npos ? line.size() : close + 1;
    } else {
      // When no space follows, find returns npos, which min turns into the end of the line.
      const size_t end = std::min(line.find(' ', at), line.size());
      argument = line.substr(at, end - at);
      at = end;
    }
    if (argument.empty() || argument[0] == '/' || argument[0] == '-')
      continue;  // a switch is the program's own
    if (info.m_strFileName.empty()) {
      info.m_strFileName = argument;
      info.m_nShellCommand = CCommandLineInfo::FileOpen;
    }
  }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
  switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNothing:
      return TRUE;
    case CCommandLineInfo::FileNew:
    case CCommandLineInfo::FileOpen:  // no document here opens a file: a new one for it
      OnFileNew();
      // OnFileNew returns nothing, so success is read from the main window, which
      // CFrameWnd::InitialUpdateFrame fills in when a frame comes up and none was set.
      return m_pMainWnd != nullptr;
    default:
      return FALSE;
  }
}

void CWinApp::OnFileNew() {
  if (!m_templates.empty())
    (void)m_templates.front()->OpenDocumentFile(nullptr, TRUE);
}

void CWinApp::CloseAllDocuments(BOOL endSession) {
  for (auto& t : m_templates)
    t->CloseAllDocuments(endSession);
  // The template clears this pointer just for its own frame. Here it is dropped for a main window
  // of any origin.
  m_pMainWnd = nullptr;
}

CWinApp* AfxGetApp() { return currentApp(); }

int AfxMessageBox(const char* text, UINT type) {
  CWinApp* app = AfxGetApp();
  // Without an application or a main window the box has no owner, and without an application its
  // title is empty too.
  HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->GetSafeHwnd() : 0;
  return plat::MessageBox(owner, text, app ? app->m_pszAppName.c_str() : "", type);
}

int AfxMessageBox(UINT stringId, UINT type) {
  CString text;
  text.LoadString(stringId);
  return AfxMessageBox(text, type);
}

// ---- windows ----

CWnd::~CWnd() = default;

// A CWnd can stand for three things: a dialog control (m_dialog and a nonzero m_controlId), a
// whole dialog (m_dialog with id 0), or a plain window (m_hWnd alone). This returns null for the
// last two, and the methods below use that to choose their branch.
const ui::Control* CWnd::control() const { return m_dialog && m_controlId ? m_dialog->control(m_controlId) : nullptr; }

ui::ControlEdit CWnd::editControl() const {
  return m_dialog && m_controlId ? m_dialog->edit(m_controlId) : ui::ControlEdit(nullptr, nullptr);
}

// The wrapper for a control is made on the first request and kept in m_items, so asking again for
// the same id returns the same pointer. The parent owns it, and it dies when m_items is cleared,
// which CDialog does whenever its dialog is created anew or closed. Do not delete it or keep it
// longer.
CWnd* CWnd::GetDlgItem(int id) const {
  if (!m_dialog || !m_dialog->control(id))
    return nullptr;
  auto& slot = m_items[id];
  if (!slot) {
    slot = std::make_unique<CWnd>();
    slot->m_dialog = m_dialog;
    slot->m_controlId = id;
  }
  return slot.get();
}

void CWnd::SetWindowText(const char* text) {
  std::string t = text ? text : "";
  // The order matters: a control carries m_dialog as well, so the caption branch has to exclude it
  // by its id, and a dialog may have an m_hWnd too, so the plain window comes last.
  if (auto c = editControl())
    c->text = t;
  else if (m_dialog && !m_controlId)
    m_dialog->setCaption(t);
  else if (m_hWnd)
    plat::SetWindowText(m_hWnd, t);
}

void CWnd::GetWindowText(CString& text) const { text = GetWindowText(); }

CString CWnd::GetWindowText() const {
  if (const ui::Control* c = control())
    return CString(c->text);
  if (m_dialog && !m_controlId)
    return CString(m_dialog->caption());
  return CString(plat::GetWindowText(m_hWnd));
}

// Returns whether the window was disabled before the call, not whether the call succeeded. A
// caller can use that to restore the earlier state.
BOOL CWnd::EnableWindow(BOOL enable) {
  if (auto c = editControl()) {
    BOOL wasDisabled = !c->enabled;
    c->enabled = enable != FALSE;
    return wasDisabled;
  }
  BOOL wasDisabled = !m_enabled;
  m_enabled = enable != FALSE;
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  if (const ui::Control* c = control())
    return c->enabled;
  return m_enabled;
}

BOOL CWnd::ShowWindow(int command) {
  if (auto c = editControl()) {
    BOOL was = c->visible;
    // Any command other than hide makes a control visible, since a control has no minimized or
    // maximized state. The result is the earlier visibility, as with the Win32 call.
    c->visible = command != kSwHide;
    return was;
  }
  return plat::ShowWindow(m_hWnd, command);
}

BOOL CWnd::IsWindowVisible() const {
  if (const ui::Control* c = control())
    return c->visible;
  return IsWindow(m_hWnd);
}

BOOL CWnd::SetForegroundWindow() { return plat::SetForegroundWindow(m_hWnd); }

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // A dialog control has no window handle here, so the few image messages it understands are
  // answered directly from the control's data and any other gets 0. With a handle the message goes
  // to the window.
  if (m_hWnd == 0) {
    auto c = editControl();
    if (!c)
      return 0;
    if ((msg == BM_SETIMAGE && wParam == IMAGE_ICON) || msg == STM_SETICON) {
      const LRESULT old = c->image;
      // The two messages carry the icon in different places: STM_SETICON in wParam, BM_SETIMAGE in
      // lParam, with wParam naming the image type.
      c->image = static_cast<uint32_t>(msg == STM_SETICON ? wParam : lParam);
      // The icon is one of the component's: the control shows its picture.
      const ui::ResourceTable* table = ui::resourcesOf(AfxGetResourceComponent());
      // Without a table the iterator is just an empty placeholder. The next line tests the table
      // first, so that placeholder is not compared with anything. An id the table lacks leaves the
      // control with no picture.
      auto icon = table ? table->icons.find(static_cast<int>(c->image)) : decltype(table->icons.end()){};
      c->picture = table && icon != table->icons.end() ? icon->second : nullptr;
      return old;
    }
    if ((msg == BM_GETIMAGE && wParam == IMAGE_ICON) || msg == STM_GETICON)
      return c->image;
    return 0;
  }
  return plat::SendMessage(m_hWnd, msg, wParam, lParam);
}

uintptr_t CWnd::SetTimer(uintptr_t id, UINT elapseMs) {
  return m_hWnd ? plat::SetTimer(m_hWnd, id, elapseMs, nullptr) : 0;
}

BOOL CWnd::KillTimer(uintptr_t id) { return m_hWnd ? plat::KillTimer(m_hWnd, id) : FALSE; }

// The result starts at 0,0, so just the size is taken from the control, dialog or window. The
// control is tested first because it also has m_dialog set and would otherwise report the size of
// its whole dialog.
BOOL CWnd::GetClientRect(gdi::Rect* rect) const {
  if (!rect)
    return FALSE;
  if (m_dialog && m_controlId) {
    const gdi::Rect r = m_dialog->pixelRect(m_controlId);
    *rect = {0, 0, r.width(), r.height()};
    return TRUE;
  }
  if (m_dialog) {
    const gdi::Size size = m_dialog->pixelSize();
    *rect = {0, 0, size.cx, size.cy};
    return TRUE;
  }
  if (auto r = ui::windowRect(m_hWnd)) {
    *rect = {0, 0, r->width(), r->height()};
    return TRUE;
  }
  return FALSE;
}

// Binds this object to a control that already exists in the parent's dialog, so the parent must
// have its dialog by now, for instance in OnInitDialog. Both members are set before
// PreSubclassWindow runs, so an override can already reach the control.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent || !parent->dialog() || !parent->dialog()->control(static_cast<int>(id)))
    return FALSE;
  m_dialog = parent->dialog();
  m_controlId = static_cast<int>(id);
  PreSubclassWindow();
  return TRUE;
}

BOOL CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return plat::PostMessage(m_hWnd, msg, wParam, lParam);
}

BOOL CWnd::DestroyWindow() {
  BOOL ok = m_hWnd ? plat::DestroyWindow(m_hWnd) : FALSE;
  // The handle is dropped whatever the outcome, so a second call returns FALSE without touching a
  // handle that the system may have reused.
  m_hWnd = 0;
  return ok;
}

// ---- dialogs ----

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() {
  // The item wrappers hold a plain pointer to the dialog, so they go before it does.
  m_items.clear();
  m_own.reset();
}

ui::Handler CDialog::handler() {
  return [this](ui::Dialog& d, const ui::Notification& n) -> bool {
    // The dialog is recorded on every notification and not just after creation. Property pages
    // depend on this: CPropertySheet::DoModal gives their handler to the sheet and does not run
    // makeDialog, so this is where they get their dialog and handle.
    m_dialog = &d;
    m_hWnd = d.hwnd();
    return dispatch(n) != FALSE;
  };
}

BOOL CDialog::makeDialog(HWND owner) {
  const ui::DialogTemplate* tmpl = findTemplate(m_templateId);
  if (!tmpl) {
    setLastError(kErrorResourceNameNotFound);
    return FALSE;
  }
  // Wrappers left from an earlier dialog point at that one, so they are dropped before it is
  // replaced.
  m_items.clear();
  m_own = ui::Dialog::create(*tmpl, owner, handler());
  if (!m_own)
    return FALSE;
  m_dialog = m_own.get();
  m_hWnd = m_own->hwnd();
  return TRUE;
}

// Returns -1 when the template is missing or the dialog cannot be created, otherwise the result of
// the modal run. The dialog is gone on return, so control values must be copied out before it
// ends, typically in OnOK. The members are reset, so the same object can be run again.
intptr_t CDialog::DoModal() {
  HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : 0;
  if (!makeDialog(owner))
    return -1;
  intptr_t result = m_own->runModal();
  m_items.clear();
  m_own.reset();
  m_dialog = nullptr;
  m_hWnd = 0;
  return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_templateId = templateId;
  m_pParentWnd = parent;
  return makeDialog(parent ? parent->GetSafeHwnd() : 0);
}

BOOL CDialog::DestroyWindow() {
  if (!m_own)
    return FALSE;
  m_items.clear();
  m_own.reset();
  m_dialog = nullptr;
  m_hWnd = 0;
  return TRUE;
}

void CDialog::EndDialog(int result) {
  if (m_dialog)
    m_dialog->end(result);
}

// Turns the dialog layer's notifications into the classic virtual handlers and returns nonzero
// when one took the event. n.id is not always a control: it holds the timer id for kTimer and the
// message number for kMessage, so c may be null and is tested before its kind is read.
BOOL CDialog::dispatch(const ui::Notification& n) {
  const ui::Control* c = m_dialog->control(n.id);
  using K = ui::ControlKind;
  switch (n.code) {
    case ui::Notify::kInit:
      OnInitDialog();
      return TRUE;
    case ui::Notify::kClicked:
      // OK and Cancel go to their own virtuals and do not reach OnCommand, so a derived class
      // overrides OnOK or OnCancel to catch them.
      if (n.id == IDOK) {
        OnOK();
        return TRUE;
      }
      if (n.id == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      return OnCommand(MAKEWPARAM(n.id, BN_CLICKED), 0);
    case ui::Notify::kChanged:
      return OnCommand(MAKEWPARAM(n.id, EN_CHANGE), 0);
    case ui::Notify::kSetFocus:
    case ui::Notify::kKillFocus:
      if (!c || c->kind != K::kEdit)
        return FALSE;
      return OnEditFocus(n.id, n.code == ui::Notify::kSetFocus ? EN_SETFOCUS : EN_KILLFOCUS);
    case ui::Notify::kSelChange:
      if (c && c->kind == K::kListView)
        return OnNotify(n.id, LVN_ITEMCHANGED);
      if (c && c->kind == K::kTreeView)
        return OnNotify(n.id, TVN_SELCHANGED);
      if (c && c->kind == K::kTab)
        return OnNotify(n.id, TCN_SELCHANGE);
      // List boxes and combo boxes both end up here. In Win32, LBN_SELCHANGE and CBN_SELCHANGE
      // have the same value, so one code serves both.
      return OnCommand(MAKEWPARAM(n.id, CBN_SELCHANGE), 0);
    case ui::Notify::kDoubleClick:
      if (c && c->kind == K::kListBox)
        return OnCommand(MAKEWPARAM(n.id, LBN_DBLCLK), 0);
      return OnNotify(n.id, NM_DBLCLK);
    case ui::Notify::kCommand:
      return OnCommand(MAKEWPARAM(n.id, 0), 0);
    case ui::Notify::kTimer:
      OnTimer(static_cast<uintptr_t>(n.id));
      return TRUE;
    case ui::Notify::kHelp: {
      HELPINFO info;
      info.iCtrlId = n.id;
      return OnHelpInfo(&info);
    }
    case ui::Notify::kMessage:
      return OnWindowMessage(static_cast<UINT>(n.id), n.wParam, n.lParam);
    case ui::Notify::kContextMenu:
      // A list view tells its parent of a right click on a row first (the row selected); a
      // parent that takes it shows its own menu and gets no context-menu request.
      if (c && c->kind == K::kListView && static_cast<int>(n.wParam) >= 0 && OnNotify(n.id, NM_RCLICK))
        return TRUE;
      return OnContextMenu(n.id, ui::contextMenuPoint(n.lParam));
    default:
      return FALSE;
  }
}

void CDialog::SetDlgItemText(int id, const char* text) {
  if (m_dialog)
    m_dialog->setText(id, text ? text : "");
}

int CDialog::GetDlgItemText(int id, CString& text) const {
  text = CString(m_dialog ? m_dialog->text(id) : std::string());
  return text.GetLength();
}

void CDialog::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
  CString s;
  if (isSigned)
    s.Format("%d", static_cast<int>(value));
  else
    s.Format("%u", value);
  SetDlgItemText(id, s);
}

// The whole trimmed text must be a number in range. " 42 " gives 42, while "42x" and an empty
// field give 0. Since 0 is also a valid entry, translated is what tells them apart.
UINT CDialog::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
  CString s;
  GetDlgItemText(id, s);
  s.TrimLeft();
  s.TrimRight();
  char* end = nullptr;
  long long v = isSigned ? std::strtoll(s, &end, 10) : static_cast<long long>(std::strtoull(s, &end, 10));
  // The range is checked on 64 bits, before narrowing. For an unsigned read, "-1" wraps to the
  // largest 64-bit value in strtoull, becomes -1 in v and fails the v >= 0 test. In a signed read
  // it passes and is returned as 0xFFFFFFFF.
  bool ok =
      !s.IsEmpty() && end && *end == '\0' && (isSigned ? v >= INT32_MIN && v <= INT32_MAX : v >= 0 && v <= UINT32_MAX);
  if (translated)
    *translated = ok;
  return ok ? static_cast<UINT>(v) : 0;
}

void CDialog::CheckDlgButton(int id, UINT check) {
  if (m_dialog)
    m_dialog->setCheck(id, static_cast<int>(check));
}

UINT CDialog::IsDlgButtonChecked(int id) const { return m_dialog ? static_cast<UINT>(m_dialog->checked(id)) : 0; }

// Both ends are included, so the ids of a group must be consecutive. A checkId outside the range
// clears the whole group.
void CDialog::CheckRadioButton(int firstId, int lastId, int checkId) {
  for (int id = firstId; id <= lastId; ++id)
    CheckDlgButton(id, id == checkId ? 1 : 0);
}

void CDialog::GotoDlgCtrl(CWnd* control) {
  if (m_dialog && control)
    m_dialog->setFocus(control->GetDlgCtrlID());
}

void CDialog::SetDefID(int id) {
  if (m_dialog)
    m_dialog->setDefaultButton(id);
}

// ---- property sheets ----

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), m_captionId(captionId) {}

// Handles the events that exist just for pages and leaves the rest, such as initialization and
// clicks, to CDialog::dispatch.
BOOL CPropertyPage::dispatch(const ui::Notification& n) {
  switch (n.code) {
    case ui::Notify::kSetActive:
      return OnSetActive();
    case ui::Notify::kKillActive:
      return OnKillActive();
    case ui::Notify::kApply:
      return OnApply();
    case ui::Notify::kReset:
      OnReset();
      return TRUE;
    case ui::Notify::kHelp:
      // F1 over a control whose context help the page does not give becomes the framework's
      // help request.
      if (CDialog::dispatch(n))
        return TRUE;
      return m_sheet ? m_sheet->commandHelp() : FALSE;
    default:
      return CDialog::dispatch(n);
  }
}

void CPropertyPage::SetModified(BOOL changed) {
  // Outside DoModal the page has no sheet and the call does nothing, so a change made before the
  // sheet runs does not mark the page as modified.
  if (m_sheet && m_sheet->m_sheet)
    m_sheet->m_sheet->setModified(m_index, changed != FALSE);
}

CPropertySheet::CPropertySheet(const char* caption, CWnd* parent, UINT startPage)
    : m_caption(caption), m_pParentWnd(parent), m_startPage(startPage) {}

CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT startPage)
    : m_pParentWnd(parent), m_startPage(startPage) {
  m_caption.LoadString(captionId);
}

// The pages may be gone already (they often are members declared after the sheet): a page
// knows its sheet only while DoModal runs.
CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page)
    return;
  // The index is the page's place in m_pages, the order in which DoModal hands the pages over, and
  // SetModified uses it to name the page. The pointer is not owned: the page must live until
  // DoModal returns.
  page->m_index = static_cast<int>(m_pages.size());
  m_pages.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[index] : nullptr;
}

int CPropertySheet::GetActiveIndex() const { return m_sheet ? m_sheet->activePage() : static_cast<int>(m_startPage); }

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(GetActiveIndex()); }

BOOL CPropertySheet::SetActivePage(int index) {
  // While the sheet runs, it does the switching and its answer is returned. Before that, the call
  // just chooses the page DoModal will start on.
  if (m_sheet)
    return m_sheet->selectPage(index);
  if (index < 0 || index >= GetPageCount())
    return FALSE;
  m_startPage = static_cast<UINT>(index);
  return TRUE;
}

// Builds the sheet from the pages' templates, connects the handlers, runs it and then detaches the
// pages. It returns -1 if a template is missing or the sheet cannot be created.
intptr_t CPropertySheet::DoModal() {
  if (const CWinApp* app = AfxGetApp(); app && app->HelpEnabled())
    m_psh.dwFlags |= PSH_HASHELP;
  m_sheet = std::make_unique<ui::PropertySheet>(m_caption.str(), m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : 0,
                                                m_psh.dwFlags);
  for (CPropertyPage* p : m_pages) {
    const ui::DialogTemplate* tmpl = findTemplate(p->m_templateId);
    if (!tmpl) {
      // Earlier pages may already point to this sheet, so all of them are detached before the
      // attempt is given up.
      for (CPropertyPage* q : m_pages)
        q->m_sheet = nullptr;
      m_sheet.reset();
      setLastError(kErrorResourceNameNotFound);
      return -1;
    }
    // A copy, because the caption set below must not reach the registered template that other
    // dialogs share. A non-empty m_strCaption wins over the caption id, which wins over the
    // template's own caption.
    ui::DialogTemplate t = *tmpl;
    if (p->m_captionId) {
      CString caption;
      if (caption.LoadString(p->m_captionId))
        t.caption = caption.str();
    }
    if (!p->m_strCaption.IsEmpty())
      t.caption = p->m_strCaption.str();
    m_sheet->addPage(t, p->handler());
    p->m_sheet = this;
  }
  m_sheet->setOkHandler([this](ui::PropertySheet&) { return OnCommand(MAKEWPARAM(IDOK, BN_CLICKED), 0) != FALSE; });
  const bool hasHelp = (m_psh.dwFlags & PSH_HASHELP) != 0;
  m_sheet->setButtonHandler([this, hasHelp](ui::PropertySheet&, int id) {
    if (hasHelp && id == IDHELP) {
      (void)commandHelp();  // the press is the Help button's whether or not a window took it
      return true;
    }
    return OnCommand(MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED), 0) != FALSE;
  });
  m_sheet->setButtonHelpHandler([this](ui::PropertySheet&, int id, std::optional<gdi::Point> at) {
    // A position means a context menu was asked for at that point. Without one it is a help
    // request, offered first to OnHelpInfo and then to commandHelp.
    if (at)
      return OnContextMenu(id, *at) != FALSE;
    HELPINFO info;
    info.iCtrlId = id;
    return OnHelpInfo(&info) != FALSE || commandHelp() != FALSE;
  });
  intptr_t result = -1;
  if (m_sheet->create(static_cast<int>(m_startPage))) {
    // The handle is set and the Help button added before OnInitDialog, so an override can use the
    // window and add or change buttons before the modal loop starts.
    m_hWnd = m_sheet->hwnd();
    if (hasHelp)
      m_sheet->addButton(IDHELP, "Help");
    OnInitDialog();
    result = m_sheet->runModal();
  }
  // The pages' dialogs belong to the sheet, so their pointers are cleared before the sheet is
  // destroyed. This also runs after a failed create.
  for (CPropertyPage* p : m_pages) {
    p->m_items.clear();
    p->m_dialog = nullptr;
    p->m_hWnd = 0;
    p->m_sheet = nullptr;
  }
  m_sheet.reset();
  m_hWnd = 0;
  return result;
}

// The active page gets the request first, and the sheet is asked if there is no such page or it
// declines.
BOOL CPropertySheet::commandHelp() {
  if (CPropertyPage* page = GetActivePage(); page && page->OnCommandHelp(0, 0))
    return TRUE;
  return OnCommandHelp(0, 0);
}

void CPropertySheet::EndDialog(int result) {
  if (m_sheet)
    m_sheet->end(result);
}

BOOL CPropertySheet::CreateButton(int id, const char* text) {
  if (!m_sheet)
    return FALSE;
  m_sheet->addButton(id, text ? text : "");
  return TRUE;
}

BOOL CPropertySheet::EnableButton(int id, BOOL enable) {
  return m_sheet && m_sheet->enableButton(id, enable != FALSE) ? TRUE : FALSE;
}

BOOL CPropertySheet::ShowButton(int id, BOOL show) {
  return m_sheet && m_sheet->showButton(id, show != FALSE) ? TRUE : FALSE;
}

BOOL CPropertySheet::ShowStandardButtons(BOOL show) {
  if (!m_sheet)
    return FALSE;
  m_sheet->showStandardButtons(show != FALSE);
  return TRUE;
}

// ---- fonts and device contexts ----

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, uint8_t italic,
                       uint8_t underline, uint8_t strikeOut, uint8_t charSet, uint8_t outPrecision,
                       uint8_t clipPrecision, uint8_t quality, uint8_t pitchAndFamily, const char* faceName) {
  LOGFONT f{};
  f.height = height, f.width = width, f.escapement = escapement, f.orientation = orientation, f.weight = weight;
  f.italic = italic, f.underline = underline, f.strikeOut = strikeOut, f.charSet = charSet;
  f.outPrecision = outPrecision, f.clipPrecision = clipPrecision, f.quality = quality;
  f.pitchAndFamily = pitchAndFamily;
  if (faceName)
    std::strncpy(f.faceName, faceName, sizeof f.faceName - 1);
  return CreateFontIndirect(&f);
}

BOOL CFont::CreateFontIndirect(const LOGFONT* font) {
  if (!font || m_created)  // a font object holds one font until DeleteObject
    return FALSE;
  m_font = *font;
  // The caller's structure may fill the whole array without a terminator, so one is forced at the
  // cost of the last character.
  m_font.faceName[sizeof m_font.faceName - 1] = '\0';
  m_created = true;
  return TRUE;
}

BOOL CFont::CreatePointFont(int pointSizeTenths, const char* faceName) {
  // The size is in tenths of a point and converted at 96 pixels per inch: 120 (12 points) gives
  // 120 * 96 / 720 = 16, and 80 gives 10 after truncation. The minus sign asks for character
  // height instead of cell height, as in LOGFONT.
  return CreateFont(-(pointSizeTenths * 96 / 720), 0, 0, 0, gdi::kFwNormal, 0, 0, 0, 0, 0, 0, 0, 0, faceName);
}

BOOL CFont::DeleteObject() {
  if (!m_created)
    return FALSE;
  m_created = false;
  m_font = LOGFONT{};
  return TRUE;
}

BOOL CFont::GetLogFont(LOGFONT* font) const {
  if (!m_created || !font)
    return FALSE;
  *font = m_font;
  return TRUE;
}

CDC::~CDC() = default;

// Borrows the device context: the caller keeps ownership, and anything owned before is released.
// m_stock records the font it arrives with, so the first SelectObject has an old font to return
// and the caller can select it back.
void CDC::Attach(gdi::Dc* dc) {
  m_owned.reset();
  m_dc = dc;
  m_stock.m_created = dc != nullptr;
  if (dc)
    m_stock.m_font = dc->font();
  m_selected = &m_stock;
}

void CDC::Attach(std::unique_ptr<gdi::Dc> dc) {
  gdi::Dc* raw = dc.get();
  // Ownership is taken after the plain Attach because that one resets m_owned. In the other order
  // it would destroy the context just handed over.
  Attach(raw);
  m_owned = std::move(dc);
}

BOOL CDC::CreateDC(const char*, const char* device, const char*, const void*) {
  auto printer = gdi::PrinterDc::create(device ? device : "");
  if (!printer) {
    setLastError(printer.error());
    return FALSE;
  }
  Attach(std::unique_ptr<gdi::Dc>(std::move(*printer)));
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (!m_dc)
    return FALSE;
  m_owned.reset();
  m_dc = nullptr;
  m_selected = nullptr;
  return TRUE;
}

// Null for a screen context or when nothing is attached. The printing methods rest on this and
// return -1 in that case.
gdi::PrinterDc* CDC::printerDc() const { return dynamic_cast<gdi::PrinterDc*>(m_dc); }

int CDC::GetDeviceCaps(int index) const { return m_dc ? m_dc->getDeviceCaps(index) : 0; }

// Returns the font selected before, to be selected back later. The object is kept by pointer, so
// it must outlive its selection. A font not yet created, or already deleted, is refused with null
// and the current one stays.
CFont* CDC::SelectObject(CFont* font) {
  if (!m_dc || !font || !font->m_created)
    return nullptr;
  CFont* old = m_selected;
  m_dc->selectFont(font->m_font);
  m_selected = font;
  return old;
}

BOOL CDC::GetTextMetrics(TEXTMETRIC* metrics) const { return m_dc && metrics && m_dc->getTextMetrics(metrics); }

CSize CDC::GetTextExtent(const char* text, int count) const {
  gdi::Size size;
  if (m_dc && text && count > 0)
    m_dc->getTextExtent(std::string_view(text, static_cast<size_t>(count)), &size);
  return CSize{size.cx, size.cy};
}

BOOL CDC::TextOut(int x, int y, const char* text, int count) {
  if (!m_dc || !text || count < 0)
    return FALSE;
  return m_dc->textOut(x, y, std::string_view(text, static_cast<size_t>(count)));
}

BOOL CDC::MoveTo(int x, int y) { return m_dc && m_dc->moveTo(x, y); }
BOOL CDC::LineTo(int x, int y) { return m_dc && m_dc->lineTo(x, y); }

int CDC::StartDoc(DOCINFO* doc) {
  gdi::PrinterDc* p = printerDc();
  if (!p || !doc)
    return -1;
  gdi::DocInfo info;
  info.name = doc->lpszDocName ? doc->lpszDocName : "";
  if (doc->lpszOutput)
    info.output = doc->lpszOutput;
  int job = p->startDoc(info);
  // A job number above 0 means the document was started. Any other result leaves the printing flag
  // off.
  m_bPrinting = job > 0;
  return job;
}

int CDC::StartDoc(const char* docName) {
  DOCINFO doc;
  doc.lpszDocName = docName;
  return StartDoc(&doc);
}

int CDC::StartPage() {
  gdi::PrinterDc* p = printerDc();
  return p ? p->startPage() : -1;
}

int CDC::EndPage() {
  gdi::PrinterDc* p = printerDc();
  if (!p)
    return -1;
  int r = p->endPage();
  // The abort procedure is asked after each page that ended well. If it returns 0 the job is
  // aborted here, so the caller must stop on -2 and not go on to EndDoc.
  if (r > 0 && m_abort && !m_abort(this, 0)) {
    AbortDoc();
    return -2;  // the application stopped the job
  }
  return r;
}

int CDC::EndDoc() {
  gdi::PrinterDc* p = printerDc();
  m_bPrinting = FALSE;
  return p ? p->endDoc() : -1;
}

int CDC::AbortDoc() {
  gdi::PrinterDc* p = printerDc();
  m_bPrinting = FALSE;
  return p ? p->abortDoc() : -1;
}

int CDC::SetAbortProc(AbortProc proc) {
  m_abort = proc;
  return 1;
}

std::string CDC::outputPath() const {
  gdi::PrinterDc* p = printerDc();
  return p ? p->outputPath().string() : std::string();
}

// ---- printing ----

CPrintDialog::CPrintDialog(BOOL printSetupOnly, uint32_t flags, CWnd*) : m_setupOnly(printSetupOnly) {
  m_pd.Flags = flags;
}

CPrintDialog::~CPrintDialog() = default;

intptr_t CPrintDialog::DoModal() {
  CWinApp* app = AfxGetApp();
  ui::PrintRequest req;
  req.owner = app && app->m_pMainWnd ? app->m_pMainWnd->GetSafeHwnd() : 0;
  req.minPage = m_pd.nMinPage, req.maxPage = m_pd.nMaxPage;
  req.fromPage = m_pd.nFromPage, req.toPage = m_pd.nToPage;
  auto answer = ui::printDialog(req, m_setupOnly != FALSE);
  // Cancelling leaves the printer, the page range and the device context from before untouched.
  if (!answer)
    return IDCANCEL;
  m_printer = answer->printer.empty() ? gdi::defaultPrinter() : answer->printer;
  // The cached context belongs to the printer chosen earlier. Dropping it makes GetPrinterDC
  // create one for the new choice.
  m_dc.reset();
  m_pd.nFromPage = answer->fromPage;
  m_pd.nToPage = answer->toPage;
  m_pd.nCopies = answer->copies;
  m_pd.hDC = (m_pd.Flags & PD_RETURNDC) ? GetPrinterDC() : nullptr;
  return IDOK;
}

BOOL CPrintDialog::GetDefaults() {
  m_printer = gdi::defaultPrinter();
  m_dc.reset();
  if (m_printer.empty())
    return FALSE;
  m_pd.hDC = (m_pd.Flags & PD_RETURNDC) ? GetPrinterDC() : nullptr;
  return TRUE;
}

// Creates the context on the first call and returns the same one afterwards. The dialog object
// keeps ownership, so the pointer is good until the next accepted DoModal, the next GetDefaults or
// the dialog's destruction. Null means no printer is chosen or it could not be opened.
gdi::PrinterDc* CPrintDialog::GetPrinterDC() {
  if (m_dc)
    return m_dc.get();
  if (m_printer.empty())
    return nullptr;
  auto dc = gdi::PrinterDc::create(m_printer);
  if (!dc)
    return nullptr;
  m_dc = std::move(*dc);
  return m_dc.get();
}

CString CPrintDialog::GetPortName() const {
  auto info = gdi::printerInfo(m_printer);
  return info ? CString(info->port) : CString();
}

CPrintInfo::CPrintInfo()
    : m_printDialog(std::make_unique<CPrintDialog>(FALSE, PD_ALLPAGES | PD_USEDEVMODECOPIES)),
      m_pPD(m_printDialog.get()) {
  m_pPD->m_pd.nMinPage = 1;
  m_pPD->m_pd.nMaxPage = 0xFFFF;
}

CPrintInfo::~CPrintInfo() = default;

// Links the Cancel button with the print job: CPrintingDialog::OnCancel sets it and AfxAbortProc
// reads it. Once true it stays so until a caller clears it, and a job started in that state would
// be stopped at its first check.
bool g_userAbort = false;

CPrintingDialog::CPrintingDialog(CWnd* parent) : CDialog(AFX_IDD_PRINTDLG, parent) { AfxRegisterFrameworkResources(); }

void CPrintingDialog::OnCancel() {
  g_userAbort = true;
  CDialog::OnCancel();
}

// Keeps the program responsive during a print job by handling the waiting messages, among them a
// press on Cancel. It returns FALSE to stop the job, after a cancel or a quit message, and nonzero
// once the queue is empty.
BOOL AfxAbortProc(void*, int) {
  MSG msg;
  // The message is looked at but left in the queue, so that the application's PumpMessage can
  // fetch it with its own handling. One is known to be waiting, so the fetch does not normally
  // block.
  while (!g_userAbort && PeekMessage(&msg, 0, 0, 0, kPmNoRemove)) {
    CWinApp* app = AfxGetApp();
    BOOL pumped = FALSE;
    if (app) {
      pumped = app->PumpMessage();
    } else if (GetMessage(&msg, 0, 0, 0) > 0) {
      DispatchMessage(&msg);
      pumped = TRUE;
    }
    if (!pumped)
      return FALSE;
  }
  return !g_userAbort;
}

// The lookups call this themselves, so the table is in place at first use. call_once makes further
// calls, also from other threads, cheap and without effect.
void AfxRegisterFrameworkResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    using K = ui::ControlKind;
    ui::ResourceTable t;
    t.strings = {{static_cast<int>(AFX_IDS_PRINTONPORT), "on %1"},
                 {static_cast<int>(AFX_IDS_PRINTPAGENUM), "Page %u"},
                 {static_cast<int>(AFX_IDS_PREVIEWPAGEDESC), "Page %u\nPages %u-%u\n"},
                 {static_cast<int>(AFX_IDP_FAILED_TO_START_PRINT), "Could not start print job."}};
    t.dialogs[static_cast<int>(AFX_IDD_PRINTDLG)] =
        ui::DialogTemplate{"Printing",
                           133,
                           95,
                           "MS Sans Serif",
                           8,
                           {{K::kStatic, -1, "Printing", 0, 9, 133, 8, ui::cf::kCenter},
                            {K::kStatic, 201, "", 0, 19, 133, 8, ui::cf::kNoPrefix | ui::cf::kCenter},
                            {K::kStatic, -1, "on the", 0, 29, 133, 8, ui::cf::kCenter},
                            {K::kStatic, 202, "", 0, 39, 133, 8, ui::cf::kNoPrefix | ui::cf::kCenter},
                            {K::kStatic, 203, "", 0, 49, 133, 8, ui::cf::kNoPrefix | ui::cf::kCenter},
                            {K::kStatic, 204, "", 0, 59, 133, 8, ui::cf::kNoPrefix | ui::cf::kCenter},
                            {K::kButton, IDCANCEL, "Cancel", 46, 74, 40, 14, ui::cf::kDefault}}};
    ui::registerResources("mfc", std::move(t));
  });
}

// ---- documents, views and the single-document template ----

namespace {

constexpr char kViewClass[] = "MfcView";

// The views by their windows, for the view class's procedure.
struct ViewWindows {
  std::mutex lock;
  std::map<HWND, CView*> views;
};
ViewWindows& viewWindows() {
  static ViewWindows v;
  return v;
}

// The lock covers the lookup alone. It is released before viewProc calls OnDraw, so drawing code
// may create or destroy views without locking the same mutex twice.
CView* viewOf(HWND hwnd) {
  ViewWindows& v = viewWindows();
  std::lock_guard guard(v.lock);
  auto it = v.views.find(hwnd);
  return it == v.views.end() ? nullptr : it->second;
}

LRESULT viewProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == wm::kPaint) {
    CView* view = viewOf(h);
    ui::PaintStruct ps;
    // A window with no view entered, such as one still inside CreateWindowEx, falls through to the
    // default procedure, which validates the area. Once beginPaint succeeds, endPaint must follow.
    // The CDC just borrows the paint context and does not release it.
    if (view && ui::beginPaint(h, &ps)) {
      CDC dc;
      dc.Attach(ps.hdc);
      view->OnDraw(&dc);
      (void)ui::endPaint(h, &ps);
      return 0;
    }
  }
  return DefWindowProc(h, m, w, l);
}

}  // namespace

CDocument::~CDocument() = default;

BOOL CDocument::OnNewDocument() {
  DeleteContents();
  SetModifiedFlag(FALSE);
  return TRUE;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint) {
  // The sender is skipped because it made the change itself. OnUpdate must not add or remove views
  // of this document, since the loop is walking that list.
  for (CView* v : m_views)
    if (v != sender)
      v->OnUpdate(sender, hint);
}

// The view leaves its document's list and the window map before its window is destroyed, so
// neither an update nor a late message can reach it half destroyed. The lock ends before
// DestroyWindow, which runs viewProc at once.
CView::~CView() {
  if (m_pDocument)
    std::erase(m_pDocument->m_views, this);
  if (m_hWnd) {
    {
      ViewWindows& v = viewWindows();
      std::lock_guard guard(v.lock);
      v.views.erase(m_hWnd);
    }
    // Destroying the frame's window takes its child windows along, so the view's window may be
    // gone already.
    if (IsWindow(m_hWnd))
      (void)plat::DestroyWindow(m_hWnd);
  }
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0); }

void CView::OnUpdate(CView*, LPARAM) {
  if (m_hWnd)
    (void)ui::invalidateRect(m_hWnd, nullptr, true);
}

BOOL CView::createWindow(CFrameWnd& frame, CDocument& document) {
  // The static makes the registration run once per process, at the first view.
  static const bool registered = RegisterClass(WndClass{0, viewProc, kViewClass});
  (void)registered;  // a second view finds the class there
  // Over the frame's client area as it stands; the frame's own layout moves it from there.
  const gdi::Rect r = ui::windowRect(frame.GetSafeHwnd()).value_or(gdi::Rect{});
  m_hWnd = CreateWindowEx(0, kViewClass, "", kWsChild | kWsVisible, 0, 0, r.width(), r.height(), frame.GetSafeHwnd(),
                          AFX_IDW_PANE_FIRST, nullptr, nullptr);
  if (!m_hWnd)
    return FALSE;
  {
    ViewWindows& v = viewWindows();
    std::lock_guard guard(v.lock);
    v.views[m_hWnd] = this;
  }
  // The links are made after the window exists, so a failed view leaves the document's list
  // unchanged. From here the destructor reaches into the document, which must therefore outlive
  // the view.
  m_pFrame = &frame;
  m_pDocument = &document;
  document.m_views.push_back(this);
  return TRUE;
}

CFrameWnd::~CFrameWnd() { m_view.reset(); }  // the view goes before the frame it points to

// The view is brought up to date before the frame is shown. The first frame to come through
// becomes the application's main window, and later ones leave it alone.
void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL makeVisible) {
  if (m_view)
    m_view->OnInitialUpdate();
  if (CWinApp* app = AfxGetApp(); app && !app->m_pMainWnd)
    app->m_pMainWnd = this;
  if (makeVisible)
    (void)ui::showWindow(m_hWnd, kSwShowNormal);
}

CDocTemplate::CDocTemplate(UINT resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view)
    : m_nIDResource(resourceId),
      m_makeDocument(std::move(document)),
      m_makeFrame(std::move(frame)),
      m_makeView(std::move(view)) {}

CDocTemplate::~CDocTemplate() = default;

std::unique_ptr<CDocument> CDocTemplate::CreateNewDocument() {
  std::unique_ptr<CDocument> document = m_makeDocument ? m_makeDocument() : nullptr;
  if (document)
    document->m_pDocTemplate = this;
  return document;
}

// Returns a frame with its window loaded and its view attached, or null with the window destroyed
// again. A missing view factory, or one that returns null, is accepted and gives a frame without a
// view. A view that cannot make its window is a failure.
std::unique_ptr<CFrameWnd> CDocTemplate::CreateNewFrame(CDocument& document) {
  std::unique_ptr<CFrameWnd> frame = m_makeFrame ? m_makeFrame() : nullptr;
  if (!frame || !frame->LoadFrame(m_nIDResource) || !frame->GetSafeHwnd()) {
    if (frame && IsWindow(frame->GetSafeHwnd()))
      (void)plat::DestroyWindow(frame->GetSafeHwnd());
    return nullptr;
  }
  std::unique_ptr<CView> view = m_makeView ? m_makeView() : nullptr;
  if (view && !view->createWindow(*frame, document)) {
    (void)plat::DestroyWindow(frame->GetSafeHwnd());
    return nullptr;
  }
  frame->m_view = std::move(view);
  return frame;
}

// Closing here fixes the order of destruction, frame before document, whatever order the members
// are declared in.
CSingleDocTemplate::~CSingleDocTemplate() { CloseAllDocuments(TRUE); }

// The path is ignored. A second call reuses the existing document and frame through OnNewDocument,
// so pointers to them stay valid.
CDocument* CSingleDocTemplate::OpenDocumentFile(const char*, BOOL makeVisible) {
  if (m_document) {  // the one document is renewed in its frame
    if (!m_document->OnNewDocument())
      return nullptr;
    if (m_frame)
      m_frame->InitialUpdateFrame(m_document.get(), makeVisible);
    return m_document.get();
  }
  std::unique_ptr<CDocument> document = CreateNewDocument();
  if (!document)
    return nullptr;
  std::unique_ptr<CFrameWnd> frame = CreateNewFrame(*document);
  if (!frame)
    return nullptr;
  // The view is attached by now, so updates sent from OnNewDocument reach it. On failure the
  // locals go in reverse order, the frame with its view before the document they refer to.
  if (!document->OnNewDocument()) {
    (void)plat::DestroyWindow(frame->GetSafeHwnd());
    return nullptr;
  }
  // The members are filled once nothing more can fail, so a failed open leaves the template empty
  // and ready for another try.
  m_document = std::move(document);
  m_frame = std::move(frame);
  m_frame->InitialUpdateFrame(m_document.get(), makeVisible);
  return m_document.get();
}

void CSingleDocTemplate::CloseAllDocuments(BOOL) {
  if (m_frame && IsWindow(m_frame->GetSafeHwnd()))
    (void)plat::DestroyWindow(m_frame->GetSafeHwnd());
  // The comparison needs m_frame, so the main window pointer is cleared before the frame is
  // released.
  if (CWinApp* app = AfxGetApp(); app && m_frame && app->m_pMainWnd == m_frame.get())
    app->m_pMainWnd = nullptr;
  // The frame takes its view with it, and the view's destructor removes itself from the document's
  // list, so the document must go last. Calling this again with nothing open does no harm.
  m_frame.reset();
  m_document.reset();
}

}  // namespace plat::mfc
