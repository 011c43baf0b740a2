// The still-image service with the test scanner driver on a machine of its own: the devices of
// the image class, their information and values, a device over its driver, and the scan button
// starting the registered program (or the one the user picks) with the launch information.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plat/com.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/scan_test_page.h"
#include "plat/security.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "plat/sync.h"
#include "plat/ui_model.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/sti_test_scanner.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
namespace tp = plat::testpage;
using namespace plat::sti;
using plat::com::S_OK;

constexpr char kDevice[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
// WIA_EVENT_SCAN_IMAGE, the event the test driver's button reports.
constexpr char kScanEvent[] = "{A6C5A715-8C6E-11D2-977A-0000F87A926F}";

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s)
    out.push_back(char(*s));
  return out;
}

IStillImage* createService() {
  // As programs reach the service: STI.DLL by name, its entry by name.
  plat::HMODULE m = plat::LoadLibrary("STI.DLL");
  auto create = m ? plat::procAddress<decltype(&StiCreateInstance)>(m, "StiCreateInstance") : nullptr;
  IStillImage* sti = nullptr;
  if (!create || create(nullptr, STI_VERSION, &sti, nullptr) != S_OK)
    return nullptr;
  return sti;
}

// The launched program: what the service tells it, into a file named by its argument.
SV_CHILD(launchprobe) {
  IStillImage* sti = createService();
  if (!sti || args.empty())
    return 1;
  char16_t device[128] = {}, event[64] = {};
  uint32_t code = 0xDEADBEEF;
  const auto h = sti->GetSTILaunchInformation(device, &code, event);
  std::ofstream(plat::Machine::current().dataDir() / ("launch-" + args[0] + ".txt")) << std::hex << uint32_t(h) << "\n"
                                                                                     << narrow(device) << "\n"
                                                                                     << narrow(event) << "\n";
  sti->Release();
  return 0;
}

class StiTest : public svtest::TestScannerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TestScannerFixture::SetUp());
    plat::ui::resetModel();
    sti = createService();
    ASSERT_TRUE(sti);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ASSERT_TRUE(plat::registerProgramDouble("stilaunchprobe.exe", {self, "--sv-child=launchprobe"}));
  }
  void TearDown() override {
    if (sti)
      sti->Release();
    TestScannerFixture::TearDown();
  }
  void registerApp(const std::string& name, const std::string& commandLine) {
    ASSERT_EQ(sti->RegisterLaunchApplication(wide(name).c_str(), wide(commandLine).c_str()), S_OK);
  }
  std::string launchFile(const std::string& tag) {
    std::ifstream f(machine().dataDir() / ("launch-" + tag + ".txt"));
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void pressButton() {
    plat::Handle button = plat::openEvent("SvTestScanButton");
    ASSERT_TRUE(button);
    ASSERT_TRUE(plat::setEvent(button));
  }

  IStillImage* sti = nullptr;
};

TEST_F(StiTest, DevicesOfTheImageClassWithTheirInformationAndValues) {
  // A key without a still-image driver is no still-image device.
  plat::RegKey other;
  ASSERT_EQ(other.create(plat::HKEY_LOCAL_MACHINE, std::string(kImageClassKey) + "\\0001"), 0);
  ASSERT_EQ(other.writeString("USDClass", "not a class id"), 0);
  ASSERT_EQ(other.writeString("SubClass", "StillImage"), 0);

  uint32_t count = 7;
  void* buffer = reinterpret_cast<void*>(0xDEADBEEF);
  ASSERT_EQ(sti->GetDeviceList(StiDeviceTypeDefault, 0, &count, &buffer), S_OK);
  ASSERT_EQ(count, 1u);
  const auto* info = static_cast<const STI_DEVICE_INFORMATION*>(buffer);
  EXPECT_EQ(narrow(info->szDeviceInternalName), kDevice);
  EXPECT_EQ(narrow(info->szLocalName), "Sorvana Test Scanner");
  EXPECT_EQ(narrow(info->szPortName), "\\\\.\\Usbscan0");
  plat::com::CoTaskMemFree(buffer);

  void* one = nullptr;
  EXPECT_EQ(sti->GetDeviceInfo(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001", &one), STIERR_INVALID_DEVICE_NAME);
  EXPECT_EQ(one, nullptr);
  ASSERT_EQ(sti->GetDeviceInfo(wide(kDevice).c_str(), &one), S_OK);
  plat::com::CoTaskMemFree(one);

  // Values of the device's DeviceData key, with the size asked first.
  uint32_t type = 0, size = 2;
  uint8_t data[64] = {};
  EXPECT_EQ(sti->GetDeviceValue(wide(kDevice).c_str(), u"DeviceKey", &type, data, &size),
            plat::com::hresultFromWin32(plat::err::kMoreData));
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(sti->GetDeviceValue(wide(kDevice).c_str(), u"DeviceKey", &type, data, &size), S_OK);
  EXPECT_EQ(narrow(reinterpret_cast<const char16_t*>(data)), "0000");
  EXPECT_EQ(sti->GetDeviceValue(wide(kDevice).c_str(), u"TwainDS", &type, data, &size),
            plat::com::hresultFromWin32(plat::err::kFileNotFound));
  const char16_t twain[] = u"WIA-SV-5100";
  ASSERT_EQ(sti->SetDeviceValue(wide(kDevice).c_str(), u"TwainDS", plat::reg::kSz,
                                reinterpret_cast<const uint8_t*>(twain), sizeof twain - 2),
            S_OK);
  size = sizeof data;
  ASSERT_EQ(sti->GetDeviceValue(wide(kDevice).c_str(), u"TwainDS", &type, data, &size), S_OK);
  EXPECT_EQ(narrow(reinterpret_cast<const char16_t*>(data)), "WIA-SV-5100");

  // A device over its driver.
  IStiDevice* device = nullptr;
  ASSERT_EQ(sti->CreateDevice(wide(kDevice).c_str(), STI_DEVICE_CREATE_STATUS, &device, nullptr), S_OK);
  STI_USD_CAPS caps{};
  ASSERT_EQ(device->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps.dwVersion, 2u);
  EXPECT_EQ(caps.dwGenericCaps, STI_GENCAP_NOTIFICATIONS);
  STI_DEVICE_STATUS status{};
  status.StatusMask = STI_DEVSTATUS_ONLINE_STATE | STI_DEVSTATUS_EVENTS_STATE;
  ASSERT_EQ(device->GetStatus(&status), S_OK);
  EXPECT_EQ(status.dwOnlineState, STI_ONLINESTATE_OPERATIONAL);
  STINOTIFY notify{};
  EXPECT_EQ(device->GetLastNotificationData(&notify), STIERR_NOEVENTS);
  device->Release();

  // What programs that were not launched are told, and what the entry refuses.
  char16_t name[128] = {}, event[64] = {};
  EXPECT_EQ(sti->GetSTILaunchInformation(name, nullptr, event), STIERR_NOT_LAUNCHED);
  IStillImage* again = nullptr;
  EXPECT_EQ(StiCreateInstance(nullptr, STI_VERSION + 1, &again, nullptr), plat::com::E_INVALIDARG);
  EXPECT_EQ(StiCreateInstance(nullptr, STI_VERSION, &again, sti), plat::com::CLASS_E_NOAGGREGATION);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(sti->CreateDevice(u"no device", 0, &device, nullptr), STIERR_INVALID_DEVICE_NAME);
}

TEST_F(StiTest, RawReadsGiveTheGeneratedPageAndClaimsBeyondTheBufferAreRefused) {
  IStiDevice* device = nullptr;
  ASSERT_EQ(sti->CreateDevice(wide(kDevice).c_str(), STI_DEVICE_CREATE_DATA, &device, nullptr), S_OK);
  const uint32_t width = tp::a4Width(300), height = tp::a4Height(300);
  const size_t rowBytes = tp::rowBytes(width, tp::PixelKind::Colour);
  std::vector<uint8_t> page(rowBytes * height + 1, 0xEE), expected(rowBytes * height);
  for (uint32_t y = 0; y < height; ++y)
    tp::fillRow(y, width, tp::PixelKind::Colour, tp::ChannelOrder::Rgb,
                std::span<uint8_t>(expected).subspan(y * rowBytes));
  // Reads of an odd size, across rows, to the end of the page.
  size_t got = 0;
  for (;;) {
    uint32_t n = std::min<uint32_t>(100003, uint32_t(page.size() - got));
    ASSERT_EQ(device->RawReadData(page.data() + got, &n, nullptr), S_OK);
    if (n == 0)
      break;
    got += n;
  }
  ASSERT_EQ(got, expected.size());
  page.resize(got);
  EXPECT_EQ(page, expected);

  // A driver claiming 16 bytes more than the buffer it was given.
  ASSERT_EQ(device->DeviceReset(), S_OK);
  uint8_t fault[4] = {1, 0, 0, 0};
  ASSERT_EQ(device->Escape(0x8001, fault, sizeof fault, nullptr, 0, nullptr), S_OK);
  std::vector<uint8_t> small(64);
  uint32_t n = uint32_t(small.size());
  EXPECT_EQ(device->RawReadData(small.data(), &n, nullptr), plat::com::hresultFromWin32(plat::err::kInvalidData));
  EXPECT_EQ(n, 0u);
  device->Release();
}

TEST_F(StiTest, TheScanButtonStartsTheRegisteredProgramWithTheLaunchInformation) {
  registerApp("Probe", "stilaunchprobe.exe one");
  EventMonitor monitor;
  ASSERT_EQ(monitor.start(), 1u);
  ASSERT_EQ(monitor.start(), 1u) << "a device watched already is not watched twice";
  EXPECT_EQ(monitor.dispatch(0), 0u) << "no button yet";
  pressButton();
  ASSERT_EQ(monitor.dispatch(10000), 1u);
  ASSERT_TRUE(svtest::eventually([&] { return launchFile("one").size() > 2; }));
  EXPECT_EQ(launchFile("one"), std::string("0\n") + kDevice + "\n" + kScanEvent + "\n");

  // Started again for a device by name, and no more once unregistered.
  STINOTIFY notify{};
  notify.dwSize = sizeof notify;
  notify.guidNotificationCode = *plat::com::guidFromString(kScanEvent);
  fs::remove(machine().dataDir() / "launch-one.txt");
  ASSERT_EQ(sti->LaunchApplicationForDevice(wide(kDevice).c_str(), u"Probe", &notify), S_OK);
  ASSERT_TRUE(svtest::eventually([&] { return launchFile("one").size() > 2; }));
  ASSERT_EQ(sti->UnregisterLaunchApplication(u"Probe"), S_OK);
  EXPECT_NE(sti->LaunchApplicationForDevice(wide(kDevice).c_str(), u"Probe", &notify), S_OK);
  pressButton();
  EXPECT_EQ(monitor.dispatch(10000), 0u);
}

TEST_F(StiTest, SeveralProgramsLetTheUserChooseInTheChooser) {
  registerApp("First", "stilaunchprobe.exe first");
  registerApp("Second", "stilaunchprobe.exe second");
  EventMonitor monitor;
  ASSERT_EQ(monitor.start(), 1u);
  plat::ui::scriptDialog("Still Image Event", [](plat::ui::Dialog& d) {
    EXPECT_EQ(d.control(100)->items, (std::vector<std::string>{"First", "Second"}));
    d.select(100, 1);
    d.click(plat::ui::kIdOk);
  });
  pressButton();
  ASSERT_EQ(monitor.dispatch(10000), 1u);
  ASSERT_TRUE(svtest::eventually([&] { return launchFile("second").size() > 2; }));
  EXPECT_EQ(launchFile("first"), "");

  // Cancelled: nothing starts.
  plat::ui::scriptDialog("Still Image Event", [](plat::ui::Dialog& d) { d.click(plat::ui::kIdCancel); });
  pressButton();
  EXPECT_EQ(monitor.dispatch(10000), 0u);
}

}  // namespace
