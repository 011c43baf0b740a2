// The application framework classes the dialog programs are written against, as a thin layer
// over the window model (plat/ui_model.h) and the drawing layer (plat/gdi.h): strings, windows
// and dialogs by resource id, property sheets and pages, device contexts and fonts, and the
// print information with the printing-progress dialog.
//
// Resource ids are looked up in the current resource component (AfxSetResourceComponent), the
// component's table of plat::ui::registerResources; the framework's own resources (the printing
// dialog 30722 and its strings) are in the component "mfc".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"

namespace plat::mfc {

using plat::BOOL;
using plat::HWND;
using plat::LPARAM;
using plat::LRESULT;
using plat::UINT;
using plat::WPARAM;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// ---- strings ----

class CString {
 public:
  CString() = default;
  CString(const char* text) : m_s(text ? text : "") {}  // NOLINT: converts as the framework's does
  CString(std::string text) : m_s(std::move(text)) {}   // NOLINT
  CString(char c, int repeat) : m_s(repeat > 0 ? static_cast<size_t>(repeat) : 0, c) {}

  operator const char*() const { return m_s.c_str(); }  // NOLINT
  const std::string& str() const { return m_s; }
  int GetLength() const { return static_cast<int>(m_s.size()); }
  bool IsEmpty() const { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  char GetAt(int index) const { return index >= 0 && index < GetLength() ? m_s[index] : '\0'; }

  // printf formatting into the string.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);
  // The string resource of the current resource component; FALSE (and empty) when missing.
  BOOL LoadString(UINT id);

  CString Left(int count) const;
  CString Mid(int first, int count = -1) const;
  CString Right(int count) const;
  int Find(const char* part, int start = 0) const;
  int Find(char c, int start = 0) const;
  int ReverseFind(char c) const;
  void MakeUpper();
  void MakeLower();
  void TrimLeft();
  void TrimRight();

  CString& operator=(const char* text) {
    m_s = text ? text : "";
    return *this;
  }
  CString& operator+=(const CString& more) {
    m_s += more.m_s;
    return *this;
  }
  CString& operator+=(const char* more) {
    m_s += more ? more : "";
    return *this;
  }
  CString& operator+=(char c) {
    m_s += c;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
  friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
  friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }

 private:
  std::string m_s;
};

// "%1" in the resource string replaced by the text.
void AfxFormatString1(CString& out, UINT id, const char* text);
void AfxSetResourceComponent(const std::string& component);
const std::string& AfxGetResourceComponent();

// ---- windows ----

class CWnd;
class CDocTemplate;

// What the command line asks of the application's start (ParseCommandLine): a new document
// unless it names a file. The documents here open no files: a file name is kept, and
// ProcessShellCommand makes a new document for it too.
class CCommandLineInfo {
 public:
  enum { FileNew, FileOpen, FileNothing };
  int m_nShellCommand = FileNew;
  std::string m_strFileName;
};

// The application: its name (the caption of its message boxes), its main window and its
// document templates.
class CWinApp {
 public:
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;
  // Runs one waiting message of the thread; FALSE when the thread was asked to quit.
  BOOL PumpMessage();

  // The application owns its templates; the first one answers File New.
  void AddDocTemplate(std::unique_ptr<CDocTemplate> tmpl);
  // The process's command line after the program's name: its first argument that is no switch
  // ("/" or "-") is a file to open.
  void ParseCommandLine(CCommandLineInfo& info) const;
  // Does what the command line asked: File New (also for a file, see CCommandLineInfo) or
  // nothing. FALSE when the document or its frame could not be made.
  BOOL ProcessShellCommand(CCommandLineInfo& info);
  // A new document of the first template; nothing without a template.
  virtual void OnFileNew();
  // Whether the application takes the help command (ID_HELP, 57670); the framework then gives
  // every property sheet it shows a Help button (PSH_HASHELP).
  virtual BOOL HelpEnabled() const { return FALSE; }
  // Every template's documents closed: their frames' windows destroyed, the frames, views and
  // documents deleted. The main window they held is forgotten.
  void CloseAllDocuments(BOOL endSession);

  std::string m_pszAppName;
  CWnd* m_pMainWnd = nullptr;

 private:
  std::vector<std::unique_ptr<CDocTemplate>> m_templates;
};
// The application object of the process (the last one constructed that still lives); null
// when there is none.
CWinApp* AfxGetApp();
// A message box owned by the main window, captioned with the application's name.
int AfxMessageBox(const char* text, UINT type = mb::kOk);
int AfxMessageBox(UINT stringId, UINT type = 0);

// A window: a top-level window of platform/window (m_hWnd), or a control of a dialog, addressed
// by the dialog and the control id (m_hWnd 0).
class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  // The control with the id; null when the dialog has none. The object lives with the dialog.
  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const { return m_controlId; }

  void SetWindowText(const char* text);
  void GetWindowText(CString& text) const;
  CString GetWindowText() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  BOOL SetForegroundWindow();
  void CenterWindow(CWnd* = nullptr) {}
  // To a window, its procedure's answer; to a control, the control messages below (BM_SETIMAGE,
  // BM_GETIMAGE), 0 for others.
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  virtual BOOL DestroyWindow();

  // A timer of the window (of a dialog: its kTimer notification, OnTimer); the id, or 0 without
  // a window.
  uintptr_t SetTimer(uintptr_t id, UINT elapseMs);
  BOOL KillTimer(uintptr_t id);
  // The client rectangle: a control's pixel size, a window's size; FALSE for neither.
  BOOL GetClientRect(gdi::Rect* rect) const;
  // This object takes over the dialog's control: it is addressed as that control from now on,
  // and PreSubclassWindow runs. FALSE when parent is no dialog or has no such control.
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  virtual void PreSubclassWindow() {}

  // The model dialog this window is, or belongs to (null for other windows).
  ui::Dialog* dialog() const { return m_dialog; }
  const ui::Control* control() const;
  // The control to change; the dialog's front end follows when the edit ends.
  ui::ControlEdit editControl() const;

  HWND m_hWnd = 0;

 protected:
  ui::Dialog* m_dialog = nullptr;  // the dialog, for a dialog and for its controls
  int m_controlId = 0;             // a control: its id
  bool m_enabled = true;           // a top-level window: takes input
  mutable std::map<int, std::unique_ptr<CWnd>> m_items;
};

// Button and icon control images: an icon is its resource id in the component's table.
using HICON = uint32_t;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr WPARAM IMAGE_ICON = 1;
inline constexpr UINT STM_SETICON = 0x0170;  // wParam: the icon; answers the one shown before
inline constexpr UINT STM_GETICON = 0x0171;

// What OnHelpInfo receives for context help over a control.
inline constexpr int HELPINFO_WINDOW = 1;
struct HELPINFO {
  UINT cbSize = 28;
  int iContextType = HELPINFO_WINDOW;
  int iCtrlId = 0;
  HWND hItemHandle = 0;
  uintptr_t dwContextId = 0;
  gdi::Point MousePos;
};

// Notification codes in the high word of a command's wParam.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT LBN_DBLCLK = 2;
inline constexpr WPARAM MAKEWPARAM(UINT low, UINT high) { return (low & 0xFFFF) | (WPARAM(high & 0xFFFF) << 16); }
inline constexpr UINT LOWORD(WPARAM w) { return static_cast<UINT>(w & 0xFFFF); }
inline constexpr UINT HIWORD(WPARAM w) { return static_cast<UINT>((w >> 16) & 0xFFFF); }

// Notifications of list views, trees and tabs (OnNotify's code).
inline constexpr int LVN_ITEMCHANGED = -101;
inline constexpr int TVN_SELCHANGED = -402;
inline constexpr int TCN_SELCHANGE = -551;
inline constexpr int NM_DBLCLK = -3;
inline constexpr int NM_RCLICK = -5;  // a right click on a list view's row (now the selected one)

// A dialog from a dialog resource of the current resource component.
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog modally (the model's script for its caption, or Cancel); -1 when the
  // template is missing or the window cannot be made.
  virtual intptr_t DoModal();
  // A modeless dialog; FALSE as DoModal's -1.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  void EndDialog(int result);
  BOOL DestroyWindow() override;

  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  // Buttons other than OK and Cancel, edits (EN_CHANGE), combo and list boxes (wParam: id, code)
  // and menu commands (code 0); TRUE when handled.
  virtual BOOL OnCommand(WPARAM, LPARAM) { return FALSE; }
  // An edit got (EN_SETFOCUS) or lost (EN_KILLFOCUS) the focus; TRUE when handled. A dialog
  // that handles both in OnCommand, as a message map would, passes them on there.
  virtual BOOL OnEditFocus(int, UINT) { return FALSE; }
  // List views, trees and tabs: the control id and the notification code.
  virtual BOOL OnNotify(int, int) { return FALSE; }
  // A timer of the dialog (SetTimer) went off.
  virtual void OnTimer(uintptr_t) {}
  // Context help over a control (WM_HELP); TRUE when handled.
  virtual BOOL OnHelpInfo(HELPINFO*) { return FALSE; }
  // A message of the application's range (0x400 to 0x7FFF) to the dialog's window, as a
  // message map's entry for it; TRUE when handled.
  virtual BOOL OnWindowMessage(UINT, WPARAM, LPARAM) { return FALSE; }
  // A right click (WM_CONTEXTMENU) over a control (its id; 0: the dialog itself) at the screen
  // point; a list view's row under it is selected first. TRUE when handled.
  virtual BOOL OnContextMenu(int, gdi::Point) { return FALSE; }

  void SetDlgItemText(int id, const char* text);
  int GetDlgItemText(int id, CString& text) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;
  void CheckRadioButton(int firstId, int lastId, int checkId);
  void GotoDlgCtrl(CWnd* control);
  void SetDefID(int id);

  UINT templateId() const { return m_templateId; }

 protected:
  // The handler that routes the model's notifications to the virtual functions.
  virtual BOOL dispatch(const ui::Notification& n);
  ui::Handler handler();
  BOOL makeDialog(HWND owner);

  UINT m_templateId = 0;
  CWnd* m_pParentWnd = nullptr;
  std::unique_ptr<ui::Dialog> m_own;  // a dialog of its own (a page's belongs to its sheet)
  friend class CPropertySheet;
};

class CPropertySheet;

// The framework's help request (the Help button of a sheet, or F1 where no context help takes
// it): asked of the active page first, then of its sheet, until one handles it. lParam: the help
// context (0: the default topic).
inline constexpr UINT WM_COMMANDHELP = 0x0365;
inline constexpr int IDHELP = 9;  // the Help button of a sheet with PSH_HASHELP

// A page of a property sheet; its dialog is made when the page is first shown.
class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  intptr_t DoModal() override { return -1; }

  virtual BOOL OnSetActive() { return TRUE; }
  virtual BOOL OnKillActive() { return TRUE; }
  virtual BOOL OnApply() { return TRUE; }
  virtual void OnReset() {}
  // WM_COMMANDHELP while the page is the active one; TRUE when handled (the sheet is not asked).
  virtual BOOL OnCommandHelp(WPARAM, LPARAM) { return FALSE; }
  // Marks the page changed; the sheet's Apply button follows.
  void SetModified(BOOL changed = TRUE);

  // The page's own title (its tab) in place of its template's caption and the caption string;
  // empty: those.
  CString m_strCaption;

 protected:
  BOOL dispatch(const ui::Notification& n) override;

 private:
  CPropertySheet* m_sheet = nullptr;
  int m_index = -1;
  UINT m_captionId = 0;
  friend class CPropertySheet;
};

inline constexpr uint32_t PSH_NOAPPLYNOW = ui::psh::kNoApplyNow;
// The sheet has a Help button (IDHELP, "Help", before the buttons of its own).
inline constexpr uint32_t PSH_HASHELP = 0x0200;

class CPropertySheet : public CWnd {
 public:
  CPropertySheet(const char* caption, CWnd* parent = nullptr, UINT startPage = 0);
  CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT startPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CPropertyPage* GetPage(int index) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  BOOL SetActivePage(int index);
  virtual intptr_t DoModal();
  // Ends the shown sheet with the result (IDOK, IDCANCEL).
  void EndDialog(int result);
  // The sheet's buttons: OK arrives as (IDOK, BN_CLICKED); TRUE when handled, which replaces the
  // framework's OK processing (applying the pages).
  virtual BOOL OnCommand(WPARAM, LPARAM) { return FALSE; }
  // The sheet's window was made and its start page shown, before the modal loop.
  virtual BOOL OnInitDialog() { return TRUE; }
  // Context help over a button of the sheet's own (CreateButton), and a right click on one (its
  // id and the screen point); TRUE when handled.
  virtual BOOL OnHelpInfo(HELPINFO*) { return FALSE; }
  virtual BOOL OnContextMenu(int, gdi::Point) { return FALSE; }
  // WM_COMMANDHELP that the active page did not handle; TRUE when handled.
  virtual BOOL OnCommandHelp(WPARAM, LPARAM) { return FALSE; }

  // Push buttons of the sheet's own, made while it is shown (OnInitDialog), laid out along its
  // bottom edge in the order made; a click arrives at OnCommand as (id, BN_CLICKED), and a click
  // of IDCANCEL that OnCommand does not handle cancels the sheet. FALSE without a shown sheet or
  // for an unknown id.
  BOOL CreateButton(int id, const char* text);
  BOOL EnableButton(int id, BOOL enable);
  BOOL ShowButton(int id, BOOL show);
  // Hides and disables the standard OK, Cancel and Apply buttons (show FALSE), or shows them.
  BOOL ShowStandardButtons(BOOL show);

  // The model sheet while it is shown.
  ui::PropertySheet* sheet() const { return m_sheet.get(); }

  struct {
    uint32_t dwFlags = 0;
  } m_psh;

 private:
  CString m_caption;
  CWnd* m_pParentWnd = nullptr;
  UINT m_startPage = 0;
  std::vector<CPropertyPage*> m_pages;
  std::unique_ptr<ui::PropertySheet> m_sheet;
  // WM_COMMANDHELP to the active page, then to the sheet; whether one handled it.
  BOOL commandHelp();
  friend class CPropertyPage;
};

// ---- drawing ----

struct CSize {
  int32_t cx = 0, cy = 0;
};
using TEXTMETRIC = gdi::TextMetric;
using LOGFONT = gdi::LogFont;

class CFont {
 public:
  CFont() = default;
  ~CFont() = default;
  CFont(const CFont&) = delete;
  CFont& operator=(const CFont&) = delete;

  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, uint8_t italic, uint8_t underline,
                  uint8_t strikeOut, uint8_t charSet, uint8_t outPrecision, uint8_t clipPrecision, uint8_t quality,
                  uint8_t pitchAndFamily, const char* faceName);
  BOOL CreateFontIndirect(const LOGFONT* font);
  // size in tenths of a point, for a 96-dpi screen.
  BOOL CreatePointFont(int pointSizeTenths, const char* faceName);
  BOOL DeleteObject();
  BOOL GetLogFont(LOGFONT* font) const;
  // True between a create and DeleteObject.
  bool created() const { return m_created; }

 private:
  LOGFONT m_font{};
  bool m_created = false;
  friend class CDC;
};

struct DOCINFO {
  const char* lpszDocName = nullptr;
  const char* lpszOutput = nullptr;
};

// Answers go on (non-zero) or cancel (0) while a page prints.
using AbortProc = BOOL (*)(void* dc, int code);

// A device context over the drawing layer: a screen bitmap, a metafile or a printer.
class CDC {
 public:
  CDC() = default;
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  // Uses dc without owning it / takes it over.
  void Attach(gdi::Dc* dc);
  void Attach(std::unique_ptr<gdi::Dc> dc);
  // A context on the printer of the machine; FALSE for an unknown printer.
  BOOL CreateDC(const char* driver, const char* device, const char* output, const void* initData);
  BOOL DeleteDC();
  gdi::Dc* dc() const { return m_dc; }
  gdi::PrinterDc* printerDc() const;

  int GetDeviceCaps(int index) const;
  // Selects the font; returns the one it replaces (the context's own at first); null for a font
  // that was never created.
  CFont* SelectObject(CFont* font);
  BOOL GetTextMetrics(TEXTMETRIC* metrics) const;
  CSize GetTextExtent(const char* text, int count) const;
  CSize GetTextExtent(const CString& text) const { return GetTextExtent(text, text.GetLength()); }
  BOOL TextOut(int x, int y, const char* text, int count);
  BOOL TextOut(int x, int y, const CString& text) { return TextOut(x, y, text, text.GetLength()); }
  BOOL MoveTo(int x, int y);
  BOOL LineTo(int x, int y);

  // Printing: the platform's results (StartDoc a job id above 0, the others above 0 on success).
  int StartDoc(DOCINFO* doc);
  int StartDoc(const char* docName);
  int StartPage();
  int EndPage();
  int EndDoc();
  int AbortDoc();
  int SetAbortProc(AbortProc proc);
  // Where the PDF of the document went (printer contexts).
  std::string outputPath() const;

  BOOL m_bPrinting = FALSE;

 private:
  gdi::Dc* m_dc = nullptr;
  std::unique_ptr<gdi::Dc> m_owned;
  CFont m_stock;
  CFont* m_selected = nullptr;
  AbortProc m_abort = nullptr;
};

// ---- printing ----

inline constexpr uint32_t PD_RETURNDC = 0x100;
inline constexpr uint32_t PD_USEDEVMODECOPIES = 0x40000;
inline constexpr uint32_t PD_PRINTSETUP = 0x40;
inline constexpr uint32_t PD_ALLPAGES = 0;
inline constexpr uint32_t PD_PAGENUMS = 0x2;

struct PRINTDLG {
  uint32_t Flags = 0;
  int nFromPage = 1, nToPage = 0xFFFF, nMinPage = 1, nMaxPage = 0xFFFF, nCopies = 1;
  gdi::PrinterDc* hDC = nullptr;  // with PD_RETURNDC after DoModal, owned by the dialog
};

// The print dialog (or print setup dialog): the model's scripted answer.
class CPrintDialog {
 public:
  explicit CPrintDialog(BOOL printSetupOnly, uint32_t flags = PD_ALLPAGES | PD_USEDEVMODECOPIES,
                        CWnd* parent = nullptr);
  ~CPrintDialog();
  CPrintDialog(const CPrintDialog&) = delete;
  CPrintDialog& operator=(const CPrintDialog&) = delete;

  intptr_t DoModal();
  // The application's default printer without asking; FALSE when the machine has none.
  BOOL GetDefaults();
  // A new context on the chosen printer, owned by the dialog (the same one each call); null
  // when none is chosen or the printer is gone.
  gdi::PrinterDc* GetPrinterDC();
  CString GetDeviceName() const { return m_printer; }
  CString GetPortName() const;
  int GetFromPage() const { return m_pd.nFromPage; }
  int GetToPage() const { return m_pd.nToPage; }

  PRINTDLG m_pd;

 private:
  BOOL m_setupOnly = FALSE;
  std::string m_printer;
  std::unique_ptr<gdi::PrinterDc> m_dc;
};

class CPrintInfo {
 public:
  CPrintInfo();
  ~CPrintInfo();
  CPrintInfo(const CPrintInfo&) = delete;
  CPrintInfo& operator=(const CPrintInfo&) = delete;

  void SetMinPage(UINT page) { m_pPD->m_pd.nMinPage = static_cast<int>(page); }
  void SetMaxPage(UINT page) { m_pPD->m_pd.nMaxPage = static_cast<int>(page); }
  UINT GetMinPage() const { return static_cast<UINT>(m_pPD->m_pd.nMinPage); }
  UINT GetMaxPage() const { return static_cast<UINT>(m_pPD->m_pd.nMaxPage); }
  UINT GetFromPage() const { return static_cast<UINT>(m_pPD->m_pd.nFromPage); }
  UINT GetToPage() const { return static_cast<UINT>(m_pPD->m_pd.nToPage); }

  std::unique_ptr<CPrintDialog> m_printDialog;
  CPrintDialog* m_pPD = nullptr;
  BOOL m_bDirect = FALSE;
  BOOL m_bPreview = FALSE;
  BOOL m_bContinuePrinting = TRUE;
  UINT m_nCurPage = 1;
  CString m_strPageDesc;
  gdi::Rect m_rectDraw;
};

// The framework's printing-progress dialog (resource 30722 of the component "mfc": document
// name 201, printer 202, port 203, page 204, Cancel) and the cancel flag its Cancel sets.
inline constexpr UINT AFX_IDD_PRINTDLG = 30722;
inline constexpr UINT AFX_IDS_PRINTONPORT = 61504;
inline constexpr UINT AFX_IDS_PRINTPAGENUM = 61507;
inline constexpr UINT AFX_IDS_PREVIEWPAGEDESC = 61508;
inline constexpr UINT AFX_IDP_FAILED_TO_START_PRINT = 61702;

class CPrintingDialog : public CDialog {
 public:
  explicit CPrintingDialog(CWnd* parent);
  void OnCancel() override;
};
// Set by Cancel of the printing dialog; cleared by the print flow before a job.
extern bool g_userAbort;
// The abort procedure of the print flow: pumps waiting messages of the thread while the cancel
// flag is clear; 0 (stop) once it is set or the pump fails.
BOOL AfxAbortProc(void* dc, int code);
// Makes sure the framework's resources are registered (done by every class that needs them).
void AfxRegisterFrameworkResources();

// ---- documents, views and the single-document template ----

class CView;
class CFrameWnd;

// A document: the data its views show. Its template makes it and owns it.
class CDocument {
 public:
  CDocument() = default;
  virtual ~CDocument();
  CDocument(const CDocument&) = delete;
  CDocument& operator=(const CDocument&) = delete;

  // File New: the contents deleted and the modified flag cleared; FALSE stops the File New.
  virtual BOOL OnNewDocument();
  virtual void DeleteContents() {}
  virtual BOOL IsModified() { return m_bModified; }
  virtual void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
  CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
  // The views on the document, in the order they were made.
  const std::vector<CView*>& views() const { return m_views; }
  // OnUpdate of every view but the sender.
  void UpdateAllViews(CView* sender, LPARAM hint = 0);

 protected:
  BOOL m_bModified = FALSE;

 private:
  CDocTemplate* m_pDocTemplate = nullptr;
  std::vector<CView*> m_views;
  friend class CDocTemplate;
  friend class CView;
};

// The first pane of a frame: its view's child window id.
inline constexpr UINT AFX_IDW_PANE_FIRST = 0xE900;

// A view: a child window of its frame over the frame's client area, painted by OnDraw. Its frame
// owns it.
class CView : public CWnd {
 public:
  CView() = default;
  ~CView() override;

  CDocument* GetDocument() const { return m_pDocument; }
  CFrameWnd* GetParentFrame() const { return m_pFrame; }
  // Paints the view (its window's WM_PAINT) on a context over the window.
  virtual void OnDraw(CDC* dc) = 0;
  // Once the frame and the document are made, before the frame is shown: OnUpdate.
  virtual void OnInitialUpdate();
  // The document changed: the view is repainted.
  virtual void OnUpdate(CView* sender, LPARAM hint);

 private:
  // The view's window: a child of the frame's window over its client area.
  BOOL createWindow(CFrameWnd& frame, CDocument& document);
  CDocument* m_pDocument = nullptr;
  CFrameWnd* m_pFrame = nullptr;
  friend class CDocTemplate;
};

// A frame window made by a document template: the program's top-level window (LoadFrame makes
// it, of the program's own class and procedure) with its view.
class CFrameWnd : public CWnd {
 public:
  CFrameWnd() = default;
  ~CFrameWnd() override;

  // Makes the frame's window for the template's resource id and sets m_hWnd; FALSE when it
  // cannot be made (the template's File New fails).
  virtual BOOL LoadFrame(UINT resourceId) = 0;
  CView* GetActiveView() const { return m_view.get(); }
  CDocument* GetActiveDocument() const { return m_view ? m_view->GetDocument() : nullptr; }
  // After the document is made: the view's OnInitialUpdate, the frame the application's main
  // window when it has none, and with makeVisible the frame shown.
  virtual void InitialUpdateFrame(CDocument* document, BOOL makeVisible);

 private:
  std::unique_ptr<CView> m_view;
  friend class CDocTemplate;
};

// What a template makes, in place of the framework's run-time classes.
using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
using FrameFactory = std::function<std::unique_ptr<CFrameWnd>()>;
using ViewFactory = std::function<std::unique_ptr<CView>()>;

// A document template: a document class with its frame and view classes and their resource id.
class CDocTemplate {
 public:
  CDocTemplate(UINT resourceId, DocumentFactory document, FrameFactory frame, ViewFactory view);
  virtual ~CDocTemplate();
  CDocTemplate(const CDocTemplate&) = delete;
  CDocTemplate& operator=(const CDocTemplate&) = delete;

  // File New (path null) or a document for the file: the document, its frame and view made,
  // OnNewDocument, then InitialUpdateFrame. Null when one of them failed (what was made is gone).
  virtual CDocument* OpenDocumentFile(const char* path, BOOL makeVisible = TRUE) = 0;
  // The template's documents closed: frames destroyed, then frames, views and documents deleted.
  virtual void CloseAllDocuments(BOOL endSession) = 0;
  UINT resourceId() const { return m_nIDResource; }

 protected:
  // The document's frame with its window and view; null when the window cannot be made.
  std::unique_ptr<CFrameWnd> CreateNewFrame(CDocument& document);
  std::unique_ptr<CDocument> CreateNewDocument();

  UINT m_nIDResource;
  DocumentFactory m_makeDocument;
  FrameFactory m_makeFrame;
  ViewFactory m_makeView;
};

// The template of a single-document program: one document and one frame at a time; a second
// File New renews the document in the same frame.
class CSingleDocTemplate : public CDocTemplate {
 public:
  using CDocTemplate::CDocTemplate;
  ~CSingleDocTemplate() override;
  CDocument* OpenDocumentFile(const char* path, BOOL makeVisible = TRUE) override;
  void CloseAllDocuments(BOOL endSession) override;
  CDocument* document() const { return m_document.get(); }
  CFrameWnd* frame() const { return m_frame.get(); }

 private:
  std::unique_ptr<CDocument> m_document;
  std::unique_ptr<CFrameWnd> m_frame;
};

}  // namespace plat::mfc
