// The spooler component's page-job half: the job record, the temporary page-job file, the
// page forms, the rows of each page and the event-log reports.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "spool_internal.h"
#include "svbase_trace.h"

namespace faxdrv::spool {

namespace {

// Turns the driver's document calls into svpages calls on a temporary page-job file.
// DrvSplStartDoc loads svpages, makes the file and hands out a record; the first write stores the
// header and opens page 1, and later writes send rows to the open page, turning colour landscape
// bands first. DrvSplEndDoc closes the job and unloads the library, but keeps the record for the
// hand-off. The loaded library, page number and page form belong to the process, not to the
// record, so the helpers rely on the entry holding the state's lock.
constexpr char kSvpagesFolder[] = "C:\\WINDOWS\\system32";
constexpr char kEventKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\FaxLogMsg";

// ---- svpages, bound by name ----

enum Entry : size_t {
  // The order must match kNames, because bind stores the address of kNames[i] at index i.
  kCreateIMJob,
  kDeleteIMJob,
  kOpenIMJob,
  kCloseIMJob,
  kWriteIMJobInfo,
  kReadIMJobInfo,
  kOpenIMPage,
  kCloseIMPage,
  kWriteIMPage,
  kReadIMPage,
  kWriteIMPageInfo,
  kReadIMPageInfo,
  kEntryCount
};
constexpr const char* kNames[kEntryCount] = {"CreateIMJob",    "DeleteIMJob",   "OpenIMJob",       "CloseIMJob",
                                             "WriteIMJobInfo", "ReadIMJobInfo", "OpenIMPage",      "CloseIMPage",
                                             "WriteIMPage",    "ReadIMPage",    "WriteIMPageInfo", "ReadIMPageInfo"};

struct Binding {
  plat::HMODULE module = nullptr;
  std::array<void*, kEntryCount> entries{};
};
Binding g_svpages;  // under the state's lock

// Nulls the entries as well as freeing the module, so a later step answers kNotBound instead of
// calling into an unloaded library.
void unbind() {
  if (g_svpages.module != nullptr)
    plat::FreeLibrary(g_svpages.module);
  g_svpages = {};
}

// All or nothing: one missing name unbinds the whole library, so no document runs with only some
// of its steps. An earlier binding is dropped first.
bool bind() {
  unbind();
  std::string path = kSvpagesFolder;
  if (path.back() != '\\')
    path += '\\';
  path += "svpages.dll";
  g_svpages.module = plat::LoadLibrary(path.c_str());
  if (g_svpages.module == nullptr) {
    SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvspool: svpages.dll not loaded (%u)\n", plat::lastError());
    return false;
  }
  for (size_t i = 0; i < kEntryCount; ++i) {
    g_svpages.entries[i] = plat::GetProcAddress(g_svpages.module, kNames[i]);
    if (g_svpages.entries[i] == nullptr) {
      SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvspool: svpages.dll lacks %s\n", kNames[i]);
      unbind();
      return false;
    }
  }
  return true;
}

// The cast checks nothing, so Fn must be the type of the function that e names; callers take it
// from the declaration with decltype. Null means not bound.
template <class Fn>
Fn entry(Entry e) {
  return reinterpret_cast<Fn>(g_svpages.entries[e]);
}

uint32_t createJob(const char* path) {
  auto f = entry<decltype(&CreateIMJob)>(kCreateIMJob);
  return f ? f(path) : kNotBound;
}
HIMJOB openJob(const char* path, uint32_t* error) {
  auto f = entry<decltype(&OpenIMJob)>(kOpenIMJob);
  if (!f) {
    *error = kNotBound;
    return nullptr;
  }
  return f(path, nullptr, 0, error);
}
// CloseIMJob gives no result, so the one failure seen here is an unbound library; closePage works
// the same way.
uint32_t closeJob(HIMJOB job) {
  auto f = entry<decltype(&CloseIMJob)>(kCloseIMJob);
  if (!f)
    return kNotBound;
  f(job);
  return 0;
}
uint32_t openPage(HIMJOB job, int32_t page) {
  auto f = entry<decltype(&OpenIMPage)>(kOpenIMPage);
  return f ? f(job, page) : kNotBound;
}
uint32_t closePage(HIMJOB job, int32_t page) {
  auto f = entry<decltype(&CloseIMPage)>(kCloseIMPage);
  if (!f)
    return kNotBound;
  f(job, page);
  return 0;
}
uint32_t writePage(HIMJOB job, int32_t page, const void* data, uint32_t size, const IMPAGEFORMAT* form) {
  auto f = entry<decltype(&WriteIMPage)>(kWriteIMPage);
  return f ? f(job, page, data, size, form) : kNotBound;
}

// ---- The record ----

void registerEventSource(JobRecord& r) {
  plat::RegKey key;
  if (key.create(plat::HKEY_LOCAL_MACHINE, kEventKey) == 0) {
    (void)key.writeString("EventMessageFile", "%SystemRoot%\\System32\\FaxLogMsg.dll", plat::reg::kExpandSz);
    (void)key.writeDword("TypesSupported", 7);  // a key that cannot be written still lets the source report
  }
  r.eventSource = plat::RegisterEventSource(nullptr, kEventSource);
  if (r.eventSource == nullptr)
    SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvspool: event source not registered (%u)\n", plat::lastError());
}

// The page-job file: a unique temporary name with prefix "FAX" and the extension ".PGJ".
bool createImageFile(JobRecord& r) {
  std::filesystem::path folder = plat::files::tempFolder().valueOr(std::filesystem::path("."));
  std::filesystem::path name;
  if (plat::Result<std::filesystem::path> made = plat::files::createTempFile(folder, "FAX")) {
    (void)plat::files::remove(*made);  // only the name is wanted
    name = *made;
  } else {
    name = std::filesystem::path(".") / "temp1.pgj";
  }
  name.replace_extension(".PGJ");
  if (name.string().size() > 259) {
    r.lastError = plat::err::kFilenameExcedRange;
    return false;
  }
  r.fileName = name.string();
  if (const uint32_t made = createJob(r.fileName.c_str()); made != 0) {
    r.lastError = made;
    return false;
  }
  uint32_t error = 0;
  r.job = openJob(r.fileName.c_str(), &error);
  if (r.job == nullptr) {
    // A null job without a code still gets a non-zero reason for the report.
    r.lastError = error != 0 ? error : plat::err::kOpenFailed;
    return false;
  }
  // openNextPage counts up before it opens, so the first page is number 1.
  state().page = 0;
  return true;
}

// The page form of the header's pages, and the next page registered.
bool openNextPage(JobRecord& r) {
  State& s = state();
  const ShuntData h = decodeShunt(r.header);
  const bool colour = h.format == kFormatColour;
  s.monochrome = !colour;
  s.form = {};
  s.form.kind = 9;
  s.form.variant = colour ? 3 : 0;
  s.form.width = h.pageWidth;
  // A colour page is eight bands high. A landscape band is turned, so its width runs down the
  // page: 350 columns give 8 * 350 = 2800 lines.
  s.form.height = !colour ? h.pageLength : 8 * (h.portrait != 0 ? h.surfaceHeight : h.surfaceWidth);
  s.form.bits = colour ? 24 : 1;
  ++s.page;
  const uint32_t opened = openPage(r.job, s.page);
  if (opened != 0)
    r.lastError = opened;
  return opened == 0;
}

// svpages takes the bytes in pieces of at most 512 KiB; the first refused piece ends the write.
void writePieces(JobRecord& r, std::span<const uint8_t> bytes) {
  State& s = state();
  for (size_t at = 0; at < bytes.size(); at += kWritePiece) {
    // Pieces are cut by bytes, not at line ends: with 200-byte lines the first 524288 bytes hold
    // 2621 lines and 88 bytes of the next, and the following piece carries on from there.
    const size_t n = std::min<size_t>(kWritePiece, bytes.size() - at);
    if (writePage(r.job, s.page, bytes.data() + at, uint32_t(n), &s.form) != 0) {
      r.lastError = 1;
      return;
    }
  }
}

// A 24-bit landscape band turned upright: band column i becomes line i, read from the band's
// last row up to its first (the same clockwise turn as the monochrome lines).
bool writeTurnedBand(JobRecord& r, std::span<const uint8_t> band) {
  const ShuntData h = decodeShunt(r.header);
  const uint32_t rows = h.surfaceHeight, columns = h.surfaceWidth;
  if (rows == 0 || columns == 0)
    return true;  // nothing to turn
  // The header gives no stride for the band, so it is worked out on the rule that one write
  // carries exactly surfaceHeight rows. 4208 bytes in 4 rows give 1052, of which 350 * 3 = 1050
  // are pixels and 2 are padding.
  const size_t stride = band.size() / rows;
  if (stride < size_t(columns) * 3) {
    r.lastError = plat::err::kInvalidData;  // a band shorter than its header says: nothing is read past it
    return true;
  }
  std::vector<uint8_t> out;
  try {
    out.resize(size_t(columns) * rows * 3);
  } catch (const std::bad_alloc&) {
    // False is kept for lack of memory, the one outcome here that makes the write call fail.
    return false;
  }
  uint8_t* o = out.data();
  for (uint32_t i = 0; i < columns; ++i)
    for (uint32_t row = rows; row-- > 0;) {
      const uint8_t* p = band.data() + size_t(row) * stride + size_t(i) * 3;
      *o++ = p[0];
      *o++ = p[1];
      *o++ = p[2];
    }
  writePieces(r, out);
  return true;
}

}  // namespace

State& state() {
  // Never freed, so the lock and the record set outlast the static destructors at process exit.
  static auto* s = new State;
  return *s;
}

JobRecord* liveRecord(void* handle) {
  auto* r = static_cast<JobRecord*>(handle);
  State& s = state();
  // Membership is tested before the signature, because a handle outside the set may point anywhere
  // and must not be read.
  return r != nullptr && s.records.contains(r) && r->signature == kRecordLive ? r : nullptr;
}

void report(const JobRecord& r, const char* format) {
  char first[64], second[256];
  // Read first, before another call can change the thread's last error.
  std::snprintf(first, sizeof first, "Fax40UM error: %u", plat::lastError());
  std::snprintf(second, sizeof second, format, r.lastError);
  SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvspool: %s\n", second);
  if (r.eventSource == nullptr)
    return;
  const char* strings[] = {first, second};
  (void)plat::ReportEvent(r.eventSource, plat::kEventlogWarningType, 0, kEventId, nullptr, 2, 0, strings,
                          nullptr);  // a log that cannot be written loses the warning only
}

void release(JobRecord* r) {
  // Leaves the set before it is deleted, so the set never holds a pointer to a freed record.
  state().records.erase(r);
  if (r->eventSource != nullptr)
    (void)plat::DeregisterEventSource(r->eventSource);
  delete r;
}

// A failed step of a live job: the warning reported, the printer command refused.
int32_t refuse(const JobRecord& r, const char* format) {
  report(r, format);
  plat::setLastError(plat::spool::kErrorInvalidPrinterCommand);
  return 0;
}

// Sets one of the library's names under its lock, cut to 259 characters (a null name: empty).
void setName(std::string State::*field, const char* name) {
  plat::guardWin32Export(0, [&] {
    State& s = state();
    std::lock_guard lock(s.lock);
    s.*field = name != nullptr ? std::string(name).substr(0, 259) : std::string();
    return 1;
  });
}

// A call on a job this library started, under its lock: kInvalidParameter for any other handle,
// else what `body` answers (the last error cleared when it answers 1).
template <class Body>
int32_t onRecord(void* handle, Body body) {
  return plat::guardWin32Export(0, [&] {
    State& s = state();
    std::lock_guard lock(s.lock);
    JobRecord* r = liveRecord(handle);
    if (r == nullptr) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    const int32_t done = body(s, *r);
    if (done != 0)
      plat::setLastError(0);
    return done;
  });
}

}  // namespace faxdrv::spool

using namespace faxdrv;
using namespace faxdrv::spool;

extern "C" {

void* DrvSplStartDoc(FaxSplPrinter printer, uint32_t jobId) {
  return plat::guardWin32Export(static_cast<void*>(nullptr), [&]() -> void* {
    State& s = state();
    std::lock_guard lock(s.lock);
    (void)bind();  // without svpages the document still starts, and its file cannot be made
    auto record = std::make_unique<JobRecord>();
    record->printer = printer;
    record->jobId = jobId;
    record->status = kStatusOpen;
    registerEventSource(*record);
    if (!createImageFile(*record)) {
      // report reads the thread's last error, so this puts the same code into both strings of the
      // event.
      plat::setLastError(record->lastError);
      report(*record, "Drvx_CreateImageFile fails %d");
      if (record->eventSource != nullptr)
        (void)plat::DeregisterEventSource(record->eventSource);
      unbind();
      // Set last, because the report and the cleanup above may change the thread's last error.
      plat::setLastError(plat::spool::kErrorInvalidPrinterCommand);
      return nullptr;
    }
    JobRecord* r = record.release();
    s.records.insert(r);
    plat::setLastError(0);
    return r;
  });
}

int32_t DrvSplWritePrinter(void* handle, const void* data, uint32_t size, uint32_t* written) {
  return onRecord(handle, [&](State&, JobRecord& r) {
    if (data == nullptr && size != 0) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    r.lastError = 0;
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), size);
    if ((r.status & kStatusHeader) == 0) {
      r.header = {};
      std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kShuntSize), r.header.begin());
      r.status |= kStatusHeader;
      if (!openNextPage(r))
        return refuse(r, "Drvx_WritePageHdr fails %d");
    } else {
      const ShuntData h = decodeShunt(r.header);
      if (h.bytesPerLine == 0) {
        r.lastError = plat::err::kInvalidData;  // rows of no length: nothing can be written
      } else if (h.format == kFormatColour && h.portrait == 0) {
        if (!writeTurnedBand(r, bytes))
          return refuse(r, "Drvx_WriteScanLines fails %d");
      } else {
        // Whole lines of the header's width: a line sent in a longer padded row keeps its line.
        const size_t lines = bytes.size() / h.bytesPerLine;
        writePieces(r, bytes.first(lines * h.bytesPerLine));
      }
    }
    if (written != nullptr)
      *written = size;
    return 1;
  });
}

int32_t DrvSplStartPage(void* handle) {
  return onRecord(handle, [](State&, JobRecord& r) {
    if ((r.status & kStatusHeader) != 0 && !openNextPage(r))
      return refuse(r, "Drvx_WritePageHdr fails %d");
    return 1;
  });
}

int32_t DrvSplEndPage(void* handle) {
  return onRecord(handle, [](State& s, JobRecord& r) {
    if (const uint32_t closed = closePage(r.job, s.page); closed != 0) {
      r.lastError = closed;
      return refuse(r, "Drvx_WritePageEnd fails %d");
    }
    return 1;
  });
}

int32_t DrvSplEndDoc(void* handle) {
  return plat::guardWin32Export(0, [&] {
    State& s = state();
    std::lock_guard lock(s.lock);
    JobRecord* r = liveRecord(handle);
    if (r == nullptr || (r->status & kStatusOpen) == 0) {
      SV_TRACE(SVBASE_TRACE_ALL, 1, "faxdrvspool: DrvSplEndDoc without an open document\n");
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    // Must come before unbind, since CloseIMJob lives in the library. A failure is reported, but
    // the document still counts as ended.
    if (const uint32_t closed = closeJob(r->job); closed != 0) {
      r->lastError = closed;
      report(*r, "Drvx_ReleaseImageFile fails %d");
    }
    r->job = nullptr;
    // Assigned, not or-ed: the open flag goes, so a second DrvSplEndDoc is refused. The header
    // bytes and the file name stay in the record.
    r->status = kStatusEnded;
    unbind();
    plat::setLastError(0);
    return 1;
  });
}

int32_t DrvSplAbort(void* handle) {
  return onRecord(handle, [](State&, JobRecord& r) {
    r.lastError = 0;
    report(r, "In DrvSplAbort");
    return 1;
  });
}

void SetSplDocName(const char* name) { setName(&State::documentName, name); }

void SetSplDriverName(const char* name) { setName(&State::driverName, name); }

}  // extern "C"
