// The print object: data paced by the ring into chunks for the device, the end of the job, the
// printer's conditions as failures, and requests that must not stop a running job.
#include <unistd.h>

#include <fstream>
#include <vector>

#include "job_object.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "sim/printer.h"
#include "svtest/job_objects_fixture.h"
#include "svtest/wait.h"

namespace {

class PrintObject : public svtest::JobObjectsFixture {
 protected:
  void beforeConnect() override { sim::readyToPrint(device()); }
  void SetUp() override {
    JobObjectsFixture::SetUp();
    ASSERT_EQ(open(svs::makePrintObject(), SVS_OBJ_PRINT), 0);
  }
  // Writes the whole of data as a client does: offering the rest again after a short acceptance.
  void writeAll(const std::vector<uint8_t>& data, size_t block, uint32_t flag = 0) {
    for (size_t at = 0; at < data.size();) {
      const uint16_t n = static_cast<uint16_t>(std::min(block, data.size() - at));
      uint16_t accepted = 0, rc = 0;
      ASSERT_TRUE(svtest::eventually(
          [&] {
            rc = svs::exportStatus(object->WriteData(n, data.data() + at, &accepted, at + n == data.size() ? flag : 0));
            return rc != 0 || accepted != 0;
          },
          60000, 10));
      ASSERT_EQ(rc, 0);
      at += accepted;
    }
  }
  std::vector<uint8_t> printed() {
    std::lock_guard g(device().mutex());
    return device().printer().printed;
  }
  static std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
      v[i] = static_cast<uint8_t>(i * 13 + (i >> 10));
    return v;
  }
};

// Two full chunks and a rest one byte short of a chunk: the rest goes out only after the job's
// end, and every byte arrives.
TEST_F(PrintObject, JobReachesThePrinterByteForByteAndCompletes) {
  const std::vector<uint8_t> data = pattern(3 * 63486 - 1);
  writeAll(data, 60000);
  EXPECT_TRUE(svtest::eventually([&] { return printed().size() == 2 * 63486u; }));
  // The rest waits for the end of the job: in the time the device takes for several chunks
  // (about 400 ms each here), nothing more is printed.
  EXPECT_FALSE(svtest::eventually([&] { return printed().size() > 2 * 63486u; }, 3000));
  EXPECT_EQ(status().first, MJOBSTAT_PENDING);
  ASSERT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_START, 0), svtest::attrU32(SVAID_JOB_END, 1)}), 0);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  EXPECT_TRUE(printed() == data);
  uint8_t b[4];
  uint16_t n = 0, f = 0;
  EXPECT_EQ(svs::exportStatus(object->ReadData(4, b, &n, &f)), MFDERR_PARAM_NOT_SUPPORTED);
  EXPECT_EQ(svs::exportStatus(object->WriteData(1, b, nullptr, 0)), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(close(), 0);
}

// Type 1 is refused by the device API.
TEST_F(PrintObject, TypeOneIsRefused) {
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(open(svs::makePrintObject(), SVS_OBJ_PRINT_1), MFDERR_INVALID_PARAMETER);
}

// A client reading an attribute the job does not know, or writing after the end of its data,
// gets the error; the job still prints to its end.
TEST_F(PrintObject, FailedReadOrLateWriteDoesNotStopTheJob) {
  const std::vector<uint8_t> data = pattern(200000);
  writeAll(std::vector<uint8_t>(data.begin(), data.begin() + 100000), 30000);
  uint16_t rc = 0;
  readU32(4242, &rc);
  EXPECT_EQ(rc, MFDERR_PARAM_NOT_RECOGNIZED);
  writeAll(std::vector<uint8_t>(data.begin() + 100000, data.end()), 30000, 1);
  uint16_t accepted = 7;
  EXPECT_EQ(svs::exportStatus(object->WriteData(3, data.data(), &accepted, 1)), MFDERR_OUT_OF_MEMORY);
  EXPECT_EQ(accepted, 0);
  ASSERT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_END, 1)}), 0);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
  EXPECT_TRUE(printed() == data);
}

// A jam is reported as the job's failure while it lasts.
TEST_F(PrintObject, PaperJamIsReportedAsFailure) {
  writeAll(pattern(100), 100);
  sim::setPrinterJam(device(), true);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_FAILURE, MFDERR_PAPER_JAM));
  sim::setPrinterJam(device(), false);
  ASSERT_EQ(writeAttrs({svtest::attrU32(SVAID_JOB_END, 1)}), 0);
  EXPECT_TRUE(statusBecomes(MJOBSTAT_COMPLETE));
}

// A job closed before its end: the thread waiting for data ends, nothing is left behind.
TEST_F(PrintObject, CloseBeforeTheEndStopsTheJobThread) {
  writeAll(pattern(1000), 1000);
  EXPECT_EQ(svs::exportStatus(object->AbortData()), 0);
  EXPECT_EQ(close(), 0);
}

// The resident memory of this process in bytes.
uint64_t residentBytes() {
  uint64_t pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// With 64 MB of ring memory, the open object's ring and nine more fit; every further ring and
// print object is refused, and the memory of the filled rings goes back once they end.
TEST_F(PrintObject, RingsPastTheBudgetAreRefusedAndTheirMemoryReturns) {
  std::ofstream(machine().settingsFile(), std::ios::app) << "\n[DeviceServer]\nRingMemory=64\n";
  constexpr uint32_t kPrintRing = 100 * 63486;
  const std::vector<uint8_t> data = pattern(kPrintRing);
  const uint64_t before = residentBytes();
  std::vector<svs::Ring> rings;
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    uint16_t failure = 0;
    svs::Ring ring = svs::makeRing(kPrintRing, &failure);
    if (!ring) {
      EXPECT_EQ(failure, MFDERR_OUT_OF_RESOURCES);
      ++refused;
      continue;
    }
    ASSERT_EQ(SvBaseZCPut(ring.get(), data.data(), kPrintRing, 0), 0);
    rings.push_back(std::move(ring));
  }
  EXPECT_EQ(rings.size(), 9u);
  EXPECT_EQ(refused, 91);
  EXPECT_GE(residentBytes(), before + 9 * uint64_t{kPrintRing} * 9 / 10);
  auto another = svs::makePrintObject();
  uint16_t deviceType = 0;
  EXPECT_EQ(svs::exportStatus(another->OpenObject(SVS_OBJ_PRINT, "LPT1", &deviceType)), MFDERR_OUT_OF_RESOURCES);

  rings.clear();
  EXPECT_EQ(svs::ringMemoryInUse(), kPrintRing);  // the open object's
  EXPECT_LE(residentBytes(), before + 4 * uint64_t{kPrintRing} / 10);
  EXPECT_TRUE(svs::makeRing(kPrintRing));
}

}  // namespace
