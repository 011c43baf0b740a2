// The scheduler against the database server (its own process) and a device client double that
// records what the device would receive: the order of queued jobs, the pieces of a send, the
// retry rules, the colour refusal, the device-reachable notices, a stop during a send, and the
// sent copy.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fax_database.h"
#include "fax_sched.h"
#include "plat/bytes.h"
#include "plat/module_testing.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svclient.h"
#include "svdbapi.h"
#include "svpages.h"
#include "svtest/child_process.h"
#include "svtest/client_stand_in.h"
#include "svtest/folder_record.h"
#include "svtest/known_divergence.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace svfax;

constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kRootName[] = "Sorvana Documents";
constexpr uint32_t kWindow = 0x1234;

// The notice program: its arguments after the first appended as one line to the file named
// first.
SV_CHILD(record_notice) {
  std::string line;
  for (size_t i = 1; i < args.size(); ++i)
    line += (line.empty() ? "" : " ") + args[i];
  std::ofstream(args.at(0), std::ios::app) << line << "\n";
  return 0;
}

// ---- The device client double ----

struct Piece {
  uint32_t bytes;
  uint16_t flag;
  bool operator==(const Piece&) const = default;
};

struct FakeDevice {
  std::mutex lock;
  uint32_t openResult = 0;
  uint16_t jobStatus = 2;  // what the status poll answers after the last piece
  uint16_t jobError = 0;
  uint32_t retries = 2, waitMinutes = 0;
  std::vector<Piece> pieces;
  std::vector<std::vector<uint8_t>> blocks;  // the job start blocks
  int completed = 0;                         // sends that ended with the status 2
  int aborted = 0;
  std::function<void()> onWrite;
};
FakeDevice* g_device = nullptr;
SVSIF_HANDLE kDevice = reinterpret_cast<SVSIF_HANDLE>(0x5150);

uint32_t fakeInitialize() { return 0; }
uint32_t fakeShutdown() { return 0; }
uint32_t fakeOpen(uint16_t id, const char* model, SVSIF_HANDLE* h) {
  if (id != 4 || std::string(model) != "SV-5100")
    return 87;
  *h = g_device->openResult == 0 ? kDevice : nullptr;
  return g_device->openResult;
}
uint32_t fakeClose(SVSIF_HANDLE) { return 0; }
uint32_t fakeJobStart(SVSIF_HANDLE, void* block, SvsifJobStatus* st) {
  std::lock_guard g(g_device->lock);
  g_device->blocks.emplace_back(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + SVSIF_SEND_PARAMS_SIZE);
  *st = {0, 0};
  return 0;
}
uint32_t fakeJobEnd(SVSIF_HANDLE) { return 0; }
uint32_t fakeJobAbort(SVSIF_HANDLE) {
  ++g_device->aborted;
  return 0;
}
uint32_t fakeJobWrite(SVSIF_HANDLE, const void*, uint32_t size, uint32_t* taken, uint16_t flag) {
  {
    std::lock_guard g(g_device->lock);
    g_device->pieces.push_back({size, flag});
  }
  *taken = size;
  if (g_device->onWrite)
    g_device->onWrite();
  return 0;
}
uint32_t fakeJobStatus(SVSIF_HANDLE, SvsifJobStatus* st) {
  *st = {g_device->jobStatus, g_device->jobError};
  if (g_device->jobStatus == 2 && g_device->jobError == 0)
    ++g_device->completed;
  return 0;
}
uint32_t fakeDeviceData(SVSIF_HANDLE, uint16_t item, uint8_t, uint16_t size, void* value) {
  auto* v = static_cast<uint8_t*>(value);
  if (item == 11007 && size == 4)
    plat::storeLe32(v, g_device->retries);
  else if (item == 11008 && size == 4)
    plat::storeLe32(v, g_device->waitMinutes);
  else if (item == 1341 && size == 18) {
    std::memset(v, 0, 18);
    plat::storeLe16(v, 41);
    std::memcpy(v + 2, "0601011200", 10);
    plat::storeLe32(v + 13, 37);
  } else
    return 87;
  return 0;
}

const std::vector<plat::OrdinalEntry> kFakeClient =
    svtest::clientEntries({fakeInitialize, fakeShutdown, fakeOpen, fakeClose, fakeJobStart, fakeJobEnd, fakeJobAbort,
                           fakeJobWrite, svtest::unusedJobRead, fakeJobStatus, fakeDeviceData, svtest::unusedFaxLogInfo,
                           svtest::unusedRegisterEvent, svtest::unusedUnregisterEvent});

using svtest::folderRecord;

class Scheduler : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    g_device = &m_device;
    plat::RegKey common, database, device;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, kCommonKey), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
    ASSERT_EQ(common.writeDword("ServiceStatus", 1), 0u);
    ASSERT_EQ(database.create(plat::HKEY_LOCAL_MACHINE, std::string(kCommonKey) + "\\My Sorvana"), 0u);
    ASSERT_EQ(database.writeString("Path", (machine().dataDir() / "My Sorvana").string()), 0u);
    ASSERT_EQ(database.writeString("FolderName", kRootName), 0u);
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(device.writeString("MDL", "SV-5100"), 0u);
    ASSERT_EQ(SVDBCreateObject(257, kDatabaseTop, &m_root, folderRecord(257, kRootName).data()), 0u);
    ASSERT_EQ(SVDBCreateObject(259, m_root, &m_outbox, folderRecord(259, "Outbox").data()), 0u);
    ASSERT_EQ(SVDBCreateObject(260, m_root, &m_sent, folderRecord(260, "Sent Faxes").data()), 0u);
    plat::registerTestModule("svclient.dll", kFakeClient);
    ASSERT_TRUE(plat::registerProgramDouble("svfaxalert.exe",
                                            {fs::read_symlink("/proc/self/exe").string(), "--sv-child=record_notice",
                                             (machine().root() / "notices.log").string()}));
    m_db = plat::LoadLibrary("svdbapi.DLL");
    m_client = plat::LoadLibrary("svclient.dll");
    ASSERT_NE(m_db, nullptr);
    plat::ui::resetModel();
  }
  void TearDown() override {
    if (m_sched) {
      EXPECT_EQ(SchedShutdown(m_sched), 0u);
    }
    plat::FreeLibrary(m_db);
    plat::FreeLibrary(m_client);
    plat::registerProgramDouble("svfaxalert.exe", {});
    plat::resetModuleSeams();
    if (plat::FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND")) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
    }
    g_device = nullptr;
    MachineFixture::TearDown();
  }

  // A one-page page-job file with `rows` rows of the fax width, black and white or colour.
  std::string pageJob(const std::string& name, uint32_t rows, uint32_t bits = 1) {
    const std::string f = (machine().root() / name).string();
    EXPECT_EQ(CreateIMJob(f.c_str()), 0u);
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(f.c_str(), nullptr, 0, &e);
    const IMPAGEFORMAT form{IMKIND_ROWS, 0, 1728, rows, bits, 0, 0};
    std::vector<uint8_t> data(216 * bits * rows);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(OpenIMPage(job, 1), 0u);
    EXPECT_EQ(WriteIMPage(job, 1, data.data(), static_cast<uint32_t>(data.size()), &form), 0u);
    EXPECT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 0u);
    CloseIMPage(job, 1);
    CloseIMJob(job);
    return f;
  }
  // A fax job for "Ann" with its own one-page document.
  uint32_t addJob(const std::string& name, uint32_t colour = 1, uint32_t rows = 400) {
    FaxDocumentRecord doc;
    doc.deviceKey = "T1";
    doc.file = pageJob("doc" + std::to_string(++m_files) + ".PGJ", rows, colour == 4 ? 24 : 1);
    doc.pageCount = 1;
    doc.refCount = 1;
    doc.direction = kDirectionOutgoing;
    auto docId = createObject(m_outbox, doc);
    EXPECT_TRUE(docId);
    FaxJobRecord job;
    job.deviceKey = "T1";
    job.name = name;
    job.faxNumber = "0123456";
    job.requiredAction = 1;
    job.pageCount = 1;
    job.docPages = 1;
    job.resolution = 1;
    job.colorType = colour;
    job.document = docId ? *docId : 0;
    auto id = createObject(m_outbox, job);
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }
  void start() {
    ASSERT_EQ(SchedInitialize(&m_sched, m_db, m_client), 0u);
    const SchedClientInfo info{SCHED_CLIENT_DEVICE, 0};
    ASSERT_EQ(SchedRegisterClient(m_sched, kWindow, &info), 0u);
  }
  // One round of the redirector's scheduler thread; the job it sent, or 0.
  uint32_t round() {
    uint32_t id = 0;
    EXPECT_EQ(SchedGetNextJob(m_sched, kWindow, 4, &id, &m_control), 0u);
    if (id) {
      // The send's own result is what the job records; a failed send is still a round.
      (void)SchedSendFaxToDevice(m_sched, kWindow, id, &m_control);
      EXPECT_EQ(SchedForwardJob(m_sched, kWindow, id), 0u);
    }
    return id;
  }
  static uint32_t attr(uint32_t id, uint32_t attribute) {
    uint32_t h = 0, v = 0xDEADBEEF;
    if (SVDBOpenObject(id, &h, 1, 0) != 0)
      return 0xDEADBEEF;
    (void)SVDBReadAttrDword(h, attribute, 0, &v);  // unread, the sentinel stays
    SVDBCloseObject(h);
    return v;
  }
  bool inOutbox(uint32_t id) const {
    uint32_t list = 0, member = 0;
    uint16_t count = 0;
    bool found = false;
    EXPECT_EQ(SVDBEstablishEnum(17, m_outbox, 0, &list, &count), 0u);
    for (uint16_t i = 0; i < count; ++i)
      found = found || (SVDBGetEnumMember(list, i, &member) == 0 && member == id);
    SVDBReleaseEnum(list);
    return found;
  }
  static void setAttr(uint32_t id, uint32_t attribute, uint32_t value) {
    uint32_t h = 0;
    ASSERT_EQ(SVDBOpenObject(id, &h, 3, 0), 0u);
    EXPECT_EQ(SVDBWriteAttrDword(h, attribute, 0, value), 0u);
    SVDBCloseObject(h);
  }
  // The notices started so far whose arguments begin with the key.
  std::vector<std::string> notices(const std::string& key = "/") {
    std::vector<std::string> lines;
    std::ifstream in(machine().root() / "notices.log");
    for (std::string l; std::getline(in, l);)
      if (l.rfind(key, 0) == 0)
        lines.push_back(l);
    return lines;
  }
  bool noticesBecome(size_t n, const std::string& key = "/") {
    return svtest::eventually([&] { return notices(key).size() >= n; }, 30000);
  }

  FakeDevice m_device;
  uint32_t m_root = 0, m_outbox = 0, m_sent = 0;
  int m_files = 0;
  plat::HMODULE m_db = nullptr, m_client = nullptr;
  SCHED_HANDLE m_sched = nullptr;
  uint32_t m_control = SCHED_RUNNING;
};

TEST_F(Scheduler, ArgumentsAndClientsGetTheirStatuses) {
  EXPECT_EQ(SchedInitialize(nullptr, m_db, m_client), 87u);
  start();
  uint32_t id = 0xDEADBEEF;
  const SchedClientInfo info{SCHED_CLIENT_DOC_ROUTER, 7};
  struct Case {
    const char* name;
    uint32_t got, expected;
  } cases[] = {
      {"next job, unregistered", SchedGetNextJob(m_sched, 99, 4, &id, &m_control), 6},
      {"next job, no control word", SchedGetNextJob(m_sched, kWindow, 4, &id, nullptr), 87},
      {"send, job 0", SchedSendFaxToDevice(m_sched, kWindow, 0, &m_control), 87},
      {"forward, no window", SchedForwardJob(m_sched, 0, 0), 87},
      {"register, no record", SchedRegisterClient(m_sched, 5, nullptr), 87},
      {"register", SchedRegisterClient(m_sched, 5, &info), 0},
      {"find", SchedFindClientByIPAddress(m_sched, 0, SCHED_CLIENT_DOC_ROUTER, 7), 0},
      {"find, other address", SchedFindClientByIPAddress(m_sched, 0, SCHED_CLIENT_DOC_ROUTER, 8), 1168},
      {"unregister", SchedUnregisterClient(m_sched, 5), 0},
      {"unregister again", SchedUnregisterClient(m_sched, 5), 6},
      {"shutdown, NULL", SchedShutdown(nullptr), 87},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_EQ(id, 0u);
}

// Jobs queued in one second go out in the order they were queued; each page goes to the device
// in pieces with the flags of a page and of the fax's end; the completed job leaves the outbox
// as "Sent00001.PGJ" in the sent-faxes folder.
TEST_F(Scheduler, QueuedJobsAreSentInOrderAndKeptAsSentCopies) {
  const uint32_t first = addJob("Ann"), second = addJob("Bob"), third = addJob("Cem");
  start();
  EXPECT_EQ(attr(first, SVAID_SCH_JOB_STATE), JSTATE_QUEUED | JSTATE_MOD_DEVICE);
  EXPECT_EQ(round(), first);
  EXPECT_EQ(round(), second);
  EXPECT_EQ(round(), third);
  EXPECT_EQ(round(), 0u);
  EXPECT_EQ(m_device.completed, 3);
  ASSERT_EQ(m_device.blocks.size(), 3u);
  const std::vector<uint8_t>& block = m_device.blocks[0];
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data()), "0123456");
  EXPECT_STREQ(reinterpret_cast<const char*>(block.data() + 121), "Ann");
  EXPECT_EQ(plat::loadLe32(block.data() + 216), 1u);                // resolution
  EXPECT_EQ(plat::loadLe32(block.data() + 220), 400u * 196 / 200);  // lines of a black-and-white page
  EXPECT_EQ(plat::loadLe32(block.data() + 224), 1u);                // black and white
  EXPECT_EQ(plat::loadLe32(block.data() + 228), 1u);                // pages
  // Each send: pieces of at most 32 KB, the first flagged 1 or alone, the last 4.
  ASSERT_FALSE(m_device.pieces.empty());
  EXPECT_EQ(m_device.pieces.back().flag, 4);
  for (const Piece& p : m_device.pieces)
    EXPECT_LE(p.bytes, 32768u);
  // The jobs are gone from the outbox; three sent copies, numbered from 1.
  uint32_t list = 0;
  uint16_t count = 99;
  ASSERT_EQ(SVDBEstablishEnum(17, m_outbox, 0, &list, &count), 0u);
  EXPECT_EQ(count, 0);
  SVDBReleaseEnum(list);
  for (const char* name : {"Sent00001.PGJ", "Sent00002.PGJ", "Sent00003.PGJ"}) {
    uint32_t kept = 0;
    EXPECT_EQ(SVDBCheckNameExistance(m_sent, name, &kept), 0u);
    EXPECT_NE(kept, 0u) << name;
  }
  plat::RegKey fax;
  ASSERT_EQ(fax.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax"), 0u);
  EXPECT_EQ(fax.readDword("SentFaxes"), 4u);
}

// With two retries allowed: a result of 5 fails after three attempts without a notice, 6 with
// the fax-not-sent notice; 20 is retried without counting.
TEST_F(Scheduler, FailedSendsAreRetriedAsTheDeviceSettingsSay) {
  struct Case {
    uint16_t error;
    int attempts;
    uint32_t state;
    uint32_t retries;
    std::vector<std::string> notices;
  } cases[] = {
      {5, 3, JSTATE_FAILED, 2, {}},
      {6, 3, JSTATE_FAILED, 2, {"/1:Ann 0123456"}},
      {20, 5, JSTATE_SCHEDULED | JSTATE_MOD_DEVICE | JSTATE_MOD_RETRY, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove(machine().root() / "notices.log");
    m_device.jobStatus = 1;
    m_device.jobError = c.error;
    const uint32_t id = addJob("Ann");
    if (!m_sched) {
      start();
    } else {
      EXPECT_EQ(SchedForwardJob(m_sched, kWindow, id), 0u);
    }
    int attempts = 0;
    while (attempts < 5 && round() == id)
      ++attempts;
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(attr(id, SVAID_SCH_JOB_STATE), c.state);
    EXPECT_EQ(attr(id, SVAID_SCH_RETRIES), c.retries);
    EXPECT_EQ(attr(id, SVAID_JOB_RESULT), c.error);
    if (!c.notices.empty()) {
      EXPECT_TRUE(noticesBecome(c.notices.size(), "/1:"));
    }
    EXPECT_EQ(notices("/1:"), c.notices);
    // The device's settings are kept for when it cannot be asked.
    plat::RegKey device;
    ASSERT_EQ(device.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    EXPECT_EQ(device.readDword("RetryTime"), 2u);
    EXPECT_EQ(device.readDword("RetryInterval"), 0u);
    // Deleted as the desktop manager does it (1124: every job evaluated), out of the next case's way.
    setAttr(id, SVAID_JOB_REQUIRED_ACTION, 6);
    EXPECT_EQ(SchedForwardJob(m_sched, kWindow, 0), 0u);
    EXPECT_FALSE(inOutbox(id));
  }
}

// A retry waits for its due time on the machine clock.
TEST_F(Scheduler, ARetryIsHandedOutOnceItsTimeHasCome) {
  m_device.jobStatus = 1;
  m_device.jobError = 5;
  m_device.waitMinutes = 2;
  const uint32_t id = addJob("Ann");
  start();
  EXPECT_EQ(round(), id);
  EXPECT_EQ(attr(id, SVAID_SCH_JOB_STATE), JSTATE_SCHEDULED | JSTATE_MOD_DEVICE | JSTATE_MOD_RETRY);
  EXPECT_EQ(round(), 0u);  // two minutes to go
  plat::Clock::instance().setReal(600);
  // The bound is machine time: 30 s of the wall clock at this scale.
  EXPECT_TRUE(svtest::eventually([&] { return round() == id; }, 600 * 30000));
  plat::Clock::instance().setReal(1);
}

// A colour fax the recipient refused (51): the user resends it in black and white, or cancels.
TEST_F(Scheduler, AColourRefusalAsksTheUser) {
  struct Case {
    int button;
    uint32_t state, colour;
  } cases[] = {{plat::ui::kIdOk, JSTATE_SCHEDULED | JSTATE_MOD_DEVICE | JSTATE_MOD_RETRY, 1},
               {plat::ui::kIdCancel, JSTATE_FAILED, 4}};
  m_device.jobStatus = 1;
  m_device.jobError = 51;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const uint32_t id = addJob("Ann", 4, 100);
    if (!m_sched) {
      start();
    } else {
      EXPECT_EQ(SchedForwardJob(m_sched, kWindow, id), 0u);
    }
    std::string text;
    plat::ui::scriptDialog("Sorvana Fax Not Sent!", [&](plat::ui::Dialog& d) {
      text = d.text(1001);
      d.click(c.button);
    });
    EXPECT_EQ(round(), id);
    EXPECT_EQ(text,
              "The recipient < Ann 0123456 > cannot receive a colour fax. Do you want to resend the fax in black and "
              "white, or cancel the transmission ?");
    EXPECT_EQ(attr(id, SVAID_SCH_JOB_STATE), c.state);
    EXPECT_EQ(attr(id, SVAID_JOB_COLOR_TYPE), c.colour);
    setAttr(id, SVAID_JOB_REQUIRED_ACTION, 6);
    EXPECT_EQ(SchedForwardJob(m_sched, kWindow, 0), 0u);
    EXPECT_FALSE(inOutbox(id));
  }
}

// A device that cannot be opened keeps the job queued and shows the notice once; the notice
// closes when the device answers again.
TEST_F(Scheduler, AnUnreachableDeviceKeepsTheJobQueuedWithOneNotice) {
  m_device.openResult = 1792;
  const uint32_t id = addJob("Ann");
  start();
  EXPECT_EQ(round(), 0u);
  EXPECT_EQ(round(), 0u);
  ASSERT_TRUE(noticesBecome(1));
  SV_KNOWN_DIVERGENCE(notices() == std::vector<std::string>{"/2:+"},
                      "while the device stays unreachable its notice is started once, and no \"/2:-\" closes it "
                      "again at the next round");
  EXPECT_EQ(attr(id, SVAID_SCH_JOB_STATE), JSTATE_QUEUED | JSTATE_MOD_DEVICE);
  m_device.openResult = 0;
  EXPECT_EQ(round(), id);
  ASSERT_TRUE(noticesBecome(2));
  EXPECT_EQ(notices(), (std::vector<std::string>{"/2:+", "/2:-"}));
  // With the device server not running, nothing is tried and nothing shown.
  plat::RegKey common;
  ASSERT_EQ(common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey, plat::access::kKeyAllAccess), 0u);
  ASSERT_EQ(common.writeDword("ServiceStatus", 0), 0u);
  addJob("Bob");
  EXPECT_EQ(SchedForwardJob(m_sched, kWindow, 0), 0u);
  EXPECT_EQ(round(), 0u);
}

// The desktop manager stops a fax while it is being sent: the next piece re-evaluates, the send
// is aborted and the job ends stopped; while the computer suspends, a handed-out job is
// recorded as failed and rescheduled without counting.
TEST_F(Scheduler, AStopDuringTheSendAndASuspendEndTheAttempt) {
  const uint32_t id = addJob("Ann", 1, 2000);  // several pieces
  start();
  m_device.onWrite = [&] {
    if (m_device.pieces.size() == 1) {
      setAttr(id, SVAID_JOB_REQUIRED_ACTION, 5);
      std::atomic_ref<uint32_t>(m_control).fetch_or(SCHED_REEVALUATE);
    }
  };
  EXPECT_EQ(round(), id);
  EXPECT_EQ(m_device.aborted, 1);
  EXPECT_EQ(m_device.completed, 0);
  EXPECT_EQ(m_control & SCHED_REEVALUATE, 0u);
  EXPECT_EQ(attr(id, SVAID_JOB_RESULT), 10u);
  EXPECT_EQ(attr(id, SVAID_JOB_ABORTION), 1u);
  EXPECT_EQ(jobState(attr(id, SVAID_SCH_JOB_STATE)), JSTATE_STOPPED);

  m_device.onWrite = nullptr;
  const uint32_t other = addJob("Bob");
  EXPECT_EQ(SchedForwardJob(m_sched, kWindow, other), 0u);
  m_control |= SCHED_SUSPENDED;
  EXPECT_EQ(round(), other);
  EXPECT_EQ(attr(other, SVAID_JOB_RESULT), 0x80000000u);
  EXPECT_EQ(attr(other, SVAID_SCH_RETRIES), 0u);
  EXPECT_EQ(attr(other, SVAID_SCH_JOB_STATE), JSTATE_SCHEDULED | JSTATE_MOD_DEVICE | JSTATE_MOD_RETRY);
  EXPECT_EQ(m_device.blocks.size(), 1u);  // the device was not touched
}

// A scheduler that ends while a job is handed out (the redirector killed) leaves it active in
// the database; the next start queues it again and it is sent once.
TEST_F(Scheduler, AJobHandedOutWhenTheSchedulerEndedIsSentAfterTheRestart) {
  const uint32_t id = addJob("Ann");
  start();
  uint32_t got = 0;
  ASSERT_EQ(SchedGetNextJob(m_sched, kWindow, 4, &got, &m_control), 0u);
  ASSERT_EQ(got, id);
  EXPECT_EQ(attr(id, SVAID_SCH_JOB_STATE), JSTATE_ACTIVE | JSTATE_MOD_DEVICE);
  ASSERT_EQ(SchedShutdown(m_sched), 0u);
  m_sched = nullptr;
  start();
  EXPECT_EQ(round(), id);
  EXPECT_EQ(round(), 0u);
  EXPECT_EQ(m_device.completed, 1);
}

}  // namespace
