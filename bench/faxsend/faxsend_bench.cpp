// A 10-page A4 fax sent to the simulated device on LPT1, in milliseconds per fax: through the
// fax send library's direct send (FxSendFax: the page-job file read page by page in the fax
// coding, 4,096-byte blocks through the client library and the request server in this process),
// beside the device API's fax send job of the same run fed the same pages, read from the same
// page-job file in the same coding, a page at a time. Both run with the machine clock 1000 times
// faster: the request server's fax job looks for completed pages every 250 ms and polls the
// device every second, the direct send polls the job's end at most 3 s apart.
// BM_DirectSendWaits takes, on the same clock, the fixed waits of one direct send of the fax:
// 500 ms after each of its 4,096-byte blocks and one 3 s poll of the job's end (the device is
// still sending its last page when the first look after the last block comes). Its ratio to
// BM_DirectSend is the share of the direct send's time that those waits take.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "svbase.h"
#include "svbench.h"
#include "svbench_fax_job.h"
#include "svbench_world.h"
#include "svclient.h"
#include "svdevapi.h"
#include "svfaxout.h"
#include "svpages.h"
#include "svtest/fax_world.h"
#include "svtest/machine.h"

namespace {

constexpr const char* kModel = svtest::kFaxModel;
constexpr int kPages = 10;
constexpr uint32_t kRows = 2200;  // A4 at fine resolution
constexpr double kClockScale = 1000;

// The fax benchmarks' machine with the page-job file of the fax to send.
class World {
 public:
  World() {
    if (!m_base.ready())
      return;
    m_document = (plat::Machine::current().tempDir() / "document.PGJ").string();
    if (!writeDocument())
      m_base.fail("the page-job file was not written");
    else
      m_blocks = countBlocks();
  }
  bool ready() const { return m_base.ready(); }
  const std::string& failure() const { return m_base.failure(); }
  const std::string& document() const { return m_document; }
  // The blocks the direct send writes for the fax: a page's fax-coded data in pieces of 4,096
  // bytes, the last of them shorter (empty when the data fills its pieces).
  uint32_t blocks() const { return m_blocks; }
  // The pages the device sent so far, forgotten.
  size_t takeSentPages() {
    std::lock_guard g(m_base.device().mutex());
    auto& fx = m_base.device().fax();
    const size_t n = fx.sentPages.size();
    fx.sentPages.clear();
    return n;
  }

 private:
  // Ten pages of text-like rows, each with a pattern of its own.
  bool writeDocument() {
    if (CreateIMJob(m_document.c_str()) != 0)
      return false;
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(m_document.c_str(), nullptr, 0, &e);
    if (!job)
      return false;
    const IMPAGEFORMAT rows{IMKIND_ROWS, 0, 1728, kRows, 1, 0, 0};
    std::vector<uint8_t> data(216 * kRows);
    for (int32_t p = 1; p <= kPages; ++p) {
      for (size_t i = 0; i < data.size(); ++i)
        data[i] = (i / 216) % 24 < 12 && (i % 216) % (5 + p) < 3 ? 0xE7 : 0x00;
      (void)OpenIMPage(job, p);
      (void)WriteIMPage(job, p, data.data(), static_cast<uint32_t>(data.size()), &rows);
      (void)WriteIMPage(job, p, nullptr, 0, nullptr);
      CloseIMPage(job, p);
    }
    CloseIMJob(job);
    return true;
  }

  uint32_t countBlocks() const {
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(m_document.c_str(), nullptr, 0, &e);
    if (!job)
      return 0;
    const IMPAGEFORMAT t4{IMKIND_FAX, IMVARIANT_T4, 1728, kRows, 1, 0, 0};
    std::vector<uint8_t> buffer(4096);
    uint32_t blocks = 0;
    for (int32_t p = 1; p <= kPages; ++p) {
      (void)OpenIMPage(job, p);
      for (uint32_t n = 4096; n == 4096; ++blocks)
        if (ReadIMPage(job, p, buffer.data(), 4096, &t4, &n) != 0)
          n = 0;
      CloseIMPage(job, p);
    }
    CloseIMJob(job);
    return blocks;
  }

  svtest::FaxWorld m_base{"bench-faxsend"};
  std::string m_document;
  uint32_t m_blocks = 0;
};

svbench::LateWorld<World> g_world;

World& world() { return g_world.get(); }

void BM_DirectSend(benchmark::State& state) {
  if (!g_world.readyFor(state))
    return;
  plat::Clock::instance().setReal(kClockScale);
  for (auto _ : state) {
    std::vector<uint8_t> block(kFaxJobStartBlockSize, 0);
    std::memcpy(block.data(), "0301234567", 10);
    plat::storeLe32(block.data() + 216, 1);
    plat::storeLe32(block.data() + 220, kRows);
    plat::storeLe32(block.data() + 224, 1);
    uint32_t error = 0;
    const uint32_t rc = FxSendFax(kModel, "", world().document().c_str(), 0, 0, block.data(), nullptr, &error);
    state.PauseTiming();
    if (rc != 0 || world().takeSentPages() != kPages)
      return state.SkipWithError("the fax was not sent whole");
    state.ResumeTiming();
  }
  plat::Clock::instance().setReal(1);
  state.counters["pages"] = kPages;
}

void BM_DeviceJob(benchmark::State& state) {
  if (!g_world.readyFor(state))
    return;
  plat::Clock::instance().setReal(kClockScale);
  auto set32 = [](MfdDevice* job, uint16_t id, uint32_t v) {
    uint8_t b[4];
    plat::storeLe32(b, 0, v);
    return MfdSetParam(job, id, b, 4);
  };
  for (auto _ : state) {
    svbench::FaxJob fax(MFD_JOB_FAX_TX);
    MfdDevice* job = fax.job();
    SvBaseZCBuffer* ring = fax.ring();
    if (!job)
      return state.SkipWithError("no fax send job");
    (void)MfdSetParam(job, SVARMID_FAX_PHONE_NO, "0301234567", 11);
    (void)set32(job, SVARMID_PAGE_RESOLUTION, 1);
    (void)set32(job, SVARMID_PAGE_HIGHT_PIXCEL, kRows);
    uint32_t e = 0;
    HIMJOB doc = OpenIMJob(world().document().c_str(), nullptr, 0, &e);
    bool ok = doc != nullptr;
    for (int32_t p = 1; ok && p <= kPages; ++p) {
      (void)OpenIMPage(doc, p);
      const IMPAGEFORMAT t4{IMKIND_FAX, IMVARIANT_T4, 1728, kRows, 1, 0, 0};
      std::vector<uint8_t> page, buffer(4096);
      for (uint32_t rc = 0; rc == 0;) {
        uint32_t n = 0;
        rc = ReadIMPage(doc, p, buffer.data(), 4096, &t4, &n);
        page.insert(page.end(), buffer.begin(), buffer.begin() + n);
        if (n == 0)
          break;
      }
      CloseIMPage(doc, p);
      ok = set32(job, SVARMID_LAST_PAGE, p == kPages) == 0 && MfdStartPage(job) == 0 &&
           SvBaseZCPut(ring, page.data(), static_cast<uint32_t>(page.size()), 1) == 0 &&
           MfdTransferData(job, ring) == 0 && MfdEndPage(job) == 0;
      (void)SvBaseZCReset(ring);
    }
    if (doc)
      CloseIMJob(doc);
    fax.close();
    state.PauseTiming();
    if (!ok || world().takeSentPages() != kPages)
      return state.SkipWithError("the job did not send every page");
    state.ResumeTiming();
  }
  plat::Clock::instance().setReal(1);
  state.counters["pages"] = kPages;
}

void BM_DirectSendWaits(benchmark::State& state) {
  if (!g_world.readyFor(state))
    return;
  plat::Clock& clock = plat::Clock::instance();
  clock.setReal(kClockScale);
  for (auto _ : state) {
    for (uint32_t b = 0; b < world().blocks(); ++b)
      clock.sleep(500);
    clock.sleep(3000);
  }
  clock.setReal(1);
  state.counters["blocks"] = world().blocks();
}

BENCHMARK(BM_DirectSend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DeviceJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DirectSendWaits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

SVBENCH_COMPARE("BM_DirectSend", "BM_DeviceJob");
SVBENCH_COMPARE("BM_DirectSend", "BM_DirectSendWaits");

}  // namespace

int main(int argc, char** argv) { return g_world.runAsAdministrator(argc, argv); }
