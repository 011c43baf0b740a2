// The Q310 over the simulated scanner's flatbed library (found by name in the program folder):
// its command set's codes and tone tables, the library status mapping, whole pages of every kind
// byte for byte against the library's page through the tables sent (also through the WIA
// service), a scan cancelled at the scanner, the retrying reset, and the scan button reaching the
// still-image notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "device.h"
#include "devintf.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sti.h"
#include "plat/sync.h"
#include "plat/wia.h"
#include "qxkawud.h"
#include "sim/svplanolib.h"
#include "svtest/machine_fixture.h"
#include "svtest/scan_settings.h"
#include "svtest/sti_control.h"

namespace {

using namespace plat::com;
using namespace qxkawud;

using svtest::scanSettings;

class Q310 : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey data;
    ASSERT_EQ(m_params.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Image\\Q310"), 0u);
    ASSERT_EQ(data.create(m_params.get(), "DeviceData"), 0u);
    ASSERT_EQ(data.writeString("DeviceKey", "Q1"), 0u);
    plat::Clock::instance().setReal(50);
    IClassFactory* f = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Q310, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    ASSERT_EQ(f->CreateInstance(nullptr, plat::sti::IID_IStiUSD, reinterpret_cast<void**>(&m_usd)), S_OK);
    f->Release();
    m_device = static_cast<WiaScannerDevice*>(m_usd);
    // The library the driver loads, for the simulated scanner's controls.
    m_library = plat::LoadLibrary("SvPlanoLib.DLL");
    ASSERT_NE(m_library, nullptr);
    ASSERT_EQ(m_device->Initialize(&m_control, 2, m_params.get()), S_OK) << std::hex << m_device->lastError();
  }
  void TearDown() override {
    if (m_usd)
      m_usd->Release();
    if (m_library) {
      plat::procAddress<svplano::FailInitializeFn>(m_library, "PlanoSimFailInitialize")(0, 0);
      plat::procAddress<svplano::CancelFromReadFn>(m_library, "PlanoSimCancelFromRead")(0);
      (void)plat::FreeLibrary(m_library);
    }
    MachineFixture::TearDown();
  }
  HRESULT run(std::initializer_list<std::pair<size_t, uint8_t>> cdb, uint8_t* data, uint32_t n) {
    devintf::ScsiCommandBlock c;
    for (const auto& [at, v] : cdb)
      c.cdb[at] = v;
    c.cdbLength = 6;
    c.data = data;
    c.transferLength = n;
    return m_device->ExecuteCommand(&c, devintf::kCommandBlockSize, nullptr);
  }
  // A window built from the settings, as SET WINDOW sends it.
  std::array<uint8_t, devintf::window::kSize> windowOf(const ScanSettings& s) {
    std::array<uint8_t, devintf::window::kSize> d{};
    EXPECT_EQ(m_device->BuildWindow(&s, d.data()), 1) << std::hex << m_device->lastError();
    return d;
  }
  // The running scan's page, read 16 lines at a time; the last read ends the scan.
  void readPage(std::vector<uint8_t>* page) {
    uint8_t status[devintf::kBufferStatusSize] = {};
    ASSERT_EQ(m_device->GetBufferStatus(status, sizeof status), 1) << std::hex << m_device->lastError();
    const uint32_t bytesPerLine = plat::loadBe32(status + 12), lines = plat::loadBe32(status + 16);
    page->assign(size_t(bytesPerLine) * lines, 0);
    for (size_t at = 0; at < page->size();) {
      uint32_t count = 0;
      const uint32_t n = uint32_t(std::min<size_t>(bytesPerLine * 16, page->size() - at));
      ASSERT_EQ(m_device->ReadImageData(page->data() + at, n, &count), 1)
          << at << " " << std::hex << m_device->lastError();
      ASSERT_EQ(count, n);
      at += count;
    }
    EXPECT_EQ(Q310Device::connectionState(), 3);
  }

  plat::RegKey m_params;
  svtest::StiControl m_control{u"\\\\.\\Usbscan0"};
  plat::sti::IStiUSD* m_usd = nullptr;
  WiaScannerDevice* m_device = nullptr;
  plat::HMODULE m_library = nullptr;
};

// Every account of the machine may open "Q310 Mutex" to wait for it and release it, and for
// nothing more.
TEST_F(Q310, TheMutexLetsEveryAccountWaitAndReleaseAndNothingMore) {
  struct Restore {
    std::string account = plat::currentAccount();
    ~Restore() { (void)plat::setCurrentAccount(account); }
  } restore;
  for (const char* account : {plat::kAccountSystem, plat::kAccountAdministrator, "carol"}) {
    SCOPED_TRACE(account);
    ASSERT_TRUE(plat::setCurrentAccount(account));
    plat::Handle m = plat::openMutex("Q310 Mutex", plat::access::kSynchronize | plat::access::kMutexModifyState);
    ASSERT_TRUE(m);
    EXPECT_EQ(plat::waitForSingleObject(m, 0), plat::wait::kObject0);
    EXPECT_TRUE(plat::releaseMutex(m));
    plat::setLastError(0);
    EXPECT_FALSE(plat::openMutex("Q310 Mutex", plat::access::kMutexAllAccess));
    EXPECT_EQ(plat::lastError(), plat::err::kAccessDenied);
    EXPECT_FALSE(plat::createMutex(plat::InitialOwner::No, "Q310 Mutex"));
  }
}

// The command set's codes and the state they leave.
TEST_F(Q310, CommandsAnswerTheirCodes) {
  EXPECT_EQ(Q310Device::connectionState(), 3);  // the identity's commands started the connection
  char product[17] = {};
  ASSERT_EQ(m_device->GetProductId(product, 17), 1);
  EXPECT_STREQ(product, "Q310            ");
  uint8_t page[devintf::ability::kSize];
  ASSERT_EQ(m_device->GetAbilityPage(page), 1);
  EXPECT_EQ(plat::loadLe16(page + devintf::ability::kBaseX), 600);
  EXPECT_EQ(plat::loadLe32(page + devintf::ability::kMaxWidth), 2550u * 2);
  EXPECT_EQ(page[60], 30);

  const ScanSettings good = scanSettings(kColour, 24, 300, 0, 0, 600, 400);
  auto window = windowOf(good);
  auto at100 = window;
  plat::storeBe16(at100.data() + devintf::window::kResolutionX, 100);
  auto badComposition = window;
  badComposition[devintf::window::kComposition] = 3;
  auto reserved = window;
  reserved[40] = 1;
  uint8_t zero = 0, one = 1;
  uint8_t block[20] = {};
  struct Case {
    const char* what;
    std::initializer_list<std::pair<size_t, uint8_t>> cdb;
    uint8_t* data;
    uint32_t n;
    uint32_t code;
  } cases[] = {
      {"SET WINDOW at 100 dpi", {{0, 0x24}}, at100.data(), 72, 0xC100F011},
      {"SET WINDOW of composition 3", {{0, 0x24}}, badComposition.data(), 72, 0xC100F011},
      {"SET WINDOW with a reserved byte", {{0, 0x24}}, reserved.data(), 72, 0xC100F011},
      {"SET WINDOW of 70 bytes", {{0, 0x24}}, window.data(), 70, 0xC200F108},
      {"SCAN of two windows", {{0, 0x1B}}, &zero, 2, 0xC200F108},
      {"SCAN of window 1", {{0, 0x1B}}, &one, 1, 0xC200F105},
      {"end of scan with a length", {{0, 0x31}, {4, 1}}, nullptr, 0, 0xC200F108},
      {"D5h of another page", {{0, 0xD5}, {2, 31}}, block, 20, 0xC200F108},
      {"D6h of another block", {{0, 0xD6}, {4, 20}}, block, 20, 0xC200F108},
      {"READ", {{0, 0x28}}, block, 20, 0xC100F00E},
      {"test unit ready", {{0, 0x00}}, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.cdb, c.data, c.n), c.code ? E_FAIL : S_OK);
    EXPECT_EQ(m_device->lastError(), c.code) << std::hex << m_device->lastError();
  }
  // A refused window leaves the default scan: the whole bed in colour at the base resolution.
  uint8_t status[devintf::kBufferStatusSize] = {};
  ASSERT_EQ(m_device->GetBufferStatus(status, sizeof status), 0);  // S 3 with bytes due: not answered
  EXPECT_EQ(m_device->lastError(), 0xC100F012u);
  ASSERT_EQ(run({{0, 0x1B}}, &zero, 1), S_OK) << std::hex << m_device->lastError();
  ASSERT_EQ(m_device->GetBufferStatus(status, sizeof status), 1);
  EXPECT_EQ(plat::loadBe32(status + 12), 3u * 5100);
  EXPECT_EQ(plat::loadBe32(status + 16), 7016u);
  EXPECT_EQ(plat::loadLe32(status + 24), 512u);
  // A second SCAN or a new window while one runs, then the end of scan.
  EXPECT_EQ(run({{0, 0x1B}}, &zero, 1), E_FAIL);
  EXPECT_EQ(m_device->lastError(), 0xC100F012u);
  EXPECT_EQ(run({{0, 0x24}}, window.data(), 72), E_FAIL);
  EXPECT_EQ(m_device->lastError(), 0xC100F012u);
  EXPECT_EQ(run({{0, 0x31}}, nullptr, 0), S_OK);
  EXPECT_EQ(Q310Device::connectionState(), 3);
}

// Brightness and contrast of 127 or 128 give the identity curve: reversed and inverted it is the
// identity again, composed with the reversed threshold table and inverted for the window's
// inversion.
TEST_F(Q310, NeutralBrightnessAndContrastGiveIdentityTables) {
  for (uint8_t level : {127, 128}) {
    SCOPED_TRACE(int(level));
    ScanSettings s = scanSettings(kGrey, 8, 300, 0, 0, 600, 400);
    s.brightness = s.contrast = level;
    ASSERT_EQ(m_device->SetWindow(&s, sizeof s), 1) << std::hex << m_device->lastError();
    const auto tables = Q310Device::toneTables();
    for (int ch = 0; ch < 3; ++ch)
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(tables[ch][i], i) << ch;
  }
  // A contrast of 255 is a steep curve: dark inputs go black.
  ScanSettings s = scanSettings(kGrey, 8, 300, 0, 0, 600, 400);
  s.contrast = 255;
  ASSERT_EQ(m_device->SetWindow(&s, sizeof s), 1);
  EXPECT_EQ(Q310Device::toneTables()[0][50], 0);
  EXPECT_EQ(Q310Device::toneTables()[0][255], 255);
}

// Every kind of page comes byte for byte as the library delivers it, with the tables it sent.
TEST_F(Q310, ScansEveryKindOfPageByteForByte) {
  // High definition scans at the base resolution of 600 dpi and keeps every other line: the
  // 300-dpi page again.
  struct {
    uint8_t type, depth, mode;
    uint16_t dpi, left, top;
    bool highDefinition;
  } cases[] = {
      {kColour, 24, svplano::parameter::kColour, 300, 0, 0, false},
      {kColour, 24, svplano::parameter::kColour, 150, 150, 300, false},
      {kGrey, 8, svplano::parameter::kGrey, 300, 300, 0, false},
      {kBinary, 1, svplano::parameter::kLineArt, 600, 0, 600, false},
      {kColour, 24, svplano::parameter::kColour, 300, 0, 300, true},
      {kGrey, 8, svplano::parameter::kGrey, 300, 150, 0, true},
  };
  constexpr uint16_t kWidth = 600, kHeight = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " at " << c.dpi << " dpi, " << c.left << "," << c.top
                                    << (c.highDefinition ? " high definition" : ""));
    ScanSettings s = scanSettings(c.type, c.depth, c.dpi, c.left, c.top, kWidth, kHeight);
    s.highDefinition = c.highDefinition;
    ASSERT_EQ(m_device->SetWindow(&s, sizeof s), 1) << std::hex << m_device->lastError();
    ASSERT_EQ(m_device->StartScan(), 1) << std::hex << m_device->lastError();
    std::vector<uint8_t> page;
    ASSERT_NO_FATAL_FAILURE(readPage(&page));
    svplano::PageGeometry g;
    g.mode = c.mode;
    g.resolutionX = g.resolutionY = c.dpi;
    g.left = c.left;
    g.top = c.top;
    g.pixels = kWidth;
    g.lines = kHeight;
    std::vector<uint8_t> want = svplano::makePage(g);
    // Line art goes through the window's reversed tables: dark cells come black, the page's
    // pixels set at 128 the other way round.
    if (c.type == kBinary)
      for (uint8_t& b : want)
        b = uint8_t(~b);
    EXPECT_TRUE(page == want);
    // Colour sends its three channels; identity tables at the neutral settings.
    if (c.type == kColour) {
      uint8_t table[256];
      ASSERT_EQ(plat::procAddress<svplano::GammaTableFn>(m_library, "PlanoSimGammaTable")(3, table), 1);
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table[i], i);
    }
  }
}

// The scanner applies the tables it is sent: a window's brightness and contrast curve, or
// tables sent after the window, each channel through its own.
TEST_F(Q310, ToneTablesShapeThePage) {
  std::array<uint8_t, 256> gamma{}, reversed{}, half{};
  for (int i = 0; i < 256; ++i) {
    gamma[i] = uint8_t(i * i / 255);
    reversed[i] = uint8_t(255 - i);
    half[i] = uint8_t(i / 2);
  }
  struct {
    const char* what;
    uint8_t type, depth;
    uint8_t brightness, contrast;
    std::vector<const std::array<uint8_t, 256>*> sent;  // SEND tables 1, 2, 3 after the window
  } cases[] = {
      {"grey, brighter and steeper", kGrey, 8, 170, 190, {}},
      {"grey, a table sent", kGrey, 8, 128, 128, {&gamma}},
      {"colour, three tables sent", kColour, 24, 128, 128, {&gamma, &reversed, &half}},
  };
  constexpr uint16_t kDpi = 150, kWidth = 900, kHeight = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanSettings s = scanSettings(c.type, c.depth, kDpi, 0, 0, kWidth, kHeight);
    s.brightness = c.brightness;
    s.contrast = c.contrast;
    ASSERT_EQ(m_device->SetWindow(&s, sizeof s), 1) << std::hex << m_device->lastError();
    for (size_t t = 0; t < c.sent.size(); ++t) {
      std::array<uint8_t, 256> data = *c.sent[t];
      ASSERT_EQ(run({{0, 0x2A}, {4, uint8_t(t + 1)}}, data.data(), 256), S_OK);
    }
    const auto tables = Q310Device::toneTables();
    ASSERT_NE(tables[0][100], 100);  // not the identity
    ASSERT_EQ(m_device->StartScan(), 1) << std::hex << m_device->lastError();
    std::vector<uint8_t> page;
    ASSERT_NO_FATAL_FAILURE(readPage(&page));
    svplano::PageGeometry g;
    g.mode = c.type == kColour ? svplano::parameter::kColour : svplano::parameter::kGrey;
    g.resolutionX = g.resolutionY = kDpi;
    g.pixels = kWidth;
    g.lines = kHeight;
    std::vector<uint8_t> want = svplano::makePage(g);
    const size_t channels = c.type == kColour ? 3 : 1;
    for (size_t i = 0; i < want.size(); ++i)
      want[i] = tables[i % channels][want[i]];
    ASSERT_EQ(page.size(), want.size());
    EXPECT_TRUE(page == want);
    if (!c.sent.empty()) {
      EXPECT_EQ(tables[channels - 1], *c.sent[channels - 1]);
    }
  }
}

// Halftone screens the grey page where line art thresholds it: a cell has as many black pixels
// as its darkness asks, the dark cell three quarters, the mid cell three eighths, the white cell
// none.
TEST_F(Q310, HalftoneScreensTheGreyPage) {
  constexpr uint16_t kDpi = 300, kWidth = 600, kHeight = 600;
  auto window = windowOf(scanSettings(kBinary, 1, kDpi, 0, 0, kWidth, kHeight));
  window[devintf::window::kComposition] = devintf::window::kHalftone;
  uint8_t zero = 0;
  ASSERT_EQ(run({{0, 0x24}}, window.data(), 72), S_OK) << std::hex << m_device->lastError();
  ASSERT_EQ(run({{0, 0x1B}}, &zero, 1), S_OK) << std::hex << m_device->lastError();
  std::vector<uint8_t> page;
  ASSERT_NO_FATAL_FAILURE(readPage(&page));
  ASSERT_EQ(page.size(), size_t(kWidth) / 8 * kHeight);
  const auto black = [&](uint32_t line, uint32_t x) { return (page[line * (kWidth / 8) + x / 8] >> (7 - x % 8)) & 1; };
  struct {
    uint32_t top, left, blackOfSixteen;  // a 300-pixel cell: grey 64, 255 or 160
  } cells[] = {{0, 0, 12}, {0, 300, 0}, {300, 0, 0}, {300, 300, 6}};
  for (const auto& c : cells) {
    SCOPED_TRACE(testing::Message() << c.top << "," << c.left);
    uint32_t set = 0;
    for (uint32_t l = c.top; l < c.top + 300; ++l)
      for (uint32_t x = c.left; x < c.left + 300; ++x)
        set += black(l, x);
    EXPECT_EQ(set, 300u * 300 * c.blackOfSixteen / 16);  // line art gives a cell all or none
  }
}

// A scan stopped at the scanner: the read that meets it fails with the scanner's code and the
// connection is ready again, a new scan runs to its end.
TEST_F(Q310, ScanCancelledAtTheScannerEndsTheScan) {
  const auto cancel = plat::procAddress<svplano::CancelFromReadFn>(m_library, "PlanoSimCancelFromRead");
  ScanSettings s = scanSettings(kGrey, 8, 300, 0, 0, 600, 400);
  for (uint32_t from : {1u, 3u}) {
    SCOPED_TRACE(from);
    cancel(from);
    ASSERT_EQ(m_device->SetWindow(&s, sizeof s), 1) << std::hex << m_device->lastError();
    ASSERT_EQ(m_device->StartScan(), 1) << std::hex << m_device->lastError();
    uint8_t status[devintf::kBufferStatusSize] = {};
    ASSERT_EQ(m_device->GetBufferStatus(status, sizeof status), 1);
    std::vector<uint8_t> lines(600 * 16);
    uint32_t count = 0;
    for (uint32_t read = 1; read < from; ++read)
      ASSERT_EQ(m_device->ReadImageData(lines.data(), uint32_t(lines.size()), &count), 1) << read;
    EXPECT_EQ(m_device->ReadImageData(lines.data(), uint32_t(lines.size()), &count), 0);
    EXPECT_EQ(m_device->lastError(), 0xC100F006u) << std::hex << m_device->lastError();
    EXPECT_EQ(Q310Device::connectionState(), 3);
    EXPECT_EQ(m_device->GetBufferStatus(status, sizeof status), 0);  // no scan runs
    cancel(0);
    ASSERT_EQ(m_device->SetWindow(&s, sizeof s), 1) << std::hex << m_device->lastError();
    ASSERT_EQ(m_device->StartScan(), 1) << std::hex << m_device->lastError();
    std::vector<uint8_t> page;
    ASSERT_NO_FATAL_FAILURE(readPage(&page));
    svplano::PageGeometry g;
    g.mode = svplano::parameter::kGrey;
    g.resolutionX = g.resolutionY = 300;
    g.pixels = 600;
    g.lines = 400;
    EXPECT_TRUE(page == svplano::makePage(g));
  }
}

// The library's statuses as the driver's codes, seen through a scanner start that fails.
TEST_F(Q310, LibraryStatusesMapToCodes) {
  const auto fail = plat::procAddress<svplano::FailInitializeFn>(m_library, "PlanoSimFailInitialize");
  struct {
    uint32_t status, code;
  } cases[] = {{156, 0xC100F012}, {200, 0xC400F000}, {7, 0xC100F005},  {176, 0xC100F006},
               {151, 0xC100F00D}, {153, 0xC100F00A}, {155, 0x8100F016}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fail(1, c.status);
    plat::sti::STI_DIAG diag{};
    // The diagnostic does without a test when the scanner does not start; the command set's
    // start, which runs first here, reports the status.
    ASSERT_EQ(m_usd->Diagnostic(&diag), S_OK);
    fail(1, c.status);
    ASSERT_EQ(m_device->DeviceReset(), E_NOINTERFACE);  // not a status that allows another try
    EXPECT_EQ(Q310Device::connectionState(), 1);
    fail(1, c.status);
    EXPECT_EQ(run({{0, 0x00}}, nullptr, 0), E_FAIL);
    EXPECT_EQ(m_device->lastError(), c.code) << std::hex << m_device->lastError();
    fail(0, 0);
  }
  // Warming up is tried again until the scanner starts.
  fail(3, svplano::status::kWarmingUp);
  EXPECT_EQ(m_device->DeviceReset(), S_OK);
  EXPECT_EQ(Q310Device::connectionState(), 3);
  plat::sti::STI_DIAG diag{};
  EXPECT_EQ(m_usd->Diagnostic(&diag), S_OK);  // the test scan at 50 dpi
  EXPECT_EQ(diag.sErrorInfo.dwVendorError, 0u);
}

TEST_F(Q310, ButtonReachesTheStillImageNotification) {
  const plat::Handle notify = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  const plat::RawHandle raw = plat::makeRaw(notify);
  ASSERT_EQ(m_device->SetNotificationHandle(raw), S_OK);
  plat::procAddress<svplano::PressButtonFn>(m_library, "PlanoSimPressButton")(1);
  ASSERT_EQ(plat::waitForSingleObject(notify, 20000), plat::wait::kObject0);
  plat::sti::STINOTIFY n{};
  EXPECT_EQ(m_device->GetNotificationData(&n), S_OK);
  EXPECT_TRUE(n.guidNotificationCode == kScanImageEvent);
  EXPECT_EQ(m_device->SetNotificationHandle(nullptr), S_OK);
  (void)plat::closeRaw(raw);
}

}  // namespace

// Through the WIA service: the driver library loaded by its class id, a colour page acquired
// into memory as a bitmap, its rows the library's page bottom-up with blue, green and red.
class Q310Service : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey cls, data;
    ASSERT_EQ(cls.create(plat::HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(CLSID_Q310) + "\\InprocServer32"), 0u);
    ASSERT_EQ(cls.writeString("", "qxkawud.dll"), 0u);
    ASSERT_EQ(m_params.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Image\\Q310"), 0u);
    ASSERT_EQ(data.create(m_params.get(), "DeviceData"), 0u);
    ASSERT_EQ(data.writeString("DeviceKey", "Q1"), 0u);
    // The device's options, with every enhancement stage off.
    plat::RegKey options;
    ASSERT_EQ(options.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\Q1"), 0u);
    for (const char* name : {"TextEnhance", "Descreen", "ColorMatch", "UnsharpMask", "HiDefinitionMode"})
      ASSERT_EQ(options.writeDword(name, 0), 0u);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
    MachineFixture::TearDown();
  }
  plat::RegKey m_params;
};

TEST_F(Q310Service, AColourPageIsTheLibrarysPage) {
  namespace wia = plat::wia;
  HRESULT status = E_FAIL;
  auto d = wia::Device::open(CLSID_Q310, "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0002", "\\\\.\\Usbscan0",
                             m_params.get(), &status);
  ASSERT_EQ(status, S_OK);
  ASSERT_TRUE(d);
  std::string item;
  for (const wia::ItemInfo& i : d->items())
    if (i.flags & wia::WiaItemTypeImage)
      item = i.fullName;
  ASSERT_FALSE(item.empty());
  constexpr int32_t kDpi = 300, kWidth = 600, kHeight = 400;
  const std::pair<uint32_t, wia::PropValue> settings[] = {{wia::prop::WIA_IPA_DATATYPE, wia::WIA_DATA_COLOR},
                                                          {wia::prop::WIA_IPS_XRES, kDpi},
                                                          {wia::prop::WIA_IPS_YRES, kDpi}};
  ASSERT_EQ(d->write(item, settings), S_OK);
  const std::pair<uint32_t, wia::PropValue> extents[] = {{wia::prop::WIA_IPS_XEXTENT, kWidth},
                                                         {wia::prop::WIA_IPS_YEXTENT, kHeight}};
  ASSERT_EQ(d->write(item, extents), S_OK);
  std::vector<uint8_t> file;
  ASSERT_EQ(d->acquireToMemory(item, &file, nullptr), S_OK);
  ASSERT_GE(file.size(), 54u);
  const uint32_t bits = plat::loadLe32(file.data() + 10);
  EXPECT_EQ(int32_t(plat::loadLe32(file.data() + 18)), kWidth);
  EXPECT_EQ(int32_t(plat::loadLe32(file.data() + 22)), kHeight);
  ASSERT_EQ(file.size(), bits + size_t(kWidth) * 3 * kHeight);
  svplano::PageGeometry g;
  g.resolutionX = g.resolutionY = kDpi;
  g.pixels = kWidth;
  g.lines = kHeight;
  const std::vector<uint8_t> page = svplano::makePage(g);
  size_t wrong = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* row = file.data() + bits + size_t(kHeight - 1 - y) * kWidth * 3;
    const uint8_t* want = page.data() + size_t(y) * kWidth * 3;
    for (int32_t x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch)
        wrong += row[3 * x + ch] != want[3 * x + 2 - ch];
  }
  EXPECT_EQ(wrong, 0u);
}
