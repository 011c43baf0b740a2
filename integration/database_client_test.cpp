// End-to-end tests of the client library with the server program running as its own process.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database_records.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svdb_fields.h"
#include "svdbapi.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/svhub4_double.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using dbtest::kRoot;
using dbtest::objectRecord;
using dbtest::serverWindow;
using svtest::eventually;

// Runs the server program to its end and gives its exit code, or -1 when the wait yields none. It
// blocks, so it suits only runs that end by themselves: "/x", or a start while another instance
// already serves.
int runServer(const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(SORVANA_BIN_DIR) + "/svdbserver"};
  argv.insert(argv.end(), args.begin(), args.end());
  return svtest::ChildProcess::spawn(argv).wait().value_or(-1);
}

// Fixture for tests that talk to a real server process. SetUp starts no server: the first library
// call of a test does that, so a test that needs the server's window or mailslot makes some cheap
// call first.
class Client : public svtest::MachineFixture {
 protected:
  // The base comes first because configure() and the installs work on the machine it sets up. The
  // notifier double goes into the program folder, where its logged calls can later be read back.
  void SetUp() override {
    MachineFixture::SetUp();
    configure();
    installPrograms();
    svtest::svhub4::install(machine().programDir());
  }
  // The server is a separate process that works on the machine's folder, so it has to be gone
  // before the base class takes the machine down.
  void TearDown() override {
    stopServer();
    MachineFixture::TearDown();
  }
  // Writes the program folder and the store's path to the registry. It is apart from SetUp so that
  // NoServer can have the same settings without the programs.
  static void configure() {
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, svdb::kCommonKey), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", plat::Machine::current().programDir().string()), 0u);
    plat::RegKey data;
    ASSERT_EQ(data.create(plat::HKEY_LOCAL_MACHINE, std::string(svdb::kCommonKey) + "\\My Sorvana"), 0u);
    ASSERT_EQ(data.writeString("Path", (plat::Machine::current().dataDir() / "My Sorvana").string()), 0u);
  }
  // Without a window there is nothing to stop. Otherwise "/x" is run, and its exit says only that
  // this second process ended, so the window is polled until the serving process has gone too.
  void stopServer() {
    if (!serverWindow())
      return;
    runServer({"/x"});
    EXPECT_TRUE(eventually([] { return serverWindow() == 0; }));
  }
  std::vector<std::string> notifierCalls() { return svtest::svhub4::loggedCalls(machine().root()); }
};

// The processes of the server program that serve the machine at `root`.
std::vector<pid_t> serversOf(const fs::path& root) {
  // A process that ends during the scan leaves its strings empty and so fails the name check. If
  // /proc can't be listed, the error code keeps the loop from throwing and the result is empty.
  std::vector<pid_t> out;
  const std::string mark = "SORVANA_MACHINE=" + root.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes; names such as "self" are passed over, which
    // also keeps std::stol below from throwing.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::string comm, stat;
    std::getline(std::ifstream(entry.path() / "comm"), comm);
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    // The line reads like "123 (svdbserver) S 1 ...". The state letter follows the last ") ",
    // searched from the end because the name in parentheses may hold that text itself.
    const size_t state = stat.rfind(") ");
    // A zombie (state Z) has ended and only waits to be reaped; counting it would make a stopped
    // server look alive.
    if (comm != "svdbserver" || state == std::string::npos || stat[state + 2] == 'Z')
      continue;
    // The variables are separated by NUL bytes. Each is compared whole, so a machine at /tmp/a
    // doesn't match a server of /tmp/ab.
    std::ifstream env(entry.path() / "environ");
    for (std::string variable; std::getline(env, variable, '\0');)
      if (variable == mark)
        out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A client in a process of its own starts the server, so that this process holds nothing of the
// machine the test removes.
SV_CHILD(db_first_call) {
  (void)args;
  uint32_t folder = 0;
  return SVDBCreateObject(258, kRoot, &folder, objectRecord(258, "Received Faxes").data()) == 0 ? 0 : 1;
}

// The child has already exited when the servers are counted, so the one found has outlived the
// client that started it. Removing the folder is then the only thing that can end it here; no "/x"
// is sent.
TEST_F(Client, TheServerEndsWhenItsMachineFolderGoes) {
  ASSERT_EQ(svtest::ChildProcess::start("db_first_call").wait(), 0);
  const fs::path machineRoot = root();
  ASSERT_EQ(serversOf(machineRoot).size(), 1u);
  fs::remove_all(machineRoot);
  EXPECT_TRUE(eventually([&] { return serversOf(machineRoot).empty(); }));
}

// Walks one store through the main calls and checks both results and out-values. The steps build
// on each other: the document lives in the folder, the handle belongs to the document, and the
// unread count covers that folder.
TEST_F(Client, FirstCallStartsTheServerAndResultsComeBack) {
  ASSERT_EQ(serverWindow(), 0u);
  uint32_t folder = 0, doc = 0, handle = 0;
  ASSERT_EQ(SVDBCreateObject(258, kRoot, &folder, objectRecord(258, "Received Faxes").data()), 0u);
  EXPECT_EQ(folder, 0x01000100u);
  EXPECT_NE(serverWindow(), 0u);
  ASSERT_EQ(SVDBCreateObject(513, folder, &doc, objectRecord(513, "fax.tif").data()), 0u);

  char name[32];
  // Filled with a non-zero byte so that the terminator must come from the call: with a size of 4,
  // "fax.tif" comes back as "fax" and its NUL.
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(SVDBGetObjectName(doc, 4, name), 0u);
  EXPECT_STREQ(name, "fax");
  uint32_t wellKnown = 0;
  ASSERT_EQ(SVDBGetWellKnownId(kRoot, 258, &wellKnown), 0u);
  EXPECT_EQ(wellKnown, folder);

  ASSERT_EQ(SVDBOpenObject(doc, &handle, 3, 0), 0u);
  ASSERT_EQ(SVDBWriteAttrDword(handle, 1404, 0, 0), 0u);
  ASSERT_EQ(SVDBWriteAttrString(handle, 7000, 0, "note"), 0u);
  // 600 characters are refused with 87 (invalid parameter), and the read below shows that the
  // refused write left "note" in place.
  EXPECT_EQ(SVDBWriteAttrString(handle, 7000, 0, std::string(600, 'a').c_str()), 87u);
  char text[16] = {};
  ASSERT_EQ(SVDBReadAttrString(handle, 7000, 0, sizeof text, text), 0u);
  EXPECT_STREQ(text, "note");
  uint16_t word = 0;
  // The attribute was written as a double word; reading it as a word is an error, not a silent
  // conversion.
  EXPECT_EQ(SVDBReadAttrWord(handle, 1404, 0, &word), 1358u);
  ASSERT_EQ(SVDBCloseObject(handle), 0u);
  // The first close ended the handle, so a second one gets 6 (invalid handle).
  EXPECT_EQ(SVDBCloseObject(handle), 6u);

  uint32_t count = 0;
  uint8_t newest[16] = {};
  ASSERT_EQ(SVDBGetUnreadFaxCount(folder, &count, newest), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_NE(newest[0], 0);
  // Both out-pointers may be null; the call still succeeds.
  EXPECT_EQ(SVDBGetUnreadFaxCount(folder, nullptr, nullptr), 0u);

  // A long name is cut to the 259 characters the request carries.
  uint32_t job = 0;
  ASSERT_EQ(SVDBCreateObject(514, folder, &job, objectRecord(514, "job").data()), 0u);
  ASSERT_EQ(SVDBRenameObject(job, std::string(300, 'n').c_str()), 0u);
  // With 300 bytes there is room for more than 259 characters and the NUL, so the cut seen here
  // comes from the rename and not from this read.
  char longName[300] = {};
  ASSERT_EQ(SVDBGetObjectName(job, sizeof longName, longName), 0u);
  EXPECT_EQ(std::string(longName), std::string(259, 'n'));

  // The 0xEE filling makes sure that the type and name checked below were written by the call. The
  // name is whole here, as the earlier "fax" was cut only by its buffer.
  std::vector<uint8_t> record(svdb::kMaxObjectRecordSize, 0xEE);
  ASSERT_EQ(SVDBReadAttribute(doc, record.data()), 0u);
  EXPECT_EQ(plat::readField(record, svdb::object_record::kType), 513u);
  EXPECT_EQ(plat::readFieldText(record, svdb::object_record::kName), "fax.tif");
}

// The variables must be set before the first call, because that call starts the server and a
// process's environment is fixed at its start.
TEST_F(Client, TheServerStartsWithTheMachinesEnvironmentOnly) {
  // What the first client has that the server, which serves every client, must not get.
  setenv("LD_PRELOAD", "", 1);
  setenv("SVTEST_CLIENT_ONLY", "1", 1);
  uint32_t parent = 0;
  const uint32_t rc = SVDBGetParent(kRoot, &parent);
  // Unset before the result is asserted, so that a failure can't leave them behind for later tests
  // in this process.
  unsetenv("LD_PRELOAD");
  unsetenv("SVTEST_CLIENT_ONLY");
  ASSERT_EQ(rc, 0u);
  uint32_t pid = 0;
  plat::GetWindowThreadProcessId(serverWindow(), &pid);
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Shows that the environment was really read; with an empty string the checks for absent names
  // below would pass without proving anything.
  ASSERT_NE(env.find("SORVANA_MACHINE="), std::string::npos);
  for (const char* name : {"LD_PRELOAD=", "SVTEST_CLIENT_ONLY=", "SORVANA_USER="})
    EXPECT_EQ(env.find(name), std::string::npos) << name;
}

TEST_F(Client, SecondInstanceEndsAtOnceAndSlashXEndsTheServer) {
  EXPECT_EQ(runServer({"/x"}), 0) << "no server running: nothing to end";
  // Used here just as a call that starts the server.
  ASSERT_EQ(SVDBEnableNotify(1), 0u);
  const plat::HWND first = serverWindow();
  ASSERT_NE(first, 0u);
  // This returns only because a server already runs: the new instance ends with 0, and the window
  // stays that of the first one.
  EXPECT_EQ(runServer({}), 0);
  EXPECT_EQ(serverWindow(), first);
  uint32_t id = 0;
  EXPECT_EQ(SVDBCreateObject(257, kRoot, &id, objectRecord(257, "F").data()), 0u);
  // The switch is accepted in upper case too.
  EXPECT_EQ(runServer({"/X"}), 0);
  EXPECT_TRUE(eventually([] { return serverWindow() == 0; }));
  // The next call starts it again, on the same store.
  uint16_t type = 0;
  ASSERT_EQ(SVDBGetObjectType(id, &type), 0u);
  EXPECT_EQ(type, 257u);
}

// Sends the server a well-formed request whose process field names someone else, and checks that
// the named process gets no reply. The first call starts the server, so its mailslot and window
// exist.
TEST_F(Client, RepliesGoOnlyToTheProcessThatAsked) {
  ASSERT_EQ(SVDBEnableNotify(1), 0u);
  uint32_t id = 0;
  ASSERT_EQ(SVDBCreateObject(257, kRoot, &id, objectRecord(257, "Secret").data()), 0u);
  // A record that names another process as its sender.
  const uint32_t victim = 0x7FFF0001;
  char slotName[64];
  std::snprintf(slotName, sizeof slotName, svdb::kReplyMailslotFormat, victim);
  // The slot carries the reply name that belongs to the named process id, so a reply sent there
  // would arrive and be counted below.
  plat::Handle victimSlot = plat::createMailslot(slotName, 0, 0, plat::MailslotAccess::Everyone);
  ASSERT_TRUE(victimSlot);
  std::vector<uint8_t> r(svdb::recordSize(svdb::kGetObjectName), 0);
  plat::writeField(r, svdb::header::kCode, svdb::kGetObjectName);
  plat::writeField(r, svdb::header::kProcess, victim);
  plat::writeField(r, svdb::object_text::kId, id);
  plat::writeField(r, svdb::object_text::kSize, 260);
  plat::Handle server = plat::openMailslot(svdb::kServerMailslot);
  ASSERT_TRUE(server);
  ASSERT_TRUE(plat::writeMailslot(server, r));
  // The message makes the server take up the record. It comes from this process while the record
  // names another, and the answer is 5 (access denied).
  EXPECT_EQ(plat::SendMessage(serverWindow(), plat::wm::kUser, 0, 0), 5);
  plat::MailslotInfo info;
  ASSERT_TRUE(plat::getMailslotInfo(victimSlot, &info));
  EXPECT_EQ(info.messageCount, 0u);
  // An empty mailslot is an invalid function, and nothing is answered.
  EXPECT_EQ(plat::SendMessage(serverWindow(), plat::wm::kUser, 0, 0), 1);
}

// Each call writes a request and then sends a message to have it served. A leftover request must
// not be taken for the next call's, or every later answer would be one behind.
TEST_F(Client, ACallThatGaveUpAfterItsWriteShiftsNoLaterAnswer) {
  std::vector<uint32_t> ids(10);
  for (size_t i = 0; i < ids.size(); ++i)
    ASSERT_EQ(SVDBCreateObject(257, kRoot, &ids[i], objectRecord(257, "F" + std::to_string(i)).data()), 0u);
  // What a call that failed after its write leaves in the server's mailslot: its own request,
  // never followed by its message, and empty or short datagrams besides.
  plat::Handle server = plat::openMailslot(svdb::kServerMailslot);
  ASSERT_TRUE(server);
  std::vector<uint8_t> stale(svdb::recordSize(svdb::kGetObjectName), 0);
  plat::writeField(stale, svdb::header::kCode, svdb::kGetObjectName);
  plat::writeField(stale, svdb::header::kProcess, plat::GetCurrentProcessId());
  // The leftover asks for "F9", while the first real call below asks for "F0", so an answer that
  // slipped by one would show in the name.
  plat::writeField(stale, svdb::object_text::kId, ids[9]);
  plat::writeField(stale, svdb::object_text::kSize, 260);

  ASSERT_TRUE(plat::writeMailslot(server, stale));
  // Lengths run from 0 to 7 over and over, so each of them is written 125 times, the empty
  // datagram included.
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(plat::writeMailslot(server, std::span<const uint8_t>(stale).first(i % 8)));
  // A posted WM_USER has no caller to answer and runs nothing.
  ASSERT_TRUE(plat::PostMessage(serverWindow(), plat::wm::kUser, 0, 0));
  for (size_t i = 0; i < ids.size(); ++i) {
    char name[64] = {};
    ASSERT_EQ(SVDBGetObjectName(ids[i], sizeof name, name), 0u);
    EXPECT_EQ(std::string(name), "F" + std::to_string(i));
  }
  EXPECT_EQ(plat::SendMessage(serverWindow(), plat::wm::kUser, 0, 0), 1) << "nothing of this process is left";
}

// Creates objects named tag-0, tag-1 and so on, each with its number in attribute 8000. Without a
// log file a failed call is an error, 10 or 11; with one the caller means to kill the server, so a
// failed call ends the writer with 0.
SV_CHILD(db_writer) {
  // args: folder id, tag, count, optional file that receives each id the server confirmed,
  // optional file whose appearance stops the writer
  const uint32_t folder = static_cast<uint32_t>(std::stoul(args.at(0)));
  const int count = std::stoi(args.at(2));
  FILE* log = args.size() > 3 ? std::fopen(args[3].c_str(), "a") : nullptr;
  const std::string stop = args.size() > 4 ? args[4] : std::string();
  for (int i = 0; i < count; ++i) {
    if (!stop.empty() && fs::exists(stop))
      break;
    uint32_t id = 0;
    const std::string name = args.at(1) + "-" + std::to_string(i);
    uint32_t rc = SVDBCreateObject(257, folder, &id, objectRecord(257, name).data());
    if (rc != 0)
      return log ? 0 : 10;
    uint32_t handle = 0;
    // The id is logged only after the object is created, written and closed. An object whose later
    // steps failed may therefore be stored without being in the log.
    if (SVDBOpenObject(id, &handle, 3, 0) != 0 || SVDBWriteAttrDword(handle, 8000, 0, uint32_t(i)) != 0 ||
        SVDBCloseObject(handle) != 0)
      return log ? 0 : 11;
    if (log) {
      std::fprintf(log, "%u\n", id);
      // Flushed for each id because the test reads the file while the writer is still running.
      std::fflush(log);
    }
  }
  if (log)
    std::fclose(log);
  return 0;
}

// Both children write to one folder at the same time. Afterwards the folder must hold all 60
// objects, each with the value its own writer gave it.
TEST_F(Client, TwoProcessesAtOnceAreServedInTurnAndLoseNothing) {
  uint32_t folder = 0;
  ASSERT_EQ(SVDBCreateObject(257, kRoot, &folder, objectRecord(257, "Shared").data()), 0u);
  constexpr int kEach = 30;
  auto a = svtest::ChildProcess::start("db_writer", {std::to_string(folder), "a", std::to_string(kEach)});
  auto b = svtest::ChildProcess::start("db_writer", {std::to_string(folder), "b", std::to_string(kEach)});
  EXPECT_EQ(a.wait(120000), 0);
  EXPECT_EQ(b.wait(120000), 0);
  uint32_t list = 0;
  uint16_t count = 0;
  ASSERT_EQ(SVDBEstablishEnum(0x01, folder, 0, &list, &count), 0u);
  EXPECT_EQ(count, 2 * kEach);
  std::set<std::string> names;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(SVDBGetEnumMember(list, i, &id), 0u);
    char name[64] = {};
    ASSERT_EQ(SVDBGetObjectName(id, sizeof name, name), 0u);
    names.insert(name);
    // 99 lies outside the written range of 0 to 29, so a read that leaves the value alone is
    // noticed.
    uint32_t handle = 0, value = 99;
    ASSERT_EQ(SVDBOpenObject(id, &handle, 1, 0), 0u);
    ASSERT_EQ(SVDBReadAttrDword(handle, 8000, 0, &value), 0u);
    // The tags are one letter, so dropping two characters leaves the number: "a-17" must carry 17.
    EXPECT_EQ(std::to_string(value), std::string(name).substr(2));
    ASSERT_EQ(SVDBCloseObject(handle), 0u);
  }
  // The set drops duplicates, so 60 distinct names mean that neither writer's objects were lost or
  // doubled.
  EXPECT_EQ(names.size(), size_t(2 * kEach));
  EXPECT_EQ(SVDBReleaseEnum(list), 0u);
  EXPECT_EQ(SVDBGetEnumMember(list, 0, nullptr), 87u);
}

// Members come from the server a batch at a time behind the member call: two lists of one
// folder walked in turns, out of order and past a batch's end give what each index names, and
// a released list answers 87 while the other one still answers.
TEST_F(Client, ListMembersFetchedAheadAnswerAsTheServerWould) {
  uint32_t folder = 0;
  ASSERT_EQ(SVDBCreateObject(257, kRoot, &folder, objectRecord(257, "Many").data()), 0u);
  constexpr uint16_t kMembers = 250;  // past the first batch
  std::set<uint32_t> created;
  for (uint16_t i = 0; i < kMembers; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(SVDBCreateObject(257, folder, &id, objectRecord(257, "m" + std::to_string(i)).data()), 0u);
    created.insert(id);
  }
  uint32_t a = 0, b = 0;
  uint16_t countA = 0, countB = 0;
  ASSERT_EQ(SVDBEstablishEnum(0x01, folder, 0, &a, &countA), 0u);
  ASSERT_EQ(SVDBEstablishEnum(0x01, folder, 0, &b, &countB), 0u);
  ASSERT_EQ(countA, kMembers);
  ASSERT_EQ(countB, kMembers);
  std::vector<uint32_t> fromA(kMembers), fromB(kMembers);
  // One step reads index 0 of the first list and 249 of the second, the next 1 and 248, so
  // anything fetched ahead must be kept apart by list and by index.
  for (uint16_t i = 0; i < kMembers; ++i) {
    ASSERT_EQ(SVDBGetEnumMember(a, i, &fromA[i]), 0u) << i;
    const uint16_t j = static_cast<uint16_t>(kMembers - 1 - i);  // the other list backwards
    ASSERT_EQ(SVDBGetEnumMember(b, j, &fromB[j]), 0u) << j;
  }
  EXPECT_EQ(fromA, fromB);
  EXPECT_EQ(std::set<uint32_t>(fromA.begin(), fromA.end()), created);
  // 250 members have the indexes 0 to 249, so 250 is the first one refused.
  EXPECT_EQ(SVDBGetEnumMember(a, kMembers, nullptr), 87u);

  EXPECT_EQ(SVDBReleaseEnum(a), 0u);
  // Index 1 of this list was read above; after the release it must not be answered from members
  // fetched earlier.
  EXPECT_EQ(SVDBGetEnumMember(a, 1, nullptr), 87u);
  uint32_t id = 0;
  EXPECT_EQ(SVDBGetEnumMember(b, 1, &id), 0u);
  EXPECT_EQ(id, fromB[1]);
  EXPECT_EQ(SVDBReleaseEnum(b), 0u);
}

// The writer logs each finished object. The server is killed while it works, and the store a new
// server opens is then compared with the log.
TEST_F(Client, KillingTheServerMidBatchKeepsEveryAnsweredOperation) {
  uint32_t folder = 0;
  ASSERT_EQ(SVDBCreateObject(257, kRoot, &folder, objectRecord(257, "Batch").data()), 0u);
  const fs::path log = machine().root() / "confirmed.txt";
  const fs::path stop = machine().root() / "stop-writer";
  // The count is far above the 25 objects waited for, so that the writer is still busy when the
  // kill comes.
  auto writer =
      svtest::ChildProcess::start("db_writer", {std::to_string(folder), "w", "100000", log.string(), stop.string()});
  auto confirmed = [&] {
    std::ifstream in(log);
    std::vector<uint32_t> ids;
    for (uint32_t id; in >> id;)
      ids.push_back(id);
    return ids;
  };
  ASSERT_TRUE(eventually([&] { return confirmed().size() >= 25; }, 60000));
  uint32_t serverPid = 0;
  plat::GetWindowThreadProcessId(serverWindow(), &serverPid);
  ASSERT_NE(serverPid, 0u);
  // SIGKILL can't be caught, so the server gets no chance to close its store in order.
  ASSERT_EQ(::kill(static_cast<pid_t>(serverPid), SIGKILL), 0);
  // A call in flight fails and stops the writer; a kill between two calls lets the next call
  // start a new server, so the writer is also told to stop.
  std::ofstream(stop) << "stop\n";
  // The writer has a log file, so it ends with 0 whether a call failed or the stop file was seen.
  EXPECT_EQ(writer.wait(60000), 0);
  // The killed server's window is gone (a new server may have taken its place).
  ASSERT_TRUE(eventually([&] {
    // The id stays 0 when there is no window, which also counts as the killed server being gone.
    uint32_t pid = 0;
    if (auto w = serverWindow())
      plat::GetWindowThreadProcessId(w, &pid);
    return pid != serverPid;
  }));

  // The next call starts a new server on the same store.
  const auto ids = confirmed();
  std::set<uint32_t> stored;
  uint32_t list = 0;
  uint16_t count = 0;
  ASSERT_EQ(SVDBEstablishEnum(0x01, folder, 0, &list, &count), 0u);
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    ASSERT_EQ(SVDBGetEnumMember(list, i, &id), 0u);
    stored.insert(id);
    uint32_t parent = 0;
    ASSERT_EQ(SVDBGetParent(id, &parent), 0u);
    // Whatever is stored must be whole: it has its parent and a name with the writer's prefix, the
    // unconfirmed object included.
    EXPECT_EQ(parent, folder);
    char name[64] = {};
    EXPECT_EQ(SVDBGetObjectName(id, sizeof name, name), 0u);
    EXPECT_EQ(std::string(name).rfind("w-", 0), 0u);
  }
  // This direction is the promise to clients: what was answered is in the store. The size check
  // below covers the other one: with 25 ids confirmed, at most 26 may be stored.
  for (uint32_t id : ids)
    EXPECT_TRUE(stored.count(id)) << std::hex << id;
  EXPECT_LE(stored.size(), ids.size() + 1) << "at most the operation in flight is kept unconfirmed";
  // Serial numbers handed out before the crash are not given again.
  uint32_t fresh = 0;
  ASSERT_EQ(SVDBCreateObject(257, folder, &fresh, objectRecord(257, "after").data()), 0u);
  // The set is sorted, so its last element is the highest id; a larger one can't clash with any
  // stored object.
  EXPECT_GT(fresh, *stored.rbegin());
}

TEST_F(Client, ChangesInAFolderStartTheNotifierWithItsId) {
  uint32_t folder = 0, doc = 0;
  ASSERT_EQ(SVDBCreateObject(258, kRoot, &folder, objectRecord(258, "Received Faxes").data()), 0u);
  ASSERT_EQ(SVDBCreateObject(513, folder, &doc, objectRecord(513, "new.tif").data()), 0u);
  char expected[64];
  // The id is written with eight hex digits, so folder 0x01000100 gives "UpdateSvhub4ViewWindow
  // 0x01000100". Lines are compared whole.
  std::snprintf(expected, sizeof expected, "UpdateSvhub4ViewWindow 0x%08x", folder);
  auto seen = [&](const std::string& line) {
    auto calls = notifierCalls();
    return std::count(calls.begin(), calls.end(), line);
  };
  // The notifier is started apart from the call that made the change, so its log is polled.
  EXPECT_TRUE(eventually([&] { return seen(expected) >= 1; }));
  // Switched off, changes wait; switching on sends the last one.
  const auto before = seen(expected);
  ASSERT_EQ(SVDBEnableNotify(0), 0u);
  uint32_t handle = 0;
  ASSERT_EQ(SVDBOpenObject(doc, &handle, 3, 0), 0u);
  ASSERT_EQ(SVDBWriteAttrDword(handle, 1404, 0, 1), 0u);
  ASSERT_EQ(SVDBCloseObject(handle), 0u);
  ASSERT_EQ(SVDBEnableNotify(1), 0u);
  EXPECT_TRUE(eventually([&] { return seen(expected) > before; }));
}

TEST_F(Client, LockTimeOutFailsWith183AndTheNextCallProceeds) {
  uint32_t parent = 0;
  // Starts the server while the clock still runs normally, so that only the wait for the lock is
  // sped up.
  ASSERT_EQ(SVDBGetParent(kRoot, &parent), 0u);
  plat::Clock::instance().setReal(200.0);
  // Another thread holds the client lock for as long as the call waits.
  std::promise<void> taken, done;
  // The lock needs another thread: a mutex belongs to the thread that took it, and that thread
  // would get it again without waiting.
  std::thread holder([&] {
    plat::Handle held = plat::createMutex(plat::InitialOwner::No, svdb::kClientMutex);
    plat::waitForSingleObject(held, plat::kInfinite);
    taken.set_value();
    done.get_future().wait();
    plat::releaseMutex(held);
  });
  taken.get_future().wait();
  // A marker that differs from the true answer, which is 0 for the root, as the last check shows.
  parent = 5;
  EXPECT_EQ(SVDBGetParent(kRoot, &parent), 183u);
  EXPECT_EQ(parent, 5u) << "a call that sent nothing leaves the out-values alone";
  done.set_value();
  holder.join();
  plat::Clock::instance().setReal(1.0);
  parent = 5;
  EXPECT_EQ(SVDBGetParent(kRoot, &parent), 0u);
  EXPECT_EQ(parent, 0u);
}

TEST_F(Client, ConsoleDisconnectClosesTheStoreAndConnectReopensIt) {
  uint32_t id = 0;
  ASSERT_EQ(SVDBCreateObject(257, kRoot, &id, objectRecord(257, "Kept").data()), 0u);
  // Opens the server's mailslot and drops the handle at once; success means that the server is
  // taking requests.
  auto serving = [] { return static_cast<bool>(plat::openMailslot(svdb::kServerMailslot)); };
  const uint32_t other = plat::sessionCreate();
  // Giving the console to another session disconnects the one the server runs in. The server
  // closes its mailslot some time after that, hence the polling.
  ASSERT_TRUE(plat::sessionConnectConsole(other));
  ASSERT_TRUE(eventually([&] { return !serving(); }));
  // Sped up so that the client's wait for the missing mailslot passes quickly; set back before the
  // server has to answer again.
  plat::Clock::instance().setReal(200.0);
  uint16_t type = 0;
  EXPECT_EQ(SVDBGetObjectType(id, &type), plat::err::kFileNotFound) << "no request mailslot while disconnected";
  plat::Clock::instance().setReal(1.0);
  ASSERT_TRUE(plat::sessionConnectConsole(0));
  ASSERT_TRUE(eventually(serving));
  EXPECT_EQ(SVDBGetObjectType(id, &type), 0u);
  EXPECT_EQ(type, 257u);
}

TEST_F(Client, ACallFromAWindowProcedureInsideACallReturns170AndTheOuterOneCompletes) {
  uint32_t parent = 0;
  // Starts the server beforehand, so that the call under test waits in its request and not in the
  // start.
  ASSERT_EQ(SVDBGetParent(kRoot, &parent), 0u);
  uint32_t inner = 0;
  plat::WndClass wc;
  wc.className = "ReentryProbe";
  // Runs on this test's thread, which owns the window, while that thread waits inside the outer
  // call. The inner result is kept for the check after the join.
  wc.proc = [&](plat::HWND hwnd, plat::UINT msg, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
    if (msg == plat::wm::kApp) {
      uint32_t p = 5;
      inner = SVDBGetParent(kRoot, &p);
      return 0;
    }
    return plat::DefWindowProc(hwnd, msg, w, l);
  };
  ASSERT_NE(plat::RegisterClass(wc), 0);
  const plat::HWND probe = plat::CreateWindowEx(0, "ReentryProbe", "probe", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(probe, 0u);
  // Another thread keeps the server inside the request (it waits for the request mutex) and,
  // meanwhile, sends to this thread's window: the send is run while this thread waits in its
  // call, and the procedure calls the library again.
  std::promise<void> holding;
  // The order matters: the request mutex is held until the send returns, and the send returns only
  // after the window procedure has made its inner call. The outer call can't finish before that.
  std::thread other([&] {
    plat::Handle busy = plat::createMutex(plat::InitialOwner::No, svdb::kRequestMutex);
    plat::waitForSingleObject(busy, plat::kInfinite);
    holding.set_value();
    plat::SendMessage(probe, plat::wm::kApp, 0, 0);
    plat::releaseMutex(busy);
  });
  // Without this wait the outer call could complete before the mutex is taken; nothing would then
  // run the send, and the join would never return.
  holding.get_future().wait();
  parent = 7;
  EXPECT_EQ(SVDBGetParent(kRoot, &parent), 0u);
  EXPECT_EQ(parent, 0u);
  other.join();
  // 170 is "busy". The variable starts at 0, so a procedure that never ran would fail here as
  // well.
  EXPECT_EQ(inner, 170u);
  // The procedure refers to locals of this test, so the window must not outlive them.
  plat::DestroyWindow(probe);
}

// Without the server program nothing can be done, and the call says so instead of 0.
class NoServer : public Client {
 protected:
  // Calls the base fixture directly and not Client::SetUp, which would install the programs. The
  // registry still names the program folder, so the missing program is the only difference.
  void SetUp() override {
    MachineFixture::SetUp();
    configure();
  }
};

TEST_F(NoServer, CallsFailWhenNoServerWindowAppears) {
  plat::Clock::instance().setReal(200.0);
  // 77 is a marker: the failed call must leave the out-value alone.
  uint32_t id = 77;
  EXPECT_EQ(SVDBCreateObject(257, kRoot, &id, objectRecord(257, "F").data()), plat::err::kInvalidWindowHandle);
  EXPECT_EQ(id, 77u);
}

}  // namespace
