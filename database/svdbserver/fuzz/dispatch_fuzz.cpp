// Feeds arbitrary request records to the database operations: none may crash or read past
// the record, whatever its code, size and fields. The database holds a few objects of every
// kind from the start (the fixture below), which the seeds create, copy, rename, move, read
// and write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "operations.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "svdb_fields.h"
#include "svstore.h"
#include "svtest/fuzz_seeds.h"

namespace {

using svtest::fuzz::Seed;

// A request record of a command, zero-filled, with its header.
std::vector<uint8_t> record(uint32_t code) {
  std::vector<uint8_t> r(svdb::recordSize(code), 0);
  plat::writeField(r, svdb::header::kCode, code);
  plat::writeField(r, svdb::header::kProcess, 1234);
  return r;
}

// The object record of a create: device key, type, name and, for a document, its file.
void putObject(std::vector<uint8_t>& r, plat::Field recordField, uint16_t type, const std::string& name,
               const std::string& file = {}) {
  const auto object = plat::fieldSpan(r, recordField);
  plat::writeFieldText(object, svdb::object_record::kDeviceKey, "KEY");
  plat::writeField(object, svdb::object_record::kType, type);
  plat::writeFieldText(object, svdb::object_record::kName, name);
  plat::writeFieldText(object, svdb::object_record::kDocumentPath, file);
}

std::vector<uint8_t> createRecord(uint16_t type, uint32_t parent, const std::string& name,
                                  const std::string& file = {}) {
  auto r = record(svdb::kCreateObject);
  plat::writeField(r, svdb::create_object::kType, type);
  plat::writeField(r, svdb::create_object::kParent, parent);
  putObject(r, svdb::create_object::kRecord, type, name, file);
  return r;
}

// What every run starts from: a folder holding a document with its file, a fax job and a fax
// log, and an empty folder beside it. The store is new, so the ids are the same in every run.
struct Fixture {
  uint32_t folder = 0, target = 0, document = 0, faxJob = 0, faxLog = 0;
};

constexpr uint16_t kFolderType = svdb::kTypeFolderBit | 1;

uint32_t create(svdbserver::Operations& ops, std::vector<uint8_t> r) {
  if (ops.dispatch(r) != 0)
    std::abort();
  return plat::readField(r, svdb::create_object::kNewId);
}

Fixture makeFixture(svdbserver::Operations& ops) {
  Fixture f;
  f.folder = create(ops, createRecord(kFolderType, STMGR_ROOT_ID, "Fuzz"));
  f.target = create(ops, createRecord(kFolderType, STMGR_ROOT_ID, "Target"));
  const auto file = plat::Machine::current().root() / "Scan.txt";
  std::ofstream(file) << "a page of text";
  f.document = create(ops, createRecord(svdb::kTypeDocument, f.folder, "", file.string()));
  f.faxJob = create(ops, createRecord(svdb::kTypeFaxJob, f.folder, "Job"));
  f.faxLog = create(ops, createRecord(svdb::kTypeFaxLog, f.folder, "Log"));
  return f;
}

struct Server {
  svdbserver::Operations ops;
  Fixture fixture;
};

Server& server() {
  static Server* s = [] {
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
    // The settings are written as the machine's administrator, who lays a machine out.
    plat::setCurrentAccount(plat::kAccountAdministrator);
    plat::RegKey common;
    common.create(plat::HKEY_LOCAL_MACHINE, svdb::kCommonKey);
    common.writeString("ProgramFolder", plat::Machine::current().programDir().string());
    plat::RegKey data;
    data.create(plat::HKEY_LOCAL_MACHINE, std::string(svdb::kCommonKey) + "\\My Sorvana");
    data.writeString("Path", (plat::Machine::current().dataDir() / "My Sorvana").string());
    auto* server = new Server;
    uint32_t store = 0;
    if (StMgrInitialize(&store) != 0)
      std::abort();
    server->ops.setStore(store);
    server->ops.firstSetup();
    StMgrEnableNotify(0);
    server->fixture = makeFixture(server->ops);
    return server;
  }();
  return *s;
}

// An input as the target reads it: the byte that picks the command, then the record after its
// header.
Seed input(const std::vector<uint8_t>& r) {
  Seed in = {static_cast<uint8_t>(plat::readField(r, svdb::header::kCode) - svdb::kWaitStore)};
  in.insert(in.end(), r.begin() + svdb::kHeaderSize, r.end());
  return in;
}

// Performs an input: the first byte picks the command, so that every code is reached; the rest
// is the record after its header, of whatever length the input has. The status, 0 for an input
// that is not performed.
uint32_t perform(std::span<const uint8_t> in) {
  svdbserver::Operations& ops = server().ops;
  if (in.empty())
    return 0;
  const uint32_t code = svdb::kWaitStore + in[0] % 44;
  std::vector<uint8_t> record(svdb::kHeaderSize + in.size() - 1);
  plat::writeField(record, svdb::header::kCode, code);
  plat::writeField(record, svdb::header::kProcess, 1);
  std::copy(in.begin() + 1, in.end(), record.begin() + svdb::kHeaderSize);
  // A create of a document moves the file its record names into the store; the fuzzer must
  // not move files of the host, so that field stays empty.
  constexpr plat::Field kCreatedPath = {svdb::create_object::kRecord.offset + svdb::object_record::kDocumentPath.offset,
                                        svdb::object_record::kDocumentPath.width, plat::FieldKind::Text};
  if (code == svdb::kCreateObject && kCreatedPath.inside(record.size()))
    plat::writeFieldText(record, kCreatedPath, "");
  // The waits for the store are pure delays.
  if (code == svdb::kWaitStore || code == svdb::kWaitStoreHandle)
    return 0;
  return ops.dispatch(record);
}

std::vector<uint8_t> withIds(uint32_t code, std::initializer_list<std::pair<plat::Field, uint32_t>> fields) {
  auto r = record(code);
  for (auto [field, value] : fields)
    plat::writeField(r, field, value);
  return r;
}

// Requests on the fixture, each as the client library lays it out; each works whatever ran
// before it.
svtest::fuzz::Seeds seeds() {
  const Fixture& f = server().fixture;
  auto rename = [&](uint32_t id, const std::string& name) {
    auto r = withIds(svdb::kRenameObject, {{svdb::rename_object::kId, id}});
    plat::writeFieldText(r, svdb::rename_object::kName, name);
    return input(r);
  };
  auto write =
      withIds(svdb::kWriteAttribute, {{svdb::write_attribute::kId, f.faxLog}, {svdb::write_attribute::kTouch, 1}});
  putObject(write, svdb::write_attribute::kRecord, svdb::kTypeFaxLog, "Log of today");
  auto enumerate = withIds(svdb::kEstablishEnum, {{svdb::establish_enum::kClass, STMGR_CLASS_DOCUMENT},
                                                  {svdb::establish_enum::kParent, f.folder}});
  auto pathName = withIds(svdb::kGetPathName, {{svdb::object_text::kId, f.document}, {svdb::object_text::kSize, 260}});
  namespace copy = svdb::copy_object;
  namespace move = svdb::move_object;
  svtest::fuzz::Seeds seeds = {
      {"create-folder", input(createRecord(kFolderType, f.folder, "Inner"))},
      {"create-document", input(createRecord(svdb::kTypeDocument, f.target, "Note.txt"))},
      {"create-fax-job", input(createRecord(svdb::kTypeFaxJob, f.target, "Job 2"))},
      {"copy-document", input(withIds(svdb::kCopyObject, {{copy::kId, f.document}, {copy::kTarget, f.target}}))},
      {"copy-folder-tree",
       input(withIds(svdb::kCopyObject, {{copy::kId, f.folder}, {copy::kTarget, f.target}, {copy::kWithChildren, 1}}))},
      {"rename-document", rename(f.document, "Renamed.txt")},
      {"rename-fax-job", rename(f.faxJob, "Job renamed")},
      {"move-fax-log", input(withIds(svdb::kMoveObject, {{move::kId, f.faxLog}, {move::kParent, f.target}}))},
      {"read-document-record", input(withIds(svdb::kReadAttribute, {{svdb::read_attribute::kId, f.document}}))},

      {"write-fax-log-record", input(write)},
      {"list-folder", input(enumerate)},
      {"document-path", input(pathName)},
  };
  // Each seed is a request that succeeds.
  for (const auto& [name, in] : seeds) {
    if (const uint32_t rc = perform(in); rc != 0) {
      std::fprintf(stderr, "seed %s fails with %u\n", name.c_str(), rc);
      std::exit(1);
    }
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)perform(std::span(data, size));
  return 0;
}
