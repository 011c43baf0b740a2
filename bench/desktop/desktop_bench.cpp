// A folder of received faxes listed as item id lists by the desktop manager's model, beside the
// same folder walked through the database client alone (the list, every member and its record,
// the reads a listing cannot do without), in the same run and against the same server. The
// model's listing is meant to stay within 1.5 times the client's walk, at a cost per item that
// stays flat from 100 to 10,000 faxes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "enum_list.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svbench.h"
#include "svbench_database.h"
#include "svbench_desktop.h"
#include "svbench_world.h"
#include "svdb_record.h"
#include "svdbapi.h"
#include "svhub4_model.h"
#include "svtest/child_process.h"
#include "svtest/machine.h"

namespace {

namespace fs = std::filesystem;
using namespace svhub4;

struct BenchMachine {
  svtest::TemporaryMachine temporary{"bench-desktop"};
  BenchMachine() { svbench::setUpDesktopMachine(temporary); }
  ~BenchMachine() {
    ShutdownDB();
    UnnitializeEnv();
    svbench::endDatabaseServer();
  }
};
svbench::LateWorld<BenchMachine> g_machine;

// A folder below the root holding `count` received faxes, made once per count. The listings see
// it as the received-faxes folder (item kind 26).
uint32_t faxFolder(int count) {
  static std::map<int, uint32_t> folders;
  (void)g_machine.get();
  if (auto it = folders.find(count); it != folders.end())
    return it->second;
  std::vector<uint8_t> folderRecord(svdb::kMaxObjectRecordSize, 0);
  plat::storeLe16(folderRecord, 24, 257);
  const std::string name = "Faxes " + std::to_string(count);
  std::memcpy(folderRecord.data() + 26, name.data(), name.size());
  uint32_t folder = 0;
  SVDBCreateObject(257, GetRootFolderId(), &folder, folderRecord.data());
  for (int n = 0; n < count; ++n) {
    // The database takes each document's file into its folder.
    const fs::path file = plat::Machine::current().dataDir() / ("Fax" + std::to_string(n) + ".pgj");
    std::ofstream(file) << "page job";
    std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
    plat::storeLe16(r, 24, 513);
    const std::string fax = "Fax" + std::to_string(n);
    std::memcpy(r.data() + 26, fax.data(), fax.size());
    std::memcpy(r.data() + 154, file.string().data(), file.string().size());
    plat::storeLe16(r, 1218, 2);
    uint32_t id = 0;
    SVDBCreateObject(513, folder, &id, r.data());
  }
  folders[count] = folder;
  return folder;
}

void BM_ClientWalk(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  svbench::clientWalk(state, faxFolder(count), count);
}
BENCHMARK(BM_ClientWalk)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ModelListing(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const uint32_t folder = faxFolder(count);
  for (auto _ : state) {
    plat::com::HRESULT hr = plat::com::E_FAIL;
    CEnumIDList list(folder, kEnumFolders | kEnumNonFolders, 26, &hr);
    if (hr != plat::com::S_OK || list.size() != static_cast<size_t>(count)) {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(list.size());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ModelListing)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int code = svbench::runPlainUnlessChild(argc, argv);
  g_machine.end();
  return code;
}
