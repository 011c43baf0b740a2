// A fax job, its document and a fax-log entry created, read, rewritten and listed in their
// folders through the database server, which runs as its own process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fax_database.h"
#include "plat/bytes.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svdbapi.h"
#include "svtest/child_process.h"
#include "svtest/folder_record.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace svfax;

constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kRootName[] = "Sorvana Documents";

bool serverRuns() { return plat::FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND") != 0; }

// A folder record: its type and name.
using svtest::folderRecord;

// Rewrites the object with the record and reads exactly the record back.
template <class Record, class Read>
void expectRewritten(uint32_t id, const Record& record, Read read) {
  ASSERT_TRUE(rewriteObject(id, record));
  const auto stored = read(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, record);
}

class FaxDatabase : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    ASSERT_EQ(m_database.create(plat::HKEY_LOCAL_MACHINE, std::string(kCommonKey) + "\\My Sorvana"), 0u);
    ASSERT_EQ(m_database.writeString("Path", (machine().dataDir() / "My Sorvana").string()), 0u);
  }
  void TearDown() override {
    if (serverRuns()) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
      EXPECT_TRUE(svtest::eventually([] { return !serverRuns(); }));
    }
    MachineFixture::TearDown();
  }
  plat::RegKey m_database;
};

TEST_F(FaxDatabase, AJobItsDocumentAndALogEntryAreCreatedReadRewrittenAndListed) {
  EXPECT_EQ(databaseRoot().error(), kErrorNoFolder);  // no "FolderName" yet
  ASSERT_EQ(m_database.writeString("FolderName", kRootName), 0u);
  EXPECT_EQ(databaseRoot().error(), kErrorNoFolder);  // named, but not in the database

  uint32_t top = 0, outboxId = 0, logId = 0;
  ASSERT_EQ(SVDBCreateObject(257, kDatabaseTop, &top, folderRecord(257, kRootName).data()), 0u);
  ASSERT_EQ(SVDBCreateObject(259, top, &outboxId, folderRecord(259, "Outbox").data()), 0u);
  ASSERT_EQ(SVDBCreateObject(262, top, &logId, folderRecord(262, "Fax Log").data()), 0u);
  const auto root = databaseRoot();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, top);
  const auto outbox = faxFolder(*root, FaxFolder::Outbox);
  const auto faxLog = faxFolder(*root, FaxFolder::FaxLog);
  ASSERT_TRUE(outbox && faxLog);
  EXPECT_EQ(*outbox, outboxId);
  EXPECT_EQ(*faxLog, logId);
  EXPECT_EQ(faxFolder(*root, FaxFolder::SentFaxes).error(), kErrorNoFolder);

  // The document: the database names it after its file, takes the file in and sets its time.
  const fs::path pages = machine().root() / "SVF0001.PGJ";
  std::ofstream(pages) << "II*\0pages";
  FaxDocumentRecord doc;
  doc.deviceKey = "DEV0001";
  doc.file = pages.string();
  doc.pageCount = 2;
  doc.fileSize = 9;
  doc.refCount = 1;
  doc.origin = "LOCAL";
  doc.direction = kDirectionOutgoing;
  const auto docId = createObject(*outbox, doc);
  ASSERT_TRUE(docId) << docId.error();
  auto storedDoc = readDocument(*docId);
  ASSERT_TRUE(storedDoc) << storedDoc.error();
  EXPECT_FALSE(storedDoc->name.empty());
  EXPECT_NE(storedDoc->created.year, 0);
  FaxDocumentRecord expectedDoc = doc;
  expectedDoc.name = storedDoc->name;
  expectedDoc.created = storedDoc->created;
  expectedDoc.file = storedDoc->file;
  EXPECT_EQ(*storedDoc, expectedDoc);

  FaxJobRecord job;
  job.deviceKey = "DEV0001";
  job.name = "Ann Recipient";
  job.state = JSTATE_QUEUED;
  job.sendStatus = kSendStatusSendNow;
  job.requiredAction = static_cast<uint32_t>(RequiredAction::Send);
  job.pageCount = 2;
  job.fileSize = 9;
  job.document = *docId;
  job.faxNumber = "0123456789";
  job.company = "Example Ltd";
  const auto jobId = createObject(*outbox, job);
  ASSERT_TRUE(jobId) << jobId.error();
  auto storedJob = readJob(*jobId);
  ASSERT_TRUE(storedJob) << storedJob.error();
  EXPECT_NE(storedJob->created.year, 0);
  job.created = storedJob->created;
  EXPECT_EQ(*storedJob, job);

  // The scheduler's rewrite: handed to a device client, one attempt counted.
  job.state = JSTATE_ACTIVE | JSTATE_MOD_DEVICE;
  job.retries = 1;
  job.sendStatus = kSendStatusSending;
  job.stateTime = timeNow();
  expectRewritten(*jobId, job, readJob);

  FaxLogRecord entry;
  entry.deviceKey = "DEV0001";
  entry.name = "77";
  entry.logType = kLogTypeTransmission;
  entry.sendStatus = kSendStatusSent;
  entry.faxTime = timeNow();
  entry.usageTime = 61;
  entry.pages = 2;
  entry.faxNumber = "0123456789";
  entry.logNumber = 77;
  const auto entryId = createObject(*faxLog, entry);
  ASSERT_TRUE(entryId) << entryId.error();
  auto storedEntry = readLogEntry(*entryId);
  ASSERT_TRUE(storedEntry);
  entry.created = storedEntry->created;
  EXPECT_EQ(*storedEntry, entry);
  entry.logFlags = kLogFlagMarkedForDeletion;
  expectRewritten(*entryId, entry, readLogEntry);

  // The document and the job read back under the other's type are refused.
  EXPECT_EQ(readJob(*docId).error(), plat::err::kInvalidData);
  EXPECT_EQ(readDocument(*jobId).error(), plat::err::kInvalidData);

  EXPECT_EQ(listChildren(*outbox, ChildKind::FaxJobs).valueOr({}), std::vector<uint32_t>{*jobId});
  EXPECT_EQ(listChildren(*outbox, ChildKind::Documents).valueOr({}), std::vector<uint32_t>{*docId});
  EXPECT_EQ(listChildren(*faxLog, ChildKind::FaxLogEntries).valueOr({}), std::vector<uint32_t>{*entryId});
  EXPECT_TRUE(listChildren(*faxLog, ChildKind::FaxJobs).valueOr({1}).empty());
}

}  // namespace
