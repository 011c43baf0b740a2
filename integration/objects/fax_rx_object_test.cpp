// The fax receive object: a received fax uploaded page by page through the ring, each page
// ending at the device's end of page whatever the sizes of the reads.
#include <functional>
#include <utility>
#include <vector>

#include "plat/scope_exit.h"
#include "sim/device.h"
#include "sim/store.h"
#include "svtest/job_objects_fixture.h"

namespace {

class FaxRxObject : public svtest::JobObjectsFixture {
 protected:
  // A fax of `pages` pages of `bytes` each, announced; its pages as the device keeps them.
  std::vector<std::vector<uint8_t>> receive(uint16_t pages, size_t bytes) {
    sim::ReceivedFax fax;
    fax.pages = pages;
    fax.pageBytes = bytes;
    const uint16_t fileId = sim::simulateReceivedFax(device(), fax);
    const std::vector<std::vector<uint8_t>> expected = sim::storedPages(device(), fileId);
    EXPECT_TRUE(slots->fax.until(SVSIF_EVENTTYPE_RECEIVEFAX));
    EXPECT_EQ(open(svs::makeFaxRxObject(), SVS_OBJ_FAX_RX), 0);
    return expected;
  }
  // Every page until the one that ends the fax, read `maximum` bytes at a time.
  std::vector<std::vector<uint8_t>> upload(uint16_t maximum, std::vector<uint16_t>* ends) {
    std::vector<std::vector<uint8_t>> got;
    for (int guard = 0; guard < 10; ++guard) {
      EXPECT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}), 0);
      uint16_t flags = 0;
      got.push_back(readPage(maximum, &flags));
      ends->push_back(flags);
      EXPECT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_END, 1)}), 0);
      if (flags != 3)
        break;
    }
    return got;
  }
};

// Pages of 70,000 bytes read 4,000 at a time: reads come back short while the device still
// moves the page, and only the device's end of page ends it.
TEST_F(FaxRxObject, PagesEndAtTheDevicesEndOfPage) {
  const auto expected = receive(3, 70000);
  uint8_t b[16];
  uint16_t n = 9, f = 9;
  EXPECT_EQ(svs::exportStatus(object->ReadData(16, b, &n, &f)), 0);  // no page started
  EXPECT_EQ(n, 0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(svs::exportStatus(object->WriteData(1, b, &n, 0)), MFDERR_PARAM_NOT_SUPPORTED);
  std::vector<uint16_t> ends;
  EXPECT_EQ(upload(4000, &ends), expected);
  EXPECT_EQ(ends, (std::vector<uint16_t>{3, 3, 4}));
  EXPECT_EQ(status().first, MJOBSTAT_COMPLETE);
  EXPECT_EQ(close(), 0);
}

// A page whose length is a multiple of the read size still ends.
TEST_F(FaxRxObject, PageOfWholeReadsEnds) {
  const auto expected = receive(2, 8192);
  std::vector<uint16_t> ends;
  EXPECT_EQ(upload(4096, &ends), expected);
  EXPECT_EQ(ends, (std::vector<uint16_t>{3, 4}));
}

// An unknown attribute stops the walk and still answers success; a second start without an
// end gives up the running page and starts the next.
TEST_F(FaxRxObject, UnknownAttributeAndSecondStart) {
  const auto expected = receive(2, 300000);
  EXPECT_EQ(writeAttrs({svtest::attrU32(4242, 1), svtest::attrU32(SVAID_JOB_START, 1)}), 0);
  uint8_t b[64];
  uint16_t n = 0, f = 0;
  EXPECT_EQ(svs::exportStatus(object->ReadData(sizeof b, b, &n, &f)), 0);  // the walk stopped before the start
  EXPECT_EQ(f, 0);
  EXPECT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}), 0);
  EXPECT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}), 0);
  EXPECT_EQ(close(), 0);
}

// A page started while no fax waits holds no request for longer than the 5 s an end or a
// close may wait: a second start, the end and the close each give up the device's wait.
TEST_F(FaxRxObject, NoRequestWaitsOnTheDeviceForAFaxThatDoesNotCome) {
  ASSERT_EQ(open(svs::makeFaxRxObject(), SVS_OBJ_FAX_RX), 0);
  plat::Clock::instance().setReal(20.0);
  auto wall = plat::onScopeExit([] { plat::Clock::instance().setReal(1.0); });
  plat::Clock& clock = plat::Clock::instance();
  const std::pair<const char*, std::function<uint16_t()>> requests[] = {
      {"start", [&] { return writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}); }},
      {"second start", [&] { return writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}); }},
      {"end", [&] { return writeAttrs({svtest::attrU32(SVAID_JOB_END, 1)}); }},
      {"start again", [&] { return writeAttrs({svtest::attrU32(SVAID_JOB_START, 1)}); }},
      {"close", [&] { return close(); }},
  };
  for (const auto& [what, request] : requests) {
    SCOPED_TRACE(what);
    const uint64_t before = clock.nowMs();
    EXPECT_EQ(request(), 0);
    EXPECT_LT(clock.nowMs() - before, uint64_t{60000});  // 5 s and the machine's slack, not 180 s
  }
}

}  // namespace
