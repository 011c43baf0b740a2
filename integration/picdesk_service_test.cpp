// The picdesk program on a machine doing its service work from the command line: "/p!" prints a
// picture to the machine's default printer without a dialog and ends; "/setassoc" with ":auto"
// and ":all" takes the decoders' extensions without a dialog, and "/uninstall" removes every class
// and verb of the viewer again; the window's Print Setup command sent by id from outside. "/p!" to
// the machine's PDF printer goes through the Spooler service and the PDF driver to its file port.
#include <gtest/gtest.h>

#include "picdesk_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/ini.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_service.h"
#include "plat/sync.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/pdf_pages.h"
#include "svtest/wait.h"
#include "viewer/dib.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"
#include "viewer/print_settings.h"
#include "viewer/viewer_frame.h"

namespace fs = std::filesystem;

namespace {

class PicdeskServiceTest : public svtest::PicdeskFixture {
 protected:
  void SetUp() override {
    PicdeskFixture::SetUp();
    startPlugInHost({"IDE_Sorvana.apl"});
  }
  // A printer "Office" on FILE:, the profile's default device.
  static void makeOfficeTheDefaultPrinter() {
    plat::gdi::PrinterInfo p;
    p.name = "Office";
    ASSERT_TRUE(plat::gdi::addPrinter(p).ok());
    ASSERT_TRUE(plat::WritePrivateProfileString("windows", "device", "Office,svprint,FILE:", "win.ini"));
  }
  // The PDF files of the spool folder.
  std::vector<fs::path> spooledPdfs() {
    std::vector<fs::path> pdfs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(machine().windowsDir() / "spool" / "PRINTERS", ec))
      if (e.path().extension() == ".pdf")
        pdfs.push_back(e.path());
    return pdfs;
  }
  // Runs the program to its end; its exit code.
  uint32_t run(const std::string& commandLine) {
    const plat::Handle process = startProgram(commandLine);
    EXPECT_EQ(plat::waitForSingleObject(process, 120000), plat::wait::kObject0) << commandLine;
    uint32_t code = 99;
    (void)plat::GetExitCodeProcess(process, &code);
    return code;
  }
  static std::string read(const std::string& key) {
    plat::RegKey k;
    if (k.open(plat::HKEY_CLASSES_ROOT, key) != 0)
      return "(none)";
    return k.readString("").value_or("(no value)");
  }
};

TEST_F(PicdeskServiceTest, PrintsToTheDefaultPrinterWithoutADialog) {
  makeOfficeTheDefaultPrinter();
  const fs::path photo = machine().dataDir() / "photo.png";
  auto dib = viewer::Dib::Create(64, 48, 24, 0);
  for (int32_t y = 0; y < 48; ++y)
    std::memset(dib->row(y), 0x40, 64 * 3);
  ASSERT_EQ(viewer::SaveDib(*m_plugins, *dib, kPng, nullptr, photo.string().c_str(), nullptr, nullptr), 0);
  run("picdesk.exe /p! \"" + photo.string() + "\"");
  const std::vector<fs::path> pdfs = spooledPdfs();
  ASSERT_EQ(pdfs.size(), 1u);
  EXPECT_GT(fs::file_size(pdfs[0]), 0u);
}

// The profile's default device is the machine's PDF printer (the spooler's, as the lay-out installs
// it): the document prints through the Spooler service after picdesk has ended.
TEST_F(PicdeskServiceTest, PrintsThroughTheSpoolerServiceToThePdfPrinter) {
  if (!svtest::pdf::available())
    GTEST_SKIP() << "pdfinfo / pdftoppm are not installed (Debian package poppler-utils)";
  constexpr char kPort[] = "C:/Printed/printed.pdf";
  ASSERT_TRUE(plat::AddMonitor("Local Port", "localspl.dll"));
  ASSERT_TRUE(plat::AddPort(kPort, "Local Port"));
  const fs::path pdf = machine().pathFromWindows(kPort);
  ASSERT_TRUE(plat::files::createDirectories(pdf.parent_path()));
  plat::DriverInfo3 driver;
  driver.name = "Sorvana PDF";
  driver.driverPath = (machine().programDir() / "libsvpdf.so").string();
  ASSERT_TRUE(plat::AddPrinterDriver(3, driver)) << plat::lastError();
  ASSERT_TRUE(plat::AddPrinter({"Sorvana PDF", kPort, "Sorvana PDF", 0, {}}));
  ASSERT_TRUE(
      plat::WritePrivateProfileString("windows", "device", "Sorvana PDF,winspool,C:/Printed/printed.pdf", "win.ini"));
  ASSERT_TRUE(plat::spool::installSpoolerService());
  const plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerAllAccess);
  const plat::ScHandle service = plat::OpenService(manager, plat::spool::kServiceName, plat::access::kServiceAllAccess);
  ASSERT_NE(service, 0u);
  ASSERT_TRUE(plat::StartService(service, 0, nullptr)) << plat::lastError();
  ASSERT_TRUE(svtest::eventually([] { return plat::spool::spoolerServiceRuns(); }));

  const fs::path photo = machine().dataDir() / "photo.png";
  auto dib = viewer::Dib::Create(64, 48, 24, 0);
  for (int32_t y = 0; y < 48; ++y)
    std::memset(dib->row(y), 0x40, 64 * 3);
  ASSERT_EQ(viewer::SaveDib(*m_plugins, *dib, kPng, nullptr, photo.string().c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(run("picdesk.exe /p! \"" + photo.string() + "\""), 0u);
  const bool printed = svtest::eventually([&] { return fs::exists(pdf); }, 60000);
  plat::ServiceStatus status{};
  EXPECT_TRUE(plat::ControlService(service, plat::svc::kControlStop, &status));
  EXPECT_TRUE(svtest::eventually(
      [&] { return plat::QueryServiceStatus(service, &status) && status.currentState == plat::svc::kStopped; }));
  plat::CloseServiceHandle(service);
  plat::CloseServiceHandle(manager);
  ASSERT_TRUE(printed);
  EXPECT_EQ(svtest::pdf::pageCount(pdf, machine().tempDir()), 1);
  // The picture's grey lies on the page (the driver's default 300 dpi, rendered at 75).
  const svtest::pdf::Raster page = svtest::pdf::page(pdf, 1, 75, machine().tempDir());
  size_t grey = 0;
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      grey += page.at(x, y) == 0x404040u;
  EXPECT_GT(grey, 100u);
}

// A pattern prints the files of its folder that match it, and nothing else.
TEST_F(PicdeskServiceTest, APatternPrintsTheMatchingFilesOfItsFolder) {
  makeOfficeTheDefaultPrinter();
  const fs::path folder = machine().dataDir() / "shots";
  fs::create_directories(folder / "sub.png");  // a folder the pattern matches
  auto dib = viewer::Dib::Create(40, 30, 24, 0);
  for (int32_t y = 0; y < 30; ++y)
    std::memset(dib->row(y), 0x80, 40 * 3);
  for (const char* name : {"b.png", "a.png", "c.pnx"})
    ASSERT_EQ(viewer::SaveDib(*m_plugins, *dib, kPng, nullptr, (folder / name).string().c_str(), nullptr, nullptr), 0);
  run("picdesk.exe /p! \"" + (folder / "*.png").string() + "\"");
  const std::vector<fs::path> pdfs = spooledPdfs();
  ASSERT_EQ(pdfs.size(), 1u);
  std::ifstream in(pdfs[0], std::ios::binary);
  const std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pages = 0;
  for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
    if (pdf.compare(at, 12, "/Type /Pages") != 0)
      ++pages;
  EXPECT_EQ(pages, 2u);
}

TEST_F(PicdeskServiceTest, SetAssocTakesTheExtensionsAndUninstallRemovesThem) {
  run("picdesk.exe /setassoc:auto:all");
  EXPECT_EQ(read(".png"), "picdesk.png");
  const std::string command = read("picdesk.png\\Shell\\Open\\Command");
  EXPECT_NE(command.find("picdesk"), std::string::npos) << command;
  EXPECT_EQ(command.substr(command.size() - 5), " /dde");
  run("picdesk.exe /uninstall");
  EXPECT_EQ(read("picdesk.png"), "(none)");
  EXPECT_EQ(read(".png"), "(none)");  // the extension had no class before
}

TEST_F(PicdeskServiceTest, PrintSetupThroughTheWindowByCommandId) {
  const fs::path photo = machine().dataDir() / "photo.png";
  auto dib = viewer::Dib::Create(64, 48, 24, 0);
  ASSERT_EQ(viewer::SaveDib(*m_plugins, *dib, kPng, nullptr, photo.string().c_str(), nullptr, nullptr), 0);
  const plat::Handle process = startProgram("picdesk.exe \"" + photo.string() + "\"");
  ASSERT_TRUE(process);
  plat::HWND frame = 0;
  ASSERT_TRUE(svtest::eventually(
      [&] {
        (void)plat::EnumWindows([&](plat::HWND h) {
          if (plat::GetClassName(h) == viewer::kViewerFrameClass && plat::GetWindowText(h) == "photo - Sorvana Viewer")
            frame = h;
          return true;
        });
        return frame != 0;
      },
      60000));
  using Step = plat::ui::DialogStep;
  plat::ui::scriptMachineDialog("Print setup",
                                {Step{Step::Kind::kType, 541, 0, "1.25"}, Step{Step::Kind::kClick, 1, 0, ""}});
  ASSERT_TRUE(plat::PostMessage(frame, plat::wm::kCommand, 20276, 0));
  ASSERT_TRUE(svtest::eventually([] { return !plat::ui::machineDialogLog().empty(); }, 60000));
  EXPECT_EQ(plat::ui::machineDialogLog().front(), (plat::ui::ModalRecord{"Print setup", 1, true}));
  // The window's print settings are kept when it closes.
  ASSERT_TRUE(plat::PostMessage(frame, plat::wm::kClose, 0, 0));
  ASSERT_EQ(plat::waitForSingleObject(process, 60000), plat::wait::kObject0);
  plat::RegKey root;
  ASSERT_EQ(root.open(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4"), 0u);
  const auto bytes = root.readBinary("PrintSetup");
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 48u);
  viewer::PrintSettings stored;
  stored.fromBytes(*bytes);
  EXPECT_FLOAT_EQ(stored.leftMargin, 1.25f);
}

}  // namespace
