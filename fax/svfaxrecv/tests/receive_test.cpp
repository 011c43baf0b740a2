// The received-fax upload against the database server (its own process) and a device client
// double whose received fax lives in files of the machine, so that a reception killed in another
// process leaves the device as a real one would: the pages it ended gone, the others waiting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fax_binder.h"
#include "fax_database.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/gdi.h"
#include "plat/module_testing.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/window.h"
#include "recv_internal.h"
#include "svclient.h"
#include "svdbapi.h"
#include "svfaxrecv.h"
#include "svpages.h"
#include "svtest/bench_t4_page.h"
#include "svtest/child_process.h"
#include "svtest/client_stand_in.h"
#include "svtest/cover_template.h"
#include "svtest/folder_record.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace svfax;

constexpr char kRootName[] = "Sorvana Documents";

// ---- The device double ----
// Its received fax: "<machine>/device/page-<n>-<resolution>.t4", one file per page not yet ended.
// JobEnd deletes the page the job started on; an abort leaves it.

struct FakeDevice {
  fs::path dir;
  std::vector<uint8_t> current;  // the page being read
  size_t offset = 0;
  fs::path currentFile;
  bool last = false;
  uint32_t piece = 7000;  // bytes per read at most
  size_t stallAfter = 0;  // 0, or the bytes after which the page delivers nothing more
  std::string killAt;     // "<call>:<n>": the process ends at the n-th such call
  std::map<std::string, int> calls;
  std::vector<uint32_t> readSizes;
  int idleReads = 0, aborts = 0;
  int queries = 0, fullFrom = INT32_MAX;  // the free-space queries from that one on find no space
  std::vector<std::vector<uint8_t>> log;  // the device's fax-log records
  std::mutex lock;
  std::vector<uint32_t> registered;  // the windows registered for the events
};
FakeDevice* g_dev = nullptr;
SVSIF_HANDLE kHandle = reinterpret_cast<SVSIF_HANDLE>(0x5150);

void step(const std::string& call) {
  const int n = ++g_dev->calls[call];
  if (g_dev->killAt == call + ":" + std::to_string(n))
    ::kill(::getpid(), SIGKILL);
}

std::vector<fs::path> devicePages() {
  std::vector<fs::path> pages;
  for (const auto& e : fs::directory_iterator(g_dev->dir))
    pages.push_back(e.path());
  std::sort(pages.begin(), pages.end());
  return pages;
}

uint32_t fakeInitialize() { return 0; }
uint32_t fakeShutdown() { return 0; }
uint32_t fakeOpen(uint16_t id, const char* model, SVSIF_HANDLE* h) {
  if ((id != SVSIF_CLIENT_FAX_RX && id != SVSIF_CLIENT_FAX_LOG && id != SVSIF_CLIENT_FAX_EVENT) ||
      std::string(model) != "SV-5100")
    return 87;
  *h = kHandle;
  return 0;
}
uint32_t fakeClose(SVSIF_HANDLE) { return 0; }
uint32_t fakeJobStart(SVSIF_HANDLE, void* info, SvsifJobStatus* st) {
  step("start");
  const std::vector<fs::path> pages = devicePages();
  if (pages.empty())
    return 31;  // no fax waits
  g_dev->currentFile = pages.front();
  std::ifstream in(pages.front(), std::ios::binary);
  g_dev->current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  g_dev->offset = 0;
  g_dev->last = pages.size() == 1;
  unsigned n = 0, res = 0;
  std::sscanf(pages.front().filename().c_str(), "page-%u-%u.t4", &n, &res);
  auto* b = static_cast<uint8_t*>(info);
  plat::storeLe32(b, res);
  plat::storeLe32(b + 4, 1);
  plat::storeLe32(b + 8, static_cast<uint32_t>(pages.size()));
  *st = {1, 0};
  return 0;
}
uint32_t fakeJobStatus(SVSIF_HANDLE, SvsifJobStatus* st) {
  *st = {1, 0};
  return 0;
}
uint32_t fakeJobRead(SVSIF_HANDLE, void* buffer, uint32_t size, uint32_t* count, uint16_t* flag) {
  step("read");
  g_dev->readSizes.push_back(size);
  FakeDevice& d = *g_dev;
  size_t end = d.current.size();
  if (d.stallAfter && d.stallAfter < end)
    end = d.stallAfter;
  const size_t n = std::min<size_t>({size, d.piece, end - d.offset});
  std::memcpy(buffer, d.current.data() + d.offset, n);
  d.offset += n;
  *count = static_cast<uint32_t>(n);
  *flag = n == 0 ? 0 : 2;
  if (d.offset == d.current.size())
    *flag = d.last ? 4 : 3;
  else if (n == 0)
    ++d.idleReads;
  return 0;
}
uint32_t fakeJobEnd(SVSIF_HANDLE) {
  step("end");
  fs::remove(g_dev->currentFile);
  return 0;
}
uint32_t fakeJobAbort(SVSIF_HANDLE) {
  ++g_dev->aborts;
  return 0;
}
uint32_t fakeDeviceData(SVSIF_HANDLE, uint16_t item, uint8_t, uint16_t size, void* value) {
  step("info");
  if (g_dev->killAt == "database") {
    // The database server ends just before the document is stored.
    uint32_t pid = 0;
    (void)plat::GetWindowThreadProcessId(plat::FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND"), &pid);
    if (pid)
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  if (item != 1340 || size != SVSIF_RECIP_INFO_SIZE)
    return 87;
  auto* v = static_cast<uint8_t*>(value);
  std::memset(v, 0, size);
  plat::storeLe16(v, 5003);
  std::memcpy(v + 2, "0301234567", 10);
  std::memcpy(v + 123, "SENDER", 6);
  std::memcpy(v + 214, "0612311530", 10);
  plat::storeLe32(v + 225, 42);
  return 0;
}
uint32_t fakeUnused() { return 1; }
uint32_t fakeLogInfo(SVSIF_HANDLE, uint16_t* count, void* records) {
  if (*count > 30)
    return 87;
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(*count, g_dev->log.size()));
  for (uint16_t i = 0; i < n; ++i)
    std::memcpy(static_cast<uint8_t*>(records) + size_t{i} * SVSIF_FAXLOG_ENTRY_SIZE, g_dev->log[i].data(),
                SVSIF_FAXLOG_ENTRY_SIZE);
  *count = n;
  return 0;
}
uint32_t fakeRegister(SVSIF_HANDLE, uint32_t window, uint32_t message) {
  std::lock_guard g(g_dev->lock);
  if (message == 0x500)
    g_dev->registered.push_back(window);
  return message == 0x500 ? 0 : 87;
}
uint32_t fakeUnregister(SVSIF_HANDLE) { return 0; }
int fakeFreeSpace(const char*, uint64_t* available, uint64_t* total, uint64_t* free) {
  *available = *free = ++g_dev->queries >= g_dev->fullFrom ? 0 : UINT64_MAX;
  *total = UINT64_MAX;
  return 1;
}

#define SV_FAKE(name, fn) \
  plat::OrdinalEntry { 0, name, reinterpret_cast<void*>(&fn) }
const std::vector<plat::OrdinalEntry> kFakeClient = svtest::clientEntries(
    {fakeInitialize, fakeShutdown, fakeOpen, fakeClose, fakeJobStart, fakeJobEnd, fakeJobAbort, fakeUnused, fakeJobRead,
     fakeJobStatus, fakeDeviceData, fakeLogInfo, fakeRegister, fakeUnregister});
const std::vector<plat::OrdinalEntry> kFakeKernel = {SV_FAKE("GetDiskFreeSpaceExA", fakeFreeSpace)};
#undef SV_FAKE

using svtest::folderRecord;

// The bindings of one process: the doubles, the database client, the page-job library.
struct Bindings {
  plat::HMODULE db = nullptr, client = nullptr;
  void bind() {
    plat::registerTestModule("svclient.dll", kFakeClient);
    plat::registerTestModule("kernel32.dll", kFakeKernel);
    db = plat::LoadLibrary("svdbapi.DLL");
    client = plat::LoadLibrary("svclient.dll");
    (void)SvDb_Load(db);
    (void)Svsif_Load(client);
  }
  void unbind() {
    Svsif_Unload();
    plat::FreeLibrary(db);
    plat::FreeLibrary(client);
    plat::resetModuleSeams();
  }
};

// A reception in a process of its own that ends itself at the step named.
SV_CHILD(receive_killed) {
  FakeDevice dev;
  dev.dir = args.at(0);
  dev.killAt = args.at(1);
  g_dev = &dev;
  Bindings b;
  b.bind();
  faxrecv::ReceiveResult r;
  const uint32_t rc = faxrecv::FaxRecvNotify("T1", &r);
  b.unbind();
  return rc == 0 ? 0 : 1;
}

class Reception : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    m_dev.dir = machine().root() / "device";
    fs::create_directories(m_dev.dir);
    g_dev = &m_dev;
    plat::RegKey common, database, device;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, faxrecv::kCommonKey), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
    ASSERT_EQ(common.writeDword("ServiceStatus", 1), 0u);
    ASSERT_EQ(database.create(plat::HKEY_LOCAL_MACHINE, faxrecv::kDatabaseKey), 0u);
    ASSERT_EQ(database.writeString("Path", (machine().dataDir() / "My Sorvana").string()), 0u);
    ASSERT_EQ(database.writeString("FolderName", kRootName), 0u);
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, std::string(faxrecv::kDevicesKey) + "\\T1"), 0u);
    ASSERT_EQ(device.writeString("MDL", "SV-5100"), 0u);
    ASSERT_EQ(device.writeString("FaxDriver", "Sorvana Fax"), 0u);
    ASSERT_TRUE(plat::registerProgramDouble("svfaxalert.exe", {"/bin/true"}));
    ASSERT_EQ(SVDBCreateObject(257, kDatabaseTop, &m_root, folderRecord(257, kRootName).data()), 0u);
    ASSERT_EQ(SVDBCreateObject(258, m_root, &m_received, folderRecord(258, "Received Faxes").data()), 0u);
    ASSERT_EQ(SVDBCreateObject(259, m_root, &m_outbox, folderRecord(259, "Outbox").data()), 0u);
    ASSERT_EQ(SVDBCreateObject(262, m_root, &m_log, folderRecord(262, "Fax Log").data()), 0u);
    m_bind.bind();
  }
  void TearDown() override {
    m_bind.unbind();
    plat::registerProgramDouble("svfaxalert.exe", {});
    if (plat::FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND")) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
    }
    plat::Clock::instance().setReal(1);
    g_dev = nullptr;
    MachineFixture::TearDown();
  }

  // A fax page on the device: `rows` rows of stripes of its own, T.4 coded as the device holds it.
  void devicePage(uint32_t n, uint32_t resolution, uint32_t rows) {
    std::vector<uint8_t> data(216 * rows);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = (i / 216) % (6 + n) < 3 ? 0xF0 : 0x00;
    const std::vector<uint8_t> coded = svtest::t4CodedPage((machine().root() / "src.PGJ").string(), data);
    ASSERT_FALSE(coded.empty());
    std::ofstream(m_dev.dir / ("page-" + std::to_string(n) + "-" + std::to_string(resolution) + ".t4"),
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(coded.data()), static_cast<std::streamsize>(coded.size()));
  }
  // The three pages of the fax used below: fine, standard and fine resolution.
  void threePageFax() {
    devicePage(1, 1, 120);
    devicePage(2, 0, 80);
    devicePage(3, 1, 60);
  }
  std::vector<uint32_t> received() {
    auto ids = listChildren(m_received, ChildKind::Documents);
    return ids ? *ids : std::vector<uint32_t>{};
  }
  // The page heights of a stored document's file.
  std::vector<uint32_t> heights(uint32_t id) {
    char path[260] = {};
    EXPECT_EQ(SVDBGetPathName(id, sizeof path, path), 0u);
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(path, nullptr, 0, &e);
    IMJOBINFO ji{sizeof ji, 0, 0, 0, 0, 0, 0, {}};
    std::vector<uint32_t> h;
    if (!job || ReadIMJobInfo(job, &ji) != 0)
      return h;
    for (int32_t p = 1; p <= static_cast<int32_t>(ji.pages); ++p) {
      IMPAGEINFO pi{sizeof pi, 0, 0, 0, 0};
      EXPECT_EQ(ReadIMPageInfo(job, p, &pi), 0u);
      h.push_back(pi.height);
    }
    CloseIMJob(job);
    return h;
  }
  // The whole three-page fax stored once and nothing left behind.
  // No received fax stored, and the received faxes' file numbers beginning again at 1.
  void clearReceivedFaxes() {
    for (uint32_t id : received())
      ASSERT_EQ(SVDBDeleteObject(id), 0u);
    plat::RegKey fax;
    ASSERT_EQ(fax.create(plat::HKEY_LOCAL_MACHINE, faxrecv::kFaxKey), 0u);
    ASSERT_EQ(fax.writeDword("ReceivedFaxes", 1), 0u);
  }
  void expectWholeFaxStored() {
    const std::vector<uint32_t> docs = received();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(heights(docs[0]), (std::vector<uint32_t>{120, 160, 60}));
    auto doc = readDocument(docs[0]);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageCount, 3u);
    EXPECT_TRUE(devicePages().empty());
    EXPECT_FALSE(fs::exists(machine().tempDir() / "RcvT1"));
  }

  FakeDevice m_dev;
  Bindings m_bind;
  uint32_t m_root = 0, m_received = 0, m_outbox = 0, m_log = 0;
};

TEST_F(Reception, AFaxIsStoredPageForPageWithStandardPagesMadeFine) {
  threePageFax();
  faxrecv::ReceiveResult r;
  ASSERT_EQ(faxrecv::FaxRecvNotify("T1", &r), 0u);
  expectWholeFaxStored();
  EXPECT_EQ(r.documentId, received().at(0));
  EXPECT_EQ(readDocument(r.documentId)->name, "Fax00001.PGJ");
  EXPECT_EQ(r.resolution, 1u);
  EXPECT_EQ(r.colour, 0u);
  auto doc = readDocument(r.documentId);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->faxNumber, "0301234567");
  EXPECT_EQ(doc->remoteId, "SENDER");
  EXPECT_EQ(doc->logNumber, 5003u);
  EXPECT_EQ(doc->direction, kDirectionReceived);
  EXPECT_EQ(doc->sendStatus, 1u);
  EXPECT_EQ((std::vector<uint16_t>{doc->faxTime.month, doc->faxTime.day, doc->faxTime.hour, doc->faxTime.minute}),
            (std::vector<uint16_t>{12, 31, 15, 30}));
  // Every read asks for 32 KB; the counter names the next fax.
  EXPECT_TRUE(std::all_of(m_dev.readSizes.begin(), m_dev.readSizes.end(), [](uint32_t s) { return s == 32768; }));
  plat::RegKey fax;
  ASSERT_EQ(fax.open(plat::HKEY_LOCAL_MACHINE, faxrecv::kFaxKey), 0u);
  EXPECT_EQ(fax.readDword("ReceivedFaxes"), 2u);
}

TEST_F(Reception, TheFileNumberWrapsAfterTheLast) {
  plat::RegKey fax;
  ASSERT_EQ(fax.create(plat::HKEY_LOCAL_MACHINE, faxrecv::kFaxKey), 0u);
  ASSERT_EQ(fax.writeDword("ReceivedFaxes", 99999), 0u);
  devicePage(1, 1, 40);
  faxrecv::ReceiveResult r;
  ASSERT_EQ(faxrecv::FaxRecvNotify("T1", &r), 0u);
  auto doc = readDocument(r.documentId);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->name, "Fax99999.PGJ");
  EXPECT_EQ(fax.readDword("ReceivedFaxes"), 1u);
}

TEST_F(Reception, ElevenIdleReadsEndThePageWithWhatArrived) {
  plat::Clock::instance().setReal(600);
  devicePage(1, 1, 300);
  m_dev.stallAfter = 7000;
  faxrecv::ReceiveResult r;
  ASSERT_EQ(faxrecv::FaxRecvNotify("T1", &r), 0u);
  EXPECT_EQ(m_dev.idleReads, 11);
  const std::vector<uint32_t> docs = received();
  ASSERT_EQ(docs.size(), 1u);
  const std::vector<uint32_t> h = heights(docs[0]);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_GT(h[0], 0u);
  EXPECT_LT(h[0], 300u);
}

// A full disk is reported and the fax stays: on the device for the page that did not fit, in the
// spool for the pages before it. With space again the next reception stores it whole.
TEST_F(Reception, AFullDiskKeepsTheFaxUntilThereIsSpace) {
  for (const int fullAt : {1, 2}) {
    SCOPED_TRACE(fullAt);
    ASSERT_NO_FATAL_FAILURE(clearReceivedFaxes());
    threePageFax();
    m_dev.queries = 0;
    m_dev.fullFrom = fullAt == 1 ? 1 : 3;  // each page asks for the store's drive and TEMP's
    faxrecv::ReceiveResult r;
    EXPECT_EQ(faxrecv::FaxRecvNotify("T1", &r), 112u);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(devicePages().size(), fullAt == 1 ? 3u : 2u);
    EXPECT_EQ(m_dev.aborts, 1);
    m_dev.aborts = 0;
    m_dev.fullFrom = INT32_MAX;
    ASSERT_EQ(faxrecv::FaxRecvNotify("T1", &r), 0u);
    expectWholeFaxStored();
  }
}

// The reception killed at each step in turn, in a process of its own (or the database server
// killed as it is about to store); the next reception stores the whole fax once, whatever the step.
TEST_F(Reception, AKilledReceptionLosesNoPage) {
  const char* steps[] = {"read:1", "end:1", "start:2", "end:2", "start:3", "end:3", "info:1", "database"};
  for (const char* at : steps) {
    SCOPED_TRACE(at);
    ASSERT_NO_FATAL_FAILURE(clearReceivedFaxes());
    for (const fs::path& p : devicePages())
      fs::remove(p);
    threePageFax();
    auto child = svtest::ChildProcess::start("receive_killed", {m_dev.dir.string(), at});
    const std::optional<int> exit = child.wait(120000);
    if (std::string(at) != "database") {
      EXPECT_NE(exit, std::optional<int>(0));
      EXPECT_TRUE(received().empty());
      EXPECT_TRUE(faxrecv::receptionPending("T1"));
    }
    faxrecv::ReceiveResult r;
    if (faxrecv::receptionPending("T1")) {  // else the database was back for the store
      ASSERT_EQ(faxrecv::FaxRecvNotify("T1", &r), 0u);
    }
    expectWholeFaxStored();
  }
}

// "Auto Forward" as svforward writes it, with the forwarding's own values.
void forwardSettings(uint32_t type, uint32_t limit) {
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(faxrecv::kFaxKey) + "\\Auto Forward"), 0u);
  ASSERT_EQ(k.writeDword("Enable", 1), 0u);
  ASSERT_EQ(k.writeDword("Type", type), 0u);
  ASSERT_EQ(k.writeString("DeviceKey", "T1"), 0u);
  ASSERT_EQ(k.writeString("FaxNumber", "0407654321"), 0u);
  ASSERT_EQ(k.writeString("EmailAddress", "ann@example.com"), 0u);
  ASSERT_EQ(k.writeDword("EnableLimitPages", limit ? 1 : 0), 0u);
  ASSERT_EQ(k.writeDword("LimitPages", limit), 0u);
}

// By fax: the copy and a job in the outbox, the job due 30 s later for the scheduler, the copy cut
// to the page limit (0: the whole fax).
TEST_F(Reception, AForwardedFaxIsAnOutboxJobDueThirtySecondsLater) {
  for (const uint32_t limit : {2u, 0u}) {
    SCOPED_TRACE(limit);
    for (const fs::path& p : devicePages())
      fs::remove(p);
    threePageFax();
    forwardSettings(0, limit);
    faxrecv::ReceiveResult r;
    ASSERT_EQ(faxrecv::FaxRecvNotify("T1", &r), 0u);
    const SvTime16 before = timeNow();
    ASSERT_EQ(faxrecv::ForwardReceivedFax(r.documentId, 1, r.colour, 0), 0u);
    auto jobs = listChildren(m_outbox, ChildKind::FaxJobs);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u);
    auto job = readJob(jobs->front());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->state, JSTATE_SCHEDULED);
    EXPECT_EQ(job->requiredAction, static_cast<uint32_t>(RequiredAction::SendLater));
    EXPECT_EQ(job->faxNumber, "0407654321");
    EXPECT_EQ(job->deviceKey, "T1");
    const uint32_t pages = limit ? limit : 3;
    EXPECT_EQ(job->pageCount, pages);
    EXPECT_EQ(job->docPages, pages);
    const int64_t after = (job->due.hour * 60 + job->due.minute) * 60 + job->due.second;
    const int64_t now = (before.hour * 60 + before.minute) * 60 + before.second;
    EXPECT_GE((after - now + 86400) % 86400, 29);
    EXPECT_LE((after - now + 86400) % 86400, 35);
    auto doc = readDocument(job->document);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageCount, pages);
    EXPECT_EQ(doc->refCount, 1u);
    ASSERT_EQ(SVDBDeleteObject(jobs->front()), 0u);
    ASSERT_EQ(SVDBDeleteObject(job->document), 0u);
  }
}

// By e-mail: the mail system writes one MIME message with the fax as its attachment.
TEST_F(Reception, AFaxForwardedByMailIsAMimeMessage) {
  threePageFax();
  forwardSettings(1, 0);
  faxrecv::ReceiveResult r;
  ASSERT_EQ(faxrecv::FaxRecvNotify("T1", &r), 0u);
  ASSERT_EQ(faxrecv::ForwardReceivedFax(r.documentId, 1, r.colour, 0), 0u);
  std::vector<fs::path> mails;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(machine().root() / "mail" / "outbox", ec))
    mails.push_back(e.path());
  ASSERT_EQ(mails.size(), 1u);
  std::ifstream in(mails[0], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("MIME-Version"), std::string::npos);
  EXPECT_NE(text.find("\"ann\" <ann@example.com>"), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("image/tiff"), std::string::npos);
  EXPECT_TRUE(listChildren(m_outbox, ChildKind::FaxJobs)->empty());
}

// The forwarding's cover sheet: the template filled with its own texts, rendered for the printer
// of the device's fax driver, one page in front of the fax; by fax it is a document of its own in
// the job, by e-mail the first page of the copy mailed. Without that printer the fax goes alone.
TEST_F(Reception, ACoverSheetGoesInFrontOfAForwardedFax) {
  const fs::path templates = machine().programDir() / "Templates";
  ASSERT_TRUE(svtest::cover::writeShippedTemplates(templates));
  std::ofstream(templates / "cseindex.txt", std::ios::binary) << "Template 1|TXXCOVE1.cse|60|16\r\n";
  {
    plat::RegKey cover;
    ASSERT_EQ(cover.create(plat::HKEY_LOCAL_MACHINE, std::string(faxrecv::kFaxKey) + "\\Auto Forward\\Cover Sheet"),
              0u);
    ASSERT_EQ(cover.writeString("TemplateName", "Template 1"), 0u);
    ASSERT_EQ(cover.writeString("SenderName", "Ann"), 0u);
    ASSERT_EQ(cover.writeString("RecipientName", "Bob"), 0u);
    ASSERT_EQ(cover.writeString("Notes", "Forwarded on arrival"), 0u);
  }
  // A pages count of the TIFF attachment of the one mail in the outbox, read by python's parser.
  auto mailedPages = [&]() -> int {
    std::vector<fs::path> mails;
    for (const auto& e : fs::directory_iterator(machine().root() / "mail" / "outbox"))
      mails.push_back(e.path());
    if (mails.size() != 1)
      return -1;
    const fs::path py = machine().root() / "pages.py";
    std::ofstream(py)
        << "import email,sys\n"
           "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
           "for p in m.walk():\n"
           "  if p.get_filename():\n"
           "    d=p.get_payload(decode=True);n=0;o=int.from_bytes(d[4:8],'little')\n"
           "    while o:\n"
           "      n+=1;c=int.from_bytes(d[o:o+2],'little');o=int.from_bytes(d[o+2+12*c:o+6+12*c],'little')\n"
           "    print(n)\n";
    const std::string command = "python3 " + py.string() + " " + mails[0].string();
    FILE* pipe = popen(command.c_str(), "r");
    char line[32] = {};
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe)
      pclose(pipe);
    fs::remove(mails[0]);
    return read ? std::atoi(line) : -1;
  };
  struct Case {
    const char* name;
    uint32_t type;
    bool printer;
  };
  for (const Case c : {Case{"by fax", 0, true}, Case{"by e-mail", 1, true}, Case{"without the printer", 0, false}}) {
    SCOPED_TRACE(c.name);
    if (c.printer) {
      plat::PrinterInfo2 p;
      p.printerName = "Fax on T1";
      p.portName = "T1:";
      p.driverName = "SORVANA FAX";  // the driver's name matches in any case
      ASSERT_TRUE(plat::AddPrinter(p) || plat::lastError() == plat::spool::kErrorPrinterAlreadyExists);
      plat::gdi::PrinterInfo g;
      g.name = p.printerName;
      g.dpiX = g.dpiY = 200;
      ASSERT_TRUE(plat::gdi::addPrinter(g));
    } else {
      plat::HPRINTER h = 0;
      ASSERT_TRUE(plat::OpenPrinter("Fax on T1", &h));
      ASSERT_TRUE(plat::DeletePrinter(h));
      (void)plat::ClosePrinter(h);
    }
    for (const fs::path& p : devicePages())
      fs::remove(p);
    threePageFax();
    forwardSettings(c.type, 0);
    plat::RegKey k;
    ASSERT_EQ(
        k.open(plat::HKEY_LOCAL_MACHINE, std::string(faxrecv::kFaxKey) + "\\Auto Forward", plat::access::kKeyWrite),
        0u);
    ASSERT_EQ(k.writeDword("EnableCoverSheet", 1), 0u);
    faxrecv::ReceiveResult r;
    ASSERT_EQ(faxrecv::FaxRecvNotify("T1", &r), 0u);
    ASSERT_EQ(faxrecv::ForwardReceivedFax(r.documentId, 1, r.colour, 0), 0u);
    if (c.type == 1) {
      EXPECT_EQ(mailedPages(), 4);
      continue;
    }
    auto jobs = listChildren(m_outbox, ChildKind::FaxJobs);
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u);
    auto job = readJob(jobs->front());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->pageCount, c.printer ? 4u : 3u);
    EXPECT_EQ(job->docPages, 3u);
    EXPECT_EQ(job->flags, c.printer ? 1u : 0u);
    if (c.printer) {
      auto cover = readDocument(job->cover);
      ASSERT_TRUE(cover);
      EXPECT_EQ(cover->pageCount, 1u);
      EXPECT_EQ(cover->refCount, 1u);
      char path[260] = {};
      ASSERT_EQ(SVDBGetPathName(job->cover, sizeof path, path), 0u);
      uint32_t e = 0;
      HIMJOB pgj = OpenIMJob(path, nullptr, 0, &e);
      ASSERT_NE(pgj, nullptr) << path;
      IMPAGEINFO info{sizeof(IMPAGEINFO), 0, 0, 0, 0};
      EXPECT_EQ(ReadIMPageInfo(pgj, 1, &info), 0u);
      EXPECT_EQ(info.width, 1728u);
      EXPECT_GT(info.height, 2000u);  // a portrait page
      CloseIMJob(pgj);
      ASSERT_EQ(SVDBDeleteObject(job->cover), 0u);
    } else {
      EXPECT_EQ(job->cover, 0u);
    }
    ASSERT_EQ(SVDBDeleteObject(jobs->front()), 0u);
    ASSERT_EQ(SVDBDeleteObject(job->document), 0u);
  }
}

// A 195-byte record of the device's fax log.
std::vector<uint8_t> logRecord(uint16_t number, const std::string& remoteId, uint16_t minute) {
  std::vector<uint8_t> r(SVSIF_FAXLOG_ENTRY_SIZE, 0);
  plat::storeLe16(r, 0, number);
  std::memcpy(r.data() + 2, "0301234567", 10);
  std::memcpy(r.data() + 123, remoteId.data(), remoteId.size());
  const std::vector<uint8_t> time = encodeTime({2026, 12, 28, 9, minute, 0, 0, 0});
  std::copy(time.begin(), time.end(), r.begin() + 172);
  plat::storeLe32(r, 188, 75);
  plat::storeLe16(r, 193, 3);
  return r;
}

// Each device record becomes one entry once; an entry the scheduler marked goes once the device
// no longer reports it.
TEST_F(Reception, TheFaxLogIsCopiedOnceAndMarkedEntriesGoWithTheDevicesRecords) {
  m_dev.log = {logRecord(12, "", 10), logRecord(5003, "SENDER", 20)};
  ASSERT_EQ(faxrecv::FaxLogNotify("T1"), 0u);
  ASSERT_EQ(faxrecv::FaxLogNotify("T1"), 0u);
  auto ids = listChildren(m_log, ChildKind::FaxLogEntries);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 2u);
  std::map<std::string, FaxLogRecord> byName;
  for (uint32_t id : *ids)
    if (auto e = readLogEntry(id))
      byName[e->name] = *e;
  ASSERT_EQ(byName.count("(0012)"), 1u);
  ASSERT_EQ(byName.count("SENDER(5003)"), 1u);
  EXPECT_EQ(byName["(0012)"].logType, kLogTypeTransmission);
  EXPECT_EQ(byName["SENDER(5003)"].logType, kLogTypeReception);
  EXPECT_EQ(byName["SENDER(5003)"].pages, 3u);
  EXPECT_EQ(byName["SENDER(5003)"].usageTime, 75u);
  EXPECT_EQ(byName["SENDER(5003)"].faxNumber, "0301234567");
  // Both marked; the device drops one of them.
  for (uint32_t id : *ids) {
    auto e = readLogEntry(id);
    ASSERT_TRUE(e);
    e->logFlags |= kLogFlagMarkedForDeletion;
    ASSERT_TRUE(rewriteObject(id, *e));
  }
  m_dev.log = {logRecord(5003, "SENDER", 20)};
  ASSERT_EQ(faxrecv::FaxLogNotify("T1"), 0u);
  ids = listChildren(m_log, ChildKind::FaxLogEntries);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(readLogEntry(ids->front())->name, "SENDER(5003)");
}

// One event thread and hidden window per fax-capable device, registered for the events; the
// exports' statuses.
TEST_F(Reception, EachFaxDeviceGetsAnEventWindow) {
  plat::RegKey t2, t3;
  ASSERT_EQ(t2.create(plat::HKEY_LOCAL_MACHINE, std::string(faxrecv::kDevicesKey) + "\\T2"), 0u);
  ASSERT_EQ(t2.writeString("MDL", "SV-5100"), 0u);
  ASSERT_EQ(t2.writeString("FaxDriver", "Sorvana Fax"), 0u);
  ASSERT_EQ(t3.create(plat::HKEY_LOCAL_MACHINE, std::string(faxrecv::kDevicesKey) + "\\T3"), 0u);
  ASSERT_EQ(t3.writeString("MDL", "SV-5100"), 0u);  // no fax driver: not watched
  plat::WndClass wc;
  wc.className = "ReceptionHost";
  wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) { return plat::DefWindowProc(h, m, w, l); };
  ASSERT_NE(plat::RegisterClass(wc), 0);
  const plat::HWND host = plat::CreateWindowEx(0, "ReceptionHost", "host", 0, 0, 0, 10, 10, 0, 0, nullptr, nullptr);
  ASSERT_NE(host, 0u);
  CFaxEventControl* control = nullptr;
  CFaxEventControl* again = nullptr;
  EXPECT_EQ(SvFaxRecvInitialize(0, &control, m_bind.db, m_bind.client), 87u);
  EXPECT_EQ(SvFaxRecvInitialize(host, nullptr, m_bind.db, m_bind.client), 87u);
  ASSERT_EQ(SvFaxRecvInitialize(host, &control, m_bind.db, m_bind.client), 0u);
  ASSERT_EQ(SvFaxRecvInitialize(host, &again, m_bind.db, m_bind.client), 0u);
  EXPECT_EQ(again, control);
  EXPECT_EQ(SvFaxRecvStart(nullptr), 87u);
  EXPECT_EQ(SvFaxRecvStart(reinterpret_cast<CFaxEventControl*>(&again)), 6u);
  ASSERT_EQ(SvFaxRecvStart(control), 0u);
  ASSERT_EQ(SvFaxRecvStart(control), 0u);  // starts nothing more
  EXPECT_TRUE(svtest::eventually(
      [&] {
        std::lock_guard g(m_dev.lock);
        return m_dev.registered.size() == 2;
      },
      30000));
  EXPECT_NE(plat::FindWindow("T1FaxEventWndClass", "T1FaxEvent"), 0u);
  EXPECT_NE(plat::FindWindow("T2FaxEventWndClass", "T2FaxEvent"), 0u);
  EXPECT_EQ(plat::FindWindow("T3FaxEventWndClass", "T3FaxEvent"), 0u);
  EXPECT_EQ(SvFaxRecvShutdown(reinterpret_cast<CFaxEventControl*>(&again)), 6u);
  ASSERT_EQ(SvFaxRecvShutdown(control), 0u);
  EXPECT_EQ(plat::FindWindow("T1FaxEventWndClass", "T1FaxEvent"), 0u);
  EXPECT_EQ(SvFaxRecvShutdown(control), 6u);  // gone
  plat::DestroyWindow(host);
}

TEST(T4Lines, EndOfLineCodesCloseLines) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint32_t lines;
  } cases[] = {
      {"nothing", {}, 0},
      // One code, then a code 16 bits later, then one 16 bits after that: two lines.
      {"two lines", {0x00, 0x08, 0x00, 0x08, 0x00, 0x08}, 2},
      // Codes every 13 bits, as at the end of a page: none closes a line.
      {"end of page", {0x00, 0x08, 0x00, 0x01, 0x20, 0x00, 0x04}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(faxrecv::countT4Lines(c.data), c.lines) << c.what;
}

}  // namespace
