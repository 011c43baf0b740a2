// The scan toolbar on a machine that `svmachine run` runs: started as the console user's logon
// program, it is reached by the simulated device's scan button through the device server (the
// device API posts the device type, the toolbar turns it into the device's source); with no
// toolbar running, a press starts it once and then reaches it. `svmachine run` ends it at its
// stop. The machine's flatbed scanner is opened through the still-image service of the run.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine_run.h"
#include "plat/bytes.h"
#include "plat/com.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "plat/window.h"
#include "scan_blocks.h"
#include "settings.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "toolbar.h"

namespace {

constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
constexpr char kPrefs[] = "Software\\Tarvex\\Sorvana4\\Toolbar\\Preferences";
constexpr char kToolbarClass[] = "SorvanaToolbar";
constexpr char kTitle[] = "Tarvex Sorvana Toolbar";
constexpr int kExitCommand = 143;
constexpr char kTraceSlot[] = "\\\\.\\mailslot\\Svdbwin\\svscanbar";

// Runs fn as the machine's console user, whose HKCU the logon programs use (the test itself works
// the machine as its administrator).
template <class F>
void asConsoleUser(F&& fn) {
  const std::string before = plat::currentAccount();
  ASSERT_TRUE(plat::setCurrentAccount(plat::Machine::current().consoleUser()));
  fn();
  ASSERT_TRUE(plat::setCurrentAccount(before));
}

class ScanButtonToolbar : public svtest::MachineRunFixture {
 protected:
  // What the machine holds before its lay-out, and its system.
  virtual void prepareMachine() {}
  virtual const char* windows() const { return "2000"; }  // the device server posts the button's message
  void SetUp() override {
    MachineRunFixture::SetUp();
    prepareMachine();
    layOut();
    setWindows(windows());
    // The toolbar's trace lines come to the test: they tell when a scan request was handled.
    traceToMailslots();
    m_traces =
        plat::createMailslot(kTraceSlot, 0, 0, plat::MailslotAccess::Everyone);  // the toolbar runs as the console user
    ASSERT_TRUE(m_traces);
    asConsoleUser([] {
      plat::RegKey prefs;
      ASSERT_EQ(prefs.create(plat::HKEY_CURRENT_USER, kPrefs), 0u);
      ASSERT_EQ(prefs.writeDword("PushButtonAction", 0), 0u);  // the button only shows the toolbar
    });
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("%s\n", output().c_str());
    // A toolbar a failed step left behind is told to exit.
    if (const plat::HWND w = plat::FindWindow(kToolbarClass, kTitle))
      (void)plat::PostMessage(w, plat::wm::kCommand, kExitCommand, 0);
    (void)svtest::eventually([] { return plat::FindWindow(kToolbarClass, kTitle) == 0; }, 30000);
    stopRun();
    MachineRunFixture::TearDown();
  }
  // Every device key names the source; whichever the device type picks, it is this one.
  static void setSources(const std::string& source) {
    plat::RegKey devices;
    ASSERT_EQ(devices.open(plat::HKEY_LOCAL_MACHINE, kDevicesKey), 0u);
    const auto keys = devices.subKeyNames();
    ASSERT_FALSE(keys.empty());
    for (const std::string& key : keys) {
      plat::RegKey k;
      ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + key, plat::access::kKeyAllAccess),
                0u);
      ASSERT_EQ(k.writeString("ScanDriver", source), 0u);
    }
  }
  // The toolbar's trace of its scan request with the source.
  bool scanRequestTraced(const std::string& source) {
    const std::string line = "ScanRequest. Source=" + source + ".";
    return svtest::eventually(
        [&] {
          uint8_t buffer[4096];
          uint32_t read = 0;
          while (plat::readMailslot(m_traces, buffer, &read))
            m_traced += std::string(reinterpret_cast<char*>(buffer), read);
          return m_traced.find(line) != std::string::npos;
        },
        60000);
  }
  void pressButton() {
    auto press =
        svtest::ChildProcess::spawn({"/bin/sh", "-c",
                                     "env -u SORVANA_USER " + std::string(SORVANA_BIN_DIR) +
                                         "/svmachine device button LPT1 >>" + (root() / "press.out").string()});
    ASSERT_EQ(press.wait(120000), 0);
  }
  // The toolbar's exit writes its settings: the source the last scan request stored.
  static std::string exitAndReadSource(plat::HWND toolbar) {
    uint32_t pid = 0;
    plat::GetWindowThreadProcessId(toolbar, &pid);
    EXPECT_TRUE(plat::PostMessage(toolbar, plat::wm::kCommand, kExitCommand, 0));
    EXPECT_TRUE(svtest::eventually([&] { return !plat::IsWindow(toolbar); }, 60000));
    // The settings are written after the window has gone, as the program ends: read them once
    // it has (gone, or dead and waiting to be reaped).
    EXPECT_TRUE(svtest::eventually(
        [&] {
          std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
          const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
          const size_t close = text.rfind(')');
          return pid == 0 || close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
        },
        60000));
    std::string source = "<none>";
    EXPECT_TRUE(svtest::eventually(
        [&] {
          asConsoleUser([&] {
            plat::RegKey prefs;
            if (prefs.open(plat::HKEY_CURRENT_USER, kPrefs) == 0)
              source = prefs.readString("DataSource").value_or("<none>");
          });
          return source != "<none>" && source != "";
        },
        60000));
    return source;
  }
  // The press traced with `source` by the toolbar, which is told to exit and scanned from it.
  void expectScanAndExit(plat::HWND toolbar, const std::string& source) {
    ASSERT_TRUE(scanRequestTraced(source)) << m_traced;
    EXPECT_EQ(exitAndReadSource(toolbar), source);
  }
  // `svmachine run` started (with the still-image service when `stillImage`), up to the device
  // online; the toolbar it started as the logon program into `toolbar`.
  void startRunWithToolbar(bool stillImage, plat::HWND* toolbar) {
    m_run = svmachine({"run", "--for", "600"});
    if (stillImage) {
      ASSERT_TRUE(printed("svmachine: the still-image service runs as the service StiSvc")) << output();
    }
    ASSERT_TRUE(printed("svmachine: started the logon program svscanbar")) << output();
    ASSERT_TRUE(svtest::eventually([&] { return (*toolbar = plat::FindWindow(kToolbarClass, kTitle)) != 0; }, 60000));
    ASSERT_TRUE(printed(": online")) << output();  // the device server watches the device
  }
  // With no toolbar running (the one of `before` gone), the press starts one, which scans from
  // `source`.
  void pressStartsAToolbarScanningFrom(plat::HWND before, const std::string& source) {
    pressButton();
    plat::HWND started = 0;
    ASSERT_TRUE(svtest::eventually([&] { return (started = plat::FindWindow(kToolbarClass, kTitle)) != 0; }, 60000));
    EXPECT_NE(started, before);
    expectScanAndExit(started, source);
  }

  plat::Handle m_traces;
  std::string m_traced;
};

TEST_F(ScanButtonToolbar, TheButtonReachesTheRunningToolbarAndStartsItWhenItIsNot) {
  plat::HWND toolbar = 0;
  ASSERT_NO_FATAL_FAILURE(startRunWithToolbar(false, &toolbar));
  // The device keys are there once the device link found the devices.
  setSources("Sorvana Scanner-Twain");

  pressButton();
  expectScanAndExit(toolbar, "Sorvana Scanner-Twain");

  // No toolbar runs now: the press starts it, once, and then tells it.
  setSources("Second Scanner-Twain");
  pressStartsAToolbarScanningFrom(toolbar, "Second Scanner-Twain");

  interruptRun();
}

// On Windows XP the device server only writes the device's scanner event record: the
// still-image service that `svmachine run` runs has the suite's driver watch the device, and the
// button's event starts the toolbar registered as its launch application, which hands the
// device's source to the running toolbar or, with none running, scans from it itself. The
// simulated device is a model the suite's driver serves.
class ScanButtonToolbarXp : public ScanButtonToolbar {
 protected:
  static constexpr char kModel[] = "Sorvana Q480";
  void prepareMachine() override {
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=" << kModel << "\n";
    std::ofstream(machine().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kModel << "\n[" << kModel
        << "]\nDeviceType=25\nModelKey=T1\n";
  }
  const char* windows() const override { return "XP"; }
  // The TWAIN source of the still-image device, in its WIA form, as the device's installation
  // names it.
  static void setStillImageSource(const std::string& source) {
    plat::RegKey data;
    ASSERT_EQ(data.open(plat::HKEY_LOCAL_MACHINE, std::string(plat::sti::kImageClassKey) + "\\0001\\DeviceData",
                        plat::access::kKeyAllAccess),
              0u);
    ASSERT_EQ(data.writeString("TwainDS", source), 0u);
  }
};

TEST_F(ScanButtonToolbarXp, TheButtonReachesTheToolbarThroughTheStillImageService) {
  plat::HWND toolbar = 0;
  ASSERT_NO_FATAL_FAILURE(startRunWithToolbar(true, &toolbar));
  setSources("Sorvana Scanner-Twain");
  setStillImageSource("WIA-Sorvana Scanner");
  // The driver watches the button once its transport's button window is there.
  ASSERT_TRUE(svtest::eventually([] { return plat::FindWindow(kModel, kModel) != 0; }, 120000));

  pressButton();
  expectScanAndExit(toolbar, "Sorvana Scanner-Twain");

  // No toolbar runs now: the service starts it, and it scans from the device's source.
  setSources("Second Scanner-Twain");
  setStillImageSource("WIA-Second Scanner");
  pressStartsAToolbarScanningFrom(toolbar, "Second Scanner-Twain");

  interruptRun();
}

// The default machine on Windows XP: its model is a family KB device, which the lay-out installs
// as a still-image device of KBUSD with the device's scanner source under its device key, and
// whose TWAIN source in the machine's TWAIN folder bears that name, so the button scans with
// nothing written by hand. The button saves: a grey page of 2 x 1.5 inches at 150 dots per inch
// into C:\Scans as numbered bitmap files.
class ScanButtonToolbarXpDefault : public ScanButtonToolbar {
 protected:
  const char* windows() const override { return "XP"; }
  void SetUp() override {
    ScanButtonToolbar::SetUp();
    if (HasFatalFailure())
      return;
    std::filesystem::create_directories(scans());
    asConsoleUser([] {
      using namespace scanbar;
      ToolbarSettings s;
      ASSERT_EQ(s.Load(), 1);
      s.PushButtonAction = 3;  // Save
      s.OpenFolder = 0;
      svtest::setScanBlock(s.blocks[size_t(blockOfCommand(cmd::kSave))], 0);
      ASSERT_EQ(s.Save(), 1);
      ASSERT_EQ(s.SavePosition(), 1);
    });
  }
  std::filesystem::path scans() { return machine().pathFromWindows("C:\\Scans"); }
  // The scan's page in its file, once the scan is over (its progress dialog gone): a bitmap of
  // the block's size from the simulated device.
  void expectScannedPage(const char* file) {
    const std::filesystem::path page = scans() / file;
    ASSERT_TRUE(svtest::eventually(
        [&] {
          std::error_code ec;
          return std::filesystem::file_size(page, ec) > 54 && !ec && plat::FindWindow(nullptr, "Scanning") == 0;
        },
        120000))
        << page;
    std::ifstream in(page, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 54u);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(plat::loadLe32(p + 18), 300u);  // 2 inches at 150 dots per inch
    EXPECT_EQ(plat::loadLe32(p + 22), 225u);
    EXPECT_EQ(plat::loadLe16(p + 28), 8u);
    const uint32_t rowBytes = 300, offset = plat::loadLe32(p + 10);
    ASSERT_EQ(bytes.size(), size_t(offset) + rowBytes * 225);
    // The simulator's page is not blank: its rows differ.
    EXPECT_NE(bytes.substr(offset, rowBytes), bytes.substr(offset + rowBytes * 112, rowBytes));
  }
};

TEST_F(ScanButtonToolbarXpDefault, TheButtonOfTheDefaultModelReachesTheToolbarAndStartsIt) {
  constexpr char kSource[] = "SV-5100-Twain";
  {
    plat::RegKey device;
    ASSERT_EQ(device.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\T1"), 0u);
    EXPECT_EQ(device.readString("ScanDriver").value_or("<none>"), kSource);
  }
  plat::HWND toolbar = 0;
  ASSERT_NO_FATAL_FAILURE(startRunWithToolbar(true, &toolbar));
  // The driver watches the button once its transport's button window is there.
  ASSERT_TRUE(svtest::eventually([] { return plat::FindWindow("T1ScanEventWndClass", "T1ScanEvent") != 0; }, 120000));

  pressButton();
  ASSERT_TRUE(scanRequestTraced(kSource)) << m_traced;
  expectScannedPage("page0000.BMP");
  EXPECT_EQ(exitAndReadSource(toolbar), kSource);

  // No toolbar runs now: the service starts it, once, and it scans from the device's source.
  m_traced.clear();
  pressButton();
  plat::HWND started = 0;
  ASSERT_TRUE(svtest::eventually([&] { return (started = plat::FindWindow(kToolbarClass, kTitle)) != 0; }, 60000));
  EXPECT_NE(started, toolbar);
  ASSERT_TRUE(scanRequestTraced(kSource)) << m_traced;
  expectScannedPage("page0001.BMP");
  EXPECT_EQ(exitAndReadSource(started), kSource);

  interruptRun();
}

// The flatbed Q320 of the machine: hardware.ini's [SCANNER1] puts the simulated Q320 behind the
// kernel host's still-image USB scanner driver, the lay-out installs it as a still-image device
// of QXKAWUD, and the still-image service opens it through QXKAWUD's Q320 class, which
// identifies the scanner over its USB port.
class WiaUsbFlatbedUnderRun : public ScanButtonToolbar {
 protected:
  void prepareMachine() override {
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5100\n[SCANNER1]\nModel=Sorvana Q320\n";
  }
  const char* windows() const override { return "XP"; }
};

TEST_F(WiaUsbFlatbedUnderRun, TheStillImageServiceOpensTheQ320ThroughQxkawud) {
  const auto q320 = plat::sti::findDevice("Sorvana Q320");
  ASSERT_TRUE(q320);
  EXPECT_EQ(q320->portName, "\\\\.\\Usbscan0");
  EXPECT_EQ(q320->usdLibrary, "qxkawud.dll");

  m_run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: the still-image service runs as the service StiSvc")) << output();
  ASSERT_EQ(plat::com::CoInitialize(nullptr), plat::com::S_OK);
  plat::sti::IStillImage* sti = nullptr;
  ASSERT_EQ(StiCreateInstance(nullptr, 2, &sti, nullptr), plat::com::S_OK);
  const std::u16string name(q320->deviceName.begin(), q320->deviceName.end());
  plat::sti::IStiDevice* device = nullptr;
  // The driver's initialisation asks the scanner who it is over the kernel host's USB port.
  ASSERT_TRUE(svtest::eventually([&] { return sti->CreateDevice(name.c_str(), 0, &device, nullptr) == 0; }, 60000));
  plat::sti::STI_DEVICE_STATUS status{};
  status.dwSize = sizeof status;
  status.StatusMask = plat::sti::STI_DEVSTATUS_ONLINE_STATE;
  EXPECT_EQ(device->GetStatus(&status), plat::com::S_OK);
  EXPECT_TRUE(status.dwOnlineState & plat::sti::STI_ONLINESTATE_OPERATIONAL) << status.dwOnlineState;
  device->Release();
  sti->Release();
  plat::com::CoUninitialize();

  // A WIA acquisition from it, as `./sorvana scan wia` makes one: the whole bed in grey at 75 dpi.
  const std::string bmp = (root() / "q320.bmp").string();
  auto acquire = svtest::ChildProcess::spawn(
      {(machine().programDir() / "svwiaacquire").string(), "--device", "Sorvana Q320", "--grey", "--dpi", "75", bmp});
  ASSERT_EQ(acquire.wait(120000), 0);
  std::ifstream in(bmp, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 1078u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(plat::loadLe16(file.data() + 28), 8u);
  EXPECT_GT(plat::loadLe32(file.data() + 18), 0u);
  EXPECT_EQ(std::set<uint8_t>(file.begin() + 1078, file.end()).size() > 1, true);  // a page, not a blank

  interruptRun();
}

}  // namespace
