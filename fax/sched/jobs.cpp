// What happens to a job's documents: a job's own copy of a shared document before it is sent,
// the sent copy kept in the sent-faxes folder (with its lines doubled for standard resolution),
// the deletion of a job with its documents, and the marking of old fax-log entries.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fax_binder.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "sched_dialog.h"
#include "scheduler.h"

namespace sched {

namespace {

using namespace svfax;
namespace fs = std::filesystem;

// The answer of a database move or copy that keepOne and prepareJobDocument take as a name clash
// in the target folder; both then copy the file under a free name and create a new document from
// it.
constexpr uint32_t kNameTaken = 183;
// The largest number that fits the five digits of the sent name; the counter goes back to 1 after
// it.
constexpr uint32_t kLastSentNumber = 99999;

uint32_t writeRecord(uint32_t id, const FaxDocumentRecord& r) {
  const std::vector<uint8_t> bytes = encodeRecord(r);
  return SvDb_WriteAttribute(id, bytes.data(), 0);
}

plat::Result<uint32_t> createDocument(uint32_t folder, const FaxDocumentRecord& r) {
  const std::vector<uint8_t> bytes = encodeRecord(r);
  uint32_t id = 0;
  if (const uint32_t rc = SvDb_CreateObject(kTypeDocument, folder, &id, bytes.data()); rc != 0)
    return plat::fail(rc);
  return id;
}

// Lowers a document's reference count by one; the last reference deletes it.
void dropReference(uint32_t documentId) {
  const std::optional<FaxDocumentRecord> doc = readDocumentRecord(documentId);
  if (!doc)
    return;
  // A count of 0 is handled like 1, because subtracting from an unsigned 0 would wrap to
  // 4294967295 and the document would never be deleted.
  if (doc->refCount <= 1)
    (void)SvDb_DeleteObject(documentId);  // a document left behind shows in its folder
  else
    writeDword(documentId, SVAID_DOC_REF_COUNT, doc->refCount - 1);
}

// A copy of the file beside it, under the first free name "<stem>_<n><extension>", n 1 to 999.
plat::Result<fs::path> copyUnderFreeName(const fs::path& file) {
  for (int n = 1; n <= 999; ++n) {
    // With "scan.PGJ" to copy and "scan_1.PGJ" already there, n = 2 gives "scan_2.PGJ" in the same
    // folder.
    const fs::path candidate =
        file.parent_path() / (file.stem().string() + "_" + std::to_string(n) + file.extension().string());
    if (plat::files::attributes(candidate))
      continue;
    // IfExists::Fail keeps a file that appeared since the check from being overwritten. A failed
    // copy ends the search whatever its cause; later numbers are not tried.
    if (plat::files::copy(file, candidate, plat::files::IfExists::Fail))
      return candidate;
    return plat::fail(kErrorNoCopyName);
  }
  return plat::fail(kErrorNoCopyName);
}

// A temporary page-job file name: a new temporary file of the prefix, deleted, ".PGJ" for its
// extension.
plat::Result<fs::path> tempPageJobName(std::string_view prefix) {
  const fs::path folder = SV_TRY(plat::files::tempFolder());
  fs::path file = SV_TRY(plat::files::createTempFile(folder, prefix));
  (void)plat::files::remove(file);  // only the name is wanted
  file.replace_extension(".PGJ");
  return file;
}

// The file rewritten with each row of its pages written twice: a standard-resolution fax kept
// as a fine one.
plat::Result<void> doubleLines(const fs::path& file) {
  // The pages are read from this copy and written back under the original path, so the path the
  // database knows stays valid.
  const fs::path copy = SV_TRY(tempPageJobName("SNT"));
  SV_TRY(plat::files::copy(file, copy, plat::files::IfExists::Overwrite));
  // Puts the original pages back under their path. Each failure after the copy was made must go
  // through here, or the document would be left with missing or half-written pages.
  auto restore = [&] {
    (void)plat::files::copy(copy, file, plat::files::IfExists::Overwrite);
    (void)plat::files::remove(copy);
  };
  uint32_t error = 0;
  HIMJOB in = SvImg_OpenIMJob(copy.c_str(), nullptr, 0, &error);
  if (!in) {
    restore();
    // The library may give no handle and still leave the error at 0, which would read as success
    // to a caller; kInvalidData stands in then.
    return plat::fail(error ? error : plat::err::kInvalidData);
  }
  IMJOBINFO info{};
  info.size = sizeof info;
  info.version = 1;
  uint32_t rc = SvImg_ReadIMJobInfo(in, &info);
  if (rc == 0) {
    (void)plat::files::remove(file);
    rc = SvImg_CreateIMJob(file.c_str());
  }
  HIMJOB out = rc == 0 ? SvImg_OpenIMJob(file.c_str(), nullptr, 0, &error) : nullptr;
  if (rc == 0 && !out)
    rc = error ? error : plat::err::kInvalidData;
  // Pages count from 1. The first error ends the loop, and rc carries it to the clean-up below.
  for (uint32_t page = 1; rc == 0 && page <= info.pages; ++page) {
    const int32_t p = static_cast<int32_t>(page);
    IMPAGEINFO pi{};
    pi.size = sizeof pi;
    pi.version = 1;
    if ((rc = SvImg_OpenIMPage(in, p)) != 0 || (rc = SvImg_ReadIMPageInfo(in, p, &pi)) != 0)
      break;
    const IMPAGEFORMAT bitmap{IMKIND_DIBFILE, 6, pi.width, pi.height, 1, 0, 1};
    std::vector<uint8_t> dib;
    std::vector<uint8_t> piece(32768);
    for (;;) {
      uint32_t got = 0;
      const uint32_t r = SvImg_ReadIMPage(in, p, piece.data(), static_cast<uint32_t>(piece.size()), &bitmap, &got);
      // 38 ends the page instead of failing it, and so does a successful read of 0 bytes. Bytes
      // reported along with 38 are not taken.
      if (r != 0 && r != 38) {
        rc = r;
        break;
      }
      dib.insert(dib.end(), piece.begin(), piece.begin() + (r == 38 ? 0 : got));
      if (r == 38 || got == 0)
        break;
    }
    SvImg_CloseIMPage(in, p);
    if (rc != 0)
      break;
    // The bitmap file: its 14-byte header, whose bytes 10 to 13 give where the rows begin.
    constexpr size_t kRow = 216;
    // The row offset sits in bytes 10 to 13, so a shorter buffer would be read past its end.
    if (dib.size() < 14) {
      rc = plat::err::kInvalidData;
      break;
    }
    const size_t bits = plat::loadLe32(dib.data() + 10);
    std::vector<uint8_t> doubled;
    // Rows A, B come out as A, A, B, B. With rows from byte 62 and 494 bytes in all, the rows at
    // 62 and 278 are taken and 864 bytes result. A last row shorter than 216 bytes is dropped.
    for (size_t at = bits; at + kRow <= dib.size(); at += kRow)
      for (int twice = 0; twice < 2; ++twice)
        doubled.insert(doubled.end(), dib.begin() + static_cast<ptrdiff_t>(at),
                       dib.begin() + static_cast<ptrdiff_t>(at + kRow));
    // The height is doubled to match the rows written; the width stays.
    const IMPAGEFORMAT rows{IMKIND_ROWS, 0, pi.width, pi.height * 2, 1, 0, 0};
    if ((rc = SvImg_OpenIMPage(out, p)) != 0)
      break;
    rc = SvImg_WriteIMPage(out, p, doubled.data(), static_cast<uint32_t>(doubled.size()), &rows);
    // A write with no data follows the rows, also when the rows were answered with 38. From either
    // write 38 counts as success.
    if (rc == 0 || rc == 38)
      rc = SvImg_WriteIMPage(out, p, nullptr, 0, &rows);
    if (rc == 38)
      rc = 0;
    SvImg_CloseIMPage(out, p);
  }
  // Both jobs are closed before the file is restored or the copy removed, so neither file is
  // replaced or deleted under an open job.
  SvImg_CloseIMJob(out);
  SvImg_CloseIMJob(in);
  if (rc != 0) {
    restore();
    return plat::fail(rc);
  }
  (void)plat::files::remove(copy);
  return {};
}

// Names the kept document "Sent%05d.PGJ" with the first free number from "SentFaxes".
uint32_t nameSentCopy(uint32_t folder, uint32_t documentId) {
  registerSchedResources();
  const std::string format = plat::ui::loadString(kComponent, kSentNameString).value_or("Sent%05d.PGJ");
  plat::RegKey fax;
  (void)fax.create(plat::HKEY_LOCAL_MACHINE, kFaxKey);
  uint32_t number = fax ? fax.readDword("SentFaxes").value_or(1) : 1;
  // A counter of 0 or above 99999, as a changed registry value may give, would not make a valid
  // five-digit name.
  if (number == 0 || number > kLastSentNumber)
    number = 1;
  // Each number is tried at most once. With the counter at 99999 and that name taken, number 1 is
  // next; if it is free the document becomes "Sent00001.PGJ" and the counter is stored as 2.
  for (uint32_t tried = 0; tried < kLastSentNumber; ++tried) {
    char name[32];
    std::snprintf(name, sizeof name, format.c_str(), number);
    const uint32_t next = number == kLastSentNumber ? 1 : number + 1;
    uint32_t existing = 0;
    // Only a successful check that finds an object skips the number. A failed check goes on to the
    // rename, whose error is returned without trying another number.
    if (SvDb_CheckNameExistance(folder, name, &existing) == 0 && existing != 0) {
      number = next;
      continue;
    }
    if (const uint32_t rc = SvDb_RenameObject(documentId, name); rc != 0)
      return rc;
    if (fax)
      (void)fax.writeDword("SentFaxes", next);  // a lost counter only makes the next search longer
    return 0;
  }
  return kErrorNoSentName;
}

void fillSentFields(FaxDocumentRecord& d, const FaxJobRecord& job) {
  // The job's result alone decides the status: anything but 0 marks the kept document as an error.
  d.sendStatus = job.result != 0 ? kSendStatusError : kSendStatusSent;
  d.remoteId = job.name.substr(0, 127);
  d.faxNumber = job.faxNumber.substr(0, 127);
  d.faxTime = timeNow();
  d.usageTime = job.usageTime;
  d.logNumber = job.activityId;
  d.direction = kDirectionOutgoing;
}

// Keeps a lone cover or document by moving it to the sent folder, or by recreating it there when
// its name is taken. The record comes by value, so the caller's stays as it was read.
uint32_t keepOne(uint32_t sentFolder, uint32_t docId, FaxDocumentRecord doc, const FaxJobRecord& job,
                 uint32_t* keptId) {
  fillSentFields(doc, job);
  const std::string file = pathName(docId);
  // Doubling is optional: when it fails, doubleLines has put the original back and the document is
  // kept with its old lines and size.
  if (job.resolution == 0 && !file.empty() && doubleLines(file)) {
    if (auto size = plat::files::readAll(file))
      doc.fileSize = static_cast<uint32_t>(size->size());
  }
  // The record is written before the move, so the document carries its sent fields when it arrives
  // in the folder.
  if (const uint32_t rc = writeRecord(docId, doc); rc != 0)
    return rc;
  const uint32_t moved = SvDb_MoveObject(docId, sentFolder);
  if (moved == 0) {
    *keptId = docId;
    return 0;
  }
  if (moved != kNameTaken)
    return moved;
  auto copy = copyUnderFreeName(file);
  if (!copy)
    return copy.error();
  // The clashing name must not go into the new record; nameSentCopy gives the kept document its
  // final name later.
  doc.name.clear();
  doc.file = copy->string();
  auto created = createDocument(sentFolder, doc);
  if (!created) {
    (void)plat::files::remove(*copy);
    return created.error();
  }
  (void)SvDb_DeleteObject(docId);  // the copy holds the pages now
  *keptId = *created;
  return 0;
}

// Joins cover and document into one new document. Both originals stay until that document exists,
// so an error leaves the job's pages in place.
uint32_t keepBoth(uint32_t sentFolder, uint32_t coverId, const FaxDocumentRecord& cover, uint32_t docId,
                  FaxDocumentRecord doc, const FaxJobRecord& job, uint32_t* keptId) {
  auto temp = tempPageJobName("SNT");
  if (!temp)
    return temp.error();
  const std::string coverFile = pathName(coverId);
  const std::string docFile = pathName(docId);
  uint32_t rc = plat::files::copy(coverFile, *temp, plat::files::IfExists::Overwrite) ? 0 : plat::err::kFileNotFound;
  // The temporary file starts as the cover, then serves as both first input and output, so neither
  // original is written to.
  if (rc == 0)
    rc = SvImg_CombineIMJob(temp->c_str(), docFile.c_str(), temp->c_str());
  if (rc == 0) {
    fillSentFields(doc, job);
    doc.name.clear();
    doc.file = temp->string();
    // The record is the document's; the cover adds only its pages and bytes. A 1-page cover and a
    // 3-page document give 4 pages.
    doc.pageCount += cover.pageCount;
    doc.fileSize += cover.fileSize;
    auto created = createDocument(sentFolder, doc);
    rc = created ? 0 : created.error();
    if (created)
      *keptId = *created;
  }
  if (rc != 0) {
    (void)plat::files::remove(*temp);
    return rc;
  }
  (void)SvDb_DeleteObject(coverId);  // the kept copy holds their pages
  (void)SvDb_DeleteObject(docId);
  (void)plat::files::remove(*temp);  // the database took its own copy
  return 0;
}

}  // namespace

void deleteJob(uint32_t jobId) {
  // Read before the job is deleted, since the ids of its cover and document are known only from
  // this record.
  const std::optional<FaxJobRecord> job = readJobRecord(jobId);
  (void)SvDb_DeleteObject(jobId);  // what cannot be deleted shows in the outbox
  if (!job)
    return;
  // The cover is deleted outright, while the document may be shared with other jobs and only loses
  // one reference.
  if (job->cover)
    (void)SvDb_DeleteObject(job->cover);
  if (job->document)
    dropReference(job->document);
}

// Files a finished job's pages in three steps: keep them in the sent folder, name them, then
// delete the job. An error in an earlier step leaves the job in place.
uint32_t keepSentCopy(Object& o, uint32_t jobId) {
  const uint32_t sentFolder = folderId(o, FaxFolder::SentFaxes);
  if (!sentFolder)
    return kErrorNoFolder;
  const std::optional<FaxJobRecord> job = readJobRecord(jobId);
  if (!job)
    return plat::err::kInvalidData;
  PageJobLibrary pages;
  const std::optional<FaxDocumentRecord> cover = readDocumentRecord(job->cover);
  const std::optional<FaxDocumentRecord> doc = readDocumentRecord(job->document);
  (void)SvDb_EnableNotify(0);
  uint32_t kept = 0;
  // Stays the result when neither cover nor document can be read, so a job without pages to keep
  // is not deleted here.
  uint32_t rc = plat::err::kInvalidData;
  if (cover && doc)
    rc = keepBoth(sentFolder, job->cover, *cover, job->document, *doc, *job, &kept);
  else if (doc)
    rc = keepOne(sentFolder, job->document, *doc, *job, &kept);
  else if (cover)
    rc = keepOne(sentFolder, job->cover, *cover, *job, &kept);
  if (rc == 0)
    rc = nameSentCopy(sentFolder, kept);
  (void)SvDb_EnableNotify(1);
  if (rc == 0)
    (void)SvDb_DeleteObject(jobId);  // a job left behind is complete and shows as such
  return rc;
}

// Gives the job its own document before sending, so that work on it cannot touch a document other
// jobs refer to. False means the job must not be sent now.
bool prepareJobDocument(uint32_t jobId) {
  const std::optional<FaxJobRecord> job = readJobRecord(jobId);
  // A readable job without a document has nothing to copy and is ready; an unreadable one is not.
  if (!job || job->document == 0)
    return job.has_value();
  const std::optional<FaxDocumentRecord> doc = readDocumentRecord(job->document);
  if (!doc)
    return false;
  // Below 2 no other job shares the document, so it can be used as it is.
  if (doc->refCount < 2)
    return true;
  uint32_t parent = 0;
  if (SvDb_GetParent(jobId, &parent) != 0)
    return false;
  uint32_t copyId = 0;
  const uint32_t copied = SvDb_CopyObject(job->document, parent, &copyId, 0);
  if (copied == kNameTaken) {
    auto file = copyUnderFreeName(pathName(job->document));
    if (!file)
      return false;
    FaxDocumentRecord r = *doc;
    r.name.clear();
    r.file = file->string();
    auto created = createDocument(parent, r);
    if (!created) {
      (void)plat::files::remove(*file);
      return false;
    }
    copyId = *created;
  } else if (copied != 0) {
    return false;
  }
  // The copy may have taken over the shared document's count, but only this job refers to it.
  writeDword(copyId, SVAID_DOC_REF_COUNT, 1);
  // writeDword reports no errors, so both values are read back. The job is pointed at the copy
  // only once the copy's count is confirmed.
  if (readDword(copyId, SVAID_DOC_REF_COUNT, 0) != 1 ||
      (writeDword(jobId, SVAID_JOB_DOCUMENT, copyId), readDword(jobId, SVAID_JOB_DOCUMENT, 0) != copyId)) {
    (void)SvDb_DeleteObject(copyId);
    return false;
  }
  // Only now, with the job on its copy, does the shared document lose a reference: a count of 3
  // becomes 2. Dropping it earlier could delete a document the job still needs.
  dropReference(job->document);
  return true;
}

void deleteOldFaxLog(Object& o) {
  // A missing or zero setting turns the clean-up off.
  const uint32_t months = registryDword(std::string(kCommonKey) + "\\Options", "FaxLogRemove", 0);
  if (months == 0)
    return;
  const int64_t now = toSeconds(timeNow());
  // A month counts as 30 days of 86400 seconds, so a setting of 3 reaches back 90 days. A cut-off
  // before the start of the time scale is held at 0.
  const int64_t cutOff = std::max<int64_t>(0, now - int64_t(months) * 2592000);
  const uint32_t folder = folderId(o, FaxFolder::FaxLog);
  uint32_t list = 0;
  uint16_t count = 0;
  if (!folder || SvDb_EstablishEnum(static_cast<uint8_t>(ChildKind::FaxLogEntries), folder, 0, &list, &count) != 0)
    return;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0, h = 0;
    if (SvDb_GetEnumMember(list, i, &id) != 0 || SvDb_OpenObject(id, &h, 3, 0) != 0)
      continue;
    uint8_t t[kSvTime16Size] = {};
    uint16_t flags = 0;
    // Entries are only marked, not deleted. One exactly at the cut-off counts as old, and one
    // whose time or flags cannot be read is left alone.
    if (SvDb_ReadAttrStruct(h, SVAID_OBJ_TIME, 0, sizeof t, t) == 0 && cutOff >= toSeconds(decodeTime(t)) &&
        SvDb_ReadAttrWord(h, SVAID_LOG_FLAGS, 0, &flags) == 0 && !(flags & kLogFlagMarkedForDeletion))
      (void)SvDb_WriteAttrWord(h, SVAID_LOG_FLAGS, 0, flags | kLogFlagMarkedForDeletion);  // tried again next hour
    (void)SvDb_CloseObject(h);
  }
  (void)SvDb_ReleaseEnum(list);
}

}  // namespace sched
