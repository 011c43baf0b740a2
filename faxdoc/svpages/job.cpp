// The job interface of svpages: job files and handles, page contexts, job and page information,
// storing finished pages, combining and converting files.
#include "job.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <unordered_set>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/result.h"
#include "plat/win32.h"

namespace img = plat::imaging;
namespace err = plat::err;

namespace svpages {

std::string machinePath(const char* path) { return plat::Machine::current().pathFromWindows(path).string(); }

plat::Result<TempFile> TempFile::make(const char* prefix) {
  std::filesystem::path folder = SV_TRY(files::tempFolder());
  return TempFile(SV_TRY(files::createTempFile(folder, prefix)).string());
}

TempFile::~TempFile() {
  m_file.close();
  if (!m_path.empty())
    (void)files::remove(m_path);  // a temporary file that cannot go is left to the folder's clean-up
}

bool TempFile::open(files::Access access, files::Disposition disposition) {
  m_file.close();
  plat::Result<files::File> f = files::open(m_path, access, files::Share::None, disposition);
  if (!f)
    return false;
  m_file = std::move(*f);
  return true;
}

// Live job handles, so that a stale or foreign handle is answered like a null one instead of
// being followed.
namespace {
std::mutex g_jobsLock;
std::unordered_set<const IMJob*>& liveJobs() {
  static std::unordered_set<const IMJob*> jobs;
  return jobs;
}
}  // namespace

bool liveJob(HIMJOB job) {
  if (!job)
    return false;
  std::lock_guard<std::mutex> lock(g_jobsLock);
  return liveJobs().count(job) != 0;
}

namespace {

void registerJob(IMJob* job) {
  std::lock_guard<std::mutex> lock(g_jobsLock);
  liveJobs().insert(job);
}

void unregisterJob(IMJob* job) {
  std::lock_guard<std::mutex> lock(g_jobsLock);
  liveJobs().erase(job);
}

// Opens the job file for reading and writing with no sharing: a second open of a file that a
// job holds fails with the sharing violation.
plat::Result<files::File> openExclusive(const std::string& path, files::Disposition disposition) {
  return files::open(path, files::Access::ReadWrite, files::Share::None, disposition);
}

int fileInfoOf(IMJob& job, img::FileInfo* info, const img::LoadOptions* page) {
  if (job.kind == JobKind::File) {
    job.closeFile();
    return img::fileInfo(job.path, info, page);
  }
  return img::fileInfoMemory(job.memory, info, page);
}

void releaseWork(PageContext& page) { page.work.reset(); }

}  // namespace

// --- storing a finished page -------------------------------------------------------------------

uint32_t storePage(IMJob& job, PageContext& page) {
  struct Finish {
    PageContext& p;
    ~Finish() {
      p.state = PageState::Done;
      releaseWork(p);
    }
  } finish{page};
  if (!page.work || !page.work->image.valid())
    return err::kWriteFault;
  const img::Bitmap& image = page.work->image;
  const uint32_t bits = image.bits();
  const uint32_t format = bits == 1 ? img::kFormatTif : img::kFormatTifJpeg;
  const bool preview = (page.format.flags & IMFLAG_PREVIEW) != 0;
  const bool jpegForm = page.work->form == Form::WriteJpeg;
  if (job.kind != JobKind::File)
    return err::kWriteFault;  // a memory image is never written
  job.closeFile();

  img::SaveOptions options;
  if (preview) {
    options.flags |= img::kSavePreview | img::kSavePagePosition;
    options.previewWidth = 120;
    options.previewHeight = 120;
    options.previewBits = 24;
  } else if (jpegForm) {
    options.flags |= img::kSavePagePosition;
    options.flags &= ~img::kSaveReserved400;
  }
  if (!(jpegForm && preview))
    options.pageNumber = static_cast<uint32_t>(page.number);

  if (img::savePage(job.path, image, format, bits, 0, img::kSaveAppend, options) == img::kSuccess) {
    return err::kSuccess;
  }
  // The append fails on a file without pages (a new job file): write the file anew. A file that
  // holds pages keeps them: a failed append there (a full disk) must not replace them all.
  img::FileInfo existing;
  if (img::fileInfo(job.path, &existing) == img::kSuccess && existing.pageCount > 0)
    return err::kWriteFault;
  options.flags &= ~img::kSavePagePosition;
  int saved = img::kFailure;
  if (!preview) {
    saved = img::savePage(job.path, image, format, bits, 0, img::kSaveNewFile, options);
  } else {
    img::Bitmap copy;
    if (image.copyTo(&copy) == img::kSuccess && copy.scale(120, 120) == img::kSuccess) {
      // The copy's pixels row after row in its memory order, 120 * bits / 8 bytes a row.
      const size_t rowBytes = size_t{120} * bits / 8;
      try {
        options.privateTag.resize(rowBytes * 120);
        for (uint32_t y = 0; y < 120; ++y) {
          std::memcpy(options.privateTag.data() + y * rowBytes, copy.memoryRow(y), rowBytes);
        }
        // A drawn page keeps its own format and depth; the other forms go to JPEG at 24 bits.
        const bool drawn = page.work->form == Form::WriteMetafile;
        saved = img::savePage(job.path, image, drawn ? format : img::kFormatTifJpeg, drawn ? bits : 24, 0,
                              img::kSaveNewFile, options);
      } catch (const std::bad_alloc&) {
        saved = img::kNoMemory;
      }
    }
  }
  return saved == img::kSuccess ? err::kSuccess : err::kWriteFault;
}

}  // namespace svpages

using namespace svpages;

extern "C" {

uint32_t CreateIMJob(const char* path) {
  if (!path)
    return err::kInvalidParameter;
  // Made empty, or emptied, unless a job holds it.
  const plat::Result<files::File> made = openExclusive(machinePath(path), files::Disposition::CreateAlways);
  return made ? err::kSuccess : made.error();
}

uint32_t DeleteIMJob(const char* path) {
  if (path)
    (void)files::remove(machinePath(path));  // the call succeeds whether or not the file went
  return err::kSuccess;
}

HIMJOB OpenIMJob(const char* path, const void* memory, uint32_t length, uint32_t* error) {
  uint32_t dummy = 0;
  uint32_t& e = error ? *error : dummy;
  e = err::kSuccess;
  std::unique_ptr<IMJob> job(new (std::nothrow) IMJob);
  if (!job) {
    e = err::kNotEnoughMemory;
    return nullptr;
  }
  if (path) {
    job->kind = JobKind::File;
    job->path = machinePath(path);
    plat::Result<files::File> held = openExclusive(job->path, files::Disposition::OpenExisting);
    if (!held) {
      e = held.error();
      return nullptr;
    }
    job->file = std::move(*held);
  } else if (memory && length) {
    job->kind = JobKind::Memory;
    job->memory = std::span<const uint8_t>(static_cast<const uint8_t*>(memory), length);
  } else {
    e = err::kInvalidParameter;
    return nullptr;
  }
  registerJob(job.get());
  return job.release();
}

void CloseIMJob(HIMJOB job) {
  if (!liveJob(job))
    return;
  unregisterJob(job);
  std::unique_ptr<IMJob> owner(job);
  owner->pages.clear();
  owner->closeFile();
}

uint32_t ReadIMJobInfo(HIMJOB job, IMJOBINFO* info) {
  if (!liveJob(job))
    return err::kInvalidHandle;
  if (!info)
    return err::kInvalidParameter;
  if (info->size < sizeof(IMJOBINFO) || info->version > 1)
    return err::kAccessDenied;
  img::FileInfo file;
  if (fileInfoOf(*job, &file, nullptr) != img::kSuccess)
    return err::kAccessDenied;
  info->width = file.width;
  info->height = file.height;
  info->bits = file.bits;
  info->pages = file.pageCount;
  info->format = file.format;
  std::memcpy(info->name, file.name, sizeof info->name);
  info->name[sizeof info->name - 1] = '\0';
  for (uint32_t n = 1; n <= file.pageCount; ++n) {
    IMPAGEINFO page{sizeof(IMPAGEINFO), 1, 0, 0, 0};
    if (ReadIMPageInfo(job, static_cast<int32_t>(n), &page) != err::kSuccess)
      break;
    if (page.width > info->width)
      info->width = page.width;
    if (page.height > info->height)
      info->height = page.height;
  }
  return err::kSuccess;
}

// WriteIMJobInfo and WriteIMPageInfo share one entry point that changes nothing.
static uint32_t notImplemented() { return err::kCallNotImplemented; }
uint32_t WriteIMJobInfo(HIMJOB, const IMJOBINFO*) { return notImplemented(); }
uint32_t WriteIMPageInfo(HIMJOB, int32_t, const IMPAGEINFO*) { return notImplemented(); }

uint32_t OpenIMPage(HIMJOB job, int32_t page) {
  if (!liveJob(job))
    return err::kInvalidHandle;
  try {
    PageContext ctx;
    ctx.number = page;
    job->pages.push_back(std::move(ctx));
  } catch (const std::bad_alloc&) {
    return err::kNotEnoughMemory;
  }
  return err::kSuccess;
}

void CloseIMPage(HIMJOB job, int32_t page) {
  if (!liveJob(job))
    return;
  if (page != IMPAGE_ALL) {
    PageContext* ctx = job->find(page);
    if (ctx && ctx->state == PageState::Writing)
      WriteIMPage(job, page, nullptr, 0, nullptr);
  }
  job->pages.remove_if([&](const PageContext& p) { return page == IMPAGE_ALL || p.number == page; });
}

uint32_t ReadIMPageInfo(HIMJOB job, int32_t page, IMPAGEINFO* info) {
  if (!liveJob(job))
    return err::kInvalidHandle;
  if (!info)
    return err::kInvalidParameter;
  if (info->size < sizeof(IMPAGEINFO) || info->version > 1)
    return err::kCallNotImplemented;
  img::LoadOptions options;
  options.pageNumber = static_cast<uint32_t>(page);
  img::FileInfo file;
  if (fileInfoOf(*job, &file, &options) != img::kSuccess)
    return err::kCallNotImplemented;
  if (static_cast<uint32_t>(page) > file.pageCount)
    return err::kCallNotImplemented;
  info->width = file.width;
  info->height = file.height;
  info->bits = file.bits;
  return err::kSuccess;
}

uint32_t ReadIMPage(HIMJOB job, int32_t page, void* buffer, uint32_t size, const IMPAGEFORMAT* format,
                    uint32_t* count) {
  if (count)
    *count = 0;
  if (!liveJob(job))
    return err::kInvalidHandle;
  PageContext* ctx = job->find(page);
  if (!ctx)
    return err::kOpenFailed;
  if (!format || (!buffer && size != 0))
    return err::kInvalidParameter;
  uint32_t served = 0;
  const uint32_t r = readPage(*job, *ctx, static_cast<uint8_t*>(buffer), size, *format, &served);
  if (count)
    *count = served;
  return r;
}

uint32_t WriteIMPage(HIMJOB job, int32_t page, const void* data, uint32_t size, const IMPAGEFORMAT* format) {
  if (!liveJob(job))
    return err::kInvalidHandle;
  PageContext* ctx = job->find(page);
  if (!ctx)
    return err::kOpenFailed;
  return writePage(*job, *ctx, static_cast<const uint8_t*>(data), size, format);
}

uint32_t CombineIMJob(const char* first, const char* second, const char* output) {
  if (!first || !second || !output)
    return err::kInvalidParameter;
  auto pagesOf = [](const char* path, uint32_t* pages) {
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(path, nullptr, 0, &e);
    if (!job)
      return false;
    IMJOBINFO info{};
    info.size = sizeof info;
    info.version = 1;
    ReadIMJobInfo(job, &info);
    CloseIMJob(job);
    *pages = info.pages;
    return true;
  };
  uint32_t firstPages = 0, secondPages = 0;
  if (!pagesOf(first, &firstPages) || !pagesOf(second, &secondPages))
    return err::kFileNotFound;

  const std::string firstPath = machinePath(first), secondPath = machinePath(second), outputPath = machinePath(output);
  const bool inPlace = firstPath == outputPath;
  if (!inPlace && !files::copy(firstPath, outputPath, files::IfExists::Fail))
    return err::kCannotMake;
  uint32_t format = img::kFormatTifJpeg;
  for (uint32_t i = 1; i <= secondPages; ++i) {
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(second, nullptr, 0, &e);
    if (!job)
      return err::kFileNotFound;
    IMPAGEINFO page{sizeof(IMPAGEINFO), 1, 0, 0, 0};
    ReadIMPageInfo(job, static_cast<int32_t>(i), &page);
    CloseIMJob(job);
    if (page.bits == 1)
      format = img::kFormatTif;
    img::LoadOptions load;
    load.pageNumber = i;
    img::SaveOptions save;
    save.flags |= img::kSavePagePosition;
    save.pageNumber = i + firstPages;
    if (img::convertPage(secondPath, outputPath, format, page.width, page.height, page.bits, 0, load, save) !=
        img::kSuccess) {
      // A copy made for the output goes; the first file itself is never deleted.
      if (!inPlace)
        (void)files::remove(outputPath);  // the failed conversion is what the caller learns
      return err::kWriteFault;
    }
  }
  return err::kSuccess;
}

uint32_t FileConvertIMJob(const char* source, const char* target) {
  if (!source || !target)
    return err::kInvalidParameter;
  const std::string sourcePath = machinePath(source), targetPath = machinePath(target);
  // A target that can be opened for writing gets the pages after its own.
  const bool exists =
      files::open(targetPath, files::Access::ReadWrite, files::Share::All, files::Disposition::OpenExisting).ok();
  img::FileInfo info;
  if (const int r = img::fileInfo(sourcePath, &info); r != img::kSuccess)
    return static_cast<uint32_t>(r);
  uint32_t base = 0;
  if (exists) {
    img::FileInfo existing;
    if (const int r = img::fileInfo(targetPath, &existing); r != img::kSuccess)
      return static_cast<uint32_t>(r);
    base = existing.pageCount;
  }
  for (uint32_t i = 1; i <= info.pageCount; ++i) {
    img::Bitmap image;
    img::LoadOptions load;
    load.pageNumber = i;
    if (img::loadPage(sourcePath, &image, 0, img::ColorOrder::Rgb, load) != img::kSuccess)
      return err::kNotEnoughMemory;
    image.setRowOrder(img::RowOrder::TopDown);
    img::SaveOptions save;
    save.pageNumber = base + i;
    if (const int r = img::savePage(targetPath, image, img::kFormatTif, image.bits(), 0, img::kSaveNewFile, save);
        r != img::kSuccess) {
      return static_cast<uint32_t>(r);
    }
  }
  return err::kSuccess;
}

}  // extern "C"
