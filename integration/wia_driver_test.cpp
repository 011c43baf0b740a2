// The WIA scanner driver over the device-client transport, against the request server in this
// process and the simulated device on LPT1 (known to the server as "Sorvana Q480", the QX-KD
// family's device): pages scanned byte for byte against the simulator's, the scan button from
// the server's scanner mailslot, the driver loaded by the still-image service as the platform
// loads it, and pages through the WIA service with every enhancement stage switched on.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "device.h"
#include "devintf.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "plat/wia.h"
#include "qxkawud.h"
#include "sim/device.h"
#include "sim/scanner.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"
#include "svtest/sti_control.h"
#include "svtest/wait.h"

namespace {

using namespace plat::com;
using namespace qxkawud;

constexpr char kDeviceName[] = "Sorvana Q480";
constexpr char kParametersKey[] = "SYSTEM\\Image\\QXKD";

class WiaDriver : public svtest::ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    prepareClientMachine();
    {
      // The simulated device is the QX-KD family's model.
      std::lock_guard g(device().mutex());
      device().identity().model = kDeviceName;
    }
    registerDevice("T1", kDeviceName, "LPT1");
    std::ofstream(machine().systemDir() / "SvDiscover.ini")
        << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=" << kDeviceName << "\n["
        << kDeviceName << "]\nDeviceType=" << svtest::kObjectsDeviceType << "\nModelKey=T1\n";
    plat::RegKey data;
    ASSERT_EQ(data.create(plat::HKEY_LOCAL_MACHINE, std::string(kParametersKey) + "\\DeviceData"), 0u);
    ASSERT_EQ(data.writeString("DeviceKey", "T1"), 0u);
    ASSERT_EQ(RpsInitialize(), 0);
    ASSERT_EQ(SvsifInitialize(), 0u);
    ASSERT_TRUE(svtest::clientReachesTheDevice(kDeviceName, 30000));
  }
  void TearDown() override {
    if (m_device)
      m_device->nonDelegatingUnknown()->Release();
    EXPECT_EQ(SvsifShutdown(), 0u);
    EXPECT_EQ(RpsShutdown(1), 0);
    svtest::stopServerService();
    ObjectsFixture::TearDown();
  }

  // The QX-KD object, initialised as the still-image service does.
  FamilyDevice* open() {
    void* f = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_QXKD, IID_IClassFactory, &f), S_OK);
    void* usd = nullptr;
    EXPECT_EQ(static_cast<IClassFactory*>(f)->CreateInstance(nullptr, plat::sti::IID_IStiUSD, &usd), S_OK);
    static_cast<IClassFactory*>(f)->Release();
    m_device = static_cast<FamilyDevice*>(static_cast<WiaScannerDevice*>(static_cast<plat::sti::IStiUSD*>(usd)));
    plat::RegKey params;
    EXPECT_EQ(params.open(plat::HKEY_LOCAL_MACHINE, kParametersKey), 0u);
    EXPECT_EQ(m_device->Initialize(&m_control, 2, params.get()), S_OK);
    return m_device;
  }

  // One page: the window, SCAN, READs of the page's bytes per line, end of scan.
  std::vector<uint8_t> scanPage(const ScanSettings& s, uint32_t* bytesPerLine) {
    FamilyDevice* d = m_device;
    // The scan set-up asks the feeder first, which chooses the scan unit (the flatbed here).
    EXPECT_EQ(d->IsAdfPresent(), 0);
    EXPECT_EQ(d->SetWindow(&s, sizeof s), 1) << std::hex << d->lastError();
    uint8_t status[devintf::kBufferStatusSize] = {};
    EXPECT_EQ(d->GetBufferStatus(status, sizeof status), 1);
    *bytesPerLine = plat::loadBe32(status + 12);
    const uint32_t lines = plat::loadBe32(status + 16);
    d->setScanBytesPerLine(*bytesPerLine);
    EXPECT_EQ(d->StartScan(), 1) << std::hex << d->lastError();
    std::vector<uint8_t> page(size_t(*bytesPerLine) * lines);
    const uint32_t band = *bytesPerLine * 16;
    for (size_t at = 0; at < page.size();) {
      const uint32_t n = uint32_t(std::min<size_t>(band, page.size() - at));
      uint32_t count = 0;
      if (d->ReadImageData(page.data() + at, n, &count) != 1) {
        ADD_FAILURE() << "read at " << at << " failed: " << std::hex << d->lastError();
        break;
      }
      EXPECT_EQ(count, n);
      at += n;
    }
    EXPECT_EQ(d->EndScan(), 1) << std::hex << d->lastError();
    return page;
  }

  unsigned pagesScanned() {
    std::lock_guard g(device().mutex());
    return device().scanner().pagesScanned;
  }

  std::vector<uint8_t> simulatorPage() {
    std::lock_guard g(device().mutex());
    return device().scanner().pageImage(device().scanner().pagesScanned - 1);
  }

  svtest::StiControl m_control{u"LPT1"};
  FamilyDevice* m_device = nullptr;
};

ScanSettings window(uint8_t type, uint8_t depth, uint16_t dpi, uint16_t width, uint16_t height) {
  ScanSettings s;
  s.resolutionX = s.resolutionY = dpi;
  s.width = width;
  s.height = height;
  s.dataType = type;
  s.depth = depth;
  s.brightness = 127;
  s.contrast = 127;
  s.photometric = 1;
  return s;
}

TEST_F(WiaDriver, APageOfEachKindIsTheSimulatorsPageThroughTheDeviceClientTransport) {
  open();
  struct Case {
    uint8_t type, depth;
    uint32_t format;
  };
  for (const Case c : {Case{kBinary, 1, devintf::kFormatBlackWhite}, Case{kGrey, 8, devintf::kFormatGrey},
                       Case{kColour, 24, devintf::kFormatColour}}) {
    SCOPED_TRACE(int(c.type));
    ScanSettings s = window(c.type, c.depth, 300, 160, 120);
    s.brightness = 127;
    uint32_t bytesPerLine = 0;
    const std::vector<uint8_t> got = scanPage(s, &bytesPerLine);
    const std::vector<uint8_t> raw = simulatorPage();
    ASSERT_EQ(got.size(), raw.size());
    // The device sends colour lines in planes; the transport converts every byte by the
    // window's brightness and contrast (black and white: inverted).
    const uint8_t brightness = c.type == kBinary ? 0 : 127;
    const devintf::JobDataConversion convert(c.format, brightness, 127);
    for (size_t i = 0; i < raw.size(); ++i) {
      size_t from = i;
      if (c.type == kColour) {
        const size_t line = i / bytesPerLine, in = i % bytesPerLine, plane = bytesPerLine / 3;
        from = line * bytesPerLine + (in % 3) * plane + in / 3;
      }
      ASSERT_EQ(got[i], convert(raw[from])) << i;
    }
  }
}

TEST_F(WiaDriver, TheServersScanButtonRecordReachesTheStillImageNotification) {
  FamilyDevice* d = open();
  const plat::Handle notify = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  const plat::RawHandle raw = plat::makeRaw(notify);
  ASSERT_EQ(d->SetNotificationHandle(raw), S_OK);
  // The device server writes the button's event record into the device's scanner mailslot.
  plat::Handle slot;
  ASSERT_TRUE(svtest::eventually([&] {
    slot = plat::openMailslot("\\\\.\\mailslot\\Scanner\\Sorvana\\Q480");
    return bool(slot);
  }));
  uint8_t record[8] = {};
  plat::storeLe32(record, 3);
  uint32_t written = 0;
  ASSERT_TRUE(plat::writeMailslot(slot, record, &written));
  ASSERT_EQ(plat::waitForSingleObject(notify, 20000), plat::wait::kObject0);
  plat::sti::STINOTIFY n{};
  ASSERT_EQ(d->GetNotificationData(&n), S_OK);
  EXPECT_TRUE(n.guidNotificationCode == kScanImageEvent);
  // A second notification request keeps the one window.
  EXPECT_EQ(d->SetNotificationHandle(raw), S_OK);
  EXPECT_EQ(d->SetNotificationHandle(nullptr), S_OK);
  (void)plat::closeRaw(raw);
}

// The still-image service loads the driver library by its class id, as the platform does, and
// the device's status comes from the simulator through the transport.
TEST_F(WiaDriver, TheStillImageServiceLoadsTheDriverAndReadsTheOnlineState) {
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  plat::RegKey cls;
  const std::string clsid = guidToString(CLSID_QXKD);
  ASSERT_EQ(cls.create(plat::HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32"), 0u);
  ASSERT_EQ(cls.writeString("", "qxkawud.dll"), 0u);
  ASSERT_TRUE(plat::sti::installDevice("0001", CLSID_QXKD, "Sorvana Q480", "LPT1", true));
  plat::RegKey data;
  ASSERT_EQ(data.open(plat::HKEY_LOCAL_MACHINE, std::string(plat::sti::kImageClassKey) + "\\0001\\DeviceData",
                      plat::access::kKeyAllAccess),
            0u);
  ASSERT_EQ(data.writeString("DeviceKey", "T1"), 0u);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  plat::HMODULE m = plat::LoadLibrary("STI.DLL");
  auto create = m ? plat::procAddress<decltype(&StiCreateInstance)>(m, "StiCreateInstance") : nullptr;
  ASSERT_TRUE(create);
  plat::sti::IStillImage* sti = nullptr;
  ASSERT_EQ(create(nullptr, plat::sti::STI_VERSION, &sti, nullptr), S_OK);
  const std::string name = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001";
  const std::u16string wideName(name.begin(), name.end());
  plat::sti::IStiDevice* device = nullptr;
  ASSERT_EQ(sti->CreateDevice(wideName.c_str(), plat::sti::STI_DEVICE_CREATE_STATUS, &device, nullptr), S_OK);
  plat::sti::STI_USD_CAPS caps{};
  EXPECT_EQ(device->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps.dwGenericCaps, plat::sti::STI_GENCAP_NOTIFICATIONS);
  plat::sti::STI_DEVICE_STATUS status{};
  status.dwSize = sizeof status;
  status.StatusMask = plat::sti::STI_DEVSTATUS_ONLINE_STATE;
  EXPECT_EQ(device->GetStatus(&status), S_OK);
  EXPECT_EQ(status.dwOnlineState, plat::sti::STI_ONLINESTATE_OPERATIONAL);
  device->Release();
  sti->Release();
  CoFreeUnusedLibraries();
  CoUninitialize();
}

// The WIA service's client scans through the mini-driver with every enhancement stage switched
// on: an A4 page in colour (descreen, scaling, colour matching, unsharp mask) and in black and
// white (text enhancement), each delivered whole into the service's buffer and in bands through
// the callback, with the same image both ways, from the simulated device over the device-client
// transport and from the device-less emulation.
class WiaMiniDriver : public WiaDriver {
 protected:
  void SetUp() override {
    WiaDriver::SetUp();
    plat::RegKey cls;
    ASSERT_EQ(cls.create(plat::HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(CLSID_QXKD) + "\\InprocServer32"), 0u);
    ASSERT_EQ(cls.writeString("", "qxkawud.dll"), 0u);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
    WiaDriver::TearDown();
  }

  // The stages on or off; the transport the device-client one, or its emulation with
  // `simulation` 1.
  void enhancements(uint32_t on, uint32_t simulation = 1) {
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\T1"), 0u);
    ASSERT_EQ(k.writeString("ProductId", "QJ-52175B       "), 0u);
    for (const char* name : {"TextEnhance", "Descreen", "ColorMatch", "UnsharpMask", "HiDefinitionMode"})
      ASSERT_EQ(k.writeDword(name, on), 0u);
    // The family objects read the transport's option before they know their device key.
    plat::RegKey devices;
    ASSERT_EQ(devices.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices"), 0u);
    ASSERT_EQ(devices.writeDword("SimulationMode", simulation), 0u);
  }

  std::unique_ptr<plat::wia::Device> openService() {
    plat::RegKey params;
    EXPECT_EQ(params.open(plat::HKEY_LOCAL_MACHINE, kParametersKey), 0u);
    HRESULT status = E_FAIL;
    auto d = plat::wia::Device::open(CLSID_QXKD, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0001", "LPT1", params.get(),
                                     &status);
    EXPECT_EQ(status, S_OK);
    return d;
  }

  static std::string imageItem(const plat::wia::Device& d) {
    for (const plat::wia::ItemInfo& i : d.items())
      if (i.flags & plat::wia::WiaItemTypeImage)
        return i.fullName;
    return {};
  }

  // The rows of a page top-down, whether it came bottom-up in a bitmap file or top-down as the
  // callback's header and bands.
  static std::vector<std::vector<uint8_t>> rows(const std::vector<uint8_t>& bytes, size_t headerAt) {
    const uint32_t infoSize = plat::loadLe32(bytes.data() + headerAt);
    const auto width = int32_t(plat::loadLe32(bytes.data() + headerAt + 4));
    const auto height = int32_t(plat::loadLe32(bytes.data() + headerAt + 8));
    const uint16_t depth = plat::loadLe16(bytes.data() + headerAt + 14);
    const uint32_t colours = depth == 1 ? 2 : depth == 8 ? 256 : 0;
    const size_t stride = ((size_t(width) * depth + 31) / 32) * 4;
    const size_t bits = headerAt + infoSize + 4 * colours;
    const auto lines = size_t(std::abs(height));
    std::vector<std::vector<uint8_t>> out(lines);
    for (size_t y = 0; y < lines; ++y) {
      const size_t from = height < 0 ? y : lines - 1 - y;
      const uint8_t* row = bytes.data() + bits + from * stride;
      out[y].assign(row, row + std::min(stride, bytes.size() - size_t(row - bytes.data())));
    }
    return out;
  }

  // A4 at a resolution the lists lack, so that the page is scanned at the next listed one
  // (twice that before the descreen halves it) and scaled.
  struct A4 {
    int32_t dpi, width, height;
  };
  // One page whole (a memory transfer) and one in bands (a callback transfer).
  void scanBothWays(int32_t dataType, A4 a4, std::vector<std::vector<uint8_t>>* whole,
                    std::vector<std::vector<uint8_t>>* bands, size_t* dataMessages) {
    auto d = openService();
    ASSERT_TRUE(d);
    const std::string item = imageItem(*d);
    ASSERT_FALSE(item.empty());
    const std::pair<uint32_t, plat::wia::PropValue> settings[] = {{plat::wia::prop::WIA_IPA_DATATYPE, dataType},
                                                                  {plat::wia::prop::WIA_IPS_XRES, a4.dpi}};
    ASSERT_EQ(d->write(item, settings), S_OK);
    const std::pair<uint32_t, plat::wia::PropValue> extents[] = {{plat::wia::prop::WIA_IPS_XEXTENT, a4.width},
                                                                 {plat::wia::prop::WIA_IPS_YEXTENT, a4.height}};
    ASSERT_EQ(d->write(item, extents), S_OK);
    std::vector<uint8_t> file;
    ASSERT_EQ(d->acquireToMemory(item, &file, nullptr), S_OK);
    *whole = rows(file, 14);
    std::vector<uint8_t> page;
    *dataMessages = 0;
    const HRESULT h = d->acquireToCallback(item, [&](const plat::wia::TransferEvent& e) {
      if (e.reason == plat::wia::IT_MSG_DATA) {
        ++*dataMessages;
        page.resize(std::max(page.size(), size_t(e.offset) + e.data.size()));
        std::copy(e.data.begin(), e.data.end(), page.begin() + e.offset);
      }
      return S_OK;
    });
    ASSERT_EQ(h, S_OK);
    *bands = rows(page, 0);
  }
};

TEST_F(WiaMiniDriver, AnA4PageWithEveryStageOnIsTheSameWholeAndInBands) {
  {
    // A printed page on the glass, the same for both acquisitions: dark strokes on light paper
    // that shades down the page, its bytes repeated over the scanned page.
    std::vector<uint8_t> printed(size_t{1} << 20);
    for (size_t i = 0; i < printed.size(); ++i)
      printed[i] = (i % 613) < 24 || (i / 4096) % 11 == 0 ? uint8_t(20 + i % 16) : uint8_t(200 + (i >> 12) % 48);
    std::lock_guard g(device().mutex());
    device().scanner().flatbedImage = std::make_shared<const std::vector<uint8_t>>(std::move(printed));
  }
  // From the simulator at 125 dpi (scanned at 150; colour at 300, the resolution the descreen
  // works from), from the emulation at 250 dpi; the emulation's page is the blank buffer the
  // driver reads into.
  const A4 low{125, 1033, 1461}, high{250, 2067, 2923};
  struct Case {
    uint32_t simulation;
    int32_t dataType;
    A4 a4;
    size_t rowBytes;
    uint16_t deviceDpi;  // the window the simulator was sent
  } cases[] = {{0, plat::wia::WIA_DATA_COLOR, low, 1033 * 3, 300},
               {0, plat::wia::WIA_DATA_THRESHOLD, low, 1033 / 8, 150},
               {1, plat::wia::WIA_DATA_COLOR, high, 2067 * 3, 0},
               {1, plat::wia::WIA_DATA_THRESHOLD, high, 2067 / 8, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.simulation ? "emulation " : "simulator ") << c.dataType);
    enhancements(1, c.simulation);
    const unsigned scannedBefore = pagesScanned();
    std::vector<std::vector<uint8_t>> whole, bands;
    size_t messages = 0;
    scanBothWays(c.dataType, c.a4, &whole, &bands, &messages);
    ASSERT_EQ(whole.size(), size_t(c.a4.height));
    ASSERT_EQ(bands.size(), size_t(c.a4.height));
    EXPECT_GT(messages, 3u);  // the header and several bands
    EXPECT_EQ(pagesScanned() - scannedBefore, c.simulation ? 0u : 2u);
    if (c.deviceDpi) {
      std::lock_guard g(device().mutex());
      EXPECT_EQ(device().scanner().window.resolutionH, c.deviceDpi);
    }
    bool content = false;
    for (size_t y = 0; y < whole.size(); ++y) {
      ASSERT_TRUE(std::equal(whole[y].begin(), whole[y].begin() + ptrdiff_t(c.rowBytes), bands[y].begin())) << y;
      content = content || std::any_of(whole[y].begin(), whole[y].begin() + ptrdiff_t(c.rowBytes),
                                       [&](uint8_t b) { return b != whole[0][0]; });
    }
    EXPECT_EQ(content, c.simulation == 0) << "a page of one value, or content from no device";
  }
}

// Values from a client are checked before they are used: a refused write answers E_INVALIDARG
// and changes nothing; an accepted one brings the properties that follow it.
TEST_F(WiaMiniDriver, InvalidWritesAreRefusedAndChangeNothing) {
  enhancements(0);
  auto d = openService();
  ASSERT_TRUE(d);
  const std::string item = imageItem(*d), root = "\\Root";
  namespace wp = plat::wia::prop;
  auto value = [&](const std::string& on, uint32_t id) { return std::get<int32_t>(d->read(on, id).value()); };
  struct Case {
    const char* what;
    bool onRoot;
    uint32_t id;
    int32_t v;
  } refused[] = {
      {"pages other than 0 and 1", true, wp::WIA_DPS_PAGES, 2},
      {"an intent of image type 5", false, wp::WIA_IPS_CUR_INTENT, 5},
      {"a resolution outside the range", false, wp::WIA_IPS_XRES, 1300},
      {"a depth outside the list", false, wp::WIA_IPA_DEPTH, 16},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string& on = c.onRoot ? root : item;
    const int32_t before = value(on, c.id), xres = value(item, wp::WIA_IPS_XRES);
    const std::pair<uint32_t, plat::wia::PropValue> w[] = {{c.id, c.v}};
    EXPECT_EQ(d->write(on, w), E_INVALIDARG);
    EXPECT_EQ(value(on, c.id), before);
    EXPECT_EQ(value(item, wp::WIA_IPS_XRES), xres);
  }
  // An x resolution of 250 sets the y resolution and the actual resolutions from the lists.
  const std::pair<uint32_t, plat::wia::PropValue> xres[] = {{wp::WIA_IPS_XRES, 250}};
  ASSERT_EQ(d->write(item, xres), S_OK);
  EXPECT_EQ(value(item, wp::WIA_IPS_YRES), 250);
  EXPECT_EQ(value(item, 117010), 300);
  EXPECT_EQ(value(item, 117011), 300);
  // The grey intent: data type, depth and resolution with it.
  const std::pair<uint32_t, plat::wia::PropValue> intent[] = {{wp::WIA_IPS_CUR_INTENT, 2}};
  ASSERT_EQ(d->write(item, intent), S_OK);
  EXPECT_EQ(value(item, wp::WIA_IPA_DATATYPE), plat::wia::WIA_DATA_GRAYSCALE);
  EXPECT_EQ(value(item, wp::WIA_IPA_DEPTH), 8);
  EXPECT_EQ(value(item, wp::WIA_IPS_XRES), 300);
  EXPECT_EQ(value(item, wp::WIA_IPA_CHANNELS_PER_PIXEL), 1);
}

// The device's capabilities, commands, formats and error texts as the service asks for them.
TEST_F(WiaMiniDriver, CapabilitiesCommandsAndFormats) {
  enhancements(0);
  auto d = openService();
  ASSERT_TRUE(d);
  namespace w = plat::wia;
  w::IWiaMiniDrv* drv = d->driver();
  int32_t count = 0, err = 0;
  w::WIA_DEV_CAP_DRV* caps = nullptr;
  ASSERT_EQ(drv->drvGetCapabilities(nullptr, w::WIA_DEVICE_COMMANDS | w::WIA_DEVICE_EVENTS, &count, &caps, &err), S_OK);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(*caps[0].guid, w::WIA_EVENT_SCAN_IMAGE);
  EXPECT_EQ(caps[0].ulFlags, 3u);
  EXPECT_STREQ(caps[0].wszName, "Tarvex Push Button");
  EXPECT_EQ(*caps[4].guid, w::WIA_CMD_BUILD_DEVICE_TREE);
  EXPECT_STREQ(caps[4].wszIcon, "sti.dll,-2006");
  ASSERT_EQ(drv->drvGetCapabilities(nullptr, w::WIA_DEVICE_COMMANDS, &count, &caps, &err), S_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(*caps[0].guid, w::WIA_CMD_SYNCHRONIZE);
  ASSERT_EQ(drv->drvGetCapabilities(nullptr, w::WIA_DEVICE_EVENTS, &count, &caps, &err), S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(drv->drvGetCapabilities(nullptr, 4, &count, &caps, &err), E_INVALIDARG);
  // The tree: building one that exists is refused, deleting twice too, synchronising builds.
  const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  struct Step {
    const GUID* command;
    HRESULT result;
  } steps[] = {{&w::WIA_CMD_BUILD_DEVICE_TREE, E_INVALIDARG},
               {&w::WIA_CMD_DELETE_DEVICE_TREE, S_OK},
               {&w::WIA_CMD_DELETE_DEVICE_TREE, E_INVALIDARG},
               {&w::WIA_CMD_SYNCHRONIZE, S_OK},
               {&w::WIA_CMD_BUILD_DEVICE_TREE, E_INVALIDARG},
               {&w::WIA_CMD_DELETE_ALL_ITEMS, S_OK},
               {&unknown, E_NOTIMPL}};
  for (const Step& s : steps)
    EXPECT_EQ(drv->drvDeviceCommand(nullptr, 0, s.command, nullptr, &err), s.result);
  w::WIA_FORMAT_INFO* formats = nullptr;
  ASSERT_EQ(drv->drvGetWiaFormatInfo(nullptr, 0, &count, &formats, &err), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(formats[0].guidFormatID, w::WiaImgFmt_MEMORYBMP);
  EXPECT_EQ(formats[0].lTymed, w::TYMED_CALLBACK);
  EXPECT_EQ(formats[1].guidFormatID, w::WiaImgFmt_BMP);
  std::string text;
  EXPECT_EQ(drv->drvGetDeviceErrorStr(0, 5, &text, &err), S_FALSE);
  EXPECT_EQ(text, "Device Error, Unknown Error");
  EXPECT_EQ(drv->drvGetDeviceErrorStr(0, 0, &text, &err), S_OK);
  EXPECT_EQ(text, "No Error");
  EXPECT_EQ(drv->drvDeleteItem(nullptr, 0, &err), w::STG_E_ACCESSDENIED);
  EXPECT_EQ(drv->drvAnalyzeItem(nullptr, 0, &err), E_NOTIMPL);
}

}  // namespace
