// Feeds arbitrary request records to the database operations: none may crash or read past
// the record, whatever its code, size and fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "operations.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "svdb_record.h"
#include "svstore.h"

namespace {

svdbserver::Operations& operations() {
  static svdbserver::Operations* ops = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvana-fuzz-svdb-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
      std::abort();
    static const std::string root = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    plat::Machine::setCurrent(tmpl);
    plat::Machine::current().ensureLayout();
    plat::RegKey common;
    common.create(plat::HKEY_LOCAL_MACHINE, svdb::kCommonKey);
    common.writeString("ProgramFolder", plat::Machine::current().programDir().string());
    plat::RegKey data;
    data.create(plat::HKEY_LOCAL_MACHINE, std::string(svdb::kCommonKey) + "\\My Sorvana");
    data.writeString("Path", (plat::Machine::current().dataDir() / "My Sorvana").string());
    auto* o = new svdbserver::Operations;
    uint32_t store = 0;
    if (StMgrInitialize(&store) != 0)
      std::abort();
    o->setStore(store);
    o->firstSetup();
    StMgrEnableNotify(0);
    return o;
  }();
  return *ops;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  svdbserver::Operations& ops = operations();
  if (size < 1)
    return 0;
  // The first byte picks the command, so that every code is reached; the rest is the record
  // after its header, of whatever length the input has.
  const uint32_t code = 1025 + data[0] % 44;
  std::vector<uint8_t> record(svdb::kHeaderSize + size - 1);
  plat::storeLe32(record, 0, code);
  plat::storeLe32(record, 4, 1);
  std::memcpy(record.data() + svdb::kHeaderSize, data + 1, size - 1);
  // A create of a document moves the file its record names into the store; the fuzzer must
  // not move files of the host, so that field stays empty.
  if (code == svdb::kCreateObject && record.size() >= 18 + 154 + 260)
    std::memset(record.data() + 18 + 154, 0, 260);
  // The waits for the store are pure delays.
  if (code == svdb::kWaitStore || code == svdb::kWaitStoreHandle)
    return 0;
  ops.dispatch(record);
  return 0;
}
