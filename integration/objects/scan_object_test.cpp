// The scan object: pages scanned into the ring and read by the client, the flags that end a
// page and the job, and a page started again without its end.
#include <vector>

#include "sim/device.h"
#include "sim/scanner.h"
#include "svtest/job_objects_fixture.h"

namespace {

class ScanObject : public svtest::JobObjectsFixture {
 protected:
  void SetUp() override {
    JobObjectsFixture::SetUp();
    ASSERT_EQ(open(svs::makeScanObject(), SVS_OBJ_SCAN), 0);
  }
  // A grey page of width pixels by height lines from the unit (1 flatbed, 2 feeder).
  uint16_t setWindow(uint32_t unit, uint32_t width, uint32_t height, uint32_t dpi = 150) {
    return writeAttrs({svtest::attrU32(SVARMID_SCAN_UNIT_TYPE, unit), svtest::attrU32(SVARMID_DATA_FMT, 2),
                       svtest::attrU32(SVARMID_DEVSCAN_PAGE_RESOLUTION_H, dpi),
                       svtest::attrU32(SVARMID_DEVSCAN_PAGE_RESOLUTION_V, dpi),
                       svtest::attrU32(SVARMID_DEVSCAN_PAGE_PIXEL_TYPE, width), svtest::attrU32(408, height)});
  }
  uint16_t startPage() { return writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}); }
  uint16_t endPage() { return writeAttrs({svtest::attrU32(SVAID_JOB_END, 1)}); }
  // Documents in the feeder, its status byte saying another one is ready.
  void loadFeeder(unsigned sheets) {
    std::lock_guard g(device().mutex());
    device().scanner().feederSheets = sheets;
    device().scanner().adfStatusBits = 0;
  }
};

// From the feeder with another document ready, each page ends with 3.
TEST_F(ScanObject, FeederPagesEndWithThree) {
  loadFeeder(3);
  uint8_t b[16];
  uint16_t n = 9, f = 9;
  EXPECT_EQ(svs::exportStatus(object->ReadData(16, b, &n, &f)), 0);  // no page yet
  EXPECT_EQ(n, 0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(svs::exportStatus(object->WriteData(1, b, &n, 0)), MFDERR_PARAM_NOT_SUPPORTED);
  ASSERT_EQ(setWindow(2, 729, 1033), 0);
  EXPECT_FALSE(object->jobOpen());
  for (unsigned page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(startPage(), 0);
    EXPECT_TRUE(object->jobOpen());
    uint16_t flags = 0;
    const std::vector<uint8_t> got = readPage(32768, &flags);
    EXPECT_EQ(flags, 3);
    EXPECT_TRUE(got == scannedPage(page)) << got.size();
    ASSERT_EQ(endPage(), 0);
    EXPECT_FALSE(object->jobOpen());
  }
  EXPECT_EQ(svs::exportStatus(object->ReadData(16, b, &n, &f)), 0);  // the ring went with the page
  EXPECT_EQ(f, 0);
  EXPECT_EQ(close(), 0);
}

// A flatbed page (the feeder not ready) ends with 4 once drained; the device's failure of a
// parameter is answered and kept as the status.
TEST_F(ScanObject, FlatbedPageEndsTheJob) {
  ASSERT_EQ(setWindow(1, 300, 300), 0);
  ASSERT_EQ(startPage(), 0);
  uint16_t flags = 0;
  const std::vector<uint8_t> got = readPage(4096, &flags);
  EXPECT_EQ(flags, 4);
  EXPECT_TRUE(got == scannedPage(0)) << got.size();
  ASSERT_EQ(endPage(), 0);
  EXPECT_EQ(writeAttrs({svtest::attrU32(4242, 1)}), MFDERR_PARAM_NOT_RECOGNIZED);
  EXPECT_EQ(status().second, MFDERR_PARAM_NOT_RECOGNIZED);
}

// A second start without an end gives up the first page, whose thread still waits for room in
// its ring (the page is larger than the ring), and scans anew.
TEST_F(ScanObject, SecondStartWithoutEndStartsANewPage) {
  loadFeeder(3);
  ASSERT_EQ(setWindow(2, 2480, 1100, 300), 0);
  ASSERT_EQ(startPage(), 0);
  uint8_t b[1000];
  uint16_t n = 0, f = 0;
  EXPECT_TRUE(svtest::eventually([&] {
    EXPECT_EQ(svs::exportStatus(object->ReadData(sizeof b, b, &n, &f)), 0);
    return n > 0;
  }));
  ASSERT_GT(scannedPage(0).size(), 2560000u);
  ASSERT_EQ(startPage(), 0);
  EXPECT_TRUE(object->jobOpen());
  uint16_t flags = 0;
  const std::vector<uint8_t> got = readPage(32768, &flags);
  EXPECT_EQ(flags, 3);
  EXPECT_EQ(got.size(), scannedPage(1).size());
  ASSERT_EQ(endPage(), 0);
  EXPECT_EQ(close(), 0);
}

}  // namespace
