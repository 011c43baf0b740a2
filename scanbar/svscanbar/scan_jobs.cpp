// The scan jobs by destination and the output they hand their pages to.
#include "scan_jobs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/global_memory.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "settings_dialogs.h"
#include "svpages.h"
#include "toolbar.h"

namespace scanbar {

namespace files = plat::files;
using files::Access, files::Disposition, files::Share;

// ---- file helpers ----

std::filesystem::path machinePath(const std::string& path) { return plat::Machine::current().pathFromWindows(path); }

// A folder at this path gives false, as does a path whose entry kind cannot be read.
bool fileExists(const std::string& path) {
  auto kind = files::entryKind(machinePath(path));
  return kind && *kind == files::EntryKind::File;
}

// Tells whether the path can be written. An existing file must open for reading and writing; a
// file that exists but does not open gives false. Where nothing exists, a file is created as a
// probe and removed again, so a true answer leaves nothing behind.
bool fileUsable(const std::string& path) {
  const auto p = machinePath(path);
  if (files::open(p, Access::ReadWrite, Share::Read | Share::Write, Disposition::OpenExisting))
    return true;
  if (fileExists(path))
    return false;
  if (!files::open(p, Access::ReadWrite, Share::None, Disposition::CreateNew))
    return false;
  (void)files::remove(p);
  return true;
}

// The temp file is created only to obtain a unique name and is removed at once, so the caller gets
// a path with no file on it. An empty string means failure, and callers must test for it.
std::string newTempName(const std::string& prefix) {
  auto temp = files::tempFolder();
  if (!temp)
    return {};
  auto made = files::createTempFile(*temp, prefix);
  if (!made)
    return {};
  (void)files::remove(*made);
  return made->string();
}

// Both separators count, because folder texts may use backslashes while the temp fallback in
// NamePageFile adds a forward slash. A path that ends in a separator gives an empty name.
std::string namePart(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Replaces the extension, whose new text must bring its own dot. A dot before the last separator
// belongs to a folder: "C:\a.b\page" becomes "C:\a.b\page.TIF", not "C:\a.TIF".
std::string withExtension(const std::string& path, const char* extension) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of("\\/");
  const std::string stem =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
  return stem + extension;
}

// The cast to uint8_t is needed because tolower is undefined for negative char values, which bytes
// above 127 can be.
bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}

uint32_t systemError(uint32_t e) { return e; }

// Indexed by m_format, in step with kWriterTypes below: 0 is BMP, 1 JPEG and 2 TIFF. The ScanJob
// constructor caps the format at 2 so that neither table is overrun.
constexpr const char* kExtensions[] = {".BMP", ".JPG", ".TIF"};
constexpr uint32_t kWriterTypes[] = {ImageOutputWriter::kBmp, ImageOutputWriter::kJpeg, ImageOutputWriter::kTiff};
constexpr uint32_t kDpi[] = {75, 100, 150, 200, 300, 360, 600};

}  // namespace

// ---- image output writer ----

struct ImageOutputWriter::Entries {
  // The pointer types are taken from the declarations in svpages.h, so a changed signature there
  // reaches these fields without an edit here.
  decltype(&CreateIMJob) create = nullptr;
  decltype(&DeleteIMJob) remove = nullptr;
  decltype(&OpenIMJob) open = nullptr;
  decltype(&CloseIMJob) close = nullptr;
  decltype(&WriteIMJobInfo) writeJobInfo = nullptr;
  decltype(&ReadIMJobInfo) readJobInfo = nullptr;
  decltype(&OpenIMPage) openPage = nullptr;
  decltype(&CloseIMPage) closePage = nullptr;
  decltype(&WriteIMPage) writePage = nullptr;
  decltype(&ReadIMPage) readPage = nullptr;
  decltype(&WriteIMPageInfo) writePageInfo = nullptr;
  decltype(&ReadIMPageInfo) readPageInfo = nullptr;
  decltype(&FileConvertIMJob) convert = nullptr;
  // The library is used with all its entries or not at all; bind relies on this to decide between
  // reuse and a fresh load.
  bool complete() const {
    return create && remove && open && close && writeJobInfo && readJobInfo && openPage && closePage && writePage &&
           readPage && writePageInfo && readPageInfo && convert;
  }
};

ImageOutputWriter::ImageOutputWriter() = default;

// The temporary job is deleted before the library is freed, since the delete function lives in
// that library.
ImageOutputWriter::~ImageOutputWriter() {
  if (m_fn && m_fn->complete()) {
    if (!m_temp.empty())
      (void)m_fn->remove(m_temp.c_str());
  }
  if (m_library)
    (void)plat::FreeLibrary(m_library);
}

// The open is only a test that the file exists and allows reading and writing. A failed call also
// forgets the earlier input, so a following Prepare stops instead of converting an old page.
bool ImageOutputWriter::SetInput(const std::string& path, uint32_t type) {
  if (!validType(type) || !files::open(machinePath(path), Access::ReadWrite, Share::Read, Disposition::OpenExisting)) {
    m_input.clear();
    return false;
  }
  m_input = path;
  m_inputType = type;
  return true;
}

bool ImageOutputWriter::SetOutput(const std::string& path, uint32_t type) {
  if (!validType(type))
    return false;
  // Once a TIFF output exists on disk it is kept and the path passed in is ignored, so later pages
  // of a multi-page scan go to the same file.
  if (type == kTiff && !m_output.empty() && fileExists(m_output)) {
    m_outputType = type;
    return true;
  }
  if (fileExists(path) || fileUsable(path)) {
    m_output = path;
    m_outputType = type;
    return true;
  }
  m_output.clear();
  return false;
}

// Stops at the first step that returns nonzero. Finish is reached only after a successful
// conversion, so after a failure the temporary job's name is kept for the next Run or for the
// destructor.
uint32_t ImageOutputWriter::Run(uint32_t type) {
  if (!validType(type))
    return 87;
  if (const uint32_t e = Prepare(type))
    return e;
  if (const uint32_t e = Convert())
    return e;
  return Finish();
}

// A complete binding is reused. A partial one is freed and loaded anew. The result is 126 when the
// library does not load and 127 when it loads but lacks an entry.
uint32_t ImageOutputWriter::bind() {
  if (m_library && m_fn && m_fn->complete())
    return 0;
  if (m_library)
    (void)plat::FreeLibrary(m_library);
  m_fn = std::make_unique<Entries>();
  m_library = plat::LoadLibrary("Svpages.dll");
  if (!m_library)
    return 126;
  // Deduces the function type from the field it fills, so each line below needs only the field and
  // the exported name.
  auto take = [&](auto& fn, const char* name) {
    fn = plat::procAddress<std::remove_reference_t<decltype(fn)>>(m_library, name);
  };
  take(m_fn->create, "CreateIMJob");
  take(m_fn->remove, "DeleteIMJob");
  take(m_fn->open, "OpenIMJob");
  take(m_fn->close, "CloseIMJob");
  take(m_fn->writeJobInfo, "WriteIMJobInfo");
  take(m_fn->readJobInfo, "ReadIMJobInfo");
  take(m_fn->openPage, "OpenIMPage");
  take(m_fn->closePage, "CloseIMPage");
  take(m_fn->writePage, "WriteIMPage");
  take(m_fn->readPage, "ReadIMPage");
  take(m_fn->writePageInfo, "WriteIMPageInfo");
  take(m_fn->readPageInfo, "ReadIMPageInfo");
  take(m_fn->convert, "FileConvertIMJob");
  return m_fn->complete() ? 0 : 127;
}

// Keeps the job of an earlier run while its file is still there. When creation fails the name is
// cleared, so the destructor does not try to delete a job that was never made.
uint32_t ImageOutputWriter::makeTempJob() {
  if (!m_temp.empty() && fileExists(m_temp))
    return 0;
  m_temp = newTempName("~im");
  if (m_temp.empty() || m_fn->create(m_temp.c_str()) != 0) {
    m_temp.clear();
    return 82;
  }
  return 0;
}

uint32_t ImageOutputWriter::Prepare(uint32_t type) {
  if (!validType(type) || m_input.empty() || !fileExists(m_input))
    return 87;
  // The library must be bound before makeTempJob, which calls its create function.
  if (const uint32_t e = bind())
    return e;
  if (makeTempJob())
    return 82;
  // Without a usable output the result goes beside the input under the same stem: "page.tmp" with
  // the JPEG type gives "page.JPG".
  if (m_output.empty() || !validType(m_outputType)) {
    m_output = withExtension(m_input, type == kJpeg ? ".JPG" : type == kTiff ? ".TIF" : ".BMP");
    m_outputType = type;
  }
  m_prepared = true;
  return 0;
}

// Needs a successful Prepare. In each branch the input file is used up: BMP moves it to the
// output, TIFF moves it into the temporary job's place, and JPEG deletes it after reading.
uint32_t ImageOutputWriter::Convert() {
  if (!m_prepared)
    return 5;
  uint32_t e = 0;
  if (m_outputType == kBmp) {
    // With Replace::No a file already at the output path makes the move fail, and its error is
    // returned.
    if (auto r = files::move(machinePath(m_input), machinePath(m_output), files::Replace::No); !r)
      e = systemError(r.error());
  } else if (m_outputType == kTiff) {
    (void)m_fn->remove(m_temp.c_str());
    // The bitmap takes the path of the job file just deleted, so the library converts from m_temp
    // straight into the output.
    if (auto r = files::move(machinePath(m_input), machinePath(m_temp), files::Replace::Yes); !r)
      return systemError(r.error());
    if (!fileExists(m_temp))
      return 2;
    e = m_fn->convert(m_temp.c_str(), m_output.c_str());
  } else {
    e = convertJpeg();
  }
  if (e == 0)
    m_converted = true;
  return e;
}

// Works in two passes through the temporary job: the bitmap is written into page 1 as a DIB, then
// the job is opened again and the same page is read back as JPEG into the output file.
uint32_t ImageOutputWriter::convertJpeg() {
  auto in = files::open(machinePath(m_input), Access::Read, Share::Read, Disposition::OpenExisting);
  if (!in)
    return systemError(in.error());
  // The 54 bytes are the 14-byte bitmap file header and the 40-byte info header; width, height and
  // bit depth stand at offsets 18, 22 and 28. A shorter file is refused with 38. The position then
  // goes back to the start, because the headers are written into the page too.
  uint8_t headers[54] = {};
  auto got = in->read(headers);
  if (!got || *got < sizeof headers)
    return 38;
  (void)in->seek(0, files::SeekFrom::Begin);
  const uint32_t width = plat::loadLe32(headers + 18), height = plat::loadLe32(headers + 22);
  const uint16_t bits = plat::loadLe16(headers + 28);
  uint32_t error = 0;
  HIMJOB job = m_fn->open(m_temp.c_str(), nullptr, 0, &error);
  if (!job)
    return error;
  const IMPAGEFORMAT writing{IMKIND_DIB, 6, width, height, bits, 0, 0};
  (void)m_fn->openPage(job, 1);
  std::vector<uint8_t> piece(32768);
  uint32_t e = 0;
  for (;;) {
    auto n = in->read(piece);
    if (!n) {
      e = systemError(n.error());
      break;
    }
    if (*n == 0)
      break;
    const uint32_t w = m_fn->writePage(job, 1, piece.data(), uint32_t(*n), &writing);
    // A result of 38 from the page writer is accepted like 0, so only other values end the loop as
    // errors.
    if (w != 0 && w != 38) {
      e = w;
      break;
    }
  }
  // The page and job are closed on the error path as well, and the input is closed before it is
  // removed. The input is deleted even when writing failed, so the caller cannot retry from it.
  m_fn->closePage(job, 1);
  m_fn->close(job);
  in->close();
  (void)files::remove(machinePath(m_input));
  if (e)
    return e;
  auto out = files::open(machinePath(m_output), Access::Write, Share::None, Disposition::CreateAlways);
  if (!out)
    return systemError(out.error());
  job = m_fn->open(m_temp.c_str(), nullptr, 0, &error);
  if (!job) {
    out->close();
    (void)files::remove(machinePath(m_output));
    return error;
  }
  (void)m_fn->openPage(job, 1);
  // An 8-bit page is read back as 24-bit; other depths are asked for unchanged.
  const IMPAGEFORMAT reading{IMKIND_JPEG, 6, width, height, bits == 8 ? 24u : bits, 0, 0};
  for (;;) {
    uint32_t length = 0;
    const uint32_t r = m_fn->readPage(job, 1, piece.data(), uint32_t(piece.size()), &reading, &length);
    // The reader ends with 38. With no bytes there is nothing left to write; with bytes it is the
    // last piece, which is written first and then ends the loop at the second test for 38.
    if (r == 38 && length == 0)
      break;
    if (r != 0 && r != 38) {
      e = r;
      break;
    }
    if (length) {
      auto w = out->write(std::span<const uint8_t>(piece.data(), length));
      // A write that succeeds but stores nothing is treated as an error with 112, which
      // ScanJob::Convert reports as a disk problem.
      if (!w || *w == 0) {
        e = w ? 112 : systemError(w.error());
        break;
      }
    }
    if (r == 38)
      break;
  }
  m_fn->closePage(job, 1);
  m_fn->close(job);
  out->close();
  // A partly written output is removed, so a failed conversion leaves no broken JPEG under the
  // page's name.
  if (e)
    (void)files::remove(machinePath(m_output));
  return e;
}

// Deletes the temporary job and clears both flags, so each later conversion has to pass through
// Prepare again and gets a new job.
uint32_t ImageOutputWriter::Finish() {
  if (!m_prepared || !m_converted)
    return 5;
  (void)m_fn->remove(m_temp.c_str());
  m_temp.clear();
  m_prepared = m_converted = false;
  return 0;
}

// ---- mail attachments ----

bool MailAttachmentList::Add(const std::string& path) {
  // Refuses an empty path, a full list and paths of 260 characters or more. Duplicates are not
  // checked here; EMailScanJob::PageBegin asks Contains first.
  if (path.empty() || m_count >= kMaxFiles || path.size() >= 260)
    return false;
  m_paths[m_count++] = path;
  return true;
}

// The comparison ignores case. fromEnd changes only the order of the search, not its answer;
// starting at the end finds a recently added page sooner.
bool MailAttachmentList::Contains(const std::string& path, bool fromEnd) const {
  for (size_t i = 0; i < m_count; ++i)
    if (equalNoCase(m_paths[fromEnd ? m_count - 1 - i : i], path))
      return true;
  return false;
}

// Deletes the file from disk as well as the entry. The later entries move down one place: removing
// index 0 of three moves 1 and 2 to 0 and 1, and slot 2 is cleared.
bool MailAttachmentList::Remove(size_t index) {
  if (m_count == 0 || index >= m_count || m_paths[index].empty())
    return false;
  (void)files::remove(machinePath(m_paths[index]));
  std::move(m_paths.begin() + long(index) + 1, m_paths.begin() + long(m_count), m_paths.begin() + long(index));
  m_paths[--m_count].clear();
  return true;
}

// Deletes every listed file from disk, so it must not run while a mail program still has to read
// them.
void MailAttachmentList::Clear() {
  for (size_t i = 0; i < m_count; ++i)
    (void)files::remove(machinePath(m_paths[i]));
  for (auto& p : m_paths)
    p.clear();
  m_count = 0;
}

// Needs both a nonzero MAPI entry in win.ini and a MAPI library that loads. The library is loaded
// only as a test and released again.
bool MailAttachmentList::MailSystemPresent() {
  const auto winIni = plat::Machine::current().windowsDir() / "win.ini";
  if (plat::GetPrivateProfileInt("MAIL", "MAPI", 0, winIni.string().c_str()) == 0)
    return false;
  plat::HMODULE mapi = plat::LoadLibrary("MAPI32.DLL");
  if (mapi)
    (void)plat::FreeLibrary(mapi);
  return mapi != nullptr;
}

// An empty list counts as sent. When the library or its send function is absent the result is
// false and the list with its files is kept.
bool MailAttachmentList::Send(plat::HWND owner) {
  if (m_count == 0)
    return true;
  plat::HMODULE mapi = plat::LoadLibrary("MAPI32.DLL");
  auto send = mapi ? plat::procAddress<plat::mapi::MapiSendMailFn>(mapi, "MAPISendMail") : nullptr;
  if (!send) {
    if (mapi)
      (void)plat::FreeLibrary(mapi);
    return false;
  }
  // The descriptors point into these strings, so the vector is created at full size and must
  // outlive the send call; growing it later could move the strings and break the pointers.
  std::vector<std::string> hostPaths(m_count);
  std::vector<plat::mapi::MapiFileDesc> descs(m_count);
  for (size_t i = 0; i < m_count; ++i) {
    hostPaths[i] = machinePath(m_paths[i]).string();
    descs[i].position = 0xFFFFFFFF;
    descs[i].pathName = hostPaths[i].c_str();
  }
  plat::mapi::MapiMessage message;
  message.fileCount = uint32_t(m_count);
  message.files = descs.data();
  // The mail program's window is modal over the toolbar.
  if (owner)
    (void)plat::ui::enableWindow(owner, false);
  const uint32_t result = send(0, uintptr_t(owner), &message, plat::mapi::kMapiLogonUi | plat::mapi::kMapiDialog, 0);
  // The toolbar window may have been destroyed while the mail dialog was open, so it is checked
  // before it is enabled and brought forward.
  if (owner && plat::IsWindow(owner)) {
    (void)plat::ui::enableWindow(owner, true);
    (void)plat::SetForegroundWindow(owner);
  }
  Clear();
  (void)plat::FreeLibrary(mapi);
  // Results 1 and 3 count as success along with 0. The attachments have been deleted by this point
  // whatever the result.
  return result == 0 || result == 1 || result == 3;
}

// ---- document database ----

std::array<uint8_t, DocumentRecord::kSize> DocumentRecord::bytes() const {
  // The record starts zero-filled and its fields sit at fixed little-endian offsets. The key is
  // cut to 23 bytes, which leaves a zero at offset 23 before the next field at 24; the path is cut
  // to 259 for the same reason.
  std::array<uint8_t, kSize> b{};
  std::memcpy(b.data(), deviceKey.data(), std::min<size_t>(deviceKey.size(), 23));
  plat::storeLe16(b.data() + 24, 513);
  std::memcpy(b.data() + 154, path.data(), std::min<size_t>(path.size(), 259));
  plat::storeLe32(b.data() + 674, 1);
  plat::storeLe32(b.data() + 678, fileSize);
  plat::storeLe16(b.data() + 1218, 16);
  return b;
}

ScanDatabase::~ScanDatabase() = default;  // a bound library stays loaded for the process

// Either all five entries are found or the library is released and the next call tries again.
// Initialize calls this, so the other database calls have to follow a successful Initialize.
bool ScanDatabase::Bind() {
  if (m_library && m_init && m_shutdown && m_wellKnown && m_create && m_checkName)
    return true;
  m_library = plat::LoadLibrary("SVDBAPI.DLL");
  if (!m_library)
    return false;
  m_init = plat::procAddress<decltype(m_init)>(m_library, "SVDBInitialize");
  m_shutdown = plat::procAddress<decltype(m_shutdown)>(m_library, "SVDBShutdown");
  m_wellKnown = plat::procAddress<decltype(m_wellKnown)>(m_library, "SVDBGetWellKnownId");
  m_create = plat::procAddress<decltype(m_create)>(m_library, "SVDBCreateObject");
  m_checkName = plat::procAddress<decltype(m_checkName)>(m_library, "SVDBCheckNameExistance");
  if (m_init && m_shutdown && m_wellKnown && m_create && m_checkName)
    return true;
  (void)plat::FreeLibrary(m_library);
  m_library = nullptr;
  return false;
}

uint32_t ScanDatabase::Initialize() { return Bind() ? m_init() : 126; }
void ScanDatabase::Shutdown() {
  if (m_shutdown)
    (void)m_shutdown();
}

// Looks for the folder's stored ID first and asks the database under the root's ID only if there
// is none. A return of 0 can still come with an ID of 0 when no root is registered, so callers
// must check both.
uint32_t ScanDatabase::FindScansFolder(uint32_t* id) {
  *id = 0;
  plat::RegKey scans;
  if (scans.open(plat::HKEY_LOCAL_MACHINE, kScanFolderKey) == 0)
    if (auto v = scans.readDword("ID")) {
      *id = *v;
      return 0;
    }
  plat::RegKey root;
  uint32_t rootId = 0;
  if (root.open(plat::HKEY_LOCAL_MACHINE, kMySorvanaKey) == 0)
    rootId = root.readDword("ID").value_or(0);
  if (rootId == 0)
    return 0;
  return m_wellKnown(rootId, 261, id);
}

// Counts up the four digits before the extension until the database has no such name. With
// "Scan0007.TIF" and 7 taken, the next try is "Scan0008.TIF", returned with 8. After 9999 the
// count goes on at 0. Nothing is returned for a zero folder, an empty or overlong name, a number
// above 9999, or when 10000 tries find no free name.
std::optional<std::pair<std::string, uint32_t>> ScanDatabase::FreeName(uint32_t folder, const std::string& given,
                                                                       uint32_t number) {
  if (!folder || given.empty() || given.size() >= 260 || number > 9999)
    return std::nullopt;
  std::string name = given;
  for (int tries = 0; tries < 10000; ++tries) {
    // Starts at 1 so that a name passes as free only when the check succeeds and itself writes 0.
    uint32_t child = 1;
    if (m_checkName(folder, name.c_str(), &child) == 0 && child == 0)
      return std::pair{name, number};
    number = number >= 9999 ? 0 : number + 1;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", number);
    const size_t dot = name.find_last_of('.');
    const size_t end = dot == std::string::npos ? name.size() : dot;
    if (end >= 4)
      name.replace(end - 4, 4, digits);
  }
  return std::nullopt;
}

// The record holds the path as the machine sees it, not the Windows form passed in.
uint32_t ScanDatabase::CreateDocument(uint32_t folder, const std::string& path, const std::string& deviceKey) {
  if (!folder)
    return 87;
  if (path.empty())
    return 2;
  DocumentRecord record;
  record.deviceKey = deviceKey;
  record.path = machinePath(path).string();
  // Opened with no read or write access, only to ask for the size, and sharing both, so another
  // program holding the file open is less likely to block it.
  if (auto f = files::open(machinePath(path), Access::None, Share::Read | Share::Write, Disposition::OpenExisting))
    record.fileSize = uint32_t(f->size().valueOr(0));
  const auto bytes = record.bytes();
  uint32_t id = 0;
  return m_create(513, folder, &id, bytes.data());
}

// ---- scan jobs ----

ScanJob::ScanJob(plat::HWND parent, Kind kind, DestinationBlock& block, bool firstPage, JobContext context)
    : TwainLink(parent), m_kind(kind), m_block(block), m_ctx(std::move(context)), m_firstPage(firstPage) {
  // Capping at 2 keeps the format a valid index into the extension and writer tables, whatever the
  // block contains.
  m_format = std::min<uint32_t>(block.u32(block::kFileFormat), 2);
  ask = m_ctx.ask;
}

ScanJob::~ScanJob() = default;

// The text, photo and custom destinations take a single page unless the format is TIFF, which can
// hold several pages in one file.
bool ScanJob::onePageOnly() const {
  return (m_kind == kText || m_kind == kPhoto || m_kind == kCustom) && m_format != 2;
}

// The record travels in a global memory block that belongs to the receiver once sent, so it must
// not be freed here. Without a parent window nothing is allocated.
void ScanJob::SendProgress() {
  if (!m_parent)
    return;
  ScanProgressRecord record;
  record.fileName = progressName();
  record.pagesDone = m_pagesDone;
  plat::HGLOBAL h = plat::GlobalAlloc(plat::kGmemMoveable | plat::kGmemZeroInit, ScanProgressRecord::kSize);
  if (!h)
    return;
  if (auto* p = static_cast<uint8_t*>(plat::GlobalLock(h))) {
    record.write(std::span<uint8_t, ScanProgressRecord::kSize>(p, ScanProgressRecord::kSize));
    (void)plat::GlobalUnlock(h);
  }
  // The frame hands the block to the progress dialog, which frees it (the frame frees it when
  // there is none).
  (void)plat::SendMessage(m_parent, TOOLBAR_PROGRESS_MSG, 0, plat::LPARAM(h));
}

std::string ScanJob::progressName() const {
  return m_pageFiles.empty() ? std::string() : m_pageFiles.back().substr(0, 259);
}

// When the block has no settings of its own, nothing is negotiated and the current error state is
// returned as it is.
uint32_t ScanJob::Negotiate() {
  if (!m_block.u32(block::kOwnSettings))
    return lastError();
  if (lastError())
    return lastError();
  const uint32_t type = m_block.u32(block::kImageType);
  const uint16_t pixel = type == 1 ? plat::twain::TWPT_GRAY : type == 2 ? plat::twain::TWPT_BW : plat::twain::TWPT_RGB;
  const uint32_t index = m_block.u32(block::kResolution);
  // Values below 7 are positions in the table and larger ones are the resolution itself: 3 gives
  // 200 dpi, 400 stays 400. The fax destination is fixed at 200 whatever the block says.
  uint32_t dpi = index < 7 ? kDpi[index] : index;
  if (m_kind == kFax)
    dpi = 200;
  // The block keeps the area in thousandths of an inch: 8500 becomes 8.5. NegotiateSource sets the
  // source's units to inches to match.
  const double width = m_block.u32(block::kWidth) * 0.001, height = m_block.u32(block::kHeight) * 0.001;
  if (NegotiateSource(-1, pixel, dpi, dpi, width, height))
    return lastError();
  return CheckFormat(plat::twain::TWFF_BMP);
}

// The order matters: the side to scan from is settled first, then the units, and only then the
// resolution and the layout, whose numbers are meant in inches. The first failing required step
// ends the negotiation with its error.
uint32_t ScanJob::NegotiateSource(int16_t count, uint16_t pixelType, uint32_t xRes, uint32_t yRes, double width,
                                  double height) {
  using namespace plat::twain;
  const ToolbarSettings* s = m_ctx.settings;
  int32_t scanFrom = s ? s->ScanFrom : 0;
  if (s && !s->EnumAllScanners && s->DriverType == 0) {
    if (FeederSupported()) {
      (void)SetCapability(CAP_FEEDERENABLED, TWTY_BOOL, 1);
      // Here 1 selects the feeder and 0 the flatbed, as the mode call further down shows. Paper in
      // the feeder decides, overriding the stored setting.
      scanFrom = FeederLoaded() ? 1 : 0;
    }
    uint32_t equipment = 0;
    if (ToolbarSettings::ReadSourceEquipment(s->dataSource, s->form(), &equipment) == 0) {
      // Bit 2 of the equipment stands for the feeder and bit 1 for the flatbed. With equipment 2
      // and scanFrom 0 the second test switches to 1. The tests run in sequence, so with neither
      // bit set the result is 1.
      if (!(equipment & 2) && scanFrom == 1)
        scanFrom = 0;
      if (!(equipment & 1) && scanFrom == 0)
        scanFrom = 1;
    }
    // The chosen side is written into the shared settings, although they are held as const here,
    // before the driver preset is called.
    const_cast<ToolbarSettings*>(s)->ScanFrom = scanFrom;
    if (m_ctx.presetDriver)
      (void)m_ctx.presetDriver(m_block);
    // The feeder queries and the preset above are optional, so an error they leave behind must not
    // make the required steps below look failed.
    setLastError(0);
  }
  if ((scanFrom == 1 ? FeederMode(count, m_firstPage) : FlatbedMode()) != 0)
    return lastError();
  if (SetCapability(ICAP_PIXELTYPE, TWTY_UINT16, pixelType) || SetCapability(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES))
    return lastError();
  uint32_t limit = 0;
  if (ResolutionLimit(&limit))
    return lastError();
  // A resolution above the source's limit is lowered to it rather than refused: 600 with a limit
  // of 300 asks for 300.
  if (SetCapability(ICAP_XRESOLUTION, TWTY_FIX32, std::min(xRes, limit)) ||
      SetCapability(ICAP_YRESOLUTION, TWTY_FIX32, std::min(yRes, limit)))
    return lastError();
  if (SetLayout(width, height))
    return lastError();
  if (SetCapability(CAP_INDICATORS, TWTY_BOOL, 1))
    return lastError();
  return CheckFileTransfer();
}

// Chooses the final file for the coming page and records it in m_pageFiles. Named files get the
// base name and four digits, for example "Scan0012.JPG"; otherwise a temp name is used. In TIFF
// format only the first page adds an entry, since the later pages share its file.
uint32_t ScanJob::NamePageFile() {
  const char* extension = kExtensions[m_format];
  const bool named = m_block.u32(block::kNamedFiles) != 0;
  // The start number is used once: the numbering mode is reset to 0 here, so later pages go on
  // from the stored next number. The remainder by 10000 keeps the number within four digits.
  if (m_block.u32(block::kNumbering) == 1 && m_firstPage) {
    m_number = m_block.u32(block::kStartNumber) % 10000;
    m_block.setU32(block::kNumbering, 0);
  } else {
    m_number = m_block.u32(block::kNextNumber) % 10000;
  }
  // The folder text is put directly before the base name, so it must already end in a separator;
  // the temp fallback adds its own.
  std::string folder = m_block.text(block::kFolder, block::kTextSize);
  if (folder.empty()) {
    auto temp = files::tempFolder();
    folder = temp ? temp->string() + "/" : std::string();
  }
  auto makeName = [&]() -> std::string {
    if (named) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%04u", m_number);
      return folder + m_block.text(block::kBaseName, block::kTextSize) + digits + extension;
    }
    const std::string temp = newTempName("SVT");
    return temp.empty() ? temp : withExtension(temp, extension);
  };
  std::string name = makeName();
  // Later pages of a TIFF skip the search, because their file is expected to exist already. For
  // others, a name taken by a file that opens for writing is passed over; in named mode each new
  // number is also stored in the block. The 10000 tries cover one full round of numbers.
  if (!(m_format == 2 && m_pagesDone > 0)) {
    for (int tries = 0; tries < 10000 && !name.empty() && fileExists(name) &&
                        files::open(machinePath(name), Access::ReadWrite, Share::Read, Disposition::OpenExisting);
         ++tries) {
      if (named) {
        m_number = m_number >= 9999 ? 0 : m_number + 1;
        m_block.setU32(block::kNextNumber, m_number);
      }
      name = makeName();
    }
  }
  if (name.empty() || !(fileExists(name) || fileUsable(name)))
    return setLastError(joberr::kCannotName), joberr::kCannotName;
  if (!(m_format == 2 && !m_pageFiles.empty())) {
    m_pageFiles.push_back(name);
    m_programPending = true;
  }
  return 0;
}

// The source writes into a temp file of its own, not into the page's final file. Convert later
// turns that transfer file into the page file.
uint32_t ScanJob::SetTransferFile() {
  if (m_pageFiles.empty())
    return setLastError(joberr::kNoPageFile), joberr::kNoPageFile;
  m_transfer = newTempName("SVT");
  if (m_transfer.empty())
    return setLastError(joberr::kCannotName), joberr::kCannotName;
  return SetFileName(m_transfer);
}

uint32_t ScanJob::PrepareNextFile() {
  if (NamePageFile() || SetTransferFile())
    return lastError();
  m_pageOpen = true;
  return 0;
}

// The stored next number moves on only when a page is kept, so a rejected page's number can be
// used again. After 9999 comes 0.
void ScanJob::PageAccepted() {
  m_pageOpen = false;
  if (m_block.u32(block::kNamedFiles))
    m_block.setU32(block::kNextNumber, m_number >= 9999 ? 0 : m_number + 1);
}

// Undoes PrepareNextFile: the transfer file is deleted and the page's name dropped. A TIFF that
// already holds finished pages keeps its name. With no page file left there is nothing for
// StartProgram to open.
void ScanJob::PageRejected() {
  m_pageOpen = false;
  if (!m_transfer.empty())
    (void)files::remove(machinePath(m_transfer));
  if (!(m_format == 2 && m_pagesDone > 0) && !m_pageFiles.empty())
    m_pageFiles.pop_back();
  if (m_pageFiles.empty())
    m_programPending = false;
}

uint32_t ScanJob::PageBegin(int32_t width, int32_t length, int bitsPerPixel, int xRes, int yRes) {
  SendProgress();
  m_width = width;
  m_length = length;
  m_bits = bitsPerPixel;
  // A resolution of zero or less is taken as not reported, and the earlier value stays.
  if (xRes > 0)
    m_xRes = xRes;
  if (yRes > 0)
    m_yRes = yRes;
  return TwainLink::PageBegin(width, length, bitsPerPixel, xRes, yRes);
}

// Progress is sent before the count goes up, so the message carries the pages finished before this
// one. A dropped page is not counted, but it still ends the first-page state.
uint32_t ScanJob::CommonPageEnd(bool cancelled) {
  SendProgress();
  m_firstPage = false;
  if (!cancelled)
    ++m_pagesDone;
  return lastError();
}

uint32_t ScanJob::PageEnd(bool cancelled) {
  // A stop of the transfer loop: a page under way is discarded.
  if (cancelled) {
    if (m_pageOpen)
      PageRejected();
    return setLastError(twerr::kCancelled), twerr::kCancelled;
  }
  return lastError();
}

// One writer serves the whole job, which lets it keep an existing TIFF output from page to page.
// Its error codes are reduced to three job errors: 82 from a failed temporary job and 112 from a
// failed write both become kConvertDisk.
uint32_t ScanJob::Convert() {
  if (!m_writer)
    m_writer = std::make_unique<ImageOutputWriter>();
  const uint32_t type = kWriterTypes[m_format];
  uint32_t e = 87;
  if (!m_pageFiles.empty() && m_writer->SetInput(m_transfer, ImageOutputWriter::kBmp) &&
      m_writer->SetOutput(m_pageFiles.back(), type))
    e = m_writer->Run(type);
  else if (m_pageFiles.empty())
    e = 2;
  if (e == 0)
    return 0;
  const uint32_t mapped = e == 8 || e == 14     ? joberr::kConvertMemory
                          : e == 82 || e == 112 ? joberr::kConvertDisk
                                                : joberr::kConvertFailed;
  setLastError(mapped);
  return mapped;
}

// Files with a space in their path are put in quotes: "view.exe" with "a b.jpg" and "c.jpg" gives
// view.exe "a b.jpg" c.jpg. A line of 520 characters or more gives nothing, which StartProgram
// reports as a failed start.
std::optional<std::string> ScanJob::commandLine(const std::string& program, const std::string& arguments,
                                                const std::vector<std::string>& pageFiles) {
  std::string line = program;
  if (!arguments.empty())
    line += " " + arguments;
  line += " ";
  for (const std::string& f : pageFiles)
    line += f.find(' ') != std::string::npos ? " \"" + f + "\"" : " " + f;
  if (line.size() >= 520)
    return std::nullopt;
  return line;
}

// Cancelling does not prevent the start, so pages finished before it still reach the program;
// other errors do. The pending flag is cleared on every path, so the same pages are not opened
// twice. The cancel code is still returned after a successful start.
uint32_t ScanJob::StartProgram() {
  const uint32_t e = lastError();
  const std::string program = m_block.text(block::kProgram, block::kTextSize);
  if ((e != 0 && e != twerr::kCancelled) || !m_programPending || program.empty())
    return m_programPending = false, e;
  m_programPending = false;
  auto line = commandLine(program, m_block.text(block::kArguments, block::kTextSize), m_pageFiles);
  plat::ProcessInformation started;
  if (!line || !plat::CreateProcess(nullptr, line->c_str(), plat::kNormalPriorityClass, nullptr, &started))
    return setLastError(joberr::kCannotStart), joberr::kCannotStart;
  return e;
}

// ---- save ----

SaveScanJob::SaveScanJob(plat::HWND parent, DestinationBlock& block, bool firstPage, JobContext context)
    : ScanJob(parent, kSave, block, firstPage, std::move(context)) {}

// For the database the dialog shows the folder names from the registry instead of the disk path. A
// name that cannot be read is left empty, and the whole is cut to 259 characters.
std::string SaveScanJob::progressName() const {
  if (!toDatabase() || m_pageFiles.empty())
    return ScanJob::progressName();
  plat::RegKey root, scans;
  std::string rootName, scansName;
  if (root.open(plat::HKEY_LOCAL_MACHINE, kMySorvanaKey) == 0)
    rootName = root.readString("FolderName").value_or("");
  if (scans.open(plat::HKEY_LOCAL_MACHINE, kScanFolderKey) == 0)
    scansName = scans.readString("FolderName").value_or("");
  return (rootName + "\\" + scansName + "\\" + namePart(m_pageFiles.back())).substr(0, 259);
}

uint32_t SaveScanJob::PrepareNextFile() {
  const size_t before = m_pageFiles.size();
  if (NamePageFile() || SetTransferFile())
    return lastError();
  m_pageOpen = true;
  // The name is checked against the database only when a new file was added. Later pages of a TIFF
  // add none and keep the name already settled.
  if (!toDatabase() || m_pageFiles.size() == before)
    return 0;
  uint32_t folder = 0;
  bool ok = m_db.Initialize() == 0;
  if (ok) {
    ok = m_db.FindScansFolder(&folder) == 0 && folder != 0;
    std::optional<std::pair<std::string, uint32_t>> free;
    if (ok)
      free = m_db.FreeName(folder, namePart(m_pageFiles.back()), m_number);
    m_db.Shutdown();
    ok = ok && free.has_value();
    // Only the last part of the path changes: "C:\scans\Scan0003.JPG" with the free name
    // "Scan0005.JPG" becomes "C:\scans\Scan0005.JPG". Taking over the number 5 lets PageAccepted
    // store 6 next.
    if (ok && free->first != namePart(m_pageFiles.back())) {
      std::string& last = m_pageFiles.back();
      last = last.substr(0, last.size() - namePart(last).size()) + free->first;
      m_number = free->second;
    }
  }
  if (!ok) {
    PageRejected();
    return setLastError(joberr::kCannotName), joberr::kCannotName;
  }
  return 0;
}

// Opens the database for this one document and shuts it down again if it was initialized. A
// failure is both shown through the warn hook and returned, so the caller need not show it.
uint32_t SaveScanJob::Store(const std::string& path) {
  uint32_t e = m_db.Initialize();
  if (e == 0) {
    uint32_t folder = 0;
    e = m_db.FindScansFolder(&folder);
    std::string device;
    if (m_ctx.settings)
      device = deviceOfSource(m_ctx.settings->dataSource, m_ctx.settings->form()).value_or("");
    if (e == 0 && folder != 0)
      e = m_db.CreateDocument(folder, path, device);
    m_db.Shutdown();
  }
  if (e != 0 && m_ctx.warn)
    m_ctx.warn(20003);
  return e;
}

uint32_t SaveScanJob::PageEnd(bool cancelled) {
  if (cancelled)
    return ScanJob::PageEnd(true);
  if (Convert()) {
    PageRejected();
    return lastError();
  }
  if (m_format == 2) {
    // A TIFF page is finished here, but its number and database entry wait for TransferEnded, when
    // the file is complete. Closing the page now keeps a later cancel from rejecting it.
    m_pageOpen = false;
    return CommonPageEnd(false);
  }
  if (toDatabase() && Store(m_pageFiles.back()) != 0) {
    // The page is dropped (its message shown) and the scan goes on.
    (void)files::remove(machinePath(m_pageFiles.back()));
    PageRejected();
    return CommonPageEnd(true);
  }
  PageAccepted();
  return CommonPageEnd(false);
}

// Files a multi-page TIFF once, after its last page, and moves the next number on by one for the
// whole file. Other formats were handled page by page in PageEnd.
uint32_t SaveScanJob::TransferEnded() {
  if (m_format == 2 && m_pagesDone > 0 && !m_pageFiles.empty()) {
    if (toDatabase())
      (void)Store(m_pageFiles.back());
    PageAccepted();
  }
  return lastError();
}

// ---- programs ----

ProgramScanJob::ProgramScanJob(plat::HWND parent, Kind kind, DestinationBlock& block, JobContext context)
    : ScanJob(parent, kind, block, false, std::move(context)) {}

uint32_t ProgramScanJob::PageEnd(bool cancelled) {
  if (cancelled)
    return ScanJob::PageEnd(true);
  if (Convert()) {
    PageRejected();
    return lastError();
  }
  PageAccepted();
  return CommonPageEnd(false);
}

// The program starts once after the whole transfer and receives all the kept pages on one command
// line.
uint32_t ProgramScanJob::TransferEnded() { return StartProgram(); }

// ---- e-mail ----

EMailScanJob::EMailScanJob(plat::HWND parent, DestinationBlock& block, bool firstPage, MailAttachmentList* list,
                           JobContext context)
    : ScanJob(parent, kEmail, block, firstPage, std::move(context)), m_list(list) {}

uint32_t EMailScanJob::PageBegin(int32_t width, int32_t length, int bitsPerPixel, int xRes, int yRes) {
  if (ScanJob::PageBegin(width, length, bitsPerPixel, xRes, yRes))
    return lastError();
  // In mode 0 the page file joins the attachments before it is converted; PageEnd takes it out
  // again if the page fails. The Contains test keeps a TIFF from being listed once per page.
  if (m_block.u32(block::kMode) == 0) {
    if (!m_list || m_pageFiles.empty() || (!m_list->Contains(m_pageFiles.back()) && !m_list->Add(m_pageFiles.back())))
      return setLastError(joberr::kNoMemory), joberr::kNoMemory;
  }
  return 0;
}

uint32_t EMailScanJob::PageEnd(bool cancelled) {
  if (!cancelled && Convert() == 0) {
    PageAccepted();
    return CommonPageEnd(false);
  }
  // Both values are saved first because PageRejected clears m_pageOpen, and the clean-up should
  // not change which error is reported.
  const bool open = m_pageOpen;
  const uint32_t e = cancelled ? twerr::kCancelled : lastError();
  if (open) {
    PageRejected();
    // The last entry is removed only if the list is longer than the pages done: with two done and
    // three listed, the third belongs to the failed page. With two listed, the page had not been
    // added yet.
    if (m_block.u32(block::kMode) == 0 && m_format != 2 && m_list && m_list->count() > m_pagesDone)
      (void)m_list->RemoveLast();
  }
  setLastError(e);
  return e;
}

uint32_t EMailScanJob::TransferEnded() {
  if (m_block.u32(block::kMode) == 0) {
    // For TIFF only the newest attachment stays; Remove also deletes the files of the older ones
    // from disk.
    if (m_format == 2 && m_list)
      while (m_list->count() > 1)
        (void)m_list->Remove(0);
    return lastError();
  }
  return StartProgram();
}

}  // namespace scanbar
