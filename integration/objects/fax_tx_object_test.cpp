// The fax send object: pages collected with their dial values and sent in order, odd blocks
// padded, and a block that does not fit refused without ending its page.
#include <cstring>
#include <vector>

#include "sim/device.h"
#include "sim/fax.h"
#include "svtest/job_objects_fixture.h"

namespace {

class FaxTxObject : public svtest::JobObjectsFixture {
 protected:
  void SetUp() override {
    JobObjectsFixture::SetUp();
    ASSERT_EQ(open(svs::makeFaxTxObject(), SVS_OBJ_FAX_TX), 0);
  }
  uint16_t pageValues() {
    return writeAttrs({svtest::attrText(SVARMID_FAX_PHONE_NO, "0301234567"),
                       svtest::attrText(SVARMID_FAX_CONN_ID, "HOST STATION"),
                       svtest::attrU32(SVARMID_PAGE_RESOLUTION, 1), svtest::attrU32(SVARMID_PAGE_HIGHT_PIXCEL, 2200)});
  }
  // A block of n bytes of page p; the accepted count.
  uint16_t write(const std::vector<uint8_t>& block, uint32_t flag, uint16_t* rc = nullptr) {
    uint16_t accepted = 0;
    const uint16_t r =
        svs::exportStatus(object->WriteData(static_cast<uint16_t>(block.size()), block.data(), &accepted, flag));
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, 0);
    return accepted;
  }
  static std::vector<uint8_t> block(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
  }
  std::vector<std::vector<uint8_t>> sentPages() {
    std::lock_guard g(device().mutex());
    return device().fax().sentPages;
  }
};

// Two pages; the first has an odd block, stored and reported with its padding byte.
TEST_F(FaxTxObject, TwoPagesSentInOrderWithTheirDialValues) {
  EXPECT_EQ(status(), std::make_pair(MJOBSTAT_PENDING, uint16_t{0}));
  ASSERT_EQ(pageValues(), 0);
  const std::vector<uint8_t> a = block(5, 1), b = block(40000, 2), c = block(10000, 3);
  EXPECT_EQ(write(a, 0), 6);
  EXPECT_EQ(write(b, 3), 40000);
  ASSERT_EQ(pageValues(), 0);
  EXPECT_EQ(write(c, 4), 10000);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  std::vector<uint8_t> page0 = a;
  page0.push_back(0);
  page0.insert(page0.end(), b.begin(), b.end());
  EXPECT_EQ(sentPages(), (std::vector<std::vector<uint8_t>>{page0, c}));
  {
    std::lock_guard g(device().mutex());
    const std::vector<uint8_t>& dial = device().fax().lastDialRecord;
    ASSERT_EQ(dial.size(), 226u);
    EXPECT_EQ(std::memcmp(dial.data() + 3, "0301234567", 11), 0);
    EXPECT_EQ(std::memcmp(dial.data() + 131, "HOST STATION", 13), 0);
  }
  uint8_t buffer[4];
  uint16_t n = 0, f = 0;
  EXPECT_EQ(svs::exportStatus(object->ReadData(4, buffer, &n, &f)), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(close(), 0);
}

// The end of a page or of the fax may come in a block of its own without data.
TEST_F(FaxTxObject, AnEmptyEndBlockEndsThePageAndTheFax) {
  ASSERT_EQ(pageValues(), 0);
  const std::vector<uint8_t> a = block(300, 1), b = block(200, 2);
  EXPECT_EQ(write(a, 0), 300);
  EXPECT_EQ(write({}, 3), 0);
  EXPECT_EQ(write(b, 0), 200);
  EXPECT_EQ(write({}, 4), 0);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  EXPECT_EQ(sentPages(), (std::vector<std::vector<uint8_t>>{a, b}));
  EXPECT_EQ(close(), 0);
}

// A page without any data cannot reach the device (it takes no empty block): the job fails at
// once instead of waiting for the device to end a page it never got.
TEST_F(FaxTxObject, APageWithoutDataFailsTheJob) {
  ASSERT_EQ(pageValues(), 0);
  EXPECT_EQ(write({}, 4), 0);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_FAILURE, MFDERR_INVALID_PARAMETER));
  EXPECT_TRUE(sentPages().empty());
  EXPECT_EQ(close(), 0);
}

// A page's ring holds 1,024,000 bytes: an end-of-data block that does not fit is refused and
// the page stays open (nothing is dialled), so the client's further blocks still go to it.
TEST_F(FaxTxObject, RefusedEndBlockDoesNotAdvanceThePage) {
  ASSERT_EQ(pageValues(), 0);
  for (int i = 0; i < 15; ++i)
    ASSERT_EQ(write(block(65534, static_cast<uint8_t>(i)), 0), 65534);
  EXPECT_EQ(write(block(50000, 99), 4), 0);  // 40,990 bytes are free
  EXPECT_EQ(write(block(990, 98), 0), 990);
  plat::Clock::instance().sleep(600);  // the job thread looks for a complete page every 250 ms
  auto dialled = [&] {
    std::lock_guard g(device().mutex());
    return !device().fax().lastDialRecord.empty();
  };
  EXPECT_FALSE(dialled());
  EXPECT_EQ(write(block(40000, 77), 4), 40000);
  EXPECT_TRUE(svtest::eventually(dialled));
  EXPECT_EQ(svs::exportStatus(object->AbortData()), 0);
  EXPECT_EQ(close(), 0);
}

// A fax has at most 256 pages: the first block of a 257th is refused with 7 and stored nowhere.
TEST_F(FaxTxObject, ABlockForA257thPageIsRefused) {
  ASSERT_EQ(pageValues(), 0);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(write(block(2, static_cast<uint8_t>(i)), 3), 2) << "page " << i;
  uint16_t rc = 0;
  EXPECT_EQ(write(block(2, 0), 3, &rc), 0);
  EXPECT_EQ(rc, MFDERR_OUT_OF_RESOURCES);
  EXPECT_EQ(write(block(2, 0), 4, &rc), 0);
  EXPECT_EQ(rc, MFDERR_OUT_OF_RESOURCES);
  EXPECT_EQ(svs::exportStatus(object->AbortData()), 0);
  EXPECT_EQ(close(), 0);
}

// Text values must fit their field; one that does not ends the walk without an error, and
// the fax is dialled with what was stored before.
TEST_F(FaxTxObject, OversizeTextIsNotStored) {
  ASSERT_EQ(pageValues(), 0);
  EXPECT_EQ(writeAttrs({svtest::attrText(SVARMID_FAX_PHONE_NO, std::string(120, '9')),
                        svtest::attrText(SVARMID_FAX_CONN_ID, "LATER")}),
            0);
  EXPECT_EQ(write(block(100, 5), 4), 100);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  std::lock_guard g(device().mutex());
  const std::vector<uint8_t>& dial = device().fax().lastDialRecord;
  ASSERT_EQ(dial.size(), 226u);
  EXPECT_EQ(std::memcmp(dial.data() + 3, "0301234567", 11), 0);
  EXPECT_EQ(std::memcmp(dial.data() + 131, "HOST STATION", 13), 0);
}

// Closed while the thread waits for the first page to complete: it ends, the ring goes.
TEST_F(FaxTxObject, CloseBeforeThePageCompletes) {
  EXPECT_EQ(write(block(100, 5), 0), 100);
  EXPECT_EQ(svs::exportStatus(object->AbortData()), 0);
  EXPECT_EQ(close(), 0);
  EXPECT_TRUE(sentPages().empty());
}

}  // namespace

// Closed (as when its client has gone) with the first page at the device and the second under
// way: the transmission is stopped on the device, whose line is free again, and the next fax
// of a new object is dialled and reaches the device whole.
TEST_F(FaxTxObject, CloseInTheMiddleOfTheFaxEndsItsTransmission) {
  ASSERT_EQ(pageValues(), 0);
  const std::vector<uint8_t> a = block(3000, 1), b = block(2000, 2), c = block(1000, 3);
  EXPECT_EQ(write(a, 3), 3000);
  ASSERT_TRUE(svtest::eventually([&] { return sentPages().size() == 1; }));
  EXPECT_EQ(write(b, 0), 2000);
  EXPECT_EQ(close(), 0);
  {
    std::lock_guard g(device().mutex());
    auto& fx = device().fax();
    EXPECT_FALSE(fx.lineInUse);
    ASSERT_TRUE(fx.activities.count(fx.lastActivityId));
    EXPECT_NE(fx.activities[fx.lastActivityId].result, 0);
    fx.sentPages.clear();
  }
  ASSERT_EQ(open(svs::makeFaxTxObject(), SVS_OBJ_FAX_TX), 0);
  ASSERT_EQ(pageValues(), 0);
  EXPECT_EQ(write(c, 4), 1000);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  EXPECT_EQ(sentPages(), (std::vector<std::vector<uint8_t>>{c}));
  EXPECT_EQ(close(), 0);
}
