// The printer and scanner refreshes into the status attributes, the event handler's choice of the
// Monitor record, and device failures reported as MFDERR_ codes, against the simulated device.
#include <cstring>

#include "devapi_fixture.h"
#include "event.h"
#include "nexaproto.h"

namespace {

using svtest::EventRec;

class StatusAttributes : public svtest::DeviceApiFixture {
 protected:
  void SetUp() override {
    DeviceApiFixture::SetUp();
    setPollInterval(0);  // the test drives the handler itself
    // The connect comes online on its own thread and reads the settings after that: the test
    // starts once the device is quiet, so that none of those records fall among its own.
    m_slots = std::make_unique<svtest::EventSlots>(svtest::kModel);
    ASSERT_EQ(connect(&m_connect), 0);
    ASSERT_TRUE(m_slots->monitor.until(SVSIF_EVENTTYPE_ONLINE));
    ASSERT_EQ(mfd::exportStatus(m_job.open(nullptr, nullptr, nullptr, 0, 0)), 0);
    m_job.setDeviceType(svtest::kDeviceType);
    while (m_slots->monitor.next(300)) {
    }
    m_slots->fax.drain();
  }
  void TearDown() override {
    (void)m_job.close(0);  // a test job's close cannot fail
    MfdCloseDev(m_connect, 0);
    m_slots.reset();
    DeviceApiFixture::TearDown();
  }
  uint32_t attr(uint16_t id) { return m_job.readAttrU32(id); }
  void printer(uint8_t type, uint8_t status, uint8_t low, uint8_t unknown, uint8_t paper = 1) {
    std::lock_guard g(device().mutex());
    auto& p = device().printer();
    p.cartridgeType = type;
    p.cartridge = status;
    p.tonerLow = low;
    p.tonerUnknown = unknown;
    p.paper = paper;
  }
  // Runs the handler of the port's event object over a request record of our own.
  void handle(std::array<uint8_t, 8> record) {
    mfd::MfdDevice* owner = m_connect;
    std::memcpy(owner->eventBuffer(), record.data(), 8);
    (void)owner->eventObject()->handleEvent();  // it always succeeds
  }

  MfdDevice* m_connect = nullptr;
  std::unique_ptr<svtest::EventSlots> m_slots;
  svtest::TestJob m_job{"LPT1"};
};

TEST_F(StatusAttributes, InkValueAndFlagsFromThePrinterStatus) {
  struct Case {
    uint16_t deviceType;
    uint8_t type, status, low, unknown;
    uint32_t ink;
    uint32_t flagsSet, flagsClear;
  };
  const Case cases[] = {
      {18, 0x0A, 0x0F, 0x04, 0, 0x22, PRINTER_ONE_COLOUR_EMPTY, PRINTER_INKOUT | PRINTER_NOCARTRIDGE},
      {18, 0x0A, 0x0F, 0x00, 0, 0x02, 0, PRINTER_ONE_COLOUR_EMPTY | PRINTER_INKOUT | PRINTER_NOCARTRIDGE},
      {18, 0x0A, 0x07, 0x00, 0x01, 0x802, PRINTER_INKOUT_UNKNOWN, PRINTER_ONE_COLOUR_EMPTY | PRINTER_INKOUT},
      {18, 0x0A, 0x07, 0x00, 0x00, 1, PRINTER_INKOUT, PRINTER_INKOUT_UNKNOWN | PRINTER_NOCARTRIDGE},
      {18, 0x0A, 0x07, 0x0F, 0x00, 2, 0, PRINTER_INKOUT},
      {22, 0x0A, 0x0E, 0x00, 0x00, 1, PRINTER_INKOUT, 0},
      {22, 0x0A, 0x0F, 0x00, 0x00, 2, 0, PRINTER_INKOUT},
      {25, 0x01, 0x0F, 0x00, 0x00, 0, PRINTER_NOCARTRIDGE, PRINTER_INKOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.deviceType << " ink " << std::hex << c.ink);
    m_job.setDeviceType(c.deviceType);
    printer(c.type, c.status, c.low, c.unknown);
    ASSERT_EQ(mfd::exportStatus(m_job.refreshPrinterStatus()), 0);
    EXPECT_EQ(attr(SVAID_INK_CARTRIDGE_TYPE), c.ink);
    const uint32_t flags = attr(SVAID_DEVICE_ERROR_FLAGS);
    EXPECT_EQ(flags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(flags & c.flagsClear, 0u);
  }
}

TEST_F(StatusAttributes, SheetFeederAndPaperOut) {
  printer(0x0A, 0x0F, 0, 0, /*paper=*/0);
  ASSERT_EQ(mfd::exportStatus(m_job.refreshPrinterStatus()), 0);
  EXPECT_EQ(attr(SVAID_SHEET_FEEDER_STATUS), 2u);
  EXPECT_EQ(attr(SVAID_PAPER_PRESENCE), 1u);
  EXPECT_TRUE(attr(SVAID_DEVICE_ERROR_FLAGS) & PRINTER_PAPEROUT);
  printer(0x0A, 0x0F, 0, 0, /*paper=*/1);
  ASSERT_EQ(mfd::exportStatus(m_job.refreshPrinterStatus()), 0);
  EXPECT_EQ(attr(SVAID_SHEET_FEEDER_STATUS), 1u);
  EXPECT_EQ(attr(SVAID_PAPER_PRESENCE), 2u);
  EXPECT_FALSE(attr(SVAID_DEVICE_ERROR_FLAGS) & PRINTER_PAPEROUT);
}

TEST_F(StatusAttributes, AdfStatusFromTheScannerStatusBits) {
  struct Case {
    uint8_t bits;
    uint32_t adf, state, condition, set, clear;
  };
  const Case cases[] = {
      {0x0C, 6, 0x80000002, 8, SCANNER_TOOLONG, SCANNER_PAPERJAM | SCANNER_COVEROPEN},
      {0x04, 5, 0x80000002, 7, SCANNER_COVEROPEN, SCANNER_TOOLONG},
      {0x02, 4, 0x80000002, 2, SCANNER_PAPERJAM | SCANNER_COVEROPEN, SCANNER_TOOLONG},  // the cover stays open
      {0x01, 1, 0x80000001, 1, 0, SCANNER_PAPERJAM | SCANNER_COVEROPEN | SCANNER_TOOLONG},
      {0x00, 2, 0x80000001, 6, 0, SCANNER_PAPERJAM | SCANNER_COVEROPEN | SCANNER_TOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.bits));
    {
      std::lock_guard g(device().mutex());
      device().scanner().adfStatusBits = c.bits;
    }
    ASSERT_EQ(mfd::exportStatus(m_job.refreshScannerStatus()), 0);
    EXPECT_EQ(attr(SVAID_ADF_STATUS), c.adf);
    EXPECT_EQ(attr(SVAID_ADF_STATE), c.state);
    EXPECT_EQ(attr(SVAID_ADF_CONDITION), c.condition);
    EXPECT_EQ(attr(SVAID_DEVICE_ERROR_FLAGS) & c.set, c.set);
    EXPECT_EQ(attr(SVAID_DEVICE_ERROR_FLAGS) & c.clear, 0u);
  }
  // The device's own bits: sheets in the feeder are a document ready, an empty feeder none.
  for (const auto& [sheets, adf] : {std::pair{3u, 2u}, std::pair{0u, 1u}}) {
    SCOPED_TRACE(sheets);
    {
      std::lock_guard g(device().mutex());
      device().scanner().adfStatusBits.reset();
      device().scanner().feederSheets = sheets;
    }
    ASSERT_EQ(mfd::exportStatus(m_job.refreshScannerStatus()), 0);
    EXPECT_EQ(attr(SVAID_ADF_STATUS), adf);
    EXPECT_EQ(attr(SVAID_DEVICE_ERROR_FLAGS) & SCANNER_PAPERJAM, 0u);
  }
}

// Failures of the device reach the caller as the mapped codes.
TEST_F(StatusAttributes, DeviceFailuresAreReportedAsMappedCodes) {
  for (const auto& row : nexa::kSenseRows) {
    if (row.unitCount == 0)
      continue;
    SCOPED_TRACE(testing::Message() << "result " << row.result);
    sim::Match m{nexa::code(nexa::Op::GetPrinterStatus), std::nullopt};
    if (!device().faults().failWithResult(row.result, 0x40, m))
      continue;
    EXPECT_EQ(mfd::exportStatus(m_job.refreshPrinterStatus()), mfd::nexaResultMap(row.result));
  }
  device().faults().busy(sim::Match{nexa::code(nexa::Op::GetScannerStatus), std::nullopt});
  EXPECT_NE(mfd::exportStatus(m_job.refreshScannerStatus()), 0);
}

TEST_F(StatusAttributes, TheHandlerWritesOneMonitorRecordOfTheLastKind) {
  svtest::EventSlots& slots = *m_slots;
  // Nothing known in the record: the device is online.
  handle({0, 0, 0, 0, 0x01, 0, 0, 0});
  EXPECT_EQ(slots.monitor.drain(), (std::vector<EventRec>{{SVSIF_EVENTTYPE_ONLINE, svtest::kDeviceType}}));
  handle({0, 0, 0, 0, 0, 0, 0x08, 0});
  EXPECT_EQ(slots.monitor.drain(), (std::vector<EventRec>{{SVSIF_EVENTTYPE_SCANNERSTATUS, 0}}));
  handle({0, 0, 0, 0, 0, 0, 0x48, 0});
  EXPECT_EQ(slots.monitor.drain(), (std::vector<EventRec>{{SVSIF_EVENTTYPE_PRINTSTATUS, 0}}));
  handle({0, 0, 0, 0, 0, 0, 0x40, 0x10});
  EXPECT_EQ(slots.monitor.drain(), (std::vector<EventRec>{{SVSIF_EVENTTYPE_MONITOR, 0}}));

  // A host fax send that ended: no Monitor 6, the online record instead.
  std::array<uint8_t, kMfdDeviceStatusSize> rec{};
  plat::storeLe32(rec, 0, DEV_FUNC_SEND_FAX);
  plat::storeLe32(rec, 4, STATUS_SUCCESS);
  ASSERT_EQ(mfd::exportStatus(m_job.writeAttr(SVAID_RSC_DEV_STATUS_0, rec)), 0);
  handle({0, 0, 0, 0, 0, 0, 0, 0x10});
  EXPECT_EQ(slots.monitor.drain(), (std::vector<EventRec>{{SVSIF_EVENTTYPE_ONLINE, svtest::kDeviceType}}));
  // The handler clears the buffer after its pass.
  const uint8_t* b = static_cast<mfd::MfdDevice*>(m_connect)->eventBuffer();
  EXPECT_TRUE(std::all_of(b, b + 16, [](uint8_t x) { return x == 0; }));
}

TEST_F(StatusAttributes, ActivityBitsAnnounceTheirNewValue) {
  svtest::EventSlots& slots = *m_slots;
  m_job.setActivityBits(0x40, true);
  m_job.setActivityBits(0x20, true);
  m_job.setActivityBits(0x40, false);
  EXPECT_EQ(slots.monitor.drain(), (std::vector<EventRec>{{6, 0x40}, {6, 0x60}, {6, 0x20}}));
}

}  // namespace
