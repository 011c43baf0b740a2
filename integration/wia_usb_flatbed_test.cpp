// The WIA driver's Q320 over its USB transport, through the machine's still-image USB scanner
// driver (an in-process kernel) to the simulated Q320: it initialises, calibrates and scans
// pages of every kind byte for byte against the simulator's page (also over the SCSI transport
// and the still-image SCSI scanner driver), and its scan button reaches the still-image
// notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "devintf.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/sti.h"
#include "plat/sync.h"
#include "plat/usbscan.h"
#include "qxkawud.h"
#include "sim/flatbed_q320.h"
#include "svtest/machine_fixture.h"
#include "svtest/q320_page.h"
#include "svtest/scan_settings.h"
#include "svtest/sti_control.h"

namespace {

using namespace plat::com;
using namespace qxkawud;
namespace win = devintf::window;

using svtest::scanSettings;

class WiaUsbFlatbed : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    // Both drivers are given the same scanner object, so a test can change transport and still
    // talk to the same device.
    ASSERT_EQ(plat::usbscan::loadUsbScanDriver(*m_kernel, {m_scanner}), 0u);
    ASSERT_EQ(plat::usbscan::loadScsiScanDriver(*m_kernel, {std::make_shared<sim::ScsiFlatbed>(m_scanner)}), 0u);
    plat::kernel::useInProcessKernel(m_kernel);
    plat::RegKey data;
    // The key stays open in the fixture because each test passes its raw handle to Initialize.
    ASSERT_EQ(m_params.create(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\Image\\Q320"), 0u);
    ASSERT_EQ(data.create(m_params.get(), "DeviceData"), 0u);
    ASSERT_EQ(data.writeString("DeviceKey", "Q1"), 0u);
    plat::Clock::instance().setReal(50);
    IClassFactory* f = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Q320, IID_IClassFactory, reinterpret_cast<void**>(&f)), S_OK);
    ASSERT_EQ(f->CreateInstance(nullptr, plat::sti::IID_IStiUSD, reinterpret_cast<void**>(&m_usd)), S_OK);
    f->Release();
    // The casts are unchecked and hold because this class id creates a FamilyDevice. The pointer
    // adds no reference: it is valid until m_usd is released.
    m_device = static_cast<FamilyDevice*>(static_cast<WiaScannerDevice*>(m_usd));
  }
  void scanEveryKind();
  void TearDown() override {
    // Null when SetUp stopped at a failed assertion before the object existed. The release comes
    // while the kernel is still installed, so that handles the driver closes still have their
    // drivers behind them.
    if (m_usd)
      m_usd->Release();
    plat::kernel::useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::shared_ptr<sim::FlatbedQ320> m_scanner = std::make_shared<sim::FlatbedQ320>();
  plat::RegKey m_params;
  svtest::StiControl m_control{u"\\\\.\\Usbscan0"};
  plat::sti::IStiUSD* m_usd = nullptr;
  FamilyDevice* m_device = nullptr;
};

// The Q320 initialises over its USB transport; then every kind of page comes over USB and, with
// the same scanner on the SCSI scanner driver, over the SCSI transport.
TEST_F(WiaUsbFlatbed, TheQ320InitialisesAndScansEveryKindOfPage) {
  ASSERT_EQ(m_device->Initialize(&m_control, 2, m_params.get()), S_OK) << std::hex << m_device->lastError();
  EXPECT_EQ(m_device->transportType(), "USB");
  // Sixteen characters padded with spaces, and one more for the terminator the string comparison
  // needs.
  char product[17] = {};
  ASSERT_EQ(m_device->GetProductId(product, 17), 1);
  EXPECT_STREQ(product, "Q320            ");
  // USB has to come first, since the SCSI transport replaces it in the device and is not swapped
  // back. A failed assertion inside scanEveryKind leaves that function alone, so the other
  // transport still runs.
  for (const char* transport : {"USB", "SCSI"}) {
    SCOPED_TRACE(transport);
    if (std::string_view(transport) == "SCSI") {
      std::unique_ptr<devintf::DeviceInterface> scsi;
      ASSERT_EQ(devintf::CreateDeviceInterface(nullptr, nullptr, "SCSI", &scsi), 0u);
      ASSERT_EQ(scsi->Open("\\\\.\\Scanner0"), 0u);
      // Ownership moves to the device, so the transport must be opened before this call. The
      // product id is then asked again to show that commands arrive by the new route.
      m_device->useTransport(std::move(scsi));
      ASSERT_EQ(m_device->GetProductId(product, 17), 1) << std::hex << m_device->lastError();
      EXPECT_STREQ(product, "Q320            ");
    }
    scanEveryKind();
  }
}

void WiaUsbFlatbed::scanEveryKind() {
  struct {
    uint8_t type, depth;
    uint16_t left, top;
  } cases[] = {
      {kColour, 24, 0, 0}, {kColour, 24, 300, 300}, {kColour, 48, 0, 150},
      {kGrey, 8, 0, 0},    {kGrey, 16, 150, 300},   {kBinary, 1, 0, 0},
  };
  constexpr uint16_t kDpi = 300, kWidth = 600, kHeight = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.depth) << " at " << c.left << "," << c.top);
    ScanSettings s = scanSettings(c.type, c.depth, kDpi, c.left, c.top, kWidth, kHeight);
    ASSERT_EQ(m_device->SetWindow(&s, sizeof s), 1) << std::hex << m_device->lastError();
    uint8_t status[devintf::kBufferStatusSize] = {};
    ASSERT_EQ(m_device->GetBufferStatus(status, sizeof status), 1) << std::hex << m_device->lastError();
    const uint32_t bytesPerLine = plat::loadBe32(status + 12), lines = plat::loadBe32(status + 16);
    ASSERT_EQ(lines, kHeight);
    ASSERT_EQ(m_device->StartScan(), 1) << std::hex << m_device->lastError();
    std::vector<uint8_t> page(size_t(bytesPerLine) * lines);
    for (size_t at = 0; at < page.size();) {
      uint32_t count = 0;
      const uint32_t n = uint32_t(std::min<size_t>(bytesPerLine * 16, page.size() - at));
      ASSERT_EQ(m_device->ReadImageData(page.data() + at, n, &count), 1)
          << at << " " << std::hex << m_device->lastError();
      ASSERT_EQ(count, n);
      at += count;
    }
    EXPECT_TRUE(page == svtest::q320Page(c.type, c.depth, kDpi, c.left, c.top, kWidth, kHeight, bytesPerLine));
  }
}

// The shading calibration measures the simulator's white (F000h) and black (0400h) samples, 14
// bits each, and sends an offset of 256 and a gain of 268,419,072 / (15,360 - 256) per pixel.
TEST_F(WiaUsbFlatbed, TheQ320CalibratesThroughTheTransport) {
  ASSERT_EQ(m_device->Initialize(&m_control, 2, m_params.get()), S_OK) << std::hex << m_device->lastError();
  ScanSettings s = scanSettings(kBinary, 1, 300, 0, 0, 600, 400);  // line art at 300 dpi: the standard geometry
  ASSERT_EQ(m_device->SetWindow(&s, sizeof s), 1);
  ASSERT_EQ(m_device->CalibrateShading(0x10003), 1) << std::hex << m_device->lastError();
  const std::vector<uint8_t> sent = m_scanner->calibrationSent();
  ASSERT_EQ(sent.size(), 63548u);
  EXPECT_EQ(plat::loadLe16(sent.data()), 256);
  EXPECT_EQ(plat::loadLe16(sent.data() + 2), 268419072 / (15360 - 256));
  EXPECT_EQ(plat::loadLe32(sent.data() + 1020), 0u);
}

TEST_F(WiaUsbFlatbed, TheQ320sButtonReachesTheStillImageNotification) {
  ASSERT_EQ(m_device->Initialize(&m_control, 2, m_params.get()), S_OK) << std::hex << m_device->lastError();
  // Auto-reset, so the successful wait below also clears the signal.
  const plat::Handle notify = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
  const plat::RawHandle raw = plat::makeRaw(notify);
  ASSERT_EQ(m_device->SetNotificationHandle(raw), S_OK);
  plat::Clock::instance().sleep(200);
  m_scanner->pressButton();
  // The wait is bounded at 20 seconds, and the test stops here without a signal, as there would be
  // no notification to fetch.
  ASSERT_EQ(plat::waitForSingleObject(notify, 20000), plat::wait::kObject0);
  plat::sti::STINOTIFY n{};
  EXPECT_EQ(m_device->GetNotificationData(&n), S_OK);
  // Withdraws the handle from the driver before it is closed, so the driver is not left holding a
  // closed event.
  EXPECT_EQ(m_device->SetNotificationHandle(nullptr), S_OK);
  (void)plat::closeRaw(raw);
}

}  // namespace
