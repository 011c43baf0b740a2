// The scan job on LPT1: an A4 page from the flatbed and three pages from the feeder into ring
// buffers byte for byte, the scanning window, the status from the feeder, a ring buffer that
// takes no data and a scanner that stops sending.
#include <cstring>
#include <thread>
#include <vector>

#include "devapi_fixture.h"
#include "plat/clock.h"
#include "plat/scope_exit.h"
#include "sim/device.h"
#include "sim/scanner.h"
#include "svtest/known_divergence.h"
#include "svtest/wait.h"

namespace {

// Scans pages from the simulated scanner on LPT1 and checks what reaches the caller. A test opens
// the job with openScan, starts a page, moves it through a ring buffer, ends or aborts the page
// and closes the job; the image is compared with the pattern that the simulator computes from page
// number and byte offset. The simulator's state is shared with its own threads, so tests touch it
// only under the device's mutex. The last test needs no device: it checks the bytes of the scan
// window built from given settings.
class ScanJob : public svtest::ConnectedDeviceFixture {
 protected:
  // One dpi value serves both directions. Returns null when the job cannot be opened; a refused
  // parameter is only recorded as a failure, and the open job is still returned for the caller to
  // close.
  MfdDevice* openScan(uint32_t unit, uint32_t format, uint32_t dpi, uint32_t width, uint32_t height) {
    MfdDevice* job = openJob(MFD_JOB_SCAN);
    if (!job)
      return nullptr;
    const std::pair<uint16_t, uint32_t> params[] = {
        {SVARMID_SCAN_UNIT_TYPE, unit},           {SVARMID_DATA_FMT, format},
        {SVARMID_DEVSCAN_PAGE_RESOLUTION_H, dpi}, {SVARMID_DEVSCAN_PAGE_RESOLUTION_V, dpi},
        {SVARMID_DEVSCAN_PAGE_PIXEL_TYPE, width}, {408, height}};
    for (auto [id, v] : params) {
      uint8_t b[4];
      // Each parameter travels as four little-endian bytes, whatever its range.
      plat::storeLe32(b, 0, v);
      EXPECT_EQ(MfdSetParam(job, id, b, 4), 0) << id;
    }
    return job;
  }
  // One page through a ring that a reader drains as the server does.
  static std::vector<uint8_t> scanPage(MfdDevice* job, uint16_t* rc) {
    SvBaseZCBuffer* ring = nullptr;
    // At 128 KiB the ring is far smaller than an A4 page of 1,087,480 bytes, so the reader has to
    // drain it while the transfer is still filling it.
    EXPECT_EQ(SvBaseZCCreate(&ring, 128 * 1024, nullptr), 0);
    std::vector<uint8_t> got;
    std::thread reader([&] {
      std::vector<uint8_t> chunk(16384);
      for (;;) {
        uint32_t copied = 0;
        uint16_t end = 0;
        // An error from the ring is the way out when the transfer fails and no end mark comes.
        if (SvBaseZCGet(ring, chunk.data(), static_cast<uint32_t>(chunk.size()), &copied, &end) != 0)
          break;
        // The bytes are taken before the end mark is looked at, because the last chunk can bring
        // both together.
        got.insert(got.end(), chunk.begin(), chunk.begin() + copied);
        if (end)
          break;
      }
    });
    *rc = MfdTransferData(job, ring);
    // Without the abort the reader could wait for data or an end mark that never comes, and the
    // join below would hang.
    if (*rc != 0)
      SvBaseZCAbort(ring);
    // The thread uses both the ring and the result, so it must be over before the ring is
    // destroyed and the bytes are returned.
    reader.join();
    SvBaseZCDestroy(ring);
    return got;
  }
  // Pages count from 0, and each byte depends on its page and offset, so lost, repeated or shifted
  // data shows up.
  static std::vector<uint8_t> expectedPage(unsigned page, size_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
      v[i] = sim::ScannerUnit::imageByte(page, i);
    return v;
  }
  // Takes the device's mutex itself; call it without holding that lock.
  size_t pageBytes() {
    std::lock_guard g(device().mutex());
    return device().scanner().pageBytes();
  }
};

TEST_F(ScanJob, A4FromTheFlatbedByteForByte) {
  MfdDevice* job = openScan(1, 1, 300, 2480, 3508);  // A4
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdStartPage(job), 0);
  // Starts as a failure, so that a result that was never set cannot pass.
  uint16_t rc = 1;
  const std::vector<uint8_t> got = scanPage(job, &rc);
  ASSERT_EQ(rc, 0);
  // Keeps the comparison from passing on two empty pages. One bit per pixel gives 310 bytes a
  // line, times 3508 lines.
  ASSERT_GT(pageBytes(), 1000000u);
  EXPECT_TRUE(got == expectedPage(0, pageBytes())) << got.size() << " of " << pageBytes();
  EXPECT_EQ(MfdEndPage(job), 0);
  EXPECT_EQ(jobStatus(job), std::make_pair(MJOBSTAT_PENDING, uint16_t{0}));  // the flatbed never runs out
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

TEST_F(ScanJob, ThreePagesFromTheFeederThenNoPaper) {
  {
    std::lock_guard g(device().mutex());
    // The sheets are loaded before the job is opened on the feeder, unit 2.
    device().scanner().feederSheets = 3;
  }
  MfdDevice* job = openScan(2, 2, 150, 729, 1033);  // grey
  ASSERT_NE(job, nullptr);
  for (unsigned page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(MfdStartPage(job), 0);
    uint16_t rc = 1;
    const std::vector<uint8_t> got = scanPage(job, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(got == expectedPage(page, pageBytes())) << got.size();
    EXPECT_EQ(MfdEndPage(job), 0);
  }
  // The job's status is polled, since it may turn to complete some time after the last page has
  // ended.
  EXPECT_TRUE(svtest::eventually([&] { return jobStatus(job) == std::make_pair(MJOBSTAT_COMPLETE, MFDERR_NO_PAPER); }));
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// A ring buffer that takes no data fails the page instead of reporting it scanned.
TEST_F(ScanJob, RingThatTakesNoDataFailsThePage) {
  MfdDevice* job = openScan(1, 1, 300, 300, 300);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdStartPage(job), 0);
  SvBaseZCBuffer* ring = nullptr;
  ASSERT_EQ(SvBaseZCCreate(&ring, 4096, nullptr), 0);
  // Aborted before the transfer begins, so the ring refuses data from the first byte.
  ASSERT_EQ(SvBaseZCAbort(ring), 0);
  SV_KNOWN_DIVERGENCE(MfdTransferData(job, ring) == MFDERR_DATA_FAULT,
                      "a page whose ring takes no data fails with 26 instead of being reported scanned");
  SvBaseZCDestroy(ring);
  EXPECT_EQ(MfdAbortJob(job), 0);
  // An aborted job refuses further transfers with this code; the ring is already destroyed, hence
  // the null.
  EXPECT_EQ(MfdTransferData(job, nullptr), MFDERR_DEVICE_REBOOTED);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

// A carriage that stops sending fails the page after 16 s of machine time without data: the
// ring holds what came, without an end mark.
TEST_F(ScanJob, PageWithoutDataFor16SecondsFails) {
  // Well inside a page of more than a million bytes, so the stall comes in the middle of the
  // image.
  constexpr size_t kStall = 100000;
  {
    std::lock_guard g(device().mutex());
    device().scanner().stallAt = kStall;
  }
  MfdDevice* job = openScan(1, 1, 300, 2480, 3508);
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(MfdStartPage(job), 0);
  // A ring that holds the whole part, read after the transfer.
  SvBaseZCBuffer* ring = nullptr;
  // 262,144 bytes hold the 100,000 that arrive, so this transfer needs no reader thread.
  ASSERT_EQ(SvBaseZCCreate(&ring, 256 * 1024, nullptr), 0);
  uint16_t rc = 0;
  {
    plat::Clock::instance().setReal(2000.0);
    // Puts the clock back when the block ends, before the ring is read and the job closed.
    auto wall = plat::onScopeExit([] { plat::Clock::instance().setReal(1.0); });
    rc = MfdTransferData(job, ring);
  }
  SV_KNOWN_DIVERGENCE(rc == MFDERR_DEVICE_ERROR,
                      "a page without image data for 16 s of machine time fails with 9 instead of waiting for ever "
                      "or being reported scanned");
  std::vector<uint8_t> got(kStall);
  size_t have = 0;
  uint16_t end = 0;
  while (have < kStall && !end) {
    uint32_t copied = 0;
    // Asks only for what is still wanted, so the reads never run past the buffer.
    ASSERT_EQ(SvBaseZCGet(ring, got.data() + have, static_cast<uint32_t>(kStall - have), &copied, &end), 0);
    have += copied;
  }
  SvBaseZCDestroy(ring);
  EXPECT_EQ(end, 0);
  EXPECT_TRUE(got == expectedPage(0, kStall));
  EXPECT_EQ(MfdAbortJob(job), 0);
  EXPECT_EQ(MfdCloseDev(job, 0), 0);
}

TEST(ScanWindow, FieldsByFormat) {
  struct Case {
    uint32_t format, autoAdjust;
    uint8_t composition, bpp, brightness, contrast, curve;
    uint16_t dataFormat;
  };
  // Automatic adjustment changes only the composition of format 1, from 1 to 2. Brightness and
  // contrast pass through for format 1 alone; the other formats get 0 and 127.
  const Case cases[] = {
      {1, 0, 1, 1, 90, 60, 1, 0x8100},     {1, 1, 2, 1, 90, 60, 1, 0x8100}, {2, 0, 4, 8, 0, 127, 0xFF, 0x8100},
      {3, 0, 8, 24, 0, 127, 0xFF, 0x8100}, {9, 0, 1, 1, 0, 127, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    mfd::ScanSettings s;
    s.format = c.format;
    s.autoAdjust = c.autoAdjust;
    s.brightness = 90;
    s.contrast = 60;
    s.resolutionH = 300;
    s.resolutionV = 600;
    s.initialX = 0x01020304;
    s.initialY = 5;
    s.width = 2480;
    s.height = 3508;
    std::array<uint8_t, 56> w = mfd::scanWindow(s);
    // All 56 bytes are compared, so every byte not filled in below has to be zero.
    std::array<uint8_t, 56> e{};
    // Big-endian fields from offset 14 to 33: both resolutions, start position, width and height.
    // The resolutions carry 0x1000 on top: 300 is 0x012C and is expected as 0x112C, 600 as 0x1258.
    const uint8_t head[] = {0x11, 0x2C, 0x12, 0x58, 1, 2, 3, 4, 0, 0, 0, 5, 0, 0, 0x09, 0xB0, 0, 0, 0x0D, 0xB4};
    std::memcpy(e.data() + 14, head, sizeof head);
    e[34] = c.composition;
    e[35] = c.bpp;
    e[40] = c.brightness;
    e[41] = c.contrast;
    e[42] = c.curve;
    plat::storeBe16(e, 45, c.dataFormat);
    EXPECT_EQ(w, e);
  }
}

}  // namespace
