// The fax log viewer against the database server (its own process): the entries of the default
// fax device newest first, marked ones hidden, an entry hidden from the list, the printed report.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fax_database.h"
#include "fax_journal.h"
#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/html_help.h"
#include "plat/ini.h"
#include "plat/mfc.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svdbapi.h"
#include "svfaxjournal.h"
#include "svtest/child_process.h"
#include "svtest/folder_record.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"

namespace {

namespace fs = std::filesystem;
namespace ui = plat::ui;
using namespace svfax;

constexpr char kRootName[] = "Sorvana Documents";

using svtest::folderRecord;

class Journal : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey devices, device, db;
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    ASSERT_EQ(devices.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices"), 0u);
    ASSERT_EQ(devices.writeString("DefaultFaxDevice", "T1"), 0u);
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(device.writeString("MDL", "SV-5100"), 0u);
    ASSERT_EQ(db.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
    ASSERT_EQ(db.writeString("FolderName", kRootName), 0u);
    ASSERT_EQ(db.writeString("Path", (machine().dataDir() / "My Sorvana").string()), 0u);
    ASSERT_EQ(SVDBCreateObject(257, kDatabaseTop, &m_root, folderRecord(257, kRootName).data()), 0u);
    ASSERT_EQ(SVDBCreateObject(262, m_root, &m_log, folderRecord(262, "Fax Log").data()), 0u);
    ui::resetModel();
    plat::resetMessageBoxes();
  }
  void TearDown() override {
    if (plat::FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND")) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
    }
    MachineFixture::TearDown();
  }
  uint32_t addEntry(const std::string& key, const std::string& name, uint32_t type, uint16_t minute,
                    uint16_t flags = 0) {
    FaxLogRecord r;
    r.deviceKey = key;
    r.name = name;
    r.logType = type;
    r.sendStatus = 1;
    r.created = {2026, 12, 28, 9, minute, 0, 0, 0};
    r.faxTime = r.created;
    r.usageTime = 75;
    r.pages = 2;
    r.faxNumber = "0301234567";
    r.logFlags = flags;
    auto id = createObject(m_log, r);
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }
  uint32_t m_root = 0, m_log = 0;
};

const char* kTitle = "Sorvana Fax Log - SV-5100";

// Newest first, only the default device's entries and none marked; Delete marks the selected
// entry and it leaves the list.
TEST_F(Journal, TheLogOfTheDefaultDeviceNewestFirstAndHidingAnEntry) {
  addEntry("T1", "SENDER(5003)", kLogTypeReception, 10);
  const uint32_t newest = addEntry("T1", "(0012)", kLogTypeTransmission, 30);
  addEntry("T2", "OTHER(0013)", kLogTypeTransmission, 40);
  addEntry("T1", "OLD(0011)", kLogTypeTransmission, 50, kLogFlagMarkedForDeletion);
  std::vector<std::vector<std::string>> before, after;
  ui::scriptDialog(kTitle, [&](ui::Dialog& d) {
    before = d.control(faxjournal::kList)->rows;
    EXPECT_FALSE(d.control(faxjournal::kDelete)->enabled);
    d.select(faxjournal::kList, 0);
    EXPECT_TRUE(d.control(faxjournal::kDelete)->enabled);
    d.click(faxjournal::kDelete);
    after = d.control(faxjournal::kList)->rows;
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(SvFaxJournal(), 0u);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0], (std::vector<std::string>{"TX", "OK", "(0012)", "0301234567", "2", "01'15", "12/28 9:30 AM"}));
  EXPECT_EQ(before[1][2], "SENDER(5003)");
  EXPECT_EQ(before[1][0], "RX");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0][2], "SENDER(5003)");
  auto marked = readLogEntry(newest);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->logFlags & kLogFlagMarkedForDeletion, kLogFlagMarkedForDeletion);
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

// Several selected rows go at once, by the button or by the Delete key; the first row that
// cannot be marked stops it: it and the rows after it stay, and message 10005 tells.
TEST_F(Journal, DeletingSeveralSelectedRowsStopsAtTheFirstFailure) {
  // Listed newest first: FIRST, SECOND, THIRD, SPARE.
  const uint32_t spare = addEntry("T1", "SPARE", kLogTypeTransmission, 5);
  const uint32_t third = addEntry("T1", "THIRD", kLogTypeReception, 10);
  const uint32_t second = addEntry("T1", "SECOND", kLogTypeReception, 20);
  const uint32_t first = addEntry("T1", "FIRST", kLogTypeTransmission, 30);
  uint32_t held = 0;
  std::vector<std::string> afterFailure, afterKey;
  bool deleteAfterSelecting = false, deleteAfterFailure = true;
  int focusAfterFailure = 0;
  ui::scriptDialog(kTitle, [&](ui::Dialog& d) {
    // Another client holds the second entry open and shuts others out.
    EXPECT_EQ(SVDBOpenObject(second, &held, 3, 3), 0u);
    EXPECT_TRUE(d.select(faxjournal::kList, 0));
    EXPECT_TRUE(d.toggleSelect(faxjournal::kList, 1));
    EXPECT_TRUE(d.toggleSelect(faxjournal::kList, 2));
    deleteAfterSelecting = d.control(faxjournal::kDelete)->enabled;
    EXPECT_TRUE(d.keyDown(faxjournal::kList, 46));
    for (const auto& row : d.control(faxjournal::kList)->rows)
      afterFailure.push_back(row[2]);
    deleteAfterFailure = d.control(faxjournal::kDelete)->enabled;
    focusAfterFailure = d.focus();
    // Released, the two that stayed go by the button; the unselected one stays.
    EXPECT_EQ(SVDBCloseObject(held), 0u);
    EXPECT_TRUE(d.select(faxjournal::kList, 0));
    EXPECT_TRUE(d.toggleSelect(faxjournal::kList, 1));
    EXPECT_TRUE(d.click(faxjournal::kDelete));
    for (const auto& row : d.control(faxjournal::kList)->rows)
      afterKey.push_back(row[2]);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(SvFaxJournal(), 0u);
  EXPECT_TRUE(deleteAfterSelecting);
  EXPECT_EQ(afterFailure, (std::vector<std::string>{"SECOND", "THIRD", "SPARE"}));
  EXPECT_FALSE(deleteAfterFailure);
  EXPECT_EQ(focusAfterFailure, ui::kIdOk);
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_EQ(plat::messageBoxLog()[0].text, "Delete specified fax log failed.");
  EXPECT_EQ(plat::messageBoxLog()[0].caption, "Sorvana Fax Log - Error");
  EXPECT_EQ(afterKey, (std::vector<std::string>{"SPARE"}));
  for (const auto& [id, marked] : {std::pair{first, true}, {second, true}, {third, true}, {spare, false}}) {
    auto entry = readLogEntry(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ((entry->logFlags & kLogFlagMarkedForDeletion) != 0, marked) << id;
  }
}

// The Delete button follows the rows' states: a row selected and focused enables it, a click on
// no row disables it.
TEST_F(Journal, TheDeleteButtonFollowsTheRowStates) {
  addEntry("T1", "A", kLogTypeReception, 10);
  addEntry("T1", "B", kLogTypeReception, 20);
  std::vector<bool> enabled;
  ui::scriptDialog(kTitle, [&](ui::Dialog& d) {
    const auto now = [&] { enabled.push_back(d.control(faxjournal::kDelete)->enabled); };
    now();
    d.select(faxjournal::kList, 1);
    now();
    d.clickNowhere(faxjournal::kList);
    now();
    d.toggleSelect(faxjournal::kList, 0);
    now();
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(SvFaxJournal(), 0u);
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, false, true}));
}

// The window opens at the settings file's size; the buttons keep to the bottom-right corner and
// the list grows; the window goes no smaller than 480 x 240. Context help names each control's
// topic in the program folder's help file; the Help button opens its compiled help, and HTML Help
// is ended with the cookie it gave at the start.
TEST_F(Journal, ResizingMovesTheButtonsAndGrowsTheList) {
  std::ofstream(machine().programDir() / "SvFax.CHM") << "help";
  const std::string ini = (machine().programDir() / "svfaxjournal.INI").string();
  plat::WritePrivateProfileString("SvFaxJournal", "Width", "700", ini.c_str());
  plat::WritePrivateProfileString("SvFaxJournal", "Height", "500", ini.c_str());
  plat::gdi::Size opened{}, smallest{};
  plat::gdi::Rect list{}, ok{}, listSmall{}, okSmall{};
  ui::scriptDialog(kTitle, [&](ui::Dialog& d) {
    opened = d.pixelSize();
    list = d.pixelRect(faxjournal::kList);
    ok = d.pixelRect(ui::kIdOk);
    d.resize({100, 100});
    smallest = d.pixelSize();
    listSmall = d.pixelRect(faxjournal::kList);
    okSmall = d.pixelRect(ui::kIdOk);
    EXPECT_TRUE(d.help(faxjournal::kDelete));
    EXPECT_TRUE(d.help(faxjournal::kList));
    EXPECT_TRUE(d.contextMenu(ui::kIdOk, {10, 10}));  // the right button: help of the window
    d.click(faxjournal::kHelp);
    d.click(ui::kIdOk);
  });
  ui::resetHelp();
  ui::resetHtmlHelp();
  EXPECT_EQ(SvFaxJournal(), 0u);
  // The template's 388 x 249 units are 582 x 404 pixels, the size of the first layout: the
  // window grew by 118 x 96.
  EXPECT_EQ(opened, (plat::gdi::Size{700, 500}));
  EXPECT_EQ(list, (plat::gdi::Rect{5 * 6 / 4, 5 * 13 / 8, 383 * 6 / 4 + 118, 221 * 13 / 8 + 96}));
  EXPECT_EQ(ok, (plat::gdi::Rect{278 * 6 / 4 + 118, 231 * 13 / 8 + 96, 328 * 6 / 4 + 118, 244 * 13 / 8 + 96}));
  EXPECT_EQ(smallest, (plat::gdi::Size{480, 240}));
  EXPECT_EQ(okSmall.right - okSmall.left, ok.right - ok.left);
  EXPECT_EQ(okSmall.left, ok.left - 220);
  EXPECT_EQ(okSmall.top, ok.top - 260);
  EXPECT_EQ(listSmall.right, list.right - 220);
  EXPECT_EQ(listSmall.bottom, list.bottom - 260);
  const std::string helpFile = machine().programDir().string() + "\\SvFax.HLP";
  const auto log = ui::helpLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].file, helpFile);
  EXPECT_EQ(log[0].command, ui::help::kWmHelp);
  EXPECT_EQ(log[0].topic, 0x80680450u);
  EXPECT_EQ(log[1].topic, 0x8068045Fu);
  EXPECT_EQ(log[2].command, ui::help::kContextMenu);
  EXPECT_EQ(log[2].controlId, ui::kIdOk);
  EXPECT_EQ(log[2].topic, 0x80680001u);
  EXPECT_EQ(log[3].command, ui::help::kQuit);
  const auto html = ui::htmlHelpLog();
  ASSERT_EQ(html.size(), 3u);
  EXPECT_EQ(html[0].command, plat::hh::kInitialize);
  EXPECT_EQ(html[1].file, machine().programDir().string() + "\\SvFax.CHM");
  EXPECT_NE(html[1].window, 0u);
  EXPECT_EQ(html[2].command, plat::hh::kUninitialize);
  EXPECT_FALSE(plat::IsWindow(html[1].window));
}

TEST_F(Journal, TextsOfTheRowsAndThePrintedLines) {
  struct Case {
    uint32_t seconds;
    const char* shown;
  } durations[] = {{75, "01'15"}, {5999, "99'59"}, {6000, "99'59"}, {7200, "99'59"}, {0, "00'00"}};
  for (const Case& c : durations)
    EXPECT_EQ(faxjournal::durationText(c.seconds), c.shown) << c.seconds;
  const std::string heading =
      faxjournal::reportLine({"Type", "Status", "Name", "Connection Tel", "Pages", "Duration", "Date/Time"});
  EXPECT_EQ(heading.size(), 101u);
  EXPECT_EQ(heading.substr(0, 14), "Type  Status  ");
  EXPECT_EQ(faxjournal::reportLine({"TX", "OK", std::string(30, 'n')}).substr(14, 26), std::string(24, 'n') + "  ");
}

// The printed report: the title, the heading and one line per row.
TEST_F(Journal, PrintingTheListMakesTheReport) {
  addEntry("T1", "SENDER(5003)", kLogTypeReception, 10);
  // The folder as the set-up registers it, which the viewer looks at first.
  plat::RegKey folder;
  ASSERT_EQ(folder.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Folders\\Fax Log"), 0u);
  ASSERT_EQ(folder.writeDword("ID", m_log), 0u);
  plat::gdi::PrinterInfo p;
  p.name = "Office";
  p.port = "LPT1:";
  p.dpiX = p.dpiY = 254;
  ASSERT_TRUE(plat::gdi::addPrinter(p).ok());
  plat::WritePrivateProfileString("windows", "device", "Office,svprint,LPT1:", "win.ini");
  plat::mfc::CWinApp app("Fax Log Viewer");
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  ui::scriptDialog(kTitle, [&](ui::Dialog& d) {
    d.click(faxjournal::kPrint);
    d.click(ui::kIdOk);
  });
  EXPECT_EQ(SvFaxJournal(), 0u);
  std::vector<fs::path> pdfs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(machine().windowsDir() / "spool" / "PRINTERS", ec))
    if (e.path().extension() == ".pdf")
      pdfs.push_back(e.path());
  EXPECT_TRUE(plat::messageBoxLog().empty());
  ASSERT_EQ(pdfs.size(), 1u);
  const fs::path txt = machine().tempDir() / "page.txt";
  ASSERT_EQ(std::system(("pdftotext '" + pdfs[0].string() + "' '" + txt.string() + "' 2>/dev/null").c_str()), 0);
  std::ifstream in(txt);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(kTitle), std::string::npos) << text;
  EXPECT_NE(text.find("Connection Tel"), std::string::npos) << text;
  EXPECT_NE(text.find("SENDER(5003)"), std::string::npos) << text;
}

}  // namespace
