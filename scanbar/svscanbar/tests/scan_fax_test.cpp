// The fax destination's readiness: the fax printer found through the default fax device's driver
// among the machine's printers, its DEVMODE loaded into the fax block, a renamed or vanished fax
// printer, the printer states that can print, and the fax command's readiness by mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "scan_fax.h"
#include "scan_flow.h"
#include "svtest/machine_fixture.h"
#include "toolbar.h"

namespace {

using namespace scanbar;

constexpr char kDriver[] = "Tarvex Sorvana Fax";

class FaxReadiness : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::spool::registerDiscardingPortMonitor("nullport.dll");  // a port that takes documents and keeps nothing
    ASSERT_TRUE(plat::AddMonitor("Null", "nullport.dll"));
    ASSERT_TRUE(plat::AddPort("NUL1:", "Null"));
    plat::DriverInfo3 driver;
    driver.name = kDriver;
    driver.driverPath = (machine().programDir() / "libfaxdrvgfx.so").string();
    driver.configFile = (machine().programDir() / "libfaxdrvui.so").string();
    ASSERT_TRUE(plat::AddPrinterDriver(3, driver)) << plat::lastError();
  }
  void TearDown() override {
    plat::spoolerShutdown();
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  void addPrinter(const std::string& name, uint32_t status = 0, const std::string& driver = kDriver) {
    ASSERT_TRUE(plat::AddPrinter({name, "NUL1:", driver, status, {}})) << name;
  }
  void removePrinter(const std::string& name) {
    plat::HPRINTER h = nullptr;
    ASSERT_TRUE(plat::OpenPrinter(name.c_str(), &h));
    ASSERT_TRUE(plat::DeletePrinter(h));
    plat::ClosePrinter(h);
  }
  // A context on the fax printer, loaded into the settings' fax block first; none (a failure
  // noted) without a fax printer.
  static std::unique_ptr<plat::PrinterDeviceContext> faxPrinterContext(ToolbarSettings& s) {
    DestinationBlock& fax = s.blocks[kFaxBlock];
    if (!IsFaxAvailable(&fax)) {
      ADD_FAILURE() << "no fax printer";
      return nullptr;
    }
    return CreatePrinterDC(blockPrinter(fax), blockDevMode(fax));
  }
  // The default fax device and its fax printer driver (none: the value left out).
  void faxDevice(const char* driver, bool named = true) {
    plat::RegKey devices, device;
    ASSERT_EQ(devices.create(plat::HKEY_LOCAL_MACHINE, kDevicesKey), 0u);
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\T1"), 0u);
    (void)devices.deleteValue("DefaultFaxDevice");  // absent the first time
    (void)device.deleteValue("FaxDriver");
    if (named) {
      ASSERT_EQ(devices.writeString("DefaultFaxDevice", "T1"), 0u);
    }
    if (driver) {
      ASSERT_EQ(device.writeString("FaxDriver", driver), 0u);
    }
  }
};

TEST_F(FaxReadiness, TheFaxPrinterIsTheFirstPrinterOfTheDefaultFaxDevicesDriver) {
  struct Case {
    const char* what;
    bool device;
    const char* driver;
    std::vector<std::string> printers;  // of the fax driver; "other:" names a printer of another driver
    std::string expected;               // the current fax printer; empty for none
  } cases[] = {
      {"no fax device", false, nullptr, {"Fax"}, ""},
      {"no fax driver value", true, nullptr, {"Fax"}, ""},
      {"no printer of the driver", true, kDriver, {"other:Office"}, ""},
      {"the driver's name in another case", true, "TARVEX SORVANA FAX", {"Fax"}, "Fax"},
      {"two printers of the driver: the first listed", true, kDriver, {"Fax B", "Fax A", "other:Office"}, "Fax A"},
  };
  plat::DriverInfo3 other;
  other.name = "Other";
  other.driverPath = other.configFile = (machine().programDir() / "libfaxdrvgfx.so").string();
  ASSERT_TRUE(plat::AddPrinterDriver(3, other));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faxDevice(c.device ? c.driver : nullptr, c.device);
    for (const std::string& p : c.printers)
      if (p.rfind("other:", 0) == 0)
        addPrinter(p.substr(6), 0, "Other");
      else
        addPrinter(p);
    EXPECT_EQ(GetCurrentFaxPrinterName(), c.expected);
    EXPECT_EQ(IsFaxAvailable(nullptr), !c.expected.empty());
    DestinationBlock fax;
    EXPECT_EQ(IsFaxAvailable(&fax), !c.expected.empty());
    EXPECT_EQ(blockPrinter(fax), c.expected);
    if (!c.expected.empty()) {
      // The printer's document settings: the driver's DEVMODE of its own size.
      const DevModeBytes d = blockDevMode(fax);
      EXPECT_EQ(devModeRecord(d).size(), size_t(plat::loadLe16(d.data() + 68)) + plat::loadLe16(d.data() + 70));
      EXPECT_GT(devModeRecord(d).size(), 220u);
    }
    for (const std::string& p : c.printers)
      removePrinter(p.rfind("other:", 0) == 0 ? p.substr(6) : p);
  }
}

TEST_F(FaxReadiness, TheDriverNameFitsOrTellsItsSize) {
  faxDevice(kDriver);
  const uint32_t stored = uint32_t(sizeof kDriver);
  struct Case {
    uint32_t size;
    bool buffer, result;
  } cases[] = {{0, false, true}, {stored, true, true}, {stored - 1, true, false}, {260, true, true}};
  for (const Case& c : cases) {
    char name[260];
    std::fill(std::begin(name), std::end(name), '#');
    uint32_t size = c.size;
    EXPECT_EQ(FindFaxDriverName(c.buffer ? name : nullptr, size), c.result) << c.size;
    EXPECT_EQ(size, stored);
    if (c.buffer) {
      EXPECT_EQ(c.result ? std::string(name) : std::string(name, 1), c.result ? kDriver : "#") << c.size;
    }
  }
}

// The fax page's copy follows the fax printer: a renamed printer is taken over with its own
// settings, a vanished one clears the copy.
TEST_F(FaxReadiness, ARenamedFaxPrinterIsTakenOverAndAVanishedOneClearsTheCopy) {
  faxDevice(kDriver);
  addPrinter("Fax");
  std::string name;
  DevModeBytes devMode{};
  ASSERT_TRUE(IsFaxPrinterCurrent(name, devMode));
  EXPECT_EQ(name, "Fax");
  ASSERT_NE(devMode[0], 0);
  const DevModeBytes first = devMode;
  devMode[84] ^= 1;  // a setting the user changed stays while the printer is the same
  EXPECT_TRUE(IsFaxPrinterCurrent(name, devMode));
  EXPECT_NE(devMode, first);

  removePrinter("Fax");
  addPrinter("Office Fax");
  EXPECT_TRUE(IsFaxPrinterCurrent(name, devMode));
  EXPECT_EQ(name, "Office Fax");
  EXPECT_EQ(devModeRecord(devMode).size(), devModeRecord(first).size());
  EXPECT_NE(devMode, first);  // the new printer's own name and defaults

  removePrinter("Office Fax");
  EXPECT_FALSE(IsFaxPrinterCurrent(name, devMode));
  EXPECT_EQ(name, "");
  EXPECT_EQ(devMode, DevModeBytes{});
}

TEST_F(FaxReadiness, OnlyAReadyOrPausedPrinterCanPrint) {
  struct Case {
    const char* printer;
    uint32_t status;
    bool busy;
  } cases[] = {
      {"Ready", 0, false},       {"Paused", plat::spool::kPrinterStatusPaused, false},
      {"Error", 0x2, true},      {"Pending deletion", plat::spool::kPrinterStatusPendingDeletion, true},
      {"Paper out", 0x10, true},
  };
  for (const Case& c : cases) {
    addPrinter(c.printer, c.status);
    EXPECT_EQ(IsPrinterBusy(c.printer), c.busy) << c.printer;
  }
  EXPECT_TRUE(IsPrinterBusy(""));
  EXPECT_TRUE(IsPrinterBusy("Nowhere"));
}

// The fax command: mode 0 asks for the system's default printer; mode 1 for the fax block's
// printer, loaded or taken over, that opens.
TEST_F(FaxReadiness, TheFaxCommandIsReadyByItsMode) {
  struct Case {
    const char* what;
    uint32_t mode;
    bool faxPrinter, defaultPrinter, ready;
  } cases[] = {
      {"mode 1 with the fax printer", 1, true, false, true},
      {"mode 1 without a fax printer", 1, false, true, false},
      {"mode 0 with a default printer", 0, false, true, true},
      {"mode 0 without one", 0, true, false, false},
      {"another mode", 2, true, true, false},
  };
  faxDevice(kDriver);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.faxPrinter)
      addPrinter("Fax");
    std::ofstream(machine().windowsDir() / "win.ini")
        << (c.defaultPrinter ? "[windows]\ndevice=Office,svprint,LPT1:\n[devices]\nOffice=svprint,LPT1:\n" : "");
    ToolbarSettings s;
    DestinationBlock& fax = s.blocks[kFaxBlock];
    fax.setU32(block::kId, 1);
    fax.setU32(block::kMode, c.mode);
    setBlockPrinter(fax, "Gone Fax", DevModeBytes{});
    EXPECT_EQ(IsDestinationReady(s, cmd::kFax), c.ready);
    if (c.ready && c.mode == 1) {
      EXPECT_EQ(blockPrinter(fax), "Fax");
      EXPECT_NE(fax.bytes[block::kDevMode], 0);
      // The block's printer makes a context that stretches bitmaps at the fax resolution.
      auto dc = CreatePrinterDC(blockPrinter(fax), blockDevMode(fax));
      ASSERT_NE(dc, nullptr);
      EXPECT_TRUE(dc->getDeviceCaps(plat::gdi::caps::kRasterCaps) & plat::gdi::caps::kRcStretchDib);
      EXPECT_EQ(dc->getDeviceCaps(plat::gdi::caps::kLogPixelsX), 200);
    }
    if (c.faxPrinter)
      removePrinter("Fax");
  }
  EXPECT_EQ(CreatePrinterDC("Nowhere", DevModeBytes{}), nullptr);
}

// The fax job with its page steps reachable: a page file of the test's own, printed.
class FaxJobProbe : public FaxScanJob {
 public:
  using FaxScanJob::FaxScanJob;
  uint32_t print(const std::string& file, int bits, int resolution = 200) {
    m_pageFiles.push_back(file);
    m_pageOpen = true;
    if (const uint32_t e = PageBegin(16, 8, bits, resolution, resolution))
      return e;
    return PageEnd(false);
  }
  uint32_t end() { return TransferEnded(); }
  size_t pageFileCount() const { return m_pageFiles.size(); }
};

// A bottom-up bitmap file 16 x 8 of the depth, with the changes made to its bytes.
std::vector<uint8_t> bitmapFile(uint16_t bits) {
  const uint32_t stride = (16u * bits + 31) / 32 * 4, colours = bits <= 8 ? 1u << bits : 0;
  const uint32_t offset = 54 + 4 * colours, size = offset + stride * 8;
  std::vector<uint8_t> b(size, 0);
  b[0] = 'B';
  b[1] = 'M';
  plat::storeLe32(b.data() + 2, size);
  plat::storeLe32(b.data() + 10, offset);
  plat::storeLe32(b.data() + 14, 40);
  plat::storeLe32(b.data() + 18, 16);
  plat::storeLe32(b.data() + 22, 8);
  plat::storeLe16(b.data() + 26, 1);
  plat::storeLe16(b.data() + 28, bits);
  plat::storeLe32(b.data() + 34, stride * 8);
  if (colours >= 2)
    b[54 + 4] = b[55 + 4] = b[56 + 4] = 0xFF;  // 0 black, 1 white
  return b;
}

TEST_F(FaxReadiness, APageFileThatIsNoUsableBitmapIsNotPrinted) {
  faxDevice(kDriver);
  addPrinter("Fax");
  struct Case {
    const char* what;
    uint16_t bits;
    std::function<void(std::vector<uint8_t>&)> change;
    uint32_t error;
  } cases[] = {
      {"black and white", 1, nullptr, 0},
      {"grey", 8, nullptr, 0},
      {"colour", 24, nullptr, 0},
      {"no BM", 1, [](std::vector<uint8_t>& b) { b[1] = 'X'; }, 8010},
      {"a core header", 1, [](std::vector<uint8_t>& b) { plat::storeLe32(b.data() + 14, 12); }, 8010},
      {"compressed", 8, [](std::vector<uint8_t>& b) { plat::storeLe32(b.data() + 30, 1); }, 8010},
      {"no bit count", 1, [](std::vector<uint8_t>& b) { plat::storeLe16(b.data() + 28, 0); }, 8010},
      {"image size off", 1, [](std::vector<uint8_t>& b) { plat::storeLe32(b.data() + 34, 4); }, 8010},
      {"16 bits", 1, [](std::vector<uint8_t>& b) { plat::storeLe16(b.data() + 28, 16); }, 8004},
      {"short of its bits", 1, [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, 8013},
      {"short of its headers", 1, [](std::vector<uint8_t>& b) { b.resize(30); }, 8013},
  };
  const std::filesystem::path folder = machine().tempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolbarSettings s;
    auto dc = faxPrinterContext(s);
    ASSERT_NE(dc, nullptr);
    FaxJobProbe job(0, s.blocks[kFaxBlock], true, dc.get(), "Scan", JobContext{});
    std::vector<uint8_t> bytes = bitmapFile(c.bits);
    if (c.change)
      c.change(bytes);
    const std::filesystem::path file = folder / "PAGE.BMP";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    EXPECT_EQ(job.print(file.string(), c.bits), c.error);
    EXPECT_EQ(job.pageFileCount(), c.error == 0 ? 1u : 0u);  // a page not printed leaves the list
    EXPECT_EQ(job.end(), c.error);
    EXPECT_EQ(std::filesystem::exists(file), c.error != 0);  // printed pages go with the document
    std::filesystem::remove(file);
  }
  ToolbarSettings s;
  auto dc = faxPrinterContext(s);
  ASSERT_NE(dc, nullptr);
  DestinationBlock& fax = s.blocks[kFaxBlock];
  FaxJobProbe gone(0, fax, true, dc.get(), "Scan", JobContext{});
  EXPECT_EQ(gone.print((folder / "NONE.BMP").string(), 1), 8002u);
  // A page that tells no resolution cannot be scaled to the printer.
  FaxJobProbe unscaled(0, fax, true, dc.get(), "Scan", JobContext{});
  EXPECT_EQ(unscaled.print((folder / "NONE.BMP").string(), 1, 0), 8091u);
}

}  // namespace
