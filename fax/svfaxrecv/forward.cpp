// Automatic forwarding of a received fax as the "Auto Forward" settings ask: by fax, as a new job
// in the outbox that the scheduler sends 30 s later, or by e-mail as an attachment through
// svfaxmail. Optionally a cover sheet made from a template goes in front, and only the first
// pages go.
#include <cstdio>
#include <vector>

#include "fax_binder.h"
#include "fax_records.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/network.h"
#include "plat/registry.h"
#include "plat/scope_exit.h"
#include "plat/spooler.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "recv_internal.h"
#include "svfaxmail.h"

namespace faxrecv {

namespace fs = std::filesystem;
namespace files = plat::files;

namespace {

constexpr char kForwardKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Auto Forward";
constexpr char kCoverSubkey[] = "Cover Sheet";
constexpr uint32_t kForwardDelaySeconds = 30;
constexpr uint32_t kErrorInternal = 1359;
constexpr uint32_t kErrorOutOfMemory = 14;
constexpr uint32_t kErrorDllNotFound = 1157;
constexpr uint32_t kErrorCannotMake = 82;
constexpr uint32_t kErrorUnknownPrinterDriver = 1797;
constexpr char kCaption[] = "Sorvana Fax";
constexpr char kSendFailed[] = "Error processing document. Could not send this fax.";
constexpr char kNoMail[] = "The mail interface is not available.\nYou may need to re-install your e-mail system.";

// The texts of the forwarding's own cover sheet.
struct CoverTexts {
  std::string templateName, senderName, senderFax, senderCompany, senderPhone;
  std::string recipientName, recipientFax, recipientCompany, recipientPhone, notes;
};

struct ForwardSettings {
  uint32_t enable = 0, type = 0, coverSheet = 0, limitPages = 0, limit = 0;
  std::string deviceKey, faxNumber, email;
  CoverTexts cover;
};

// The longest start of `text` of at most `limit` bytes that ends on a character's boundary in the
// active code page (a double-byte character is never cut in two).
std::string multibytePrefix(const std::string& text, size_t limit) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t width = plat::IsDBCSLeadByte(static_cast<uint8_t>(text[end])) && end + 1 < text.size() ? 2 : 1;
    if (end + width > limit)
      break;
    end += width;
  }
  return text.substr(0, end);
}

CoverTexts readCoverTexts() {
  CoverTexts t;
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, std::string(kForwardKey) + "\\" + kCoverSubkey) != 0)
    return t;
  auto text = [&](const char* name) { return k.readString(name).value_or("").substr(0, 127); };
  t.templateName = text("TemplateName");
  t.senderName = text("SenderName");
  t.senderFax = text("SenderFaxNumber");
  t.senderCompany = text("SenderCompany");
  t.senderPhone = text("SenderPhoneNumber");
  t.recipientName = text("RecipientName");
  t.recipientFax = text("RecipientFaxNumber");
  t.recipientCompany = text("RecipientCompany");
  t.recipientPhone = text("RecipientPhoneNumber");
  t.notes = multibytePrefix(k.readString("Notes").value_or(""), 1679);
  return t;
}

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
  if (s.coverSheet)
    s.cover = readCoverTexts();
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

// ---- the cover sheet ----

void putText(std::vector<uint8_t>& record, size_t offset, const std::string& text, size_t limit) {
  std::copy_n(text.begin(), std::min(text.size(), limit), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::vector<uint8_t> partyRecord(const std::string& name, const std::string& fax, const std::string& phone,
                                 const std::string& company) {
  std::vector<uint8_t> r(COVER_PARTY_RECORD_SIZE, 0);
  putText(r, COVER_PARTY_NAME, name, 87);
  putText(r, COVER_PARTY_FAX, fax, 47);
  putText(r, COVER_PARTY_PHONE, phone, 47);
  putText(r, COVER_PARTY_COMPANY, company, 63);
  return r;
}

// The notes and today's date in the user's short date form; nothing else.
std::vector<uint8_t> faxRecord(const CoverTexts& t) {
  std::vector<uint8_t> r(COVER_FAX_RECORD_SIZE, 0);
  putText(r, COVER_FAX_COMMENT, t.notes, 1679);
  char date[45] = {};
  if (plat::GetDateFormat(plat::kLocaleUserDefault, plat::kDateShortDate, nullptr, nullptr, date, sizeof date) > 0)
    putText(r, COVER_FAX_DATE, date, 43);  // the field keeps its terminator
  return r;
}

// The local printer whose driver is the forwarding device's fax driver.
plat::Result<std::string> forwardingPrinter(const std::string& deviceKey) {
  std::string driver;
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + deviceKey) == 0)
    driver = k.readString("FaxDriver").value_or("").substr(0, 259);
  std::vector<plat::PrinterInfo2> printers;
  if (!driver.empty() && plat::EnumPrinters(&printers))
    for (const plat::PrinterInfo2& p : printers)
      if (plat::equalNoCase(p.driverName, driver))
        return p.printerName;
  return plat::fail(kErrorUnknownPrinterDriver);
}

// The rendered cover page, a metafile file, as a one-page page job "<name>.PGJ" beside it.
plat::Result<fs::path> coverPageJob(SvCoverBinding* binding, const fs::path& rendering) {
  int32_t size[2] = {};
  (void)SvCover_GetTemplateProperties(binding, size);
  if (size[0] <= 0 || size[1] <= 0)
    return plat::fail(kErrorCannotMake);  // a template without a page size gives no page
  fs::path job = rendering;
  job.replace_extension(".PGJ");
  const uint32_t height = static_cast<uint32_t>(int64_t{size[1]} * 1728 / size[0]);
  const IMPAGEFORMAT form{IMKIND_METAFILE, 3, 1728, height, 1, 0, 0};
  auto in = files::open(rendering, files::Access::Read, files::Share::Read, files::Disposition::OpenExisting);
  if (!in)
    return plat::fail(in.error());
  uint32_t rc = SvImg_CreateIMJob(job.string().c_str());
  HIMJOB out = rc == 0 ? SvImg_OpenIMJob(job.string().c_str(), nullptr, 0, &rc) : nullptr;
  if (out)
    rc = SvImg_OpenIMPage(out, 1);
  std::vector<uint8_t> piece(4096);
  for (bool more = out != nullptr; more && rc == 0;) {
    auto got = in->read(piece);
    if (!got) {
      rc = got.error();
      break;
    }
    if (*got > 0)
      rc = SvImg_WriteIMPage(out, 1, piece.data(), static_cast<uint32_t>(*got), &form);
    more = *got == piece.size();
  }
  if (out) {
    if (rc == 0)
      rc = SvImg_WriteIMPage(out, 1, nullptr, 0, nullptr);
    SvImg_CloseIMPage(out, 1);
    SvImg_CloseIMJob(out);
  }
  if (rc != 0) {
    (void)files::remove(job);
    return plat::fail(rc);
  }
  return job;
}

// The cover sheet of the forwarding, from its template and texts, as a one-page page job.
plat::Result<fs::path> makeCoverSheet(const ForwardSettings& s) {
  auto binding = std::make_unique<SvCoverBinding>();
  if (!SvCover_Load(binding.get()))
    return plat::fail(kErrorDllNotFound);
  SvCoverBinding* b = binding.get();
  auto unload = plat::onScopeExit([b] { SvCover_Unload(b); });
  if (SvCover_OpenSession(b, 0) != 0)
    return plat::fail(kErrorCannotMake);
  auto close = plat::onScopeExit([b] { (void)SvCover_CloseSession(b); });
  const std::string printer = SV_TRY(forwardingPrinter(s.deviceKey));
  char renderingName[260] = {};
  if (SvCover_TempFileName(renderingName) < 0)
    return plat::fail(kErrorCannotMake);
  renderingName[sizeof renderingName - 1] = 0;
  const fs::path rendering = renderingName;
  auto removeRendering = plat::onScopeExit([&rendering] { (void)files::remove(rendering); });
  const CoverTexts& t = s.cover;
  std::vector<uint8_t> recipient = partyRecord(t.recipientName, t.recipientFax, t.recipientPhone, t.recipientCompany);
  std::vector<uint8_t> sender = partyRecord(t.senderName, t.senderFax, t.senderPhone, t.senderCompany);
  const std::vector<uint8_t> fax = faxRecord(t);
  CoverRecipientList list{1, {recipient.data()}};
  if (SvCover_LoadTemplate(b, t.templateName.c_str()) < 0 ||
      SvCover_ReplaceFaxFields(b, printer.c_str(), &list, sender.data(), fax.data()) < 0 ||
      SvCover_EMFRendering(b, rendering.string().c_str(), 1, printer.c_str()) < 0)
    return plat::fail(kErrorCannotMake);
  return coverPageJob(b, rendering);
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

// A document of the outbox as the forwarding stored it.
struct StoredDocument {
  uint32_t id = 0, pages = 0, size = 0;
};

// The outbox job that sends the cover (if any) and the copy 30 s from now.
plat::Result<uint32_t> createJob(uint32_t outbox, const ForwardSettings& s, const StoredDocument& cover,
                                 const StoredDocument& fax, uint32_t resolution) {
  svfax::FaxJobRecord j;
  j.deviceKey = s.deviceKey;
  j.state = svfax::JSTATE_SCHEDULED;
  j.due = svfax::addSeconds(svfax::timeFromLocal(plat::Clock::instance().localTime()), kForwardDelaySeconds);
  j.jobType = svfax::kJobTypeFax;
  j.sendStatus = 6;
  j.flags = cover.id ? 1 : 0;
  j.requiredAction = static_cast<uint32_t>(svfax::RequiredAction::SendLater);
  j.pageCount = cover.pages + fax.pages;
  j.reserved1 = 1;
  j.docPages = s.limitPages && s.limit > 0 ? std::min(fax.pages, s.limit) : fax.pages;
  j.fileSize = cover.size + fax.size;
  j.colorType = svfax::SVSIF_COLORTYPE_MONO;
  j.resolution = resolution;
  j.cover = cover.id;
  j.document = fax.id;
  j.faxNumber = s.faxNumber;
  j.email = s.email.substr(0, 255);
  const std::vector<uint8_t> bytes = svfax::encodeRecord(j);
  uint32_t id = 0;
  SV_TRY(plat::fromStatus(SvDb_CreateObject(svfax::kTypeFaxJob, outbox, &id, bytes.data())));
  return id;
}

// The job holds the document: its reference count goes up by one.
plat::Result<void> holdDocument(uint32_t document) {
  std::vector<uint8_t> bytes(svfax::kFaxDocumentRecordSize);
  if (SvDb_ReadAttribute(document, bytes.data()) != 0)
    return {};
  auto doc = svfax::decodeDocumentRecord(bytes);
  if (!doc)
    return {};
  doc->refCount += 1;
  const std::vector<uint8_t> updated = svfax::encodeRecord(*doc);
  return plat::fromStatus(SvDb_WriteAttribute(document, updated.data(), 0));
}

plat::Result<void> sendByFax(const ForwardSettings& s, const fs::path& coverFile, const fs::path& copy,
                             uint32_t resolution) {
  const Folders f = SV_TRY(folders());
  if (!f.outbox)
    return plat::fail(svfax::kErrorNoFolder);
  StoredDocument cover, fax;
  auto drop = plat::onScopeExit([&] {
    for (uint32_t id : {cover.id, fax.id})
      if (id)
        (void)SvDb_DeleteObject(id);  // nothing of a failed forwarding stays in the outbox
  });
  if (!coverFile.empty())
    cover.id = SV_TRY(storeOutboxDocument(f.outbox, s, coverFile, &cover.pages, &cover.size));
  fax.id = SV_TRY(storeOutboxDocument(f.outbox, s, copy, &fax.pages, &fax.size));
  const uint32_t job = SV_TRY(createJob(f.outbox, s, cover, fax, resolution));
  for (uint32_t id : {cover.id, fax.id})
    if (id)
      if (auto held = holdDocument(id); !held) {
        (void)SvDb_DeleteObject(job);
        return plat::fail(held.error());
      }
  drop.release();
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
  // A cover sheet that cannot be made is left out.
  fs::path cover;
  if (copy && s.coverSheet) {
    if (auto made = makeCoverSheet(s))
      cover = *made;
  }
  if (!copy) {
    rc = copy.error();
  } else if (s.type == 0) {
    if (auto sent = sendByFax(s, cover, *copy, resolution); !sent) {
      rc = sent.error();
      (void)plat::MessageBox(0, kSendFailed, kCaption, plat::mb::kOk);
      (void)files::remove(*copy);  // nothing holds them
      if (!cover.empty())
        (void)files::remove(cover);
    }
    (void)UpdateFaxJob();  // the scheduler also looks at the outbox on its own
  } else {
    if (!cover.empty()) {
      // The fax's pages go behind the cover page, and the whole is the copy that is mailed; when
      // that fails the fax goes without its cover.
      if (SvImg_CombineIMJob(cover.string().c_str(), copy->string().c_str(), cover.string().c_str()) == 0)
        (void)files::move(cover, *copy, files::Replace::Yes);
      (void)files::remove(cover);
    }
    rc = sendByMail(s, *copy);
  }
  SvImg_Unload();
  return rc;
}

}  // namespace faxrecv
