// The scan toolbar's scan flow end to end: the toolbar program on a machine with the request
// server in the test's process, the family KB TWAIN source over KBUSD and the simulated device
// on LPT1. A destination's command scans through the source's file transfers into a folder as
// BMP, JPEG or TIFF (three feeder pages in one file), into the e-mail outbox through Simple MAPI,
// onto a program's command line, and onto the fax printer.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "database_records.h"
#include "fax_packet.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/machine.h"
#include "plat/network.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "scan_blocks.h"
#include "settings.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "sim/scanner.h"
#include "svdbapi.h"
#include "svfaxmsg.h"
#include "svpages.h"
#include "svtest/child_process.h"
#include "svtest/fax_page_job.h"
#include "svtest/page_job_pages.h"
#include "svtest/redirector_stand_in.h"
#include "svtest/wait.h"
#include "toolbar.h"
#include "twain_kb_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace scanbar;

constexpr char kTitle[] = "Tarvex Sorvana Toolbar";
constexpr char kPrefs[] = "Software\\Tarvex\\Sorvana4\\Toolbar\\Preferences";

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScanFlow : public svtest::TwainKbFixture {
 protected:
  void SetUp() override {
    TwainKbFixture::SetUp();
    if (HasFatalFailure())
      return;
    plat::RegKey prefs;
    ASSERT_EQ(prefs.create(plat::HKEY_CURRENT_USER, kPrefs), 0u);
    ASSERT_EQ(prefs.writeString("DataSource", svtest::kKbSource), 0u);
    ASSERT_EQ(prefs.writeDword("PushButtonAction", 0), 0u);
    ASSERT_EQ(prefs.writeDword("OpenFolder", 0), 0u);
    fs::create_directories(scans());
  }
  fs::path scans() { return machine().pathFromWindows("C:\\Scans"); }

  // The block of the command: grey, 150 dots per inch, 2 x 1.5 inches, named files "page" in
  // C:\Scans, in the format.
  void setBlock(int command, uint32_t format, int32_t scanFrom = 0) {
    ToolbarSettings s;
    ASSERT_EQ(s.Load(), 1) << "settings";
    s.ScanFrom = scanFrom;
    DestinationBlock& b = s.blocks[size_t(blockOfCommand(command))];
    svtest::setScanBlock(b, format);
    if (edit)
      edit(b);
    ASSERT_EQ(s.Save(), 1);
    ASSERT_EQ(s.SavePosition(), 1);
  }
  // The toolbar started, the command given, the wait until done() holds, the toolbar ended.
  void scanWith(int command, const std::function<bool()>& done) {
    plat::ProcessInformation p;
    ASSERT_TRUE(plat::CreateProcess(nullptr, "svscanbar.exe", plat::kNormalPriorityClass, nullptr, &p));
    HWND w = 0;
    ASSERT_TRUE(svtest::eventually([&] { return (w = plat::FindWindow(kToolbarClass, kTitle)) != 0; }, 60000));
    ASSERT_TRUE(plat::PostMessage(w, plat::wm::kCommand, plat::WPARAM(command), 0));
    // Done, and the scan over: its progress dialog is gone.
    EXPECT_TRUE(svtest::eventually([&] { return done() && plat::FindWindow(nullptr, "Scanning") == 0; }, 120000));
    ASSERT_TRUE(plat::PostMessage(w, plat::wm::kCommand, cmd::kExit, 0));
    ASSERT_EQ(plat::waitForSingleObject(p.process, 60000), plat::wait::kObject0);
  }
  // Sheets in the feeder, as the fixture loads them.
  void loadFeeder(unsigned sheets) {
    TwainKbFixture::loadFeeder(sheets);
    if (HasFatalFailure())
      return;
    // The tray is empty once the last sheet has been drawn in: the device says so then.
    const unsigned before = [&] {
      std::lock_guard g(device().mutex());
      return device().scanner().pagesScanned;
    }();
    m_tray = std::thread([this, before, sheets] {
      (void)svtest::eventually(
          [&] {
            std::lock_guard g(device().mutex());
            const auto& s = device().scanner();
            return s.pagesScanned - before + 1 >= sheets && (s.scanning || s.pagesScanned - before >= sheets);
          },
          120000);
      (void)sim::setAdfStatus(device(), 0x01);
    });
  }
  void TearDown() override {
    if (m_tray.joinable())
      m_tray.join();
    TwainKbFixture::TearDown();
  }
  std::thread m_tray;
  static uint32_t tiffPages(const fs::path& p) { return svtest::pageJobPageCount(p.string()); }
  std::vector<std::string> tempLeftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(machine().tempDir()))
      names.push_back(e.path().filename().string());
    return names;
  }
  std::function<void(DestinationBlock&)> edit;
};

TEST_F(ScanFlow, SaveWritesEachFormatIntoTheFolder) {
  struct Case {
    uint32_t format;
    const char* file;
    std::string magic;
  } cases[] = {
      {0, "page0000.BMP", "BM"},
      {1, "page0000.JPG", "\xFF\xD8"},
      {2, "page0000.TIF", "II"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    setBlock(cmd::kSave, c.format);
    const fs::path out = scans() / c.file;
    scanWith(cmd::kSave, [&] { return fs::exists(out) && fs::file_size(out) > 0; });
    const std::string bytes = readText(out);
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), c.magic);
    if (c.format == 0) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
      EXPECT_EQ(plat::loadLe32(p + 18), 300u);  // 2 inches at 150 dots per inch
      EXPECT_EQ(plat::loadLe32(p + 22), 225u);
      EXPECT_EQ(plat::loadLe16(p + 28), 8u);
    }
  }
  // The transfer files and the temporary page jobs are gone.
  for (const std::string& name : tempLeftovers())
    EXPECT_TRUE(name.rfind("SVT", 0) != 0 && name.rfind("~im", 0) != 0) << name;
}

TEST_F(ScanFlow, AFeederScanCollectsItsPagesInOneTiffFile) {
  loadFeeder(3);
  setBlock(cmd::kSave, 2, 1);
  const fs::path out = scans() / "page0000.TIF";
  scanWith(cmd::kSave, [&] { return fs::exists(out) && tiffPages(out) == 3; });
  EXPECT_EQ(tiffPages(out), 3u);
  EXPECT_FALSE(fs::exists(scans() / "page0001.TIF"));
}

TEST_F(ScanFlow, EMailSendsThePagesAsAMimeMessageAndDeletesThem) {
  std::ofstream(machine().windowsDir() / "win.ini") << "[MAIL]\nMAPI=1\n";
  setBlock(cmd::kEmail, 0);
  const fs::path outbox = machine().root() / "mail" / "outbox";
  auto messages = [&] {
    std::vector<fs::path> found;
    if (fs::exists(outbox))
      for (const auto& e : fs::directory_iterator(outbox))
        if (e.path().extension() == ".eml")
          found.push_back(e.path());
    return found;
  };
  scanWith(cmd::kEmail, [&] { return messages().size() == 1; });
  ASSERT_EQ(messages().size(), 1u);
  const std::string mime = readText(messages()[0]);
  EXPECT_NE(mime.find("page0000.BMP"), std::string::npos) << mime.substr(0, 2000);
  EXPECT_NE(mime.find("base64"), std::string::npos);
  EXPECT_FALSE(fs::exists(scans() / "page0000.BMP"));  // the attached file was the list's
}

TEST_F(ScanFlow, AProgramGetsThePageFilesOnItsCommandLine) {
  const fs::path tools = machine().pathFromWindows("C:\\Tools");
  fs::create_directories(tools);
  const fs::path args = tools / "args.txt";
  // The program a person named: a stand-in that writes the arguments it was given.
  const fs::path script = root() / "record.sh";
  std::ofstream(script) << "echo \"$@\" > '" << args.string() << ".part' && mv '" << args.string() << ".part' '"
                        << args.string() << "'\n";
  std::ofstream(tools / "record.exe") << "";
  ASSERT_TRUE(plat::registerProgramDouble("record.exe", {"/bin/sh", script.string()}));
  edit = [](DestinationBlock& b) {
    b.setText(block::kProgram, block::kTextSize, "C:\\Tools\\record.exe");
    b.setText(block::kArguments, block::kTextSize, "/x");
    b.setText(block::kFolder, block::kTextSize, "C:\\My Scans\\");
  };
  fs::create_directories(machine().pathFromWindows("C:\\My Scans"));
  setBlock(cmd::kCustom1, 0);
  scanWith(cmd::kCustom1, [&] { return fs::exists(args); });
  EXPECT_EQ(readText(args), "/x C:\\My Scans\\page0000.BMP\n");
  EXPECT_TRUE(fs::exists(machine().pathFromWindows("C:\\My Scans\\page0000.BMP")));
}

// Without a target folder the pages go into the document database's scans folder, each under a
// name the folder does not hold yet.
TEST_F(ScanFlow, SaveWithoutAFolderFilesTheDocumentInTheScansFolder) {
  plat::RegKey common;
  ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
  ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
  plat::RegKey data;
  ASSERT_EQ(data.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana"), 0u);
  ASSERT_EQ(data.writeString("Path", (machine().dataDir() / "My Sorvana").string()), 0u);
  ASSERT_EQ(SVDBInitialize(), 0u);
  uint32_t folder = 0;
  ASSERT_EQ(SVDBCreateObject(257, dbtest::kRoot, &folder, dbtest::objectRecord(257, "Scan to Save").data()), 0u);
  // A document of the first page file's name is there already.
  const fs::path earlier = root() / "page0000.BMP";
  std::ofstream(earlier) << "BM";
  uint32_t existing = 0;
  ASSERT_EQ(
      SVDBCreateObject(513, folder, &existing, dbtest::objectRecord(513, "page0000.BMP", earlier.string()).data()), 0u);
  plat::RegKey scansKey;
  ASSERT_EQ(scansKey.create(plat::HKEY_LOCAL_MACHINE, kScanFolderKey), 0u);
  ASSERT_EQ(scansKey.writeDword("ID", folder), 0u);
  edit = [](DestinationBlock& b) { b.setText(block::kFolder, block::kTextSize, ""); };
  setBlock(cmd::kSave, 0);
  auto stored = [&] {
    uint32_t id = 0;
    return SVDBCheckNameExistance(folder, "page0001.BMP", &id) == 0 && id != 0;
  };
  scanWith(cmd::kSave, stored);
  EXPECT_TRUE(stored());
  for (const std::string& name : tempLeftovers())
    EXPECT_TRUE(name.rfind("page", 0) != 0 && name.rfind("SVT", 0) != 0) << name;  // the database took the file
  EXPECT_EQ(SVDBShutdown(), 0u);
}

// The fax redirector as the fax printer's spooler component looks for it in the process list.
SV_CHILD(scan_flow_redirector) {
  (void)args;
  return svtest::runRedirectorStandIn();
}

// The fax printer as the machine's lay-out installs it, the device's fax driver, and a fax scan:
// the page printed on it reaches the fax printer's spooler component, which writes its page-job
// file and hands it to the fax stream as a document packet; the page files are gone.
TEST_F(ScanFlow, FaxPrintsThePageOnTheFaxPrinter) {
  ASSERT_TRUE(plat::AddMonitor("Local Port", "localspl.dll"));
  ASSERT_TRUE(plat::AddPort("FILE:", "Local Port"));
  plat::DriverInfo3 driver;
  driver.name = "Tarvex Sorvana Fax";
  driver.driverPath = (machine().programDir() / "libfaxdrvgfx.so").string();
  driver.configFile = (machine().programDir() / "libfaxdrvui.so").string();
  ASSERT_TRUE(plat::AddPrinterDriver(3, driver)) << plat::lastError();
  ASSERT_TRUE(plat::AddPrinter({"Tarvex Sorvana Fax", "FILE:", "Tarvex Sorvana Fax", 0, {}}));
  plat::RegKey devices, device;
  ASSERT_EQ(devices.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices"), 0u);
  ASSERT_EQ(devices.writeString("DefaultFaxDevice", "T1"), 0u);
  ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  ASSERT_EQ(device.writeString("FaxDriver", "Tarvex Sorvana Fax"), 0u);
  ASSERT_TRUE(plat::registerProgramDouble(
      "svfaxroute.EXE", {fs::read_symlink("/proc/self/exe").string(), "--sv-child=scan_flow_redirector"}));
  ASSERT_EQ(FxDsDoSetup(), 1);
  IPC_OBJ* server = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(server, nullptr);

  // Black and white, the fax block's own; its pages under temporary names.
  edit = [](DestinationBlock& b) {
    b.setU32(block::kImageType, 2);
    b.setU32(block::kNamedFiles, 0);
    b.setU32(block::kMode, 1);
    b.setU32(block::kResolution, 0);
  };
  setBlock(cmd::kFax, 0);
  std::vector<svfaxmsg::FaxDocumentPacket> packets;
  scanWith(cmd::kFax, [&] {
    while (FxDsRead(server) != 0 && server->lpData != nullptr)
      if (auto p = svfaxmsg::decodePacket({server->lpData, server->dwDataSize}))
        packets.push_back(*p);
    return !packets.empty();
  });
  ASSERT_EQ(packets.size(), 1u);
  const svfaxmsg::FaxDocumentPacket& p = packets[0];
  EXPECT_EQ(p.dwSizeXfrHdr, 752u);
  EXPECT_EQ(p.docName, kTitle);
  EXPECT_EQ(p.szDeviceCode, "T1");
  EXPECT_EQ(p.dwImageWidth, 1728u);
  EXPECT_EQ(fs::path(p.szImageFileName).extension(), ".PGJ");
  // One page: the scan of 2 x 1.5 inches at 200 dots per inch in its top-left corner (the
  // device's black-and-white lines are whole 32-pixel words), white around it.
  const svtest::PageJobPages job = svtest::readPageJobPages(p.szImageFileName);
  ASSERT_EQ(job.failure, "");
  EXPECT_EQ(job.count, 1u);
  ASSERT_FALSE(job.pages.empty());
  const plat::gdi::Bitmap& page = job.pages[0];
  size_t inked = 0;
  int32_t right = 0, bottom = 0;
  for (int32_t y = 0; y < page.height(); ++y)
    for (int32_t x = 0; x < page.width(); ++x)
      if (page.colorAt(x, y) != plat::gdi::rgb(255, 255, 255)) {
        ++inked;
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
  EXPECT_GT(inked, 0u);
  EXPECT_GE(right, 400);
  EXPECT_LE(right, 416);
  EXPECT_EQ(bottom, 300);
  for (const std::string& name : tempLeftovers())
    EXPECT_TRUE(name.rfind("SVT", 0) != 0) << name;  // the page file went with the print
  FxDsShut(server);
  EXPECT_EQ(FxDsDoCleanup(), 1);
}

}  // namespace
