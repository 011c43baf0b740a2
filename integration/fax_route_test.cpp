// The fax redirector on a machine that `svmachine run` runs: started as the console user's
// logon program, it sends a job stored in the outbox through the device server to the simulated
// device and keeps it as a sent copy; killed in the middle of a send and started again, it sends
// the job once more and the device has one whole fax. `svmachine run` ends it at its stop.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fax_database.h"
#include "fax_machine_run.h"
#include "fax_packet.h"
#include "plat/bytes.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/window.h"
#include "svdbapi.h"
#include "svfaxmsg.h"
#include "svpages.h"
#include "svtest/child_process.h"
#include "svtest/fax_page_job.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace svfax;

// Whether the process is gone (or dead, waiting for its parent to take its exit code).
bool ended(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// One step of a send at which the redirector is killed: what the step is, the sent copy the job
// is kept as, its pages, and when the step is reached.
struct KillStep {
  const char* step;
  const char* sentName;
  uint32_t pages;
  std::function<bool(uint32_t job, size_t pagesBefore)> reached;
};

class FaxRoute : public svtest::FaxMachineRunFixture {
 protected:
  void SetUp() override {
    FaxMachineRunFixture::SetUp();
    m_outbox = makeFolder(259, "Outbox");
    m_sent = makeFolder(260, "Sent Faxes");
    ASSERT_NE(m_outbox, 0u);
    ASSERT_NE(m_sent, 0u);
  }
  // A job for the device on LPT1 with a document of `pages` pages of `rows` rows.
  uint32_t storeJob(uint32_t rows, uint32_t pages = 1) {
    const std::string file = (root() / ("page" + std::to_string(++m_files) + ".PGJ")).string();
    // Stripes of a height of the page's own.
    EXPECT_TRUE(svtest::writeFaxPageJob(file, std::vector<uint32_t>(pages, rows), [](int32_t page, uint32_t row) {
      return uint8_t(row % (14 + 2 * page) < 8 ? 0xF0 : 0x00);
    }));
    FaxDocumentRecord doc;
    doc.deviceKey = "T1";
    doc.file = file;
    doc.pageCount = pages;
    doc.refCount = 1;
    doc.direction = kDirectionOutgoing;
    auto docId = createObject(m_outbox, doc);
    EXPECT_TRUE(docId);
    FaxJobRecord r;
    r.deviceKey = "T1";
    r.name = "Ann Recipient";
    r.faxNumber = "0301234567";
    r.requiredAction = 1;
    r.pageCount = pages;
    r.docPages = pages;
    r.resolution = 1;
    r.document = docId ? *docId : 0;
    auto id = createObject(m_outbox, r);
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }
  bool sentCopyKept(const char* name = "Sent00001.PGJ") {
    return svtest::eventually(
        [&] {
          uint32_t id = 0;
          return SVDBCheckNameExistance(m_sent, name, &id) == 0 && id != 0;
        },
        180000);
  }
  static uint32_t attr(uint32_t id, uint32_t attribute) {
    uint32_t h = 0, v = 0;
    if (SVDBOpenObject(id, &h, 1, 0) != 0)
      return 0;
    (void)SVDBReadAttrDword(h, attribute, 0, &v);  // unread, 0
    SVDBCloseObject(h);
    return v;
  }
  // The process id the run printed for the redirector it started.
  uint32_t redirectorProcess() {
    const std::string out = output();
    const std::string mark = "started the logon program svfaxroute (process ";
    const size_t at = out.find(mark);
    return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + mark.size())));
  }
  // The fax pages the simulated device on LPT1 has sent, in order, as `device show` writes them.
  std::vector<std::string> sentPageFiles() {
    auto show = svtest::ChildProcess::spawn({"/bin/sh", "-c",
                                             "env -u SORVANA_USER " + std::string(SORVANA_BIN_DIR) +
                                                 "/svmachine device show LPT1 >>" + (root() / "show.out").string()});
    EXPECT_EQ(show.wait(120000), 0);
    std::vector<std::string> pages;
    for (size_t n = 1;; ++n) {
      std::ifstream in(root() / "sim" / "LPT1" / ("sent-" + std::to_string(n) + ".t4"), std::ios::binary);
      if (!in)
        return pages;
      pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  size_t sentPages() { return sentPageFiles().size(); }

  void killDuringSend(const std::vector<KillStep>& steps);

  int m_files = 0;
  uint32_t m_outbox = 0, m_sent = 0;
};

TEST_F(FaxRoute, TheRunningRedirectorSendsAnOutboxJobToTheDevice) {
  const uint32_t job = storeJob(200);
  auto run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: started the logon program svfaxroute")) << output();
  ASSERT_TRUE(sentCopyKept()) << output();
  // The job leaves the outbox once its copy is named; its document is the sent copy, marked sent.
  EXPECT_TRUE(svtest::eventually(
      [&] {
        auto jobs = listChildren(m_outbox, ChildKind::FaxJobs);
        return jobs && std::count(jobs->begin(), jobs->end(), job) == 0;
      },
      60000));
  uint32_t kept = 0;
  ASSERT_EQ(SVDBCheckNameExistance(m_sent, "Sent00001.PGJ", &kept), 0u);
  const auto copy = readDocument(kept);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->sendStatus, kSendStatusSent);
  EXPECT_EQ(copy->faxNumber, "0301234567");
  EXPECT_EQ(sentPages(), 1u);
  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(120000), 0) << output();
  EXPECT_NE(output().find("svmachine: ended the logon program svfaxroute"), std::string::npos) << output();
}

// The redirector killed at each step in turn and started again: each job is sent once more from
// its start and kept once. The device holds one whole fax per job, at most after the first pages
// of the transmission that was stopped when its sender went.
void FaxRoute::killDuringSend(const std::vector<KillStep>& steps) {
  auto run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: started the logon program svfaxroute")) << output();
  uint32_t redirector = redirectorProcess();
  std::optional<plat::ProcessInformation> restarted;
  size_t pagesBefore = 0;
  for (const KillStep& c : steps) {
    SCOPED_TRACE(c.step);
    const uint32_t job = storeJob(3000, c.pages);
    // Told as the programs that change fax jobs tell it.
    ASSERT_TRUE(svtest::eventually([] { return plat::FindWindow("Fax Redirector", "Fax Re-director") != 0; }, 60000));
    ASSERT_TRUE(plat::PostMessage(plat::FindWindow("Fax Redirector", "Fax Re-director"), 1124, 0, 0));
    ASSERT_TRUE(svtest::eventually([&] { return c.reached(job, pagesBefore); }, 120000));
    ASSERT_EQ(::kill(static_cast<pid_t>(redirector), SIGKILL), 0);
    ASSERT_TRUE(svtest::eventually([&] { return ended(redirector); }, 30000));
    // Started again as the console user's logon would start it.
    restarted.emplace();
    const std::string command = "\"" + (machine().programDir() / "svfaxroute.exe").string() + "\"";
    ASSERT_TRUE(plat::CreateProcess(nullptr, command.c_str(), plat::kNormalPriorityClass, nullptr, &*restarted));
    redirector = restarted->processId;
    ASSERT_TRUE(sentCopyKept(c.sentName)) << output();
    // The job's pages are told apart by their stripes: the last ones are the whole fax, and
    // what the device got before them in this step is a first part of it that was stopped, or
    // all of it when the device had taken the last page before the sender went (it takes pages
    // as fast as they come, so a kill seen after the first page can come after the last).
    const std::vector<std::string> pages = sentPageFiles();
    ASSERT_GE(pages.size(), pagesBefore + c.pages);
    const std::vector<std::string> fax(pages.end() - c.pages, pages.end());
    EXPECT_EQ(std::set<std::string>(fax.begin(), fax.end()).size(), c.pages);
    const std::vector<std::string> stopped(pages.begin() + static_cast<ptrdiff_t>(pagesBefore), pages.end() - c.pages);
    EXPECT_LE(stopped.size(), c.pages);
    EXPECT_TRUE(std::equal(stopped.begin(), stopped.end(), fax.begin()));
    pagesBefore = pages.size();
  }
  // Each job kept once: no further sent copy.
  char further[16];
  std::snprintf(further, sizeof further, "Sent%05zu.PGJ", steps.size() + 1);
  uint32_t extra = 0;
  EXPECT_EQ(SVDBCheckNameExistance(m_sent, further, &extra), 0u);
  EXPECT_EQ(extra, 0u);
  const std::string stop = "\"" + (machine().programDir() / "svfaxroute.exe").string() + "\" /x";
  plat::ProcessInformation ender;
  ASSERT_TRUE(plat::CreateProcess(nullptr, stop.c_str(), plat::kNormalPriorityClass, nullptr, &ender));
  EXPECT_EQ(plat::waitForSingleObject(restarted->process, 60000), plat::wait::kObject0);
  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(120000), 0) << output();
}

// Killed once it has handed the job to its send (the scheduler with it).
TEST_F(FaxRoute, AJobIsSentOnceMoreAfterTheRedirectorIsKilledDuringItsSend) {
  killDuringSend({{"handed out", "Sent00001.PGJ", 4,
                   [](uint32_t job, size_t) { return jobState(attr(job, SVAID_SCH_JOB_STATE)) == JSTATE_ACTIVE; }}});
}

// Killed in the middle of the page data, with the first page at the device (its line in use, the
// next pages under way): the send of the restarted redirector can begin before the device server
// has ended the killed one's, and must get the device's send memory all the same.
TEST_F(FaxRoute, AJobKilledInItsPageDataIsSentOnceMore) {
  killDuringSend({{"page data", "Sent00001.PGJ", 4, [this](uint32_t, size_t before) { return sentPages() > before; }}});
}

}  // namespace

namespace {

// A printed document's packet to the running redirector, written as the console user's fax
// driver writes it: the redirector's send thread hands the request to the send library, whose
// dialog (no user at this machine's console) ends as cancelled and deletes the page-job file.
TEST_F(FaxRoute, APrintedDocumentGoesToTheSendDialogOfTheRunningRedirector) {
  auto run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: started the logon program svfaxroute")) << output();
  ASSERT_TRUE(svtest::eventually([] { return plat::FindWindow("Fax Redirector", "Fax Re-director") != 0; }, 60000));
  const std::string file = (root() / "printed.PGJ").string();
  ASSERT_EQ(CreateIMJob(file.c_str()), 0u);
  uint32_t e = 0;
  HIMJOB job = OpenIMJob(file.c_str(), nullptr, 0, &e);
  const IMPAGEFORMAT form{IMKIND_ROWS, 0, 1728, 100, 1, 0, 0};
  std::vector<uint8_t> data(216 * 100, 0);
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, data.data(), static_cast<uint32_t>(data.size()), &form), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 0u);
  CloseIMPage(job, 1);
  CloseIMJob(job);
  svfaxmsg::FaxDocumentPacket p;
  p.dwActionVerb = 1;
  p.dwResolution = 1;
  p.dwImageWidth = 1728;
  p.dwImageLines = 100;
  p.szImageFileName = file;
  p.docName = "Printed";
  p.docOrigin = "LOCAL";
  p.szDeviceCode = "T1";
  const std::vector<uint8_t> bytes = svfaxmsg::encodePacket(p);
  ASSERT_TRUE(plat::setCurrentAccount(machine().consoleUser()));
  IPC_OBJ* o = FxDsEstablish(FXDS_ONEWAY | FXDS_CLIENT, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(o, nullptr);
  EXPECT_GT(FxDsWrite(o, static_cast<uint32_t>(bytes.size()), bytes.data()), 0);
  FxDsShut(o);
  EXPECT_TRUE(svtest::eventually([&] { return !std::filesystem::exists(file); }, 120000)) << output();
  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(120000), 0) << output();
}

// The send dialog's help button (message 1125 with 1) opens the fax help file the lay-out put in
// the program folder in a help viewer owned by the redirector; its closing (1125 with 0) closes
// the viewer.
TEST_F(FaxRoute, TheSendDialogsHelpOpensAndClosesTheFaxHelpThroughTheRedirector) {
  auto run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: started the logon program svfaxroute")) << output();
  plat::HWND redirector = 0;
  ASSERT_TRUE(
      svtest::eventually([&] { return (redirector = plat::FindWindow("Fax Redirector", "Fax Re-director")); }, 60000));
  ASSERT_TRUE(plat::PostMessage(redirector, 1125, 1, 0));
  plat::HWND viewer = 0;
  ASSERT_TRUE(svtest::eventually([&] { return (viewer = plat::FindWindow("HH Parent", "SvFax")) != 0; }, 60000));
  EXPECT_EQ(plat::GetWindow(viewer, plat::kGwOwner), redirector);
  ASSERT_TRUE(plat::PostMessage(redirector, 1125, 0, 0));
  EXPECT_TRUE(svtest::eventually([&] { return !plat::IsWindow(viewer); }, 60000));
  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(120000), 0) << output();
}

}  // namespace
