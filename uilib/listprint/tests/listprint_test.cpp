// CMfcPrint: reports printed through a printer of the machine into PDF files whose text is
// read back page by page with pdftotext.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "plat/gdi.h"
#include "plat/ini.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svlistprint.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::mfc;
namespace gdi = plat::gdi;
namespace ui = plat::ui;
namespace fs = std::filesystem;

// A report of numbered rows; rows in `continued` continue in one more line. It notes which
// rows each page formats.
class Report : public CMfcPrint {
 public:
  using CMfcPrint::OnBeginPrinting;
  using CMfcPrint::OnEndPrinting;
  void Print() { OnFilePrint(); }
  int32_t lineHeight() const { return m_lineHeight; }
  uint32_t linesPerPage() const { return m_linesPerPage; }
  uint32_t totalLines() const { return m_totalLines; }
  std::vector<unsigned> continued;
  std::map<unsigned, std::vector<unsigned>> rowsOfPage;
  unsigned cancelOnPage = 0;

 protected:
  void OnPrint(CDC* dc, CPrintInfo* info) override {
    m_page = info->m_nCurPage;
    rowsOfPage[m_page];
    if (m_page == cancelOnPage)  // the user presses Cancel in the printing dialog
      plat::PostMessage(plat::FindWindow("#32770", "Fax Log Viewer"), plat::wm::kClose, 0, 0);
    CMfcPrint::OnPrint(dc, info);
  }
  void FormatHeaderLine(char* buffer) override { std::snprintf(buffer, 256, "Number  Text"); }
  void FormatLine(unsigned row, char* buffer, int* more) override {
    rowsOfPage[m_page].push_back(row);
    std::snprintf(buffer, 256, "Row %03u of the log", row);
    *more = std::find(continued.begin(), continued.end(), row) != continued.end();
  }

 private:
  unsigned m_page = 0;
};

// first..last
std::vector<unsigned> span(unsigned first, unsigned last) {
  std::vector<unsigned> out;
  for (unsigned r = first; r <= last; ++r)
    out.push_back(r);
  return out;
}

class ListPrintTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    ui::resetModel();
    plat::resetMessageBoxes();
  }

  // A printer at 254 dpi (a pixel is 0.1 mm) whose printable height holds exactly 60 report
  // lines under the seven lines of the header.
  void addSixtyLinePrinter(int lines = 60) {
    gdi::PrinterInfo p;
    p.name = "Office";
    p.port = "LPT1:";
    p.dpiX = p.dpiY = 254;
    p.marginLeft = p.marginTop = p.marginRight = p.marginBottom = 50;
    ASSERT_TRUE(gdi::addPrinter(p).ok());
    auto dc = gdi::PrinterDc::create("Office");
    ASSERT_TRUE(dc.ok());
    CDC probe;
    probe.Attach(dc->get());
    Report r;
    CPrintInfo info;
    r.OnBeginPrinting(&probe, &info);
    r.OnEndPrinting(&probe, &info);
    ASSERT_GT(r.lineHeight(), 0);
    p.paperHeight = (7 + lines) * r.lineHeight() + r.lineHeight() / 2 + 100;
    ASSERT_TRUE(gdi::addPrinter(p).ok());
    plat::WritePrivateProfileString("windows", "device", "Office,svprint,LPT1:", "win.ini");
  }

  void choosePrinter() { ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1}); }

  // The PDFs in the spool folder, oldest name first.
  std::vector<fs::path> spooled() {
    std::vector<fs::path> out;
    fs::path dir = machine().windowsDir() / "spool" / "PRINTERS";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".pdf")
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The number of pages of a PDF (pdfinfo), 0 when it cannot be read.
  int pageCount(const fs::path& pdf) {
    fs::path txt = machine().tempDir() / "pdfinfo.txt";
    std::string command = "pdfinfo '" + pdf.string() + "' > '" + txt.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
      return 0;
    std::ifstream in(txt);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Pages:", 0) == 0)
        return std::atoi(line.c_str() + 6);
    return 0;
  }

  // The text pdftotext finds on one page of a PDF; empty when it cannot be read.
  std::string pageText(const fs::path& pdf, int page) {
    fs::path txt = machine().tempDir() / "page.txt";
    std::string command = "pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf.string() +
                          "' '" + txt.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
      return {};
    std::ifstream in(txt);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(ListPrintTest, ARollOf130LinesPrintsOnThreePagesOf60) {
  addSixtyLinePrinter();
  CWinApp app("Fax Log Viewer");
  choosePrinter();
  Report r;
  r.SetTitle("Fax Log");
  r.SetTotalLines(130);
  r.Print();
  EXPECT_EQ(r.linesPerPage(), 60u);
  EXPECT_EQ(r.rowsOfPage,
            (std::map<unsigned, std::vector<unsigned>>{{1, span(0, 59)}, {2, span(60, 119)}, {3, span(120, 129)}}));
  auto pdfs = spooled();
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_EQ(pageCount(pdfs[0]), 3);
  EXPECT_TRUE(plat::messageBoxLog().empty());
  EXPECT_EQ(plat::FindWindow(nullptr, "Fax Log Viewer"), 0u);  // the printing dialog is gone
  // The PDF holds the report as text: each page its header and its own rows.
  struct Page {
    int number;
    std::vector<unsigned> rows, notRows;
  };
  for (const Page& page : {Page{1, {0, 37, 59}, {60}}, Page{2, {60, 119}, {59, 120}}, Page{3, {120, 129}, {119}}}) {
    SCOPED_TRACE(page.number);
    const std::string text = pageText(pdfs[0], page.number);
    EXPECT_NE(text.find("Fax Log"), std::string::npos) << text;
    EXPECT_NE(text.find("Number"), std::string::npos);
    for (unsigned row : page.rows) {
      char line[32];
      std::snprintf(line, sizeof line, "Row %03u of the log", row);
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    for (unsigned row : page.notRows) {
      char line[32];
      std::snprintf(line, sizeof line, "Row %03u ", row);
      EXPECT_EQ(text.find(line), std::string::npos) << line;
    }
  }
}

TEST_F(ListPrintTest, EmptyReportsContinuationsAndCancel) {
  addSixtyLinePrinter();
  // No lines: one page with the header only.
  choosePrinter();
  Report empty;
  empty.Print();
  EXPECT_EQ(empty.rowsOfPage, (std::map<unsigned, std::vector<unsigned>>{{1, {}}}));
  // A continuation on the last row of the last page adds a page.
  choosePrinter();
  Report longer;
  longer.SetTotalLines(60);
  longer.continued = {59};
  longer.Print();
  EXPECT_EQ(longer.totalLines(), 61u);
  EXPECT_EQ(longer.rowsOfPage, (std::map<unsigned, std::vector<unsigned>>{{1, span(0, 59)}, {2, {60}}}));
  // A continuation inside a page takes the next row onto the same page.
  choosePrinter();
  Report inside;
  inside.SetTotalLines(50);
  inside.continued = {10};
  inside.Print();
  EXPECT_EQ(inside.rowsOfPage, (std::map<unsigned, std::vector<unsigned>>{{1, span(0, 50)}}));
  // The print dialog cancelled: nothing at all.
  Report cancelled;
  cancelled.SetTotalLines(5);
  cancelled.Print();
  EXPECT_TRUE(cancelled.rowsOfPage.empty());

  auto pdfs = spooled();
  ASSERT_EQ(pdfs.size(), 3u);
  std::multiset<int> counts;
  for (const auto& p : pdfs)
    counts.insert(pageCount(p));
  EXPECT_EQ(counts, (std::multiset<int>{1, 1, 2}));
  EXPECT_EQ(ui::commonDialogLog().size(), 4u);
}

TEST_F(ListPrintTest, APageShorterThanItsHeaderStillTakesOneLine) {
  // Room for the header alone (no report line would fit: a division by zero), and for less.
  for (int lines : {0, -3}) {
    addSixtyLinePrinter(lines);
    choosePrinter();
    Report r;
    r.SetTotalLines(3);
    r.Print();
    EXPECT_EQ(r.linesPerPage(), 1u) << lines;
    EXPECT_EQ(r.rowsOfPage, (std::map<unsigned, std::vector<unsigned>>{{1, {0}}, {2, {1}}, {3, {2}}})) << lines;
  }
}

TEST_F(ListPrintTest, CancelInThePrintingDialogEndsTheJobAfterThePage) {
  addSixtyLinePrinter();
  CWinApp app("Fax Log Viewer");
  CWnd main;
  app.m_pMainWnd = &main;
  choosePrinter();
  Report r;
  r.SetTotalLines(300);
  r.cancelOnPage = 2;
  r.Print();
  EXPECT_EQ(r.rowsOfPage.size(), 2u);
  EXPECT_TRUE(spooled().empty());  // the document was not ended: nothing is kept
  EXPECT_TRUE(main.IsWindowEnabled());
}

TEST_F(ListPrintTest, ADocumentThatCannotStartShowsTheMessage) {
  addSixtyLinePrinter();
  CWinApp app("Fax Log Viewer");
  CWnd main;
  app.m_pMainWnd = &main;
  choosePrinter();
  // The spool folder is a file: the document cannot start.
  fs::path spool = machine().windowsDir() / "spool" / "PRINTERS";
  fs::remove_all(spool);
  fs::create_directories(spool.parent_path());
  std::ofstream(spool) << "x";
  Report r;
  r.SetTotalLines(3);
  r.Print();
  auto log = plat::messageBoxLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "Could not start print job.");
  EXPECT_EQ(log[0].caption, "Fax Log Viewer");
  EXPECT_TRUE(main.IsWindowEnabled());
}

}  // namespace
