// A received fax of 10 black-and-white pages taken from the simulated device on LPT1, in seconds
// per fax: through the reception service (the client library's fax receive object, the request
// server and the object manager in this process, the pages into a page-job file and the document
// into the database, whose server runs as its own process), beside the device API's fax receive
// job of the same run writing the same pages, as the device gives them, to one file each.
// Both wait, untimed, until the device manager has seen the fax arrive.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "fax_binder.h"
#include "fax_database.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "recv_internal.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "svbase.h"
#include "svbench.h"
#include "svbench_fax_job.h"
#include "svbench_world.h"
#include "svclient.h"
#include "svdbapi.h"
#include "svdevapi.h"
#include "svpages.h"
#include "svtest/bench_t4_page.h"
#include "svtest/fax_world.h"
#include "svtest/folder_record.h"
#include "svtest/machine.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kModel = svtest::kFaxModel;
constexpr int kPages = 10;
constexpr uint32_t kRows = 1100;

// One page of text-like rows, T.4 coded as the device holds a received page.
std::vector<uint8_t> codedPage(const fs::path& scratch, int page) {
  std::vector<uint8_t> data(216 * kRows);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (i / 216) % 24 < 12 && (i % 216) % (5 + page) < 3 ? 0xE7 : 0x00;
  return svtest::t4CodedPage(scratch.string(), data);
}

// The fax benchmarks' machine with the reception's own parts: the data folder, a listener on the
// fax events, the received-faxes folder in the database and the client libraries bound.
class World {
 public:
  World() {
    if (!m_base.ready())
      return;
    const plat::Machine& m = plat::Machine::current();
    plat::RegKey k;
    (void)k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana");
    (void)k.writeString("FolderName", "Sorvana Documents");
    (void)k.writeString("Path", (m.dataDir() / "My Sorvana").string());
    // The device server tells of a fax only while someone listens on the fax-event mailslot, as
    // the reception service's event window does.
    plat::WndClass wc;
    wc.className = "BenchFaxEvents";
    wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
      return plat::DefWindowProc(h, m, w, l);
    };
    (void)plat::RegisterClass(wc);
    m_window = plat::CreateWindowEx(0, wc.className, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    if (SvsifOpenDevice(SVSIF_CLIENT_FAX_EVENT, kModel, &m_events) != 0 ||
        SvsifRegisterEventMsg(m_events, m_window, 0x500) != 0) {
      m_base.fail("no listener on the fax events");
      return;
    }
    uint32_t root = 0;
    if (SVDBCreateObject(257, svfax::kDatabaseTop, &root, svtest::folderRecord(257, "Sorvana Documents").data()) != 0 ||
        SVDBCreateObject(258, root, &m_received, svtest::folderRecord(258, "Received Faxes").data()) != 0) {
      m_base.fail("the database did not answer");
      return;
    }
    m_db = plat::LoadLibrary("svdbapi.DLL");
    m_sif = plat::LoadLibrary("svclient.dll");
    if (!SvDb_Load(m_db) || !Svsif_Load(m_sif)) {
      m_base.fail("the client libraries were not bound");
      return;
    }
    for (int p = 0; p < kPages; ++p) {
      sim::Page page;
      page.format = 1;
      page.resolutionH = 0x2008;
      page.resolutionV = 0x4002;
      page.width = 1728;
      page.length = kRows;
      page.data = codedPage(m.tempDir() / "page.PGJ", p);
      m_fax.received.push_back(std::move(page));
    }
    m_fax.remoteNumber = "0301234567";
  }
  ~World() {
    if (m_events)
      (void)SvsifCloseDevice(m_events);
    if (m_sif)
      Svsif_Unload();
    if (plat::FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND")) {
      plat::ProcessInformation pi;
      const std::string stop = (plat::Machine::current().programDir() / "svdbserver").string() + " /x";
      (void)plat::CreateProcess(nullptr, stop.c_str(), plat::kNormalPriorityClass, nullptr, &pi);
    }
  }
  bool ready() const { return m_base.ready(); }
  const std::string& failure() const { return m_base.failure(); }

  // A fax arrives on the device; true once the device manager has taken note of it.
  bool ring() {
    uint16_t file = 0;
    { file = sim::simulateReceivedFax(m_base.device(), m_fax); }
    return svtest::eventually(
        [&] {
          plat::MSG msg;
          while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove)) {
          }
          uint8_t b[4] = {};
          return SvsifGetDeviceData(m_base.monitor(), SVAID_RCV_FILEID, 1, 4, b) == 0 &&
                 (plat::loadLe32(b) & 0xFFFF) == file;
        },
        60000);
  }

 private:
  svtest::FaxWorld m_base{"bench-faxreceive"};
  sim::ReceivedFax m_fax;
  SVSIF_HANDLE m_events = nullptr;
  plat::HWND m_window = 0;
  plat::HMODULE m_db = nullptr, m_sif = nullptr;
  uint32_t m_received = 0;
};

svbench::LateWorld<World> g_world;

World& world() { return g_world.get(); }

void BM_ReceptionIntoTheDatabase(benchmark::State& state) {
  if (!g_world.readyFor(state))
    return;
  for (auto _ : state) {
    state.PauseTiming();
    if (!world().ring())
      return state.SkipWithError("the fax did not arrive");
    state.ResumeTiming();
    faxrecv::ReceiveResult r;
    const uint32_t rc = faxrecv::FaxRecvNotify("T1", &r);
    state.PauseTiming();
    if (rc != 0 || r.documentId == 0)
      return state.SkipWithError("the fax was not stored");
    (void)SVDBDeleteObject(r.documentId);  // the next fax takes the same name
    state.ResumeTiming();
  }
  state.counters["pages"] = kPages;
}

void BM_DeviceJobIntoFiles(benchmark::State& state) {
  if (!g_world.readyFor(state))
    return;
  const fs::path dir = plat::Machine::current().tempDir() / "pages";
  fs::create_directories(dir);
  for (auto _ : state) {
    state.PauseTiming();
    if (!world().ring())
      return state.SkipWithError("the fax did not arrive");
    state.ResumeTiming();
    svbench::FaxJob fax(MFD_JOB_FAX_RX);
    MfdDevice* job = fax.job();
    SvBaseZCBuffer* ring = fax.ring();
    if (!job)
      return state.SkipWithError("no fax receive job");
    int pages = 0;
    for (int guard = 0; guard < kPages + 2; ++guard) {
      if (MfdStartPage(job) != 0)
        break;
      uint8_t end[4] = {};
      (void)MfdGetParam(job, SVAID_JOB_END, end, 4);
      if (plat::loadLe32(end))
        break;
      if (MfdTransferData(job, ring) != 0)
        break;
      std::vector<uint8_t> page(SvBaseZCCount(ring));
      uint32_t copied = 0;
      uint16_t last = 0;
      (void)SvBaseZCGet(ring, page.data(), static_cast<uint32_t>(page.size()), &copied, &last);
      (void)SvBaseZCReset(ring);
      std::ofstream(dir / ("page-" + std::to_string(++pages) + ".t4"), std::ios::binary)
          .write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(copied));
      (void)MfdGetParam(job, SVAID_JOB_END, end, 4);
      const bool done = plat::loadLe32(end) != 0;
      (void)MfdEndPage(job);
      if (done)
        break;
    }
    fax.close();
    if (pages != kPages)
      return state.SkipWithError("the job did not give every page");
  }
  state.counters["pages"] = kPages;
}

BENCHMARK(BM_ReceptionIntoTheDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DeviceJobIntoFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

SVBENCH_COMPARE("BM_ReceptionIntoTheDatabase", "BM_DeviceJobIntoFiles");

}  // namespace

int main(int argc, char** argv) { return g_world.runAsAdministrator(argc, argv); }
