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
#include "plat/ini.h"
#include "plat/mfc.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svdbapi.h"
#include "svfaxjournal.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace ui = plat::ui;
using namespace svfax;

constexpr char kRootName[] = "Sorvana Documents";

std::vector<uint8_t> folderRecord(uint16_t type, const std::string& name) {
  std::vector<uint8_t> r(154, 0);
  plat::storeLe16(r, 24, type);
  std::memcpy(r.data() + 26, name.data(), name.size());
  return r;
}

class Journal : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey devices, device, db, common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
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
