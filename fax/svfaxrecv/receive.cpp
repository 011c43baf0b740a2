// The received-fax upload: the fax waiting on a device read page by page through its fax-receive
// object and stored as a received document.
//
// A received fax is never lost. Each page is written to a spool folder of the device (the TEMP
// folder's "Rcv<device key>") under a temporary name, flushed and renamed whole before the device
// is told to end the page, which deletes it there. A reception that stops (this process killed,
// the device server gone, a full disk) leaves its pages either in the spool or on the device, and
// the next reception of the device goes on from the spool. The whole document is put together in
// the spool and renamed, copied to its final name "Fax%05d.PGJ" and stored; the spool goes only
// once the database holds the document.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "fax_binder.h"
#include "fax_records.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/scope_exit.h"
#include "recv_internal.h"
#include "svcore_keys.h"

namespace faxrecv {

namespace fs = std::filesystem;
namespace files = plat::files;

namespace {

constexpr uint32_t kReadSize = 32 * 1024;
constexpr int kIdleReads = 11;
constexpr uint32_t kIdleSleepMs = 1000;
constexpr uint32_t kMaxFileNumber = 99999;
constexpr uint32_t kRowBytes = 216;
// Data flags of JobRead.
constexpr uint16_t MJOB_END_PAGE = 3;
constexpr uint16_t MJOB_END_DATA = 4;

// The 230-byte receive information of the fax-receive object (device item 1340).
//   0 u16 ACTIVITYID, 2 char[121] FAX_PHONE_NO, 123 char[49] FAX_CONN_ID, 172 char[21]
//   FAX_SUB_ADDRESS, 193 char[21] FAX_SUB_FRAME, 214 char[11] FAX_START_TIME "YYMMDDhhmm",
//   225 u32 FAX_USAGE_TIME, 229 u8 FAX_SUCCESS_RCV.
constexpr uint16_t SVAID_RECIP_INFO = 1340;
struct ReceiveInfo {
  uint16_t activityId = 0;
  std::string phone, connId, startTime;
  uint32_t usageTime = 0;
  uint8_t success = 0;
};

ReceiveInfo decodeInfo(std::span<const uint8_t> b) {
  ReceiveInfo i;
  if (b.size() < SVSIF_RECIP_INFO_SIZE)
    return i;
  i.activityId = plat::loadLe16(b, 0);
  i.phone = fieldText(b, 2, 121);
  i.connId = fieldText(b, 123, 49);
  i.startTime = fieldText(b, 214, 11);
  i.usageTime = plat::loadLe32(b, 225);
  i.success = b[229];
  return i;
}

// The files of a device's spool folder.
struct Spool {
  fs::path dir;
  fs::path nameFile() const { return dir / "name"; }
  fs::path infoFile() const { return dir / "info"; }
  fs::path partPage() const { return dir / "page.part"; }
  fs::path t4File() const { return dir / "RcvCT1.tmp"; }
  // The page (its number and a hash of its data) whose end was being told to the device.
  fs::path endingFile() const { return dir / "ending"; }
  fs::path page(uint32_t n, uint32_t resolution) const {
    char name[32];
    std::snprintf(name, sizeof name, "P%04u-%u.PGJ", n, resolution);
    return dir / name;
  }
};

Spool spoolOf(const std::string& deviceKey) { return {plat::Machine::current().tempDir() / ("Rcv" + deviceKey)}; }

struct SpooledPage {
  fs::path path;
  uint32_t resolution = 0;
};

// The whole pages of the spool in page order.
std::vector<SpooledPage> spooledPages(const Spool& s) {
  std::vector<SpooledPage> pages;
  auto list = files::listDirectory(s.dir, "P*.PGJ");
  if (!list)
    return pages;
  for (const auto& e : *list) {
    unsigned n = 0, r = 0;
    if (std::sscanf(e.name.c_str(), "P%4u-%u.PGJ", &n, &r) == 2 && n == pages.size() + 1)
      pages.push_back({s.dir / e.name, r});
  }
  return pages;
}

std::optional<std::string> readText(const fs::path& p) {
  auto bytes = files::readAll(p);
  if (!bytes)
    return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Writes the bytes to the path through a temporary name, on the disk before the rename.
plat::Result<void> writeDurably(const fs::path& path, std::span<const uint8_t> bytes) {
  const fs::path part = path.string() + ".part";
  {
    auto f = SV_TRY(files::open(part, files::Access::Write, files::Share::None, files::Disposition::CreateAlways));
    SV_TRY(f.writeAll(bytes));
    SV_TRY(f.flush());
  }
  return files::move(part, path, files::Replace::Yes);
}

plat::Result<void> flushFile(const fs::path& path) {
  auto f = SV_TRY(files::open(path, files::Access::ReadWrite, files::Share::All, files::Disposition::OpenExisting));
  return f.flush();
}

uint64_t fileSize(const fs::path& p) {
  auto f = files::open(p, files::Access::None, files::Share::All, files::Disposition::OpenExisting);
  if (!f)
    return 0;
  return f->size().valueOr(0);
}

void removeQuietly(const fs::path& p) { (void)files::remove(p); }  // gone already is fine

void removeSpool(const Spool& s) {
  if (auto list = files::listDirectory(s.dir))
    for (const auto& e : *list)
      removeQuietly(s.dir / e.name);
  (void)files::removeDirectory(s.dir);  // left when something could not go; harmless
}

uint32_t registryDword(const char* key, const char* name, uint32_t fallback) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
    return fallback;
  return k.readDword(name).value_or(fallback);
}

std::string registryString(const char* key, const char* name) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
    return {};
  return k.readString(name).value_or("");
}

// The next free received-fax name "Fax%05d.PGJ" from the counter "ReceivedFaxes", which moves on.
plat::Result<std::string> formatImgFileName() {
  uint32_t number = registryDword(kFaxKey, "ReceivedFaxes", 1);
  if (number == 0 || number > kMaxFileNumber)
    number = 1;
  const uint32_t start = number;
  const Folders f = SV_TRY(folders());
  char name[16];
  for (;;) {
    std::snprintf(name, sizeof name, "Fax%05u.PGJ", number);
    uint32_t id = 0;
    SV_TRY(plat::fromStatus(SvDb_CheckNameExistance(f.received, name, &id)));
    if (id == 0)
      break;
    number = number >= kMaxFileNumber ? 1 : number + 1;
    if (number == start)
      return plat::fail(kErrorNoFileNumber);
  }
  plat::RegKey k;
  if (svcore::createSharedKey(k, kFaxKey) == 0)
    (void)k.writeDword("ReceivedFaxes", number >= kMaxFileNumber ? 1 : number + 1);  // a name is taken anyway
  return std::string(name);
}

// The space a page needs: its expected size by kind and height, and what the file holds, twice.
// Short of it on the drive of the document store or of the TEMP folder, 112.
uint32_t diskSpaceTest(HIMJOB job, bool colour, uint64_t fileBytes) {
  if (SvImg_OpenIMPage(job, 1) != 0)
    return kErrorPageUnreadable;
  IMPAGEINFO info{sizeof(IMPAGEINFO), 0, 0, 0, 0};
  const bool known = SvImg_ReadIMPageInfo(job, 1, &info) == 0 && info.width != 0 && info.height != 0;
  SvImg_CloseIMPage(job, 1);
  const uint64_t base = colour ? 6291456 : 512000;
  const uint64_t height = known ? info.height : 0;
  const uint64_t estimate = height < 2300 ? base : base * height / 2300;
  const uint64_t need = known ? 2 * (fileBytes + estimate) : 2 * estimate;
  const fs::path store = plat::Machine::current().pathFromWindows(registryString(kDatabaseKey, "Path"));
  // The system's free-space query, looked up at run time; without it no test is made.
  using FreeSpace = int (*)(const char* folder, uint64_t* available, uint64_t* total, uint64_t* free);
  plat::HMODULE kernel = plat::LoadLibrary("kernel32.dll");
  auto query = kernel ? reinterpret_cast<FreeSpace>(plat::GetProcAddress(kernel, "GetDiskFreeSpaceExA")) : nullptr;
  const auto release = plat::onScopeExit([&] {
    if (kernel)
      (void)plat::FreeLibrary(kernel);  // only the one look-up was wanted
  });
  for (const fs::path& where : {store, plat::Machine::current().tempDir()}) {
    if (where.empty())
      continue;
    uint64_t available = 0, total = 0, free = 0;
    if (query) {
      if (query(where.string().c_str(), &available, &total, &free) && available < need)
        return kErrorDiskFull;
    } else if (auto space = files::freeSpace(where); space && space->availableToCaller < need) {
      return kErrorDiskFull;
    }
  }
  return 0;
}

// The page being received into the spool's temporary page job.
class PageInProgress {
 public:
  PageInProgress(const Spool& s, bool colour) : m_spool(s), m_colour(colour) {}
  PageInProgress(const PageInProgress&) = delete;
  PageInProgress& operator=(const PageInProgress&) = delete;
  ~PageInProgress() { discard(); }

  uint32_t open() {
    const std::string p = m_spool.partPage().string();
    if (const uint32_t rc = SvImg_CreateIMJob(p.c_str()); rc != 0)
      return rc;
    uint32_t rc = 0;
    m_job = SvImg_OpenIMJob(p.c_str(), nullptr, 0, &rc);
    if (!m_job)
      return rc ? rc : faxbind::kNotBound;
    if (const uint32_t r = SvImg_OpenIMPage(m_job, 1); r != 0)
      return r;
    if (!m_colour) {
      auto t =
          files::open(m_spool.t4File(), files::Access::ReadWrite, files::Share::None, files::Disposition::CreateAlways);
      if (!t)
        return kErrorNoTempFile;
      m_t4 = std::move(*t);
    }
    return 0;
  }

  uint32_t take(std::span<const uint8_t> data) {
    for (uint8_t b : data)
      m_hash = (m_hash ^ b) * 0x100000001B3ull;
    if (m_colour) {
      const IMPAGEFORMAT f{IMKIND_JPEG, IMVARIANT_SVJPEG, 1728, 0, 24, 0, 0};
      return SvImg_WriteIMPage(m_job, 1, data.data(), static_cast<uint32_t>(data.size()), &f);
    }
    auto w = m_t4.writeAll(data);
    return w ? 0 : w.error();
  }

  // The page stored in its job: black-and-white data as one T.4 piece of its counted height.
  uint32_t finish() {
    uint32_t rc = 0;
    if (!m_colour) {
      const uint64_t size = m_t4.size().valueOr(0);
      if (size == 0)
        return kErrorNoTempFile;
      std::vector<uint8_t> data(size);
      auto r = m_t4.readAt(0, data);
      if (!r)
        return r.error();
      const IMPAGEFORMAT f{IMKIND_FAX, IMVARIANT_T4, 1728, countT4Lines(data), 1, 0, 0};
      rc = SvImg_WriteIMPage(m_job, 1, data.data(), static_cast<uint32_t>(data.size()), &f);
      m_t4.close();
      removeQuietly(m_spool.t4File());
    }
    SvImg_CloseIMPage(m_job, 1);
    return rc;
  }

  HIMJOB job() const { return m_job; }
  uint64_t hash() const { return m_hash; }

  // The page renamed whole into the spool as page `n`.
  plat::Result<void> commit(uint32_t n, uint32_t resolution) {
    SvImg_CloseIMJob(m_job);
    m_job = nullptr;
    SV_TRY(flushFile(m_spool.partPage()));
    return files::move(m_spool.partPage(), m_spool.page(n, resolution), files::Replace::Yes);
  }

  void discard() {
    if (m_job)
      SvImg_CloseIMJob(m_job);
    m_job = nullptr;
    m_t4.close();
    removeQuietly(m_spool.t4File());
    removeQuietly(m_spool.partPage());
  }

 private:
  const Spool& m_spool;
  bool m_colour;
  HIMJOB m_job = nullptr;
  files::File m_t4;
  uint64_t m_hash = 0xCBF29CE484222325ull;  // FNV-1a over the page's data as it came
};

// One spooled black-and-white page copied into page `n` of `out` as rows, each row twice for a
// page that came at standard resolution.
uint32_t copyRows(const SpooledPage& page, HIMJOB out, int32_t n) {
  uint32_t rc = 0;
  HIMJOB in = SvImg_OpenIMJob(page.path.string().c_str(), nullptr, 0, &rc);
  if (!in)
    return rc ? rc : faxbind::kNotBound;
  IMPAGEINFO info{sizeof(IMPAGEINFO), 0, 0, 0, 0};
  rc = SvImg_OpenIMPage(in, 1);
  if (rc == 0)
    rc = SvImg_ReadIMPageInfo(in, 1, &info);
  if (rc == 0)
    rc = SvImg_OpenIMPage(out, n);
  if (rc == 0) {
    const IMPAGEFORMAT dib{IMKIND_DIBFILE, 6, info.width, info.height, 1, 0, 1};
    const uint32_t doubling = page.resolution == 0 ? 2 : 1;
    const IMPAGEFORMAT rows{IMKIND_ROWS, 0, info.width, info.height * doubling, 1, 0, 0};
    std::vector<uint8_t> header(14);
    uint32_t got = 0;
    rc = SvImg_ReadIMPage(in, 1, header.data(), 14, &dib, &got);
    if (rc == 0 && got == 14) {
      const uint32_t offset = plat::loadLe32(header, 10);
      std::vector<uint8_t> rest(offset > 14 ? offset - 14 : 0);
      rc = rest.empty() ? 0 : SvImg_ReadIMPage(in, 1, rest.data(), static_cast<uint32_t>(rest.size()), &dib, &got);
      std::vector<uint8_t> row(kRowBytes);
      while (rc == 0) {
        rc = SvImg_ReadIMPage(in, 1, row.data(), kRowBytes, &dib, &got);
        if (got == 0)
          break;
        for (uint32_t i = 0; i < doubling && (rc == 0 || rc == 38); ++i) {
          const uint32_t w = SvImg_WriteIMPage(out, n, row.data(), got, &rows);
          if (w != 0)
            rc = w;
        }
      }
      if (rc == 38)
        rc = 0;
    } else if (rc == 0) {
      rc = kErrorPageUnreadable;
    }
    if (rc == 0)
      rc = SvImg_WriteIMPage(out, n, nullptr, 0, nullptr);
    SvImg_CloseIMPage(out, n);
  }
  SvImg_CloseIMPage(in, 1);
  SvImg_CloseIMJob(in);
  return rc;
}

// The spool's pages put together as the whole document, on the disk under its name in the
// spool. Black-and-white pages go as rows, standard-resolution ones doubled to fine; colour pages
// as they came.
plat::Result<void> assemble(const Spool& s, const std::string& name, bool colour) {
  const std::vector<SpooledPage> pages = spooledPages(s);
  if (pages.empty())
    return plat::fail(kErrorNoTempFile);
  const fs::path part = s.dir / (name + ".part");
  const std::string p = part.string();
  uint32_t rc = 0;
  if (colour) {
    SV_TRY(files::copy(pages[0].path, part, files::IfExists::Overwrite));
    for (size_t i = 1; i < pages.size() && rc == 0; ++i)
      rc = SvImg_CombineIMJob(p.c_str(), pages[i].path.string().c_str(), p.c_str());
  } else {
    rc = SvImg_CreateIMJob(p.c_str());
    HIMJOB out = rc == 0 ? SvImg_OpenIMJob(p.c_str(), nullptr, 0, &rc) : nullptr;
    if (out) {
      for (size_t i = 0; i < pages.size() && rc == 0; ++i)
        rc = copyRows(pages[i], out, static_cast<int32_t>(i + 1));
      SvImg_CloseIMJob(out);
    } else if (rc == 0) {
      rc = faxbind::kNotBound;
    }
  }
  if (rc != 0) {
    removeQuietly(part);
    return plat::fail(rc);
  }
  SV_TRY(flushFile(part));
  SV_TRY(files::move(part, s.dir / name, files::Replace::Yes));
  for (const SpooledPage& page : pages)
    removeQuietly(page.path);
  return {};
}

// The document record of a received fax file, stored in the received faxes.
plat::Result<uint32_t> storeRecvDocument(const std::string& deviceKey, const fs::path& path, const ReceiveInfo& info,
                                         uint32_t* pages) {
  if (path.empty())
    return plat::fail(kErrorBadArgument);
  const Folders f = SV_TRY(folders());
  svfax::FaxDocumentRecord r;
  r.deviceKey = deviceKey;
  r.file = path.string();
  r.sendStatus = info.success == 0 ? 1 : 2;
  r.remoteId = info.connId.substr(0, 127);
  r.faxNumber = info.phone.substr(0, 127);
  const svfax::SvTime16 now = svfax::timeNow();
  if (auto t = svfax::timeFromDeviceText(info.startTime, now))
    r.faxTime = *t;
  r.usageTime = info.usageTime;
  r.origin = info.connId.substr(0, 255);
  r.direction = svfax::kDirectionReceived;
  r.logNumber = info.activityId;
  uint32_t rc = 0;
  if (HIMJOB job = SvImg_OpenIMJob(path.string().c_str(), nullptr, 0, &rc)) {
    IMJOBINFO ji{sizeof(IMJOBINFO), 0, 0, 0, 0, 0, 0, {}};
    if (SvImg_ReadIMJobInfo(job, &ji) == 0)
      r.pageCount = ji.pages;
    SvImg_CloseIMJob(job);
  }
  *pages = r.pageCount;
  r.fileSize = static_cast<uint32_t>(fileSize(path));
  if (r.fileSize == 0)
    return 0u;
  const std::vector<uint8_t> bytes = svfax::encodeRecord(r);
  uint32_t id = 0;
  SV_TRY(plat::fromStatus(SvDb_CreateObject(svfax::kTypeDocument, f.received, &id, bytes.data())));
  return id;
}

// The spool's finished document stored. A document of that name already in the received faxes
// was stored before this process could clear the spool. The database takes a copy, so that the
// spool's own stays until the database holds the document.
plat::Result<uint32_t> storeFinished(const std::string& deviceKey, const Spool& s, const std::string& name,
                                     const ReceiveInfo& info) {
  const Folders f = SV_TRY(folders());
  uint32_t existing = 0;
  SV_TRY(plat::fromStatus(SvDb_CheckNameExistance(f.received, name.c_str(), &existing)));
  uint32_t id = existing, pages = 0;
  if (!existing) {
    const fs::path copy = plat::Machine::current().tempDir() / name;
    SV_TRY(files::copy(s.dir / name, copy, files::IfExists::Overwrite));
    auto stored = storeRecvDocument(deviceKey, copy, info, &pages);
    removeQuietly(copy);  // the store has moved its own copy in, or failed
    id = SV_TRY(std::move(stored));
  }
  removeSpool(s);
  return id;
}

// svfaxalert tells the user of the failed reception.
void startNotice(const ReceiveInfo& info) {
  std::string folder = registryString(kCommonKey, "ProgramFolder").substr(0, 260);
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    folder += '\\';
  std::string command = "\"" + folder + "svfaxalert.exe\" /3:(" + std::to_string(info.activityId) + ")";
  if (!info.connId.empty())
    command += " " + info.connId;
  if (!info.phone.empty())
    command += " " + info.phone;
  plat::ProcessInformation pi;
  (void)plat::CreateProcess(nullptr, command.c_str(), plat::kNormalPriorityClass | plat::kCreateNewConsole,
                            folder.empty() ? nullptr : plat::Machine::current().programDir().c_str(),
                            &pi);  // a notice that cannot show is lost, the reception's result stays
}

// The device client's objects for one reception, given back in order at the end.
class ReceiveObject {
 public:
  ~ReceiveObject() {
    if (m_handle)
      (void)Svsif_CloseDevice(m_handle, m_mutex);
    if (m_initialised)
      (void)Svsif_Shutdown(m_mutex);
    if (m_mutex)
      (void)SvFaxProcess_Close(m_mutex);
  }
  uint32_t open(const std::string& model) {
    if (const uint32_t rc = SvFaxProcess_Open(&m_mutex); rc != 0)
      return rc;
    if (const uint32_t rc = Svsif_Initialize(m_mutex); rc != 0)
      return rc;
    m_initialised = true;
    return Svsif_OpenDevice(SVSIF_CLIENT_FAX_RX, model.c_str(), &m_handle, m_mutex);
  }
  SVSIF_HANDLE handle() const { return m_handle; }
  const plat::Handle& mutex() const { return m_mutex; }

 private:
  plat::Handle m_mutex;
  bool m_initialised = false;
  SVSIF_HANDLE m_handle = nullptr;
};

class PageJobBinding {
 public:
  PageJobBinding() : m_bound(SvImg_Load() != 0) {}
  ~PageJobBinding() { SvImg_Unload(); }
  PageJobBinding(const PageJobBinding&) = delete;
  PageJobBinding& operator=(const PageJobBinding&) = delete;
  bool bound() const { return m_bound; }

 private:
  bool m_bound;
};

}  // namespace

bool receptionPending(const std::string& deviceKey) { return files::attributes(spoolOf(deviceKey).nameFile()).ok(); }

uint32_t FaxRecvNotify(const std::string& deviceKey, ReceiveResult* out) {
  out->resolution = 1;
  out->colour = 0;
  out->standard = 0;
  std::vector<uint8_t> buffer(kReadSize);
  ReceiveObject device;
  if (const uint32_t rc = device.open(modelName(deviceKey)); rc != 0)
    return rc;
  const plat::Handle& mutex = device.mutex();
  SVSIF_HANDLE h = device.handle();

  PageJobBinding binding;
  if (!binding.bound())
    return 0;  // nothing can be written: the fax stays on the device

  const Spool spool = spoolOf(deviceKey);
  std::string name;
  if (auto pending = readText(spool.nameFile())) {
    name = *pending;
  } else {
    auto fresh = formatImgFileName();
    if (!fresh)
      return fresh.error();
    name = *fresh;
    if (auto made = files::createDirectories(spool.dir); !made)
      return made.error();
    if (auto w = writeDurably(spool.nameFile(), std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
        !w)
      return w.error();
  }

  // A document put together before this reception stopped only waits for the database.
  if (files::attributes(spool.dir / name)) {
    auto info = files::readAll(spool.infoFile());
    auto stored = storeFinished(deviceKey, spool, name, decodeInfo(info ? *info : std::vector<uint8_t>{}));
    if (stored)
      out->documentId = *stored;
    return stored ? 0 : stored.error();
  }

  std::vector<SpooledPage> earlier = spooledPages(spool);
  uint32_t page = static_cast<uint32_t>(earlier.size());
  uint64_t spoolBytes = 0;
  for (const SpooledPage& p : earlier)
    spoolBytes += fileSize(p.path);
  // A page whose end the device may or may not have taken before the reception stopped: when
  // the device offers it again it is in the spool already.
  std::string ending = readText(spool.endingFile()).value_or("");
  if (!earlier.empty()) {
    out->resolution = earlier[0].resolution;
    out->standard = earlier[0].resolution == 0 ? 1 : 0;
  }

  uint32_t rc = 0;
  bool complete = false;
  bool colour = false;
  for (;;) {
    uint8_t jobInfo[SVSIF_FAXRX_JOB_INFO_SIZE] = {};
    SvsifJobStatus status{};
    rc = Svsif_JobStart(h, jobInfo, &status, mutex);
    if (rc == 0 && status.error != 0)
      rc = kErrorJobError;
    if (rc == 0) {
      status = {};
      rc = Svsif_GetJobStatus(h, &status, mutex);
      if (rc == 0 && status.error != 0)
        rc = kErrorJobError;
    }
    if (rc != 0) {
      // A spool the device has nothing more for was stopped after its last page ended there.
      complete = page > 0 && page == earlier.size();
      if (complete)
        rc = 0;
      break;
    }
    const uint32_t resolution = plat::loadLe32(jobInfo, 0);
    colour = plat::loadLe32(jobInfo, 4) != 1;
    ++page;
    if (page == 1) {
      out->resolution = resolution;
      out->standard = resolution == 0 ? 1 : 0;
    }
    out->colour = colour ? 1 : 0;

    PageInProgress current(spool, colour);
    rc = current.open();
    uint16_t flag = 0;
    int idle = 0;
    while (rc == 0) {
      uint32_t count = 0;
      flag = 0;
      rc = Svsif_JobRead(h, buffer.data(), kReadSize, &count, &flag, mutex);
      if (rc != 0)
        break;
      if (count > 0) {
        idle = 0;
        rc = current.take(std::span(buffer.data(), count));
        if (rc != 0)
          break;
      }
      if (flag == MJOB_END_PAGE || flag == MJOB_END_DATA)
        break;
      if (count == 0) {
        plat::Clock::instance().sleep(kIdleSleepMs);
        if (++idle >= kIdleReads)
          break;  // what has arrived is the page
      }
    }
    if (rc == 0)
      rc = current.finish();
    const std::string mark = std::to_string(page - 1) + " " + std::to_string(current.hash());
    const bool again = rc == 0 && !ending.empty() && page == earlier.size() + 1 && ending == mark;
    ending.clear();
    if (again) {
      current.discard();
      --page;
    } else {
      if (rc == 0)
        rc = diskSpaceTest(current.job(), colour, spoolBytes);
      if (rc == 0) {
        auto committed = current.commit(page, resolution);
        rc = committed ? 0 : committed.error();
      }
    }
    if (rc != 0) {
      // The page stays on the device, the pages before it in the spool.
      current.discard();
      (void)Svsif_JobAbort(h, mutex);  // the object is closed at the end in any case
      break;
    }
    if (!again)
      spoolBytes += fileSize(spool.page(page, resolution));
    // The page is on the disk: the device may let it go.
    const std::string endingMark = std::to_string(page) + " " + std::to_string(current.hash());
    if (auto w = writeDurably(spool.endingFile(),
                              std::span(reinterpret_cast<const uint8_t*>(endingMark.data()), endingMark.size()));
        !w) {
      rc = w.error();
      (void)Svsif_JobAbort(h, mutex);  // the page is spooled and stays on the device as well
      break;
    }
    const uint32_t ended = Svsif_JobEnd(h, mutex);
    removeQuietly(spool.endingFile());
    if (ended != 0) {
      rc = ended;
      break;
    }
    if (flag != MJOB_END_PAGE) {
      complete = true;
      break;
    }
  }

  std::vector<uint8_t> infoBytes(SVSIF_RECIP_INFO_SIZE);
  const bool haveInfo =
      Svsif_GetDeviceData(h, SVAID_RECIP_INFO, 5, SVSIF_RECIP_INFO_SIZE, infoBytes.data(), mutex) == 0;
  if (haveInfo && complete)
    (void)writeDurably(spool.infoFile(), infoBytes);  // without it the document has no sender
  if (!haveInfo && complete)
    if (auto kept = files::readAll(spool.infoFile()))
      infoBytes = *kept;
  const ReceiveInfo info = decodeInfo(infoBytes);

  if (complete) {
    if (auto made = assemble(spool, name, colour); !made) {
      rc = made.error();
    } else {
      auto stored = storeFinished(deviceKey, spool, name, info);
      if (stored)
        out->documentId = *stored;
      else
        rc = stored.error();
    }
  } else if (page == 0 || (rc != 0 && spooledPages(spool).empty())) {
    // Nothing was taken from the device: no reception is pending.
    if (spooledPages(spool).empty())
      removeSpool(spool);
  }
  if (rc != 0 && info.activityId != 0)
    startNotice(info);
  return rc;
}

}  // namespace faxrecv
