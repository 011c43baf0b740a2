// The outbox processing against the database server (its own process): the document stored
// once and shared, each recipient's cover its own document, one job per fax recipient with the
// fields of the send, Hold without recipients, names made unique in the outbox, texts too long
// for their fields refused, a missing database root, and the replaced job marked.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fax_binder.h"
#include "fax_database.h"
#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "resources.h"
#include "send_dialog.h"
#include "send_object.h"
#include "svdbapi.h"
#include "svfaxout.h"
#include "svpages.h"
#include "svtest/child_process.h"
#include "svtest/folder_record.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/white_page_job.h"

namespace {

namespace fs = std::filesystem;
using namespace svfax;
using svfaxout::Recipient;
using svfaxout::SendObject;

constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kRootName[] = "Sorvana Documents";

using svtest::folderRecord;

class Outbox : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey database;
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    ASSERT_EQ(database.create(plat::HKEY_LOCAL_MACHINE, std::string(kCommonKey) + "\\My Sorvana"), 0u);
    ASSERT_EQ(database.writeString("Path", (machine().dataDir() / "My Sorvana").string()), 0u);
    ASSERT_EQ(database.writeString("FolderName", kRootName), 0u);
    ASSERT_EQ(SVDBCreateObject(257, kDatabaseTop, &m_root, folderRecord(257, kRootName).data()), 0u);
    ASSERT_EQ(SVDBCreateObject(259, m_root, &m_outbox, folderRecord(259, "Outbox").data()), 0u);
    m_db = plat::LoadLibrary("svdbapi.DLL");
    ASSERT_NE(m_db, nullptr);
    ASSERT_EQ(SvDb_Load(m_db), 1);
  }
  void TearDown() override {
    plat::FreeLibrary(m_db);
    if (plat::FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND")) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
    }
    MachineFixture::TearDown();
  }
  // A page-job file of `pages` white pages.
  std::string pageJob(const std::string& name, int32_t pages) {
    const std::string f = (machine().root() / name).string();
    EXPECT_TRUE(svtest::writeWhitePageJob(f, std::vector<uint32_t>(pages, 100)));
    return f;
  }
  SendObject send(uint32_t action) {
    SendObject s;
    s.documentPath = pageJob("Report.PGJ", 2);
    s.origin = "LOCAL";
    s.comment = "quarterly";
    s.deviceKey = "T1";
    s.resolution = 1;
    s.action = action;
    return s;
  }
  static Recipient recipient(const std::string& name, const std::string& fax, const std::string& cover) {
    Recipient r;
    r.name = name;
    r.faxNumber = fax;
    r.company = "Acme";
    r.coverPath = cover;
    return r;
  }
  std::vector<uint32_t> children(ChildKind kind) {
    auto list = listChildren(m_outbox, kind);
    return list ? *list : std::vector<uint32_t>{};
  }

  plat::HMODULE m_db = nullptr;
  uint32_t m_root = 0, m_outbox = 0;
};

TEST_F(Outbox, TwoRecipientsShareTheDocumentAndHaveCoversOfTheirOwn) {
  SendObject s = send(svfaxout::kActionSendNow);
  s.flags = 1;
  s.recipients = {recipient("Ann", "0301234567", pageJob("c1.PGJ", 1)),
                  recipient("Bob", "0307654321", pageJob("c2.PGJ", 1))};
  ASSERT_EQ(svfaxout::processOutbox(s), 0u);
  EXPECT_FALSE(fs::exists(s.documentPath));  // the store has taken its own copy
  const std::vector<uint32_t> jobs = children(ChildKind::FaxJobs);
  ASSERT_EQ(jobs.size(), 2u);
  const auto main = readDocument(s.mainDocument);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->refCount, 2u);
  EXPECT_EQ(main->pageCount, 2u);
  EXPECT_EQ(main->origin, "LOCAL");
  EXPECT_EQ(main->comment, "quarterly");
  const char* names[] = {"Ann", "Bob"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(s.recipients[i].jobId, jobs[i]);
    const auto job = readJob(jobs[i]);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->name, names[i]);
    EXPECT_EQ(job->faxNumber, s.recipients[i].faxNumber);
    EXPECT_EQ(job->company, "Acme");
    EXPECT_EQ(job->state, JSTATE_QUEUED);
    EXPECT_EQ(job->requiredAction, 1u);
    EXPECT_EQ(job->sendStatus, svfaxout::kActionSendNow);
    EXPECT_EQ(job->jobType, 4u);
    EXPECT_EQ(job->flags, 5u);
    EXPECT_EQ(job->pageCount, 3u);
    EXPECT_EQ(job->docPages, 2u);
    EXPECT_EQ(job->colorType, SVSIF_COLORTYPE_MONO);
    EXPECT_EQ(job->resolution, 1u);
    EXPECT_EQ(job->document, s.mainDocument);
    const auto cover = readDocument(job->cover);
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->refCount, 1u);
    EXPECT_EQ(cover->origin, "");
  }
}

TEST_F(Outbox, HoldWithoutRecipientsAndSendLater) {
  SendObject hold = send(svfaxout::kActionHold);
  ASSERT_EQ(svfaxout::processOutbox(hold), 0u);
  std::vector<uint32_t> jobs = children(ChildKind::FaxJobs);
  ASSERT_EQ(jobs.size(), 1u);
  auto job = readJob(jobs[0]);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->name, "");
  EXPECT_EQ(job->state, 0u);
  EXPECT_EQ(job->requiredAction, 2u);
  EXPECT_EQ(job->cover, 0u);
  EXPECT_EQ(job->flags, 0u);
  EXPECT_EQ(job->document, hold.mainDocument);

  // The second document of the same name is renamed before it is stored.
  SendObject later = send(svfaxout::kActionSendLater);
  later.sendTime = SvTime16{2027, 1, 2, 9, 30, 0, 0, 0};
  later.recipients = {recipient("Ann", "0301234567", "")};
  ASSERT_EQ(svfaxout::processOutbox(later), 0u);
  const auto stored = readDocument(later.mainDocument);
  ASSERT_TRUE(stored);
  char path[260] = {};
  ASSERT_EQ(SVDBGetPathName(later.mainDocument, sizeof path, path), 0u);
  EXPECT_EQ(fs::path(path).filename(), "Report_1.PGJ");
  job = readJob(later.recipients[0].jobId);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->requiredAction, 4u);
  EXPECT_EQ(job->state, 0u);
  EXPECT_EQ(job->due, later.sendTime);

  svfaxout::markReplacedJob(jobs[0]);
  job = readJob(jobs[0]);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->requiredAction, 6u);
}

TEST_F(Outbox, RefusedSends) {
  // A name longer than its field: refused with the message, nothing stored.
  SendObject s = send(svfaxout::kActionSendNow);
  s.recipients = {recipient(std::string(128, 'n'), "0301234567", "")};
  EXPECT_EQ(svfaxout::processOutbox(s), 87u);
  EXPECT_TRUE(children(ChildKind::FaxJobs).empty());
  EXPECT_TRUE(children(ChildKind::Documents).empty());
  const auto boxes = plat::messageBoxLog();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "Error processing document. Could not send this fax.");
  EXPECT_EQ(boxes.back().caption, "Sorvana Send Fax");
  // The database root the registry names is not there.
  plat::RegKey database;
  ASSERT_EQ(
      database.open(plat::HKEY_LOCAL_MACHINE, std::string(kCommonKey) + "\\My Sorvana", plat::access::kKeyAllAccess),
      0u);
  ASSERT_EQ(database.writeString("FolderName", "Elsewhere"), 0u);
  SendObject t = send(svfaxout::kActionSendNow);
  t.recipients = {recipient("Ann", "0301234567", "")};
  EXPECT_EQ(svfaxout::processOutbox(t), 4312u);
  EXPECT_TRUE(children(ChildKind::FaxJobs).empty());
}

}  // namespace

namespace {

// An e-mail recipient gets the cover and the document as one mail at once and no job; under Hold
// it is queued as a job like the others.
TEST_F(Outbox, EmailRecipientsAreMailedUnlessHeld) {
  SendObject s = send(svfaxout::kActionSendNow);
  Recipient mail = recipient("Cy", "", pageJob("c3.PGJ", 1));
  mail.sendAsEmail = 1;
  mail.email = "cy@example.com";
  s.recipients = {recipient("Ann", "0301234567", ""), mail};
  ASSERT_EQ(svfaxout::processOutbox(s), 0u);
  ASSERT_EQ(s.recipients.size(), 1u);
  EXPECT_EQ(children(ChildKind::FaxJobs).size(), 1u);
  std::vector<fs::path> messages;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(machine().root() / "mail" / "outbox", ec))
    messages.push_back(e.path());
  ASSERT_EQ(messages.size(), 1u);
  std::ifstream in(messages[0]);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("To: \"Cy\" <cy@example.com>"), std::string::npos);
  EXPECT_NE(text.find("filename=\"FAX"), std::string::npos);  // the combined temporary file's name

  SendObject hold = send(svfaxout::kActionHold);
  Recipient held = recipient("Dee", "", "");
  held.sendAsEmail = 1;
  held.email = "dee@example.com";
  hold.recipients = {held};
  ASSERT_EQ(svfaxout::processOutbox(hold), 0u);
  const auto job = readJob(hold.recipients[0].jobId);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->sendAs, 1u);
  EXPECT_EQ(job->email, "dee@example.com");
  EXPECT_EQ(job->requiredAction, 2u);
}

}  // namespace

namespace {

// A job held in the outbox loaded again: its cover and document combined into one temporary
// page-job file, the send's values and the recipient's fields taken from the job.
TEST_F(Outbox, AHeldJobIsLoadedAgain) {
  SendObject s = send(svfaxout::kActionHold);
  s.colour = false;
  Recipient r = recipient("Ann", "0301234567", pageJob("c1.PGJ", 1));
  r.email = "ann@example.com";
  s.recipients = {r};
  ASSERT_EQ(svfaxout::processOutbox(s), 0u);
  SendObject again;
  again.jobReference = 77;
  Recipient loaded;
  ASSERT_TRUE(svfaxout::reloadJob(again, s.recipients[0].jobId, &loaded));
  EXPECT_EQ(again.deviceKey, "T1");
  EXPECT_EQ(again.resolution, 1u);
  EXPECT_EQ(again.origin, "LOCAL");
  EXPECT_EQ(again.comment, "quarterly");
  EXPECT_EQ(again.jobReference, 0u);
  EXPECT_EQ(again.pageWidth, 1728u);
  EXPECT_EQ(loaded.name, "Ann");
  EXPECT_EQ(loaded.faxNumber, "0301234567");
  EXPECT_EQ(loaded.company, "Acme");
  EXPECT_EQ(loaded.email, "ann@example.com");
  uint32_t e = 0;
  HIMJOB job = OpenIMJob(again.documentPath.c_str(), nullptr, 0, &e);
  ASSERT_NE(job, nullptr);
  IMJOBINFO info{};
  info.size = sizeof info;
  info.version = 1;
  EXPECT_EQ(ReadIMJobInfo(job, &info), 0u);
  EXPECT_EQ(info.pages, 3u);  // the cover page and the document's two
  CloseIMJob(job);
  // A job that is not there leaves the send without a document.
  SendObject none;
  EXPECT_FALSE(svfaxout::reloadJob(none, 0x7FFFFF, nullptr));
}

}  // namespace

namespace {

// A request as the redirector hands it over: the send dialog held with one recipient stores a
// job; the job named again comes back into the dialog, and sent now it is replaced.
TEST_F(Outbox, ARequestHeldAndThenSentAgainReplacesItsJob) {
  svfaxout::decideFaxDriverOnlyMode();
  // The device's fax printer, through which cover sheets are rendered.
  plat::RegKey device;
  ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  ASSERT_EQ(device.writeString("FaxDriver", "Sorvana Fax Driver"), 0u);
  plat::gdi::PrinterInfo printer;
  printer.name = "Sorvana Fax";
  printer.driver = "Sorvana Fax Driver";
  ASSERT_TRUE(plat::gdi::addPrinter(printer));
  const std::string document = pageJob("Printed.PGJ", 1);
  FaxSendRequest q{};
  q.imagePath = document.c_str();
  q.documentName = "Printed";
  q.documentOrigin = "LOCAL";
  q.documentComment = "from the driver";
  q.deviceKey = "T1";
  q.resolution = 2;
  q.databaseModule = m_db;
  auto type = [](plat::ui::Dialog& d, int id, const std::string& text) {
    d.type(id, "");
    for (char c : text)
      d.type(id, d.text(id) + c);
  };
  plat::ui::scriptSheet("Send Fax", [&](plat::ui::PropertySheet& s) {
    plat::ui::Dialog& d = *s.page(0);
    type(d, svfaxout::kIdName, "Ann");
    type(d, svfaxout::kIdFax, "0301234567");
    ASSERT_TRUE(d.click(svfaxout::kIdAdd));
    ASSERT_TRUE(s.pressButton(svfaxout::kIdHold));
  });
  svfaxout::CFaxPropertySheet* sheet = nullptr;
  uint32_t job = 0;
  ASSERT_EQ(svfaxout::doSend(&sheet, &job, 1, &q), 0u);
  ASSERT_NE(sheet, nullptr);
  std::vector<uint32_t> jobs = children(ChildKind::FaxJobs);
  ASSERT_EQ(jobs.size(), 1u);
  auto held = readJob(jobs[0]);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->name, "Ann");
  EXPECT_EQ(held->requiredAction, 2u);
  EXPECT_EQ(held->flags & 4, 4u);
  EXPECT_EQ(held->resolution, 2u);
  EXPECT_EQ(svfaxout::freeSendInfo(sheet), 0u);

  // The redirector names the job: the dialog shows its recipient; added and sent now.
  FaxSendRequest again{};
  again.databaseModule = m_db;
  std::string shownName;
  plat::ui::scriptSheet("Send Fax", [&](plat::ui::PropertySheet& s) {
    plat::ui::Dialog& d = *s.page(0);
    shownName = d.text(svfaxout::kIdName);
    ASSERT_TRUE(d.click(svfaxout::kIdAdd));
    ASSERT_TRUE(s.pressButton(svfaxout::kIdSendNow));
  });
  job = jobs[0];
  ASSERT_EQ(svfaxout::doSend(&sheet, &job, 0, &again), 0u);
  EXPECT_EQ(job, 0u);
  EXPECT_EQ(shownName, "Ann");
  ASSERT_EQ(children(ChildKind::FaxJobs).size(), 2u);
  held = readJob(jobs[0]);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->requiredAction, 6u);  // replaced: to be deleted
  const auto now = readJob(sheet->send.recipients[0].jobId);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->requiredAction, 1u);
  EXPECT_EQ(now->faxNumber, "0301234567");
  EXPECT_EQ(svfaxout::freeSendInfo(sheet), 0u);
}

}  // namespace
