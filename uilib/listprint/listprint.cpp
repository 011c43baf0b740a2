// CMfcPrint: reports of text lines printed page by page with the printing dialog.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat/ui_model.h"
#include "svlistprint.h"

using namespace plat::mfc;

namespace {

// Prints a report by measuring a font on the printer and then asking virtual methods for the text
// of each row. OnFilePrint drives the job: OnPreparePrinting obtains the device context,
// OnBeginPrinting sets line height, margin, lines per page and page count, and the page loop calls
// OnPrepareDC and OnPrint. The page methods work from those measurements, so OnBeginPrinting has
// to run first. PrintPage raises m_totalLines for continuation lines, and the loop reads it again
// to add a page.
constexpr const char* kComponent = "svlistprint";
constexpr int kFaceString = 101;
constexpr int kSizeString = 102;
constexpr const char kRuler[] =
    "---------1---------2---------3---------4---------5---------6---------7---------8---------9---------0--";
// PrintPageHeader pads to the same 102 characters, so the ruler and that number have to change
// together.
static_assert(sizeof kRuler - 1 == 102);
constexpr size_t kLineBuffer = 256;
constexpr UINT kUnknownPages = 0xFFFF;

// Called by the constructor so that the font strings exist before OnBeginPrinting reads them;
// later reports find them already registered.
void registerOwnResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    plat::ui::ResourceTable t;
    t.strings = {{kFaceString, "Courier New"}, {kSizeString, "8"}};
    plat::ui::registerResources(kComponent, std::move(t));
    AfxRegisterFrameworkResources();
  });
}

std::string ownString(int id) { return plat::ui::loadString(kComponent, id).value_or(""); }
std::string frameworkString(UINT id) { return plat::ui::loadString("mfc", static_cast<int>(id)).value_or(""); }

}  // namespace

CMfcPrint::CMfcPrint() { registerOwnResources(); }

CMfcPrint::~CMfcPrint() { m_font.DeleteObject(); }

void CMfcPrint::SetTitle(const char* title) { m_title = title; }
const CMfcPrint::CString& CMfcPrint::GetTitle() const { return m_title; }
void CMfcPrint::SetTotalLines(unsigned int lines) { m_totalLines = lines; }

void CMfcPrint::FormatHeaderLine(char* buffer) {
  std::snprintf(buffer, kLineBuffer, "Column Heading 1\tColumn Heading 2\tColumn Heading 3");
}

void CMfcPrint::FormatLine(unsigned int row, char* buffer, int* more) {
  std::snprintf(buffer, kLineBuffer, "Row %d\t\tRow %d\t\tRow %d", static_cast<int>(row), static_cast<int>(row),
                static_cast<int>(row));
  *more = 0;
}

int CMfcPrint::OnPreparePrinting(CPrintInfo* info) { return DoPreparePrinting(info); }

// Returns 0 on a cancel and also when no device context can be had. A direct request shows the
// dialog only if GetDefaults fails.
int CMfcPrint::DoPreparePrinting(CPrintInfo* info) {
  CPrintDialog* pd = info->m_pPD;
  pd->m_pd.nMinPage = static_cast<int>(info->GetMinPage());
  pd->m_pd.nMaxPage = static_cast<int>(info->GetMaxPage());
  pd->m_pd.Flags |= PD_RETURNDC;
  if (info->m_bDirect) {
    if (!pd->GetDefaults() && pd->DoModal() != IDOK)
      return 0;
  } else if (pd->DoModal() != IDOK) {
    return 0;
  }
  if (!pd->m_pd.hDC)
    pd->m_pd.hDC = pd->GetPrinterDC();
  if (!pd->m_pd.hDC)
    return 0;
  info->m_strPageDesc = CString(frameworkString(AFX_IDS_PREVIEWPAGEDESC));
  return 1;
}

void CMfcPrint::OnBeginPrinting(CDC* dc, CPrintInfo* info) {
  int size = std::atoi(ownString(kSizeString).c_str());
  if (size == 0)
    size = 8;
  // The negative height asks GDI for character height instead of cell height: 8 points at 254 dpi
  // give 2032 / -72 = -28.
  int height = size * dc->GetDeviceCaps(plat::gdi::caps::kLogPixelsY) / -72;
  m_font.DeleteObject();  // a job that could not start left its font
  std::string face = ownString(kFaceString);
  constexpr uint8_t kOutCharacter = 2, kClipCharacter = 1, kProofQuality = 2;
  // If the named face can't be created, the second call leaves the choice of face to the system.
  // The measuring comes afterwards, so the layout fits whichever font was made.
  if (!m_font.CreateFont(height, 0, 0, 0, plat::gdi::kFwNormal, 0, 0, 0, 0, kOutCharacter, kClipCharacter,
                         kProofQuality, 0, face.c_str()))
    m_font.CreateFont(height, 0, 0, 0, plat::gdi::kFwNormal, 0, 0, 0, 0, kOutCharacter, kClipCharacter, kProofQuality,
                      0, nullptr);
  CFont* old = dc->SelectObject(&m_font);
  TEXTMETRIC tm;
  dc->GetTextMetrics(&tm);
  m_lineHeight = tm.height + tm.externalLeading;
  m_rulerWidth = dc->GetTextExtent(kRuler, static_cast<int>(sizeof kRuler - 1)).cx;
  if (old)
    dc->SelectObject(old);
  // A font without height would divide by zero below; a page shorter than its header still
  // takes one line.
  int32_t line = std::max<int32_t>(m_lineHeight, 1);
  // Seven lines are kept from the rows: six above the first row and one at the foot. With 10-pixel
  // lines and a height of 675, (675 - 70) / 10 gives 60 rows.
  int32_t room = (dc->GetDeviceCaps(plat::gdi::caps::kVertRes) - 7 * line) / line;
  m_linesPerPage = static_cast<uint32_t>(std::max<int32_t>(room, 1));
  // Rounds up: 130 lines at 60 a page give 189 / 60 = 3. An empty report still gets one page, for
  // its header.
  uint32_t pages = std::max<uint32_t>((m_totalLines + m_linesPerPage - 1) / m_linesPerPage, 1);
  info->SetMaxPage(pages);
  m_leftMargin = (dc->GetDeviceCaps(plat::gdi::caps::kHorzRes) - m_rulerWidth) / 2;
}

// A derived class that leaves the page count unknown has to override this to get past page 1.
void CMfcPrint::OnPrepareDC(CDC*, CPrintInfo* info) {
  if (info)
    info->m_bContinuePrinting = info->GetMaxPage() != kUnknownPages || info->m_nCurPage == 1;
}

void CMfcPrint::OnPrint(CDC* dc, CPrintInfo* info) {
  PrintPageHeader(dc, info->m_nCurPage);
  PrintPage(dc, info->m_nCurPage);
}

void CMfcPrint::OnEndPrinting(CDC*, CPrintInfo*) { m_font.DeleteObject(); }

// With a line height of 10, the title stands at 20, the rules at 35 and 55 and the heading at 40;
// PrintPage starts its rows at 60.
void CMfcPrint::PrintPageHeader(CDC* dc, unsigned int page) {
  const int32_t l = m_lineHeight;
  CString number;
  number.Format("%d", static_cast<int>(page));
  std::string header = m_title.str();
  size_t used = header.size() + static_cast<size_t>(number.GetLength());
  // Puts the page number at the right end of the ruler: "Fax Log" and "1" use 8 characters, so 94
  // spaces go between. A longer title is followed directly by the number.
  if (used < 102)
    header.append(102 - used, ' ');
  header += number.str();

  CFont* old = dc->SelectObject(&m_font);
  dc->TextOut(m_leftMargin, 2 * l, header.c_str(), static_cast<int>(header.size()));
  int32_t y = 2 * l + 3 * l / 2;
  dc->MoveTo(m_leftMargin, y);
  dc->LineTo(m_leftMargin + m_rulerWidth, y);
  char buffer[kLineBuffer] = {};
  FormatHeaderLine(buffer);
  buffer[kLineBuffer - 1] = '\0';
  dc->TextOut(m_leftMargin, y + l / 2, buffer, static_cast<int>(std::strlen(buffer)));
  y = y + l / 2 + 3 * l / 2;
  dc->MoveTo(m_leftMargin, y);
  dc->LineTo(m_leftMargin + m_rulerWidth, y);
  if (old)
    dc->SelectObject(old);
}

void CMfcPrint::PrintPage(CDC* dc, unsigned int page) {
  if (m_totalLines == 0 || page == 0 || m_linesPerPage == 0)
    return;
  // At 60 lines a page, page 2 of 130 lines covers rows 60 to 119 and page 3 rows 120 to 129.
  uint32_t first = (page - 1) * m_linesPerPage;
  if (first >= m_totalLines)
    return;
  uint32_t last = std::min(m_totalLines - 1, page * m_linesPerPage - 1);
  CFont* old = dc->SelectObject(&m_font);
  for (uint32_t row = first; row <= last; ++row) {
    char buffer[kLineBuffer] = {};
    int more = 0;
    FormatLine(row, buffer, &more);
    buffer[kLineBuffer - 1] = '\0';
    // A continuation takes the next row number, so FormatLine must supply its text for row + 1.
    // With 50 lines and row 10 continued, the total becomes 51 and last moves from 49 to 50; on a
    // full page last stays, and the displaced row falls to the next page.
    if (more) {
      ++m_totalLines;
      if (last - first < m_linesPerPage - 1)
        ++last;
    }
    dc->TextOut(m_leftMargin, static_cast<int>(row - first + 6) * m_lineHeight, buffer,
                static_cast<int>(std::strlen(buffer)));
  }
  if (old)
    dc->SelectObject(old);
}

void CMfcPrint::OnFilePrint() {
  CPrintInfo info;
  if (!OnPreparePrinting(&info))
    return;  // cancelled: nothing printed
  CDC dc;
  dc.Attach(info.m_pPD->m_pd.hDC);
  OnBeginPrinting(&dc, &info);

  CWinApp* app = AfxGetApp();
  CWnd* mainWnd = app ? app->m_pMainWnd : nullptr;
  CPrintingDialog status(mainWnd);
  if (!status.Create(AFX_IDD_PRINTDLG, mainWnd))
    return;
  status.SetWindowText(app ? app->m_pszAppName.c_str() : "");
  status.CenterWindow();
  g_userAbort = false;
  status.SetDlgItemText(201, m_title);
  status.SetDlgItemText(202, info.m_pPD->GetDeviceName());
  CString port;
  AfxFormatString1(port, AFX_IDS_PRINTONPORT, info.m_pPD->GetPortName());
  status.SetDlgItemText(203, port);
  status.ShowWindow(plat::kSwShowNormal);
  dc.SetAbortProc(AfxAbortProc);

  // DOCINFO holds only a pointer, so the shortened name needs a variable that outlives StartDoc.
  std::string docName = m_title.str().substr(0, 31);
  DOCINFO doc;
  doc.lpszDocName = docName.c_str();
  if (dc.StartDoc(&doc) <= 0) {
    AfxMessageBox(CString(frameworkString(AFX_IDP_FAILED_TO_START_PRINT)));
    status.DestroyWindow();
    return;
  }
  // Disabled only once the document has started, so the failure return above has nothing to enable
  // again.
  if (mainWnd)
    mainWnd->EnableWindow(FALSE);

  int lo = static_cast<int>(info.GetMinPage()), hi = static_cast<int>(info.GetMaxPage());
  int from = std::clamp(info.m_pPD->m_pd.nFromPage, lo, hi);
  int to = std::clamp(info.m_pPD->m_pd.nToPage, lo, hi);
  int step = to >= from ? 1 : -1;
  // One step past the last page, as the loop tests for inequality: pages 1 to 3 end at 4.
  int end = to == static_cast<int>(kUnknownPages) ? static_cast<int>(kUnknownPages) : to + step;
  bool error = false;
  for (int page = from; page != end; page += step) {
    info.m_nCurPage = static_cast<UINT>(page);
    OnPrepareDC(&dc, &info);
    if (!info.m_bContinuePrinting)
      break;
    info.m_rectDraw =
        plat::gdi::Rect{0, 0, dc.GetDeviceCaps(plat::gdi::caps::kHorzRes), dc.GetDeviceCaps(plat::gdi::caps::kVertRes)};
    CString pageText;
    pageText.Format(frameworkString(AFX_IDS_PRINTPAGENUM).c_str(), static_cast<unsigned>(page));
    status.SetDlgItemText(204, pageText);
    dc.StartPage();
    OnPrint(&dc, &info);
    if (dc.EndPage() < 0) {
      error = true;
      break;
    }
    // Continuation lines made the report longer than counted at the start.
    if (end == page + step && static_cast<uint64_t>(page) * m_linesPerPage < m_totalLines)
      end += step;
  }
  // After a failed EndPage the document is left unended, so a cancelled job isn't kept as a
  // finished one.
  if (!error)
    dc.EndDoc();
  // Enabled before the dialog is destroyed, because Windows would otherwise activate some other
  // window.
  if (mainWnd)
    mainWnd->EnableWindow(TRUE);
  OnEndPrinting(&dc, &info);
  status.DestroyWindow();
}
