// Calls per second of the document database through the client library, beside the same
// reads and writes done straight on SQLite with the record store's settings, and beside a raw
// mailslot request and reply of a read-attribute call's size between two processes (the floor
// of the channel: a read-attribute call is meant to stay within three of those).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svbench.h"
#include "svbench_database.h"
#include "svbench_world.h"
#include "svdb_fields.h"
#include "svdbapi.h"
#include "svtest/child_process.h"
#include "svtest/machine.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kRoot = 0xFF000000u;
constexpr uint16_t kFaxLog = 515;

// A machine of its own with the server program in its program folder; main() ends the server
// and removes the folder once the benchmarks have run.
struct BenchMachine {
  svtest::TemporaryMachine temporary{"bench-database"};
  const fs::path& root = temporary.root();
  BenchMachine() {
    temporary.installPrograms();
    const fs::path program = plat::Machine::current().programDir();
    plat::RegKey common;
    common.create(plat::HKEY_LOCAL_MACHINE, svdb::kCommonKey);
    common.writeString("ProgramFolder", program.string());
    plat::RegKey data;
    data.create(plat::HKEY_LOCAL_MACHINE, std::string(svdb::kCommonKey) + "\\My Sorvana");
    data.writeString("Path", (plat::Machine::current().dataDir() / "My Sorvana").string());
  }
  ~BenchMachine() { svbench::endDatabaseServer(); }
};

svbench::LateWorld<BenchMachine> g_machine;

BenchMachine& machine() { return g_machine.get(); }

std::vector<uint8_t> faxLogRecord() {
  std::vector<uint8_t> r(svdb::kFaxLogRecordSize, 0);
  plat::writeField(r, svdb::object_record::kType, kFaxLog);
  plat::writeFieldText(r, svdb::object_record::kName, "log entry");
  return r;
}

constexpr uint16_t kFolder = 257;
constexpr uint8_t kFaxLogClass = 0x12;

std::vector<uint8_t> folderRecord(const std::string& name) {
  std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
  plat::writeField(r, svdb::object_record::kType, kFolder);
  plat::writeFieldText(r, svdb::object_record::kName, name);
  return r;
}

// ---- through svdbapi ----

void BM_ApiCreateObject(benchmark::State& state) {
  machine();
  const auto record = faxLogRecord();
  uint32_t id = 0;
  SVDBEnableNotify(0);
  for (auto _ : state)
    if (SVDBCreateObject(kFaxLog, kRoot, &id, record.data()) != 0)
      state.SkipWithError("create failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiCreateObject)->UseRealTime();

uint32_t benchHandle() {
  static uint32_t handle = [] {
    uint32_t id = 0, h = 0;
    SVDBEnableNotify(0);
    SVDBCreateObject(kFaxLog, kRoot, &id, faxLogRecord().data());
    SVDBOpenObject(id, &h, 3, 0);
    SVDBWriteAttrDword(h, 9000, 0, 1);
    return h;
  }();
  return handle;
}

void BM_ApiWriteAttribute(benchmark::State& state) {
  machine();
  const uint32_t h = benchHandle();
  uint32_t v = 0;
  for (auto _ : state)
    if (SVDBWriteAttrDword(h, 9000, 0, ++v) != 0)
      state.SkipWithError("write failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiWriteAttribute)->UseRealTime();

void BM_ApiReadAttribute(benchmark::State& state) {
  machine();
  const uint32_t h = benchHandle();
  uint32_t v = 0;
  for (auto _ : state)
    if (SVDBReadAttrDword(h, 9000, 0, &v) != 0)
      state.SkipWithError("read failed");
  benchmark::DoNotOptimize(v);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApiReadAttribute)->UseRealTime();

// A folder of 10,000 members walked through the list calls: established, every member asked
// for by its index, released. The folder is filled once, before the first timed walk.
void BM_ApiEnumerateFolder(benchmark::State& state) {
  machine();
  constexpr uint16_t kMembers = 10000;
  static const uint32_t folder = [] {
    uint32_t f = 0, id = 0;
    SVDBEnableNotify(0);
    SVDBCreateObject(kFolder, kRoot, &f, folderRecord("Many").data());
    for (uint16_t i = 0; i < kMembers; ++i)
      SVDBCreateObject(kFaxLog, f, &id, faxLogRecord().data());
    return f;
  }();
  for (auto _ : state) {
    uint32_t list = 0, id = 0;
    uint16_t count = 0;
    if (SVDBEstablishEnum(kFaxLogClass, folder, 0, &list, &count) != 0 || count != kMembers) {
      state.SkipWithError("enumeration failed");
      break;
    }
    for (uint16_t i = 0; i < count; ++i)
      if (SVDBGetEnumMember(list, i, &id) != 0)
        state.SkipWithError("member failed");
    benchmark::DoNotOptimize(id);
    SVDBReleaseEnum(list);
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_ApiEnumerateFolder)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- a raw mailslot request and reply, the floor under every call ----

constexpr char kEchoSlot[] = "\\\\.\\mailslot\\bench\\echo.mso";
constexpr char kEchoReplySlot[] = "\\\\.\\mailslot\\bench\\reply.mso";

// The peer: another process that answers each message with the same bytes through the
// sender's mailslot, kept open as the database server keeps its clients' reply mailslots.
SV_CHILD(mailslot_echo) {
  plat::Handle in = plat::createMailslot(kEchoSlot, 0, plat::kMailslotWaitForever, plat::MailslotAccess::Everyone);
  if (!in)
    return 1;
  plat::Handle out;
  std::vector<uint8_t> message(2048);
  for (;;) {
    uint32_t read = 0;
    if (!plat::readMailslot(in, message, &read))
      return 2;
    if (!out && !(out = plat::openMailslot(kEchoReplySlot)))
      return 3;
    if (!plat::writeMailslot(out, std::span(message).first(read)))
      return 4;
  }
}

// A request of a read-attribute call's size goes to the peer and its answer comes back: what
// a call through svdbapi costs at the least, without the window message and the store.
void BM_RawMailslotRoundTrip(benchmark::State& state) {
  machine();
  plat::Handle reply =
      plat::createMailslot(kEchoReplySlot, 0, plat::kMailslotWaitForever, plat::MailslotAccess::Everyone);
  svtest::ChildProcess peer = svtest::ChildProcess::start("mailslot_echo");
  plat::Handle slot;
  for (int i = 0; i < 500 && !(slot = plat::openMailslot(kEchoSlot)); ++i)
    plat::Clock::instance().sleep(10);
  if (!reply || !slot) {
    state.SkipWithError("no echo peer");
    return;
  }
  std::vector<uint8_t> request(svdb::recordSize(svdb::kReadAttrDword), 0);
  plat::writeField(request, svdb::header::kCode, svdb::kReadAttrDword);

  std::vector<uint8_t> answer(request.size());
  for (auto _ : state) {
    uint32_t read = 0;
    if (!plat::writeMailslot(slot, request) || !plat::readMailslot(reply, answer, &read) || read != request.size())
      state.SkipWithError("round trip failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawMailslotRoundTrip)->UseRealTime();

// ---- straight on SQLite, the same table and settings as the record store ----

struct Direct {
  sqlite3* db = nullptr;
  sqlite3_stmt* write = nullptr;
  sqlite3_stmt* read = nullptr;
  Direct() {
    const fs::path file = machine().root / "direct.sqlite";
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE IF NOT EXISTS odb_value (object INTEGER NOT NULL, attribute INTEGER NOT NULL,"
                 " subindex INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB NOT NULL,"
                 " PRIMARY KEY (object, attribute, subindex)) WITHOUT ROWID;",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO odb_value VALUES (?1, ?2, ?3, ?4, ?5)", -1, &write, nullptr);
    sqlite3_prepare_v2(db, "SELECT type, value FROM odb_value WHERE object=?1 AND attribute=?2 AND subindex=?3", -1,
                       &read, nullptr);
  }
  ~Direct() {
    sqlite3_finalize(write);
    sqlite3_finalize(read);
    sqlite3_close(db);
  }
  void put(uint32_t object, uint32_t attribute, uint32_t index, const void* value, int length) {
    sqlite3_bind_int64(write, 1, object);
    sqlite3_bind_int64(write, 2, attribute);
    sqlite3_bind_int64(write, 3, index);
    sqlite3_bind_int(write, 4, 3);
    sqlite3_bind_blob(write, 5, value, length, SQLITE_STATIC);
    sqlite3_step(write);
    sqlite3_reset(write);
  }
};

// Lives on the bench machine's folder, so it is closed before the machine ends.
svbench::LateWorld<Direct> g_direct;

Direct& direct() { return g_direct.get(); }

// A create writes the serial counter, the record's 13 attributes of a fax-log entry, the
// parent link and the child entry: 16 values in one commit.
void BM_SqliteCreateObject(benchmark::State& state) {
  machine();
  Direct& d = direct();
  uint32_t serial = 256;
  const uint8_t value[128] = {};
  for (auto _ : state) {
    const uint32_t id = 0x12000000u | ++serial;
    sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    d.put(kRoot, 2, 0, &serial, 4);
    for (uint32_t a = 0; a < 13; ++a)
      d.put(id, 1000 + a, 0, value, a % 3 == 0 ? 16 : 4);
    d.put(id, 20, 0, &kRoot, 4);
    d.put(kRoot, 21, id, value, 4);
    sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteCreateObject)->UseRealTime();

void BM_SqliteWriteAttribute(benchmark::State& state) {
  machine();
  Direct& d = direct();
  uint32_t v = 0;
  for (auto _ : state) {
    ++v;
    d.put(0x12000001u, 9000, 0, &v, 4);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteWriteAttribute)->UseRealTime();

void BM_SqliteReadAttribute(benchmark::State& state) {
  machine();
  Direct& d = direct();
  uint32_t v = 1;
  d.put(0x12000001u, 9000, 0, &v, 4);
  for (auto _ : state) {
    sqlite3_bind_int64(d.read, 1, 0x12000001u);
    sqlite3_bind_int64(d.read, 2, 9000);
    sqlite3_bind_int64(d.read, 3, 0);
    if (sqlite3_step(d.read) == SQLITE_ROW)
      std::memcpy(&v, sqlite3_column_blob(d.read, 1), 4);
    sqlite3_reset(d.read);
  }
  benchmark::DoNotOptimize(v);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteReadAttribute)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int code = svbench::runPlainUnlessChild(argc, argv);
  g_direct.end();
  g_machine.end();
  return code;
}
