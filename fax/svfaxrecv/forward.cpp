// Automatic forwarding of a received fax as the "Auto Forward" settings ask: by fax, as a new job
// in the outbox that the scheduler sends 30 s later, or by e-mail as an attachment through
// svfaxmail. Optionally only the first pages go.
#include <chrono>
#include <cstdio>
#include <vector>

#include "fax_binder.h"
#include "fax_records.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/network.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "recv_internal.h"
#include "svfaxmail.h"

namespace faxrecv {

namespace fs = std::filesystem;
namespace files = plat::files;

namespace {

constexpr char kForwardKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Auto Forward";
constexpr uint32_t kForwardDelaySeconds = 30;
constexpr uint32_t kErrorInternal = 1359;
constexpr char kCaption[] = "Sorvana Fax";
constexpr char kSendFailed[] = "Error processing document. Could not send this fax.";
constexpr char kNoMail[] = "The mail interface is not available.\nYou may need to re-install your e-mail system.";

struct ForwardSettings {
  uint32_t enable = 0, type = 0, coverSheet = 0, limitPages = 0, limit = 0;
  std::string deviceKey, faxNumber, email;
};

ForwardSettings readSettings() {
  ForwardSettings s;
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, kForwardKey) != 0)
    return s;
  s.enable = k.readDword("Enable").value_or(0);
  s.type = k.readDword("Type").value_or(0);
  s.coverSheet = k.readDword("EnableCoverSheet").value_or(0);
  s.limitPages = k.readDword("EnableLimitPages").value_or(0);
  s.limit = k.readDword("LimitPages").value_or(0);
  s.deviceKey = k.readString("DeviceKey").value_or("").substr(0, 7);
  s.faxNumber = k.readString("FaxNumber").value_or("").substr(0, 127);
  s.email = k.readString("EmailAddress").value_or("").substr(0, 259);
  return s;
}

uint32_t pageCount(const fs::path& path) {
  uint32_t rc = 0;
  HIMJOB job = SvImg_OpenIMJob(path.string().c_str(), nullptr, 0, &rc);
  if (!job)
    return 0;
  IMJOBINFO ji{sizeof(IMJOBINFO), 0, 0, 0, 0, 0, 0, {}};
  const uint32_t pages = SvImg_ReadIMJobInfo(job, &ji) == 0 ? ji.pages : 0;
  SvImg_CloseIMJob(job);
  return pages;
}

// A temporary ".PGJ" name of the TEMP folder with the prefix "FAX" (the file made is deleted).
plat::Result<fs::path> tempPageJobName() {
  const fs::path folder = SV_TRY(files::tempFolder());
  fs::path made = SV_TRY(files::createTempFile(folder, "FAX"));
  (void)files::remove(made);  // only the name is wanted
  made.replace_extension(".PGJ");
  return made;
}

// The first `limit` pages of the stored fax copied as rows into a new temporary page job.
plat::Result<fs::path> limitedCopy(const fs::path& source, uint32_t limit, bool colour) {
  const fs::path out = SV_TRY(tempPageJobName());
  const uint32_t bits = colour ? 24 : 1;
  const uint32_t rowBytes = colour ? 5184 : 216;
  uint32_t rc = 0;
  HIMJOB in = SvImg_OpenIMJob(source.string().c_str(), nullptr, 0, &rc);
  if (!in)
    return plat::fail(rc ? rc : faxbind::kNotBound);
  rc = SvImg_CreateIMJob(out.string().c_str());
  HIMJOB dst = rc == 0 ? SvImg_OpenIMJob(out.string().c_str(), nullptr, 0, &rc) : nullptr;
  IMJOBINFO ji{sizeof(IMJOBINFO), 0, 0, 0, 0, 0, 0, {}};
  if (dst)
    rc = SvImg_ReadIMJobInfo(in, &ji);
  const uint32_t pages = std::min(limit, ji.pages);
  std::vector<uint8_t> row(rowBytes);
  for (uint32_t p = 1; dst && rc == 0 && p <= pages; ++p) {
    const int32_t n = static_cast<int32_t>(p);
    IMPAGEINFO pi{sizeof(IMPAGEINFO), 0, 0, 0, 0};
    rc = SvImg_OpenIMPage(in, n);
    if (rc == 0)
      rc = SvImg_OpenIMPage(dst, n);
    if (rc == 0)
      rc = SvImg_ReadIMPageInfo(in, n, &pi);
    const IMPAGEFORMAT dib{IMKIND_DIBFILE, 6, pi.width, pi.height, bits, 0, 1};
    const IMPAGEFORMAT rows{IMKIND_ROWS, colour ? 3u : 0u, pi.width, pi.height, bits, 0, 0};
    uint32_t got = 0;
    std::vector<uint8_t> header(14);
    if (rc == 0)
      rc = SvImg_ReadIMPage(in, n, header.data(), 14, &dib, &got);
    if (rc == 0 && got == 14) {
      std::vector<uint8_t> rest(plat::loadLe32(header, 10) > 14 ? plat::loadLe32(header, 10) - 14 : 0);
      if (!rest.empty())
        rc = SvImg_ReadIMPage(in, n, rest.data(), static_cast<uint32_t>(rest.size()), &dib, &got);
      while (rc == 0) {
        rc = SvImg_ReadIMPage(in, n, row.data(), rowBytes, &dib, &got);
        if (got == 0)
          break;
        if (const uint32_t w = SvImg_WriteIMPage(dst, n, row.data(), got, &rows); w != 0)
          rc = w;
      }
      if (rc == 38)
        rc = 0;
      if (rc == 0)
        rc = SvImg_WriteIMPage(dst, n, nullptr, 0, nullptr);
    }
    SvImg_CloseIMPage(in, n);
    SvImg_CloseIMPage(dst, n);
  }
  if (dst)
    SvImg_CloseIMJob(dst);
  SvImg_CloseIMJob(in);
  if (rc != 0) {
    (void)files::remove(out);  // no copy is left half made
    return plat::fail(rc);
  }
  return out;
}

plat::Result<fs::path> copyReceived(uint32_t documentId, const ForwardSettings& s, bool colour) {
  char path[260] = {};
  SV_TRY(plat::fromStatus(SvDb_GetPathName(documentId, sizeof path, path)));
  path[sizeof path - 1] = 0;
  if (s.limitPages && s.limit > 0)
    return limitedCopy(path, s.limit, colour);
  const fs::path out = SV_TRY(tempPageJobName());
  if (auto c = files::copy(path, out, files::IfExists::Overwrite); !c) {
    (void)files::remove(out);  // a partial copy goes
    return plat::fail(c.error());
  }
  return out;
}

// The file under a name free in the folder: its own, else "<name>_<n>" for the first n free.
plat::Result<fs::path> uniqueInFolder(uint32_t folder, const fs::path& path) {
  uint32_t id = 0;
  SV_TRY(plat::fromStatus(SvDb_CheckNameExistance(folder, path.filename().string().c_str(), &id)));
  if (id == 0)
    return path;
  for (int n = 1; n <= 999; ++n) {
    const fs::path candidate =
        path.parent_path() / (path.stem().string() + "_" + std::to_string(n) + path.extension().string());
    SV_TRY(plat::fromStatus(SvDb_CheckNameExistance(folder, candidate.filename().string().c_str(), &id)));
    if (id == 0) {
      SV_TRY(files::move(path, candidate, files::Replace::No));
      return candidate;
    }
  }
  return plat::fail(kErrorInternal);
}

plat::Result<uint32_t> storeOutboxDocument(uint32_t outbox, const ForwardSettings& s, const fs::path& file,
                                           uint32_t* pages, uint32_t* size) {
  if (file.empty())
    return plat::fail(kErrorBadArgument);
  svfax::FaxDocumentRecord r;
  r.deviceKey = s.deviceKey;
  r.pageCount = pageCount(file);
  auto f = files::open(file, files::Access::None, files::Share::All, files::Disposition::OpenExisting);
  if (!f)
    return plat::fail(f.error());
  r.fileSize = static_cast<uint32_t>(f->size().valueOr(0));
  r.origin = "\\\\" + plat::net::computerName();
  r.direction = svfax::kDirectionOutgoing;
  r.file = SV_TRY(uniqueInFolder(outbox, file)).string();
  *pages = r.pageCount;
  *size = r.fileSize;
  const std::vector<uint8_t> bytes = svfax::encodeRecord(r);
  uint32_t id = 0;
  SV_TRY(plat::fromStatus(SvDb_CreateObject(svfax::kTypeDocument, outbox, &id, bytes.data())));
  return id;
}

// The local time 30 s after `now`, carried through the calendar.
svfax::SvTime16 dueTime(svfax::SvTime16 now) {
  using namespace std::chrono;
  const sys_days day = year_month_day(year(now.year), month(now.month), std::chrono::day(now.day));
  const int64_t total = duration_cast<seconds>(day.time_since_epoch()).count() + now.hour * 3600 + now.minute * 60 +
                        now.second + kForwardDelaySeconds;
  const int64_t days = total / 86400, rest = total % 86400;
  const year_month_day ymd{sys_days(std::chrono::days(days))};
  now.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  now.month = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  now.day = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  now.hour = static_cast<uint16_t>(rest / 3600);
  now.minute = static_cast<uint16_t>(rest / 60 % 60);
  now.second = static_cast<uint16_t>(rest % 60);
  return now;
}

// The outbox job that sends the copy 30 s from now.
plat::Result<uint32_t> createJob(uint32_t outbox, const ForwardSettings& s, uint32_t document, uint32_t pages,
                                 uint32_t size, uint32_t resolution) {
  svfax::FaxJobRecord j;
  j.deviceKey = s.deviceKey;
  j.state = svfax::JSTATE_SCHEDULED;
  j.due = dueTime(svfax::timeFromLocal(plat::Clock::instance().localTime()));
  j.jobType = svfax::kJobTypeFax;
  j.sendStatus = 6;
  j.flags = 0;
  j.requiredAction = static_cast<uint32_t>(svfax::RequiredAction::SendLater);
  j.pageCount = pages;
  j.reserved1 = 1;
  j.docPages = s.limitPages && s.limit > 0 ? std::min(pages, s.limit) : pages;
  j.fileSize = size;
  j.colorType = svfax::SVSIF_COLORTYPE_MONO;
  j.resolution = resolution;
  j.document = document;
  j.faxNumber = s.faxNumber;
  j.email = s.email.substr(0, 255);
  const std::vector<uint8_t> bytes = svfax::encodeRecord(j);
  uint32_t id = 0;
  SV_TRY(plat::fromStatus(SvDb_CreateObject(svfax::kTypeFaxJob, outbox, &id, bytes.data())));
  return id;
}

plat::Result<void> sendByFax(const ForwardSettings& s, const fs::path& copy, uint32_t resolution) {
  const Folders f = SV_TRY(folders());
  if (!f.outbox)
    return plat::fail(svfax::kErrorNoFolder);
  uint32_t pages = 0, size = 0;
  const uint32_t document = SV_TRY(storeOutboxDocument(f.outbox, s, copy, &pages, &size));
  auto job = createJob(f.outbox, s, document, pages, size, resolution);
  if (!job) {
    (void)SvDb_DeleteObject(document);  // no document stays without its job
    return plat::fail(job.error());
  }
  // The job holds the document.
  std::vector<uint8_t> bytes(svfax::kFaxDocumentRecordSize);
  if (SvDb_ReadAttribute(document, bytes.data()) == 0) {
    if (auto doc = svfax::decodeDocumentRecord(bytes)) {
      doc->refCount += 1;
      const std::vector<uint8_t> updated = svfax::encodeRecord(*doc);
      if (const uint32_t rc = SvDb_WriteAttribute(document, updated.data(), 0); rc != 0) {
        (void)SvDb_DeleteObject(*job);
        (void)SvDb_DeleteObject(document);
        return plat::fail(rc);
      }
    }
  }
  return {};
}

uint32_t sendByMail(const ForwardSettings& s, const fs::path& copy) {
  if (const uint32_t rc = WrkMailIsMailAvailable(); rc != 0) {
    (void)plat::MessageBox(0, kNoMail, kCaption, plat::mb::kOk);
    return rc;
  }
  const size_t at = s.email.find('@');
  const std::string name = at == std::string::npos ? s.email : s.email.substr(0, at);
  const std::string stem = copy.stem().string();
  std::vector<char> title(stem.begin(), stem.end());
  title.resize(title.size() + 8, 0);  // room for the extension svfaxmail puts on
  return WrkMailDoEmailAttachment("", "", name.c_str(), s.email.c_str(), copy.string().c_str(), title.data(), 0);
}

}  // namespace

int UpdateFaxJob() {
  const plat::HWND w = plat::FindWindow("Fax Redirector", "Fax Re-director");
  if (!w || !plat::PostMessage(w, 1124, 0, 0))
    return 0;
  return 1;
}

uint32_t ForwardReceivedFax(uint32_t documentId, uint32_t resolution, uint32_t colour, uint32_t mail) {
  (void)mail;  // the caller always passes 0
  const ForwardSettings s = readSettings();
  if (s.enable == 0)
    return 0;
  if (!SvImg_Load())
    return faxbind::kNotBound;
  uint32_t rc = 0;
  auto copy = copyReceived(documentId, s, colour != 0);
  if (!copy) {
    rc = copy.error();
  } else if (s.type == 0) {
    if (auto sent = sendByFax(s, *copy, resolution); !sent) {
      rc = sent.error();
      (void)plat::MessageBox(0, kSendFailed, kCaption, plat::mb::kOk);
      (void)files::remove(*copy);  // nothing holds it
    }
    (void)UpdateFaxJob();  // the scheduler also looks at the outbox on its own
  } else {
    rc = sendByMail(s, *copy);
  }
  SvImg_Unload();
  return rc;
}

}  // namespace faxrecv
