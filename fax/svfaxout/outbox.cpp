// Outbox processing: the document and the cover pages stored as document objects of the
// outbox, one fax job object per recipient that refers to them, their reference counts.
#include <filesystem>
#include <optional>
#include <string>

#include "fax_binder.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "resources.h"
#include "send_object.h"

namespace svfaxout {

namespace {

namespace fs = std::filesystem;
using namespace svfax;

// Turns a send object into stored documents and fax jobs, and a stored job back into a send
// object. processOutbox first mails the e-mail recipients, unless the action is hold, and then has
// createJob run for each one left. createJob finds the outbox, stores the recipient's cover and,
// once per send, the main document, whose id stays in send.mainDocument for the jobs that follow;
// createJobObject then writes the job and raises the reference counts. A failing step deletes what
// its own call had stored.
constexpr char kDatabaseKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana";
constexpr uint32_t kDatabaseTop = 0xFF000000;
constexpr uint32_t kOutboxKind = 259;
constexpr uint32_t kNoDatabase = 4312;
constexpr uint32_t kNoUniqueName = 1359;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kBadParameter = 87;
constexpr uint32_t kJobTypeHostFax = 4;
constexpr uint32_t kOpenReadWrite = 3;

// The database root and its outbox, looked up for every job.
uint32_t findOutbox(SendObject& send) {
  plat::RegKey key;
  if (const uint32_t rc = key.open(plat::HKEY_LOCAL_MACHINE, kDatabaseKey, plat::access::kKeyRead); rc != 0)
    return rc;
  const auto name = key.readString("FolderName");
  if (!name)
    return kFileNotFound;
  if (name->empty() || name->size() > 259)
    return kNoDatabase;
  uint32_t root = 0, outbox = 0;
  if (const uint32_t rc = SvDb_CheckNameExistance(kDatabaseTop, name->c_str(), &root); rc != 0)
    return rc;
  // A lookup can succeed and still give id 0, which means that no object has the name; it needs
  // its own test beside rc.
  if (!root)
    return kNoDatabase;
  if (const uint32_t rc = SvDb_GetWellKnownId(root, kOutboxKind, &outbox); rc != 0)
    return rc;
  if (!outbox)
    return kNoDatabase;
  // Both ids are set only after both lookups succeeded, so a failure leaves the earlier pair in
  // place.
  send.rootId = root;
  send.outboxId = outbox;
  return 0;
}

// A name for the file that no object of the outbox has: the file's own, else "<name>_<n>"; the
// file is renamed in its folder to it.
uint32_t makeUnique(uint32_t outbox, std::string& path) {
  const fs::path p(path);
  const std::string stem = p.stem().string(), ext = p.extension().string();
  uint32_t id = 0;
  uint32_t rc = SvDb_CheckNameExistance(outbox, (stem + ext).c_str(), &id);
  // If "FAX12.PGJ" is free the file keeps its name; if it is taken, "FAX12_1.PGJ" is tried, then
  // "FAX12_2.PGJ", up to 999.
  if (rc == 0 && id == 0)
    return 0;
  for (int n = 1; n <= 999; ++n) {
    const std::string name = stem + "_" + std::to_string(n) + ext;
    id = 0;
    rc = SvDb_CheckNameExistance(outbox, name.c_str(), &id);
    // A failed lookup counts like a taken name, and the next number is tried.
    if (rc != 0 || id != 0)
      continue;
    const fs::path target = p.parent_path() / name;
    // The move does not replace a file already in the folder; its error ends the search instead of
    // leading to the next number.
    if (auto moved = plat::files::move(p, target, plat::files::Replace::No); !moved)
      return moved.error();
    path = target.string();
    return 0;
  }
  // With all numbers used up, the error of the last lookup is returned, or 1359 if that lookup
  // worked and the name was taken.
  return rc ? rc : kNoUniqueName;
}

// Stores a page-job file as a document of the outbox; its id in *id.
uint32_t storeDocument(const SendObject& send, std::string path, const std::string& origin, const std::string& comment,
                       uint32_t* id) {
  if (SvImg_Load() == 0) {
    SvImg_Unload();
    return faxbind::kNotBound;
  }
  uint32_t openError = 0;
  IMJOBINFO info{};
  info.size = sizeof info;
  info.version = 1;
  uint32_t rc = 0;
  if (HIMJOB job = SvImg_OpenIMJob(path.c_str(), nullptr, 0, &openError)) {
    rc = SvImg_ReadIMJobInfo(job, &info);
    SvImg_CloseIMJob(job);
  } else {
    rc = openError ? openError : kFileNotFound;
  }
  SvImg_Unload();
  if (rc != 0)
    return rc;
  uint64_t size = 0;
  {
    auto file = plat::files::open(path, plat::files::Access::Read, plat::files::Share::All,
                                  plat::files::Disposition::OpenExisting);
    auto length = file ? file->size() : plat::Result<uint64_t>(plat::Error{kFileNotFound});
    if (!length)
      return kFileNotFound;
    size = *length;
  }  // closed before the file is renamed
  // The path is this function's own copy, so a rename shows in the record below but not in the
  // caller's string.
  if ((rc = makeUnique(send.outboxId, path)) != 0)
    return rc;
  FaxDocumentRecord doc;
  doc.deviceKey = send.deviceKey;
  doc.file = path;
  doc.pageCount = info.pages;
  doc.fileSize = static_cast<uint32_t>(size);
  doc.refCount = 0;  // raised by each job that refers to it
  doc.origin = origin;
  doc.comment = comment;
  doc.direction = 1;
  std::vector<uint8_t> record = encodeRecord(doc);
  return SvDb_CreateObject(kTypeDocument, send.outboxId, id, record.data());
}

// Nothing comes back for id 0, a failed read or a record that does not decode; createJobObject
// treats all three as a job without that document.
std::optional<FaxDocumentRecord> readDocument(uint32_t id) {
  // The read call is given no length, so the buffer must already have the size of a full record.
  std::vector<uint8_t> bytes(kFaxDocumentRecordSize, 0);
  if (!id || SvDb_ReadAttribute(id, bytes.data()) != 0)
    return std::nullopt;
  auto r = decodeDocumentRecord(bytes);
  return r ? std::optional(*r) : std::nullopt;
}

// Reads the whole record, adds one to the count and writes it all back. A document starts at 0, so
// a main document shared by three jobs ends at 3.
uint32_t raiseReference(uint32_t id) {
  std::vector<uint8_t> bytes(kFaxDocumentRecordSize, 0);
  if (const uint32_t rc = SvDb_ReadAttribute(id, bytes.data()); rc != 0)
    return rc;
  auto doc = decodeDocumentRecord(bytes);
  if (!doc)
    return kBadParameter;
  ++doc->refCount;
  bytes = encodeRecord(*doc);
  return SvDb_WriteAttribute(id, bytes.data(), 0);
}

// Writes the job first and raises the counts afterwards; if a count cannot be raised, the job is
// deleted again, so that no job is left referring to an uncounted document.
uint32_t createJobObject(SendObject& send, Recipient* recipient, uint32_t coverId) {
  uint32_t outboxHandle = 0;
  if (const uint32_t rc = SvDb_OpenObject(send.outboxId, &outboxHandle, kOpenReadWrite, 0); rc != 0)
    return rc;
  const std::optional<FaxDocumentRecord> cover = readDocument(coverId);
  const std::optional<FaxDocumentRecord> main = readDocument(send.mainDocument);
  FaxJobRecord job;
  job.deviceKey = send.deviceKey;
  if (recipient) {
    job.name = recipient->name;
    job.faxNumber = recipient->faxNumber;
    job.sendAs = static_cast<uint16_t>(recipient->sendAsEmail);
    job.company = recipient->company;
    job.email = recipient->email;
  }
  job.state = send.action == kActionSendNow ? JSTATE_QUEUED : 0;
  if (send.action == kActionSendLater)
    job.due = send.sendTime;
  job.jobType = kJobTypeHostFax;
  job.sendStatus = send.action;
  // Bit 0 says that there is a cover, and bit 0 of the request's flags moves to bit 2: a marked
  // job with a cover has 5.
  job.flags = (cover ? 1u : 0u) | ((send.flags & 1) ? 4u : 0u);
  job.requiredAction = send.action == kActionSendNow ? 1 : send.action == kActionSendLater ? 4 : 2;
  // Pages and sizes are sums over both documents, while docPages counts the main one alone: a
  // cover of 1 page and a document of 3 give 4 and 3.
  job.pageCount = (cover ? cover->pageCount : 0) + (main ? main->pageCount : 0);
  job.reserved1 = 1;
  job.docPages = main ? main->pageCount : 0;
  job.fileSize = (cover ? cover->fileSize : 0) + (main ? main->fileSize : 0);
  // A job without a main document is mono even if the send is in colour.
  job.colorType = main && send.colour ? kColorTypeColor : SVSIF_COLORTYPE_MONO;
  job.resolution = send.resolution;
  job.cover = cover ? coverId : 0;
  job.document = main ? send.mainDocument : 0;
  std::vector<uint8_t> record = encodeRecord(job);
  uint32_t jobId = 0;
  uint32_t rc = SvDb_CreateObject(kTypeFaxJob, send.outboxId, &jobId, record.data());
  if (rc == 0) {
    if (recipient)
      recipient->jobId = jobId;
    for (uint32_t doc : {job.cover, job.document}) {
      if (!doc)
        continue;
      if ((rc = raiseReference(doc)) != 0) {
        (void)SvDb_DeleteObject(jobId);
        if (coverId)
          (void)SvDb_DeleteObject(coverId);
        break;
      }
    }
  }
  (void)SvDb_CloseObject(outboxHandle);
  return rc;
}

// The texts of a recipient and of the request that go into the records must fit their fields.
bool fits(const SendObject& send, const Recipient* r) {
  if (send.origin.size() > 255 || send.comment.size() > 255 || send.deviceKey.size() > 7)
    return false;
  return !r ||
         (r->name.size() <= 127 && r->faxNumber.size() <= 127 && r->company.size() <= 127 && r->email.size() <= 255);
}

void reportFailure() {
  (void)plat::MessageBox(0, loadText(kStringProcessingError).c_str(), loadText(kStringCaption).c_str(), plat::mb::kOk);
}

// Runs once per recipient, or once with null when there are none. The text lengths are checked
// before anything is stored, so a refusal leaves the outbox unchanged.
uint32_t createJob(SendObject& send, Recipient* recipient) {
  if (const uint32_t rc = findOutbox(send); rc != 0)
    return rc;
  if (!fits(send, recipient)) {
    reportFailure();
    return kBadParameter;
  }
  uint32_t coverId = 0, mainId = 0;
  uint32_t rc = 0;
  if (recipient && !recipient->coverPath.empty())
    rc = storeDocument(send, recipient->coverPath, "", "", &coverId);
  // True only until the main document has been stored; later recipients reuse the id in
  // send.mainDocument.
  if (rc == 0 && !send.mainDocument && !send.documentPath.empty()) {
    rc = storeDocument(send, send.documentPath, send.origin, send.comment, &mainId);
    if (rc == 0)
      send.mainDocument = mainId;
  }
  // With neither a cover nor a document there is nothing to send, and the call succeeds without
  // making a job.
  if (rc == 0 && !coverId && !send.mainDocument)
    return 0;
  if (rc == 0)
    rc = createJobObject(send, recipient, coverId);
  if (rc != 0) {
    if (coverId)
      (void)SvDb_DeleteObject(coverId);
    // mainId is set only in the call that stored the document. A failure at a later recipient
    // therefore keeps the shared document, which earlier jobs refer to.
    if (mainId) {
      (void)SvDb_DeleteObject(mainId);
      send.mainDocument = 0;
    }
    reportFailure();
  }
  return rc;
}

}  // namespace

uint32_t processOutbox(SendObject& send) {
  (void)SvDb_EnableNotify(0);
  // All paths below run on to the end, where notification is switched on again; an early return
  // would leave it off.
  uint32_t result = 0;
  if (send.recipients.empty()) {
    result = createJob(send, nullptr);
  } else {
    if (send.action != kActionHold) {
      // Runs backwards because entries are erased on the way: removing index 2 of three leaves 0
      // and 1 where they were.
      for (size_t i = send.recipients.size(); i-- > 0;) {
        Recipient& r = send.recipients[i];
        if (r.sendAsEmail != 1)
          continue;
        result = sendByEmail(send, r);
        if (!r.coverPath.empty())
          (void)plat::files::remove(r.coverPath);
        // The recipient goes whether or not the mail succeeded, so no fax job is made for it
        // below.
        send.recipients.erase(send.recipients.begin() + static_cast<ptrdiff_t>(i));
      }
    }
    bool created = false;
    for (Recipient& r : send.recipients) {
      if (send.action != kActionHold && r.sendAsEmail == 1)
        continue;
      if (const uint32_t rc = createJob(send, &r); rc != 0) {
        // Only a failure at the first job sets the result. If the third recipient fails, the two
        // jobs already made stand, the loop stops and the result keeps its earlier value.
        if (!created)
          result = rc;
        break;
      }
      created = true;
    }
  }
  // The document is removed only here because mailing and storing both read it for each recipient.
  if (!send.documentPath.empty())
    (void)plat::files::remove(send.documentPath);
  (void)SvDb_EnableNotify(1);
  return result;
}

// Rebuilds the send object from a stored job around a temporary page-job file of its own. An
// unreadable job returns false with nothing changed; past that point the fields are filled even if
// no file could be made, and only the return value tells.
bool reloadJob(SendObject& send, uint32_t jobId, Recipient* recipient) {
  std::vector<uint8_t> bytes(kFaxJobRecordSize, 0);
  if (SvDb_ReadAttribute(jobId, bytes.data()) != 0)
    return false;
  const auto job = decodeJobRecord(bytes);
  if (!job)
    return false;
  auto pathOf = [](uint32_t id) {
    // One byte more than the 259 passed to the call and zeroed, so the text stays terminated.
    char path[260] = {};
    return id && SvDb_GetPathName(id, 259, path) == 0 ? std::string(path) : std::string();
  };
  const std::string coverPath = pathOf(job->cover), mainPath = pathOf(job->document);
  std::string temporary;
  std::optional<FaxDocumentRecord> doc;
  if (!coverPath.empty() || !mainPath.empty()) {
    if (auto folder = plat::files::tempFolder()) {
      if (auto made = plat::files::createTempFile(*folder, "FAX")) {
        (void)plat::files::remove(*made);
        fs::path p = *made;
        p.replace_extension(".PGJ");
        temporary = p.string();
      }
    }
  }
  // With both parts present they are joined into one file, cover first, and the origin and comment
  // come from the main document; a single part is just copied.
  if (!temporary.empty() && !coverPath.empty() && !mainPath.empty()) {
    const bool bound = SvImg_Load() != 0;
    if (!bound || SvImg_CombineIMJob(coverPath.c_str(), mainPath.c_str(), temporary.c_str()) != 0)
      temporary.clear();
    SvImg_Unload();
    doc = readDocument(job->document);
  } else if (!temporary.empty()) {
    const bool main = !mainPath.empty();
    if (!plat::files::copy(main ? mainPath : coverPath, temporary, plat::files::IfExists::Fail))
      temporary.clear();
    doc = readDocument(main ? job->document : job->cover);
  }
  send.deviceKey = job->deviceKey;
  if (send.deviceKey.empty()) {
    plat::RegKey devices;
    if (devices.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices", plat::access::kKeyRead) == 0)
      send.deviceKey = devices.readString("DefaultFaxDevice").value_or("");
  }
  send.resolution = job->resolution;
  send.colour = job->colorType == kColorTypeColor;
  send.documentName.clear();
  send.origin = doc ? doc->origin : "";
  send.comment = doc ? doc->comment : "";
  send.documentPath = temporary;
  send.pageWidth = send.pageHeight = 0;
  if (!temporary.empty() && SvImg_Load() != 0) {
    uint32_t error = 0;
    if (HIMJOB j = SvImg_OpenIMJob(temporary.c_str(), nullptr, 0, &error)) {
      IMJOBINFO info{};
      info.size = sizeof info;
      info.version = 1;
      if (SvImg_ReadIMJobInfo(j, &info) == 0) {
        send.pageWidth = info.width;
        send.pageHeight = info.height;
      }
      SvImg_CloseIMJob(j);
    }
  }
  SvImg_Unload();
  send.jobReference = 0;
  if (recipient) {
    recipient->name = job->name;
    recipient->company = job->company;
    recipient->faxNumber = job->faxNumber;
    recipient->email = job->email;
    recipient->sendAsEmail = job->sendAs;
  }
  return !send.documentPath.empty();
}

// The action is written only if it is not 6 already. If it cannot be read, the variable stays 0
// and the write is made.
void markReplacedJob(uint32_t jobId) {
  uint32_t handle = 0;
  if (SvDb_OpenObject(jobId, &handle, kOpenReadWrite, 0) != 0)
    return;
  uint32_t action = 0;
  (void)SvDb_ReadAttrDword(handle, SVAID_JOB_REQUIRED_ACTION, 0, &action);
  if (action != 6)
    (void)SvDb_WriteAttrDword(handle, SVAID_JOB_REQUIRED_ACTION, 0, 6);
  (void)SvDb_CloseObject(handle);
}

}  // namespace svfaxout
