// The device-client transport over a stand-in of svclient registered under its name: what the
// READ, SCAN, end-of-scan and feeder commands ask of the library and what they answer when the
// job stops short, claims too much or comes out exact.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "devintf.h"
#include "plat/bytes.h"
#include "plat/module_testing.h"
#include "svclient.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace devintf;

// One answer of the stand-in's JobRead: the bytes it delivers (or claims), the job state, the
// result.
struct ReadAnswer {
  // May be larger than the size asked for, which is how a test makes the library claim too much.
  uint32_t bytes;
  uint16_t state;
  uint32_t result = 0;
};

// State shared by the entry points below. It is global because they are plain functions without a
// context argument, and SetUp resets it so that no script leaks into the next test.
struct Fake {
  // The logged entry points in call order; tests compare it whole, so an extra or missing library
  // call fails them.
  std::vector<std::string> calls;
  // Used up from the front, one per JobRead. Once it is empty, JobRead answers no bytes and state
  // 4.
  std::deque<ReadAnswer> reads;
  // Results for successive job starts; an empty queue means that the start succeeds.
  std::deque<uint32_t> jobStarts;
  // With 1 the end of a scan closes the scan object, with 2 it stays open.
  uint32_t feederState = 1;
  SvsifJobStatus jobStatus{};
  int handles = 0;
} g;

SVSIF_HANDLE const kScan = reinterpret_cast<SVSIF_HANDLE>(0x100);

uint32_t fInitialize() { return 0; }
uint32_t fShutdown() { return 0; }
uint32_t fOpenDevice(uint16_t kind, const char*, SVSIF_HANDLE* h) {
  g.calls.push_back("open " + std::to_string(kind));
  *h = kScan;
  ++g.handles;
  return 0;
}
uint32_t fCloseDevice(SVSIF_HANDLE) {
  g.calls.push_back("close");
  --g.handles;
  return 0;
}
// Answers the feeder state for whatever id is asked and logs the id, so a test can tell which
// query was made.
uint32_t fGetDeviceData(SVSIF_HANDLE, uint16_t id, uint8_t, uint16_t, void* v) {
  g.calls.push_back("get " + std::to_string(id));
  plat::storeLe32(static_cast<uint8_t*>(v), g.feederState);
  return 0;
}
uint32_t fSetDeviceData(SVSIF_HANDLE, uint16_t, uint8_t, uint16_t, const void*) { return 0; }
uint32_t fUpDown(SVSIF_HANDLE, uint32_t) { return 0; }
uint32_t fJobStart(SVSIF_HANDLE, void*, SvsifJobStatus* s) {
  g.calls.push_back("start");
  *s = {};
  if (g.jobStarts.empty())
    return 0;
  const uint32_t rc = g.jobStarts.front();
  g.jobStarts.pop_front();
  return rc;
}
uint32_t fJobEnd(SVSIF_HANDLE) {
  g.calls.push_back("end");
  return 0;
}
uint32_t fJobWrite(SVSIF_HANDLE, const void*, uint32_t, uint32_t*, uint16_t) { return 0; }
uint32_t fJobRead(SVSIF_HANDLE, void* buffer, uint32_t size, uint32_t* got, uint16_t* state) {
  g.calls.push_back("read");
  if (g.reads.empty()) {
    *got = 0;
    *state = 4;
    return 0;
  }
  const ReadAnswer a = g.reads.front();
  g.reads.pop_front();
  // The fill is capped at the caller's size while the reported count is not: a claim of 2000 for a
  // 1000-byte buffer writes 1000 bytes and still reports 2000.
  std::memset(buffer, 0x0F, std::min(a.bytes, size));
  *got = a.bytes;
  *state = a.state;
  return a.result;
}
uint32_t fJobAbort(SVSIF_HANDLE) {
  g.calls.push_back("abort");
  return 0;
}
uint32_t fGetJobStatus(SVSIF_HANDLE, SvsifJobStatus* s) {
  g.calls.push_back("status");
  *s = g.jobStatus;
  return 0;
}
uint32_t fRegisterEventMsg(SVSIF_HANDLE, uint32_t, uint32_t) { return 0; }
uint32_t fUnregisterEvent(SVSIF_HANDLE) { return 0; }

class DeviceClientTransport : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    g = Fake{};
    // Must be registered before Open, which looks the entries up in the module. All of them are
    // given, since one absent entry is enough to fail the open.
    plat::registerTestModule("svclient.dll",
                             {{1, "SvsifInitialize", reinterpret_cast<void*>(&fInitialize)},
                              {2, "SvsifShutdown", reinterpret_cast<void*>(&fShutdown)},
                              {3, "SvsifOpenDevice", reinterpret_cast<void*>(&fOpenDevice)},
                              {4, "SvsifCloseDevice", reinterpret_cast<void*>(&fCloseDevice)},
                              {5, "SvsifGetDeviceData", reinterpret_cast<void*>(&fGetDeviceData)},
                              {6, "SvsifSetDeviceData", reinterpret_cast<void*>(&fSetDeviceData)},
                              {7, "SvsifUpLoadDevice", reinterpret_cast<void*>(&fUpDown)},
                              {8, "SvsifDownLoadDevice", reinterpret_cast<void*>(&fUpDown)},
                              {9, "SvsifJobStart", reinterpret_cast<void*>(&fJobStart)},
                              {10, "SvsifJobEnd", reinterpret_cast<void*>(&fJobEnd)},
                              {11, "SvsifJobWrite", reinterpret_cast<void*>(&fJobWrite)},
                              {12, "SvsifJobRead", reinterpret_cast<void*>(&fJobRead)},
                              {13, "SvsifJobAbort", reinterpret_cast<void*>(&fJobAbort)},
                              {14, "SvsifGetJobStatus", reinterpret_cast<void*>(&fGetJobStatus)},
                              {15, "SvsifRegisterEventMsg", reinterpret_cast<void*>(&fRegisterEventMsg)},
                              {16, "SvsifUnregisterEvent", reinterpret_cast<void*>(&fUnregisterEvent)}});
  }
  void TearDown() override {
    if (m_t) {
      EXPECT_EQ(m_t->Close(), 0u);
    }
    m_t.reset();
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }

  DeviceInterface& open() {
    EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, "SORVA", &m_t), 0u);
    EXPECT_EQ(m_t->Open("Sorvana Q480"), 0u);
    // Whatever opening has logged is dropped, so the tests compare the calls of their own
    // commands.
    g.calls.clear();
    return *m_t;
  }
  // The command bytes are given as pairs of position and value; positions not named keep the
  // block's initial value.
  uint32_t send(std::initializer_list<std::pair<size_t, uint8_t>> cdb, uint8_t* data, uint32_t n,
                uint32_t* transferred = nullptr) {
    ScsiCommandBlock c;
    for (const auto& [at, v] : cdb)
      c.cdb[at] = v;
    c.data = data;
    c.transferLength = n;
    return m_t->IoControl(&c, kCommandBlockSize, transferred);
  }
  // A grey window of 100 x 10 pixels at 600 dpi: 1,000 bytes.
  void startGreyScan() {
    std::array<uint8_t, window::kSize> w{};
    plat::storeBe16(&w[window::kResolutionX], 600);
    plat::storeBe16(&w[window::kResolutionY], 600);
    plat::storeBe32(&w[window::kWidth], 100);
    plat::storeBe32(&w[window::kLength], 10);
    w[window::kComposition] = window::kGrey;
    // The conversion check on the last byte passes the same two values, so they have to change
    // together.
    w[window::kBrightness] = w[window::kContrast] = 127;
    ASSERT_EQ(send({{0, op::kSetWindow}}, w.data(), window::kSize), 0u);
    // SCAN carries a one-byte list with the window identifier, here 0.
    uint8_t id = 0;
    ASSERT_EQ(send({{0, op::kScan}}, &id, 1), 0u);
  }

  std::unique_ptr<DeviceInterface> m_t;
};

TEST_F(DeviceClientTransport, AJobThatStopsShortIsNeverAWholePage) {
  open();
  startGreyScan();
  // The job ends in state 3 after 400 + 200 of the 1000 bytes, so the page stays 400 short.
  g.reads = {{400, 0}, {200, 3}};
  std::vector<uint8_t> buf(1000);
  uint32_t n = 0;
  ASSERT_EQ(send({{0, op::kRead}}, buf.data(), 1000, &n), 0u);
  EXPECT_EQ(n, 400u);
  n = 0;
  EXPECT_EQ(send({{0, op::kRead}}, buf.data() + 400, 600, &n), err::kEndOfData);
  EXPECT_EQ(n, 200u);  // what came, not the rest of the page
  // With a job error the error is the answer: a paper jam.
  g = Fake{};
  // The transport stays open here; the new window and SCAN are enough to begin another job.
  startGreyScan();
  g.reads = {{100, 3}};
  // The same stop as before, but the job status now carries an error, and that takes precedence
  // over the end-of-data answer.
  g.jobStatus = {3, 32};
  EXPECT_EQ(send({{0, op::kRead}}, buf.data(), 1000, &n), err::kPaperJam);
}

TEST_F(DeviceClientTransport, ALengthAboveTheRequestEndsTheScan) {
  open();
  startGreyScan();
  g.reads = {{2000, 0}};
  std::vector<uint8_t> buf(1000);
  uint32_t n = 0;
  EXPECT_EQ(send({{0, op::kRead}}, buf.data(), 1000, &n), 13u);
  // The job is over: a later READ answers blank data.
  EXPECT_EQ(send({{0, op::kRead}}, buf.data(), 1000, &n), 0u);
  // The end marker arrives in the count while the call itself returns 0, so a caller has to look
  // at both.
  EXPECT_EQ(n, err::kEndOfData);
  EXPECT_EQ(buf[0], 0xFF);
}

TEST_F(DeviceClientTransport, TheLastByteEndsTheJobInTheSameCallAndConverts) {
  open();
  startGreyScan();
  // 600 + 400 complete the page. The third answer is for the further read that drains the job
  // before it is ended.
  g.reads = {{600, 0}, {400, 0}, {0, 4}};
  std::vector<uint8_t> buf(1000);
  uint32_t n = 0;
  ASSERT_EQ(send({{0, op::kRead}}, buf.data(), 1000, &n), 0u);
  EXPECT_EQ(n, 600u);
  g.calls.clear();
  ASSERT_EQ(send({{0, op::kRead}}, buf.data() + 600, 400, &n), 0u);
  EXPECT_EQ(n, 400u);
  EXPECT_EQ(g.calls, (std::vector<std::string>{"read", "read", "end"}));  // the drain, then the end
  // The library delivered 0x0F; the caller must see it after the grey conversion, so raw bytes
  // passed through would fail here.
  EXPECT_EQ(buf[999], JobDataConversion(kFormatGrey, 127, 127)(0x0F));
  // With no document waiting the scan object is closed at the end of the scan; with one it stays.
  g.calls.clear();
  EXPECT_EQ(send({{0, op::kEndScanFamily}}, nullptr, 0), 0u);
  EXPECT_EQ(g.calls, (std::vector<std::string>{"get 6503", "close"}));
  startGreyScan();
  // No answer is queued for the drain; the empty queue's state 4 serves for it.
  g.reads = {{1000, 0}};
  ASSERT_EQ(send({{0, op::kRead}}, buf.data(), 1000, &n), 0u);
  g.feederState = 2;
  g.calls.clear();
  EXPECT_EQ(send({{0, op::kEndScan}}, nullptr, 0), 0u);
  EXPECT_EQ(g.calls, (std::vector<std::string>{"get 6503"}));
}

TEST_F(DeviceClientTransport, ScanReopensOnABusyStartAndTheFeederQueryOfTheProductAsksNothing) {
  open();
  // Two failed starts, 6 and 1359, each lead to a close and a fresh open before the third
  // succeeds. That makes three opens and starts but two closes.
  g.jobStarts = {6, 1359, 0};
  std::array<uint8_t, window::kSize> w{};
  w[window::kComposition] = window::kColour;
  ASSERT_EQ(send({{0, op::kSetWindow}}, w.data(), window::kSize), 0u);
  uint8_t id = 0;
  ASSERT_EQ(send({{0, op::kScan}}, &id, 1), 0u);
  EXPECT_EQ(g.calls,
            (std::vector<std::string>{"open 3", "start", "close", "open 3", "start", "close", "open 3", "start"}));
  g.calls.clear();
  // Filled with 0xAA so that the 1 and the 0 below can only come from the transport, which answers
  // without asking the library.
  uint8_t mode[2] = {0xAA, 0xAA};
  ASSERT_EQ(send({{0, op::kGetFeederMode}}, mode, 2), 0u);
  EXPECT_EQ(mode[0], 1);
  EXPECT_EQ(mode[1], 0);
  EXPECT_TRUE(g.calls.empty());
  // Short buffers are refused before anything is written.
  EXPECT_EQ(send({{0, op::kBufferStatus}}, mode, 2), err::kBadArgument);
  EXPECT_EQ(send({{0, op::kInquiry}, {2, ability::kPageCode}}, mode, 2), err::kBadArgument);
}

TEST_F(DeviceClientTransport, AMissingEntryFailsTheOpen) {
  plat::hideProcedure("svclient.dll", "SvsifGetJobStatus");
  // Creation still succeeds, because the library's entries are looked up in Open.
  ASSERT_EQ(CreateDeviceInterface(nullptr, nullptr, "SORVA", &m_t), 0u);
  EXPECT_EQ(m_t->Open("Sorvana Q480"), 127u);
  // The logged entries, the device open among them, must not run when the lookup is incomplete.
  EXPECT_TRUE(g.calls.empty());
}

}  // namespace
