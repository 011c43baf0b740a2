// IDE_PGJ: the viewer's decoder and encoder plug-in for page-job files, over svpages, which each
// decoder and encoder object loads by name.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "plat/export_guard.h"
#include "plat/global_memory.h"
#include "plat/module.h"
#include "svpages.h"
#include "viewer/plugin_api.h"

namespace {

// Gives the host two sets of C entry points, one reading page-job files from memory and one
// writing them to a path. The reading calls share a Decoder, made by IDP_OpenImage and deleted by
// IDP_CloseImage, and open a short-lived job on the caller's bytes. IDP_PageDecode takes its depth
// from that Decoder, where the last information call left it, so IDP_GetPageInfo for the wanted
// page belongs before it. IEP_ImageEncode writes a one-page file in a single call; the Start, Page
// and Finish calls share an Encoder that keeps one job open. Page numbers are 0-based here and
// 1-based in svpages.
constexpr PlugInFormatTag kTag = 0x004A4750;  // "PGJ"
constexpr uint32_t kDibHeaderSize = 40;

// The plug-in's strings (1 and 10 the plug-in names, 4 to 9 the format's names and extension).
constexpr const char* kPlugInName = "PGJ plugin";
constexpr const char* kPgj = "PGJ";

// The host receives the address of an info block that in turn points at its format block, so both
// need static storage. The two Init functions fill them; before that the blocks are zero.
PlugInDecoderFormat gDecoderFormat{};
PlugInInfo gDecoderInfo{};
PlugInEncoderFormat gEncoderFormat{};
PlugInInfo gEncoderInfo{};

// N comes from the array itself. Clearing first and copying at most N - 1 characters keeps the
// last byte zero, so a longer text is cut but still terminated: a 16-byte field holds up to 15
// characters.
template <size_t N>
void setText(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// svpages bound by name for one object; every operation fails with -1 when it is missing.
class Pages {
 public:
  Pages() {
    m_library = plat::LoadLibrary("svpages.dll");
    if (!m_library)
      return;
    // Every entry is looked up, whether or not one before it was found.
    const bool found[] = {bind(CreateIMJob, "CreateIMJob"),
                          bind(DeleteIMJob, "DeleteIMJob"),
                          bind(OpenIMJob, "OpenIMJob"),
                          bind(CloseIMJob, "CloseIMJob"),
                          bind(WriteIMJobInfo, "WriteIMJobInfo"),
                          bind(ReadIMJobInfo, "ReadIMJobInfo"),
                          bind(OpenIMPage, "OpenIMPage"),
                          bind(CloseIMPage, "CloseIMPage"),
                          bind(WriteIMPage, "WriteIMPage"),
                          bind(ReadIMPage, "ReadIMPage"),
                          bind(WriteIMPageInfo, "WriteIMPageInfo"),
                          bind(ReadIMPageInfo, "ReadIMPageInfo")};
    const bool all = std::all_of(std::begin(found), std::end(found), [](bool f) { return f; });
    m_bound = all;
  }
  ~Pages() {
    if (m_library)
      plat::FreeLibrary(m_library);
  }
  // A copy would hold the same library handle, and both destructors would free it.
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  bool ok() const { return m_bound; }

  // The types are taken from the declarations in svpages.h, so a changed signature there reaches
  // these pointers. The leading :: is needed because each member has the name of the function it
  // points to.
  decltype(&::CreateIMJob) CreateIMJob = nullptr;
  decltype(&::DeleteIMJob) DeleteIMJob = nullptr;
  decltype(&::OpenIMJob) OpenIMJob = nullptr;
  decltype(&::CloseIMJob) CloseIMJob = nullptr;
  decltype(&::WriteIMJobInfo) WriteIMJobInfo = nullptr;
  decltype(&::ReadIMJobInfo) ReadIMJobInfo = nullptr;
  decltype(&::OpenIMPage) OpenIMPage = nullptr;
  decltype(&::CloseIMPage) CloseIMPage = nullptr;
  decltype(&::WriteIMPage) WriteIMPage = nullptr;
  decltype(&::ReadIMPage) ReadIMPage = nullptr;
  decltype(&::WriteIMPageInfo) WriteIMPageInfo = nullptr;
  decltype(&::ReadIMPageInfo) ReadIMPageInfo = nullptr;

 private:
  // Stores the address straight into the member and reports whether there was one. F is deduced
  // from the member, which gives procAddress the right function type.
  template <class F>
  bool bind(F& f, const char* name) {
    f = plat::procAddress<F>(m_library, name);
    return f != nullptr;
  }
  plat::HMODULE m_library = nullptr;
  bool m_bound = false;
};

struct Decoder {
  Pages pages;
  // The structure is copied but the image bytes are not: MemoryJob reads them again on later
  // calls, so the caller keeps them alive until IDP_CloseImage.
  PlugInImageSource source{};
  // Depth used by IDP_PageDecode to size its block. imageInfo sets it from the job, a successful
  // IDP_GetPageInfo from that page; the latest of them wins, which matters when pages differ in
  // depth.
  uint32_t bits = 1;
  char name[16] = {};
};

struct Encoder {
  Pages pages;
  std::string path;
  HIMJOB job = nullptr;
  // Result of the latest page, not a count: a failed page clears it and a later good one sets it
  // again. IEP_ImageEncodeFinish deletes the file when it is false.
  bool pagesWritten = false;
};

// A memory job on the image's bytes, closed with the object.
struct MemoryJob {
  // Calls through p without a check, so users test pages.ok() first. Empty bytes or a failed open
  // leave job null, which they test next.
  MemoryJob(const Pages& p, const PlugInImageSource& s) : pages(p) {
    uint32_t error = 0;
    if (s.data && s.size)
      job = pages.OpenIMJob(nullptr, s.data, s.size, &error);
  }
  ~MemoryJob() {
    if (job)
      pages.CloseIMJob(job);
  }
  // Held by reference for the destructor's CloseIMJob, so the Pages object must outlive this one.
  const Pages& pages;
  HIMJOB job = nullptr;
};

// Reads the job header and, besides filling info, refreshes the decoder's depth and name.
// IDP_OpenImage passes a null info and uses the call as a trial read.
PlugInStatus imageInfo(Decoder& d, PlugInImageInfo* info) {
  if (!d.pages.ok())
    return PLUGIN_ERR_INTERNAL;
  MemoryJob mj(d.pages, d.source);
  if (!mj.job)
    return PLUGIN_ERR_INTERNAL;
  // The size and version members tell svpages which layout the caller has, so they are set before
  // the call.
  IMJOBINFO job{};
  job.size = sizeof job;
  job.version = 1;
  if (d.pages.ReadIMJobInfo(mj.job, &job) != 0)
    return PLUGIN_ERR_INTERNAL;
  if (info)
    *info = {PLUGIN_IMAGE_MULTIPAGE, kTag, job.width, job.height, job.bits, 1, job.pages};
  d.bits = job.bits;
  // Copies the whole field and then forces the last byte to zero, so the name is terminated even
  // if the job's field was full.
  std::memcpy(d.name, job.name, sizeof d.name);
  d.name[sizeof d.name - 1] = 0;
  return 0;
}

// The source rows of an encode: header, palette and bits of the picture.
struct Picture {
  int32_t width = 0, height = 0;
  uint16_t bits = 0;
  const uint8_t* palette = nullptr;
  uint8_t* rows = nullptr;
  size_t stride = 0;
};

// Reads a DIB header by byte offset: size at 0, width at 4, height at 8, depth at 14. memcpy is
// used since the header is a plain byte pointer with no promised alignment. The result points into
// the caller's header and rows and is valid as long as they are.
std::optional<Picture> pictureOf(const PlugInEncodeImage* image) {
  if (!image || !image->header || !image->bits)
    return std::nullopt;
  Picture p;
  std::memcpy(&p.width, image->header + 4, 4);
  std::memcpy(&p.height, image->header + 8, 4);
  std::memcpy(&p.bits, image->header + 14, 2);
  uint32_t headerSize = 0;
  std::memcpy(&headerSize, image->header, 4);
  if (p.width <= 0 || p.height == 0 || (p.bits != 1 && p.bits != 24) || headerSize < kDibHeaderSize ||
      p.width > 0x7FFFFF)
    return std::nullopt;
  if (p.height < 0)
    p.height = -p.height;
  p.palette = image->header + headerSize;
  p.rows = image->bits;
  // DIB rows are padded to 4 bytes: 48 pixels of 1 bit give (48 + 31) / 32 * 4 = 8 bytes, 5 pixels
  // of 24 bits give 151 / 32 * 4 = 16.
  p.stride = (size_t(p.width) * p.bits + 31) / 32 * 4;
  return p;
}

// Writes the picture's rows into page `page` of the open job, top row first.
PlugInStatus writePage(const Pages& pages, HIMJOB job, int32_t page, const Picture& p, const PlugInProgress* progress) {
  if (pages.OpenIMPage(job, page) != 0)
    return PLUGIN_ERR_INTERNAL;
  // Describes the whole picture, not one row, and goes unchanged with each WriteIMPage call.
  IMPAGEFORMAT form{IMKIND_ROWS, IMVARIANT_BGR, uint32_t(p.width), uint32_t(p.height), p.bits, 0, 0};
  // A 1-bit picture whose palette starts with white is stored inverted, so that white is 1.
  const bool invert = p.bits == 1 && p.palette[0] == 255;
  // The bytes that carry pixels, without the DIB padding: 48 pixels of 1 bit are 6 bytes of an
  // 8-byte stride.
  const size_t rowBytes = (size_t(p.bits) * size_t(p.width) + 7) / 8;
  std::string row(rowBytes, '\0');
  PlugInStatus status = 0;
  for (int32_t r = 0; r < p.height; ++r) {
    // DIB rows lie bottom-up, so with 32 rows r = 0 takes row 31 of the block, the top of the
    // picture. The row is copied before inverting, which leaves the caller's pixels as they were.
    const uint8_t* src = p.rows + size_t(p.height - 1 - r) * p.stride;
    std::memcpy(row.data(), src, rowBytes);
    if (invert)
      for (char& c : row)
        c = char(~c);
    if (pages.WriteIMPage(job, page, row.data(), uint32_t(rowBytes), &form) != 0) {
      status = PLUGIN_ERR_INTERNAL;
      break;
    }
    // Called after the row is written, with r running from 0 to height - 1. A return of 0 stops
    // the page, even on its last row.
    if (progress && progress->callback && progress->callback(progress->context, r, p.height) == 0) {
      status = PLUGIN_ERR_CORRUPT;  // -7: stopped by the callback
      break;
    }
  }
  if (status != 0)
    pages.CloseIMPage(job, IMPAGE_ALL);  // the page is not stored
  else
    pages.CloseIMPage(job, page);
  return status;
}

}  // namespace

extern "C" PlugInStatus IDP_Init(const PlugInHostBlock*) {
  gDecoderFormat = {};
  gDecoderFormat.tag = kTag;
  setText(gDecoderFormat.name, kPgj);
  setText(gDecoderFormat.shortName, kPgj);
  // The extensions form a list closed by an empty entry. The written \0 ends "PGJ" and the
  // literal's own terminator closes the list.
  gDecoderFormat.extensions = "PGJ\0";
  setText(gDecoderFormat.field60, kPgj);
  gDecoderFormat.iconIndex = 1;
  gDecoderInfo = {};
  gDecoderInfo.version = PLUGIN_INTERFACE_VERSION;
  setText(gDecoderInfo.name, kPlugInName);
  gDecoderInfo.entryCount = 1;
  gDecoderInfo.entries = &gDecoderFormat;
  return 0;
}

extern "C" PlugInStatus IDP_GetPlugInInfo(const void** out) {
  if (out)
    *out = &gDecoderInfo;
  return 0;
}

// The trial read in imageInfo turns away bytes that are no job. The handle is written only on
// success; on the other paths the unique_ptr deletes the Decoder.
extern "C" PlugInStatus IDP_OpenImage(const PlugInImageSource* source, void** handle) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_FORMAT), [&]() -> PlugInStatus {
    if (!source || !handle)
      return PLUGIN_ERR_PARAMETER;
    auto d = std::unique_ptr<Decoder>(new (std::nothrow) Decoder);
    if (!d)
      return PLUGIN_ERR_FORMAT;
    d->source = *source;
    if (PlugInStatus s = imageInfo(*d, nullptr); s != 0)
      return s;
    *handle = d.release();
    return 0;
  });
}

extern "C" PlugInStatus IDP_CloseImage(void* handle) {
  delete static_cast<Decoder*>(handle);
  return 0;
}

extern "C" PlugInStatus IDP_GetImageInfo(void* handle, PlugInImageInfo* info) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), [&]() -> PlugInStatus {
    if (!handle || !info)
      return PLUGIN_ERR_INTERNAL;
    return imageInfo(*static_cast<Decoder*>(handle), info);
  });
}

extern "C" PlugInStatus IDP_GetPageInfo(void* handle, int32_t page, PlugInPageInfo* info) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), [&]() -> PlugInStatus {
    if (!handle || !info)
      return PLUGIN_ERR_INTERNAL;
    auto& d = *static_cast<Decoder*>(handle);
    if (!d.pages.ok())
      return PLUGIN_ERR_INTERNAL;
    MemoryJob mj(d.pages, d.source);
    if (!mj.job)
      return PLUGIN_ERR_INTERNAL;
    // INT32_MAX is refused because page + 1 below would overflow. The test follows the open, so an
    // unreadable job is reported as an internal error and not as a missing page.
    if (page < 0 || page == INT32_MAX)
      return PLUGIN_ERR_NO_PAGE;
    IMPAGEINFO pi{};
    pi.size = sizeof pi;
    pi.version = 1;
    const bool read = d.pages.OpenIMPage(mj.job, page + 1) == 0 && d.pages.ReadIMPageInfo(mj.job, page + 1, &pi) == 0;
    d.pages.CloseIMPage(mj.job, page + 1);
    if (!read)
      return PLUGIN_ERR_NO_PAGE;
    info->flags = 1;
    info->width = pi.width;
    info->height = pi.height;
    info->bitsPerSample = pi.bits;
    info->samplesPerPixel = 1;
    info->delayMs = 0;
    // Copies the name that imageInfo stored when the image was opened.
    std::memcpy(info->plugIn, d.name, sizeof d.name);
    // Prepares a following IDP_PageDecode of this page. A failed query returns earlier and leaves
    // the former depth.
    d.bits = pi.bits;
    return 0;
  });
}

extern "C" PlugInStatus IDP_PageDecode(void* handle, const PlugInDecodeParams* params, PlugInDecodeResult* result) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_BITMAP), [&]() -> PlugInStatus {
    if (!handle || !params || !result)
      return PLUGIN_ERR_INTERNAL;
    auto& d = *static_cast<Decoder*>(handle);
    // Clears the fields in front of width, dib among them, so a refused request does not leave an
    // earlier block's pointer in a reused result.
    std::memset(result, 0, offsetof(PlugInDecodeResult, width));
    const uint32_t w = params->width, h = params->height;
    result->width = w;
    result->height = h;
    // No decode beyond 256 megapixels, whatever the request says.
    if (w == 0 || h == 0 || uint64_t(w) * h > (uint64_t(1) << 28) || (d.bits != 1 && d.bits != 24))
      return PLUGIN_ERR_INTERNAL;
    // Padded rows, the 40-byte header and, for 1 bit, two 4-byte palette entries. 1728 x 2200 at 1
    // bit gives 216 * 2200 + 48 = 475248. At the pixel limit a row takes at most 4 bytes per
    // pixel, so the sum stays near 2^30 and fits the 32-bit size passed to ReadIMPage.
    const uint64_t size = (uint64_t(w) * d.bits + 31) / 32 * 4 * h + kDibHeaderSize + (d.bits == 1 ? 8 : 0);
    plat::HGLOBAL block = plat::GlobalAlloc(plat::kGptr, size_t(size));
    if (!block)
      return PLUGIN_ERR_BITMAP;
    // From here the block is reached through result->dib, also when a later step returns an error.
    // Nothing in this function frees it; the receiver does, with GlobalFree.
    result->dib = block;
    if (!d.pages.ok())
      return PLUGIN_ERR_INTERNAL;
    MemoryJob mj(d.pages, d.source);
    if (!mj.job)
      return PLUGIN_ERR_INTERNAL;
    const int32_t page = int32_t(params->page) + 1;
    if (d.pages.OpenIMPage(mj.job, page) != 0)
      return PLUGIN_ERR_INTERNAL;
    IMPAGEFORMAT form{IMKIND_DIB, IMVARIANT_BGR, w, h, d.bits, 0, 0};
    uint32_t count = 0;
    const uint32_t first = d.pages.ReadIMPage(mj.job, page, plat::GlobalLock(block), uint32_t(size), &form, &count);
    uint8_t scratch[16];
    uint32_t rest = 0;
    (void)d.pages.ReadIMPage(mj.job, page, scratch, sizeof scratch, &form, &rest);  // runs the page to its end
    d.pages.CloseIMPage(mj.job, page);
    // The status of the first read alone is not enough: the byte count must equal the computed
    // size, so a page that fills less of the block is an error.
    return (first == 0 || first == 38) && count == size ? 0 : PLUGIN_ERR_INTERNAL;
  });
}

extern "C" PlugInStatus IEP_Init(const PlugInHostBlock*) {
  gEncoderFormat = {};
  gEncoderFormat.flags = PLUGIN_ENCODER_MULTI_PAGE;
  gEncoderFormat.tag = kTag;
  setText(gEncoderFormat.name, kPgj);
  setText(gEncoderFormat.shortName, kPgj);
  setText(gEncoderFormat.extension, kPgj);
  gEncoderFormat.field64 = 3;
  gEncoderInfo = {};
  gEncoderInfo.version = PLUGIN_INTERFACE_VERSION;
  setText(gEncoderInfo.name, kPlugInName);
  gEncoderInfo.iconIndex = 2;
  gEncoderInfo.entryCount = 1;
  gEncoderInfo.entries = &gEncoderFormat;
  return 0;
}

extern "C" PlugInStatus IEP_GetPlugInInfo(const void** out) {
  if (out)
    *out = &gEncoderInfo;
  return 0;
}

extern "C" PlugInStatus IEP_ShowPlugInDialog(uint32_t) { return 0; }

// On entry *count is the capacity of formats, on return the number of codes written. Capacity 1
// yields just the 1-bit code, 5 yields both, and a null formats yields 0.
extern "C" PlugInStatus IEP_GetValidPixelFormats(PlugInFormatTag, const PlugInEncodeParams*, int32_t* count,
                                                 int32_t* formats) {
  static constexpr int32_t kCodes[] = {PLUGIN_PIXEL_GREY1, PLUGIN_PIXEL_RGB24};
  if (!count)
    return 0;
  int32_t n = 0;
  for (; n < *count && n < 2 && formats; ++n)
    formats[n] = kCodes[n];
  *count = n;
  return 0;
}

extern "C" PlugInStatus IEP_ImageEncode(const PlugInEncodeTarget* target, const PlugInEncodeParams*,
                                        const PlugInEncodeExtra*, const PlugInEncodeImage* image,
                                        const PlugInProgress* progress) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_BITMAP), [&]() -> PlugInStatus {
    auto e = std::make_unique<Encoder>();
    // The picture and target are checked before the file is touched, so a bad request does not
    // cost the caller an existing file.
    const auto picture = pictureOf(image);
    if (!picture)
      return PLUGIN_ERR_PARAMETER;
    if (!target || !target->path || !e->pages.ok())
      return PLUGIN_ERR_INTERNAL;
    e->path = target->path;
    // Clears the way for CreateIMJob. The result is ignored, as there may be no file yet.
    e->pages.DeleteIMJob(e->path.c_str());
    if (e->pages.CreateIMJob(e->path.c_str()) != 0)
      return PLUGIN_ERR_INTERNAL;
    uint32_t error = 0;
    HIMJOB job = e->pages.OpenIMJob(e->path.c_str(), nullptr, 0, &error);
    PlugInStatus status = job ? writePage(e->pages, job, 1, *picture, progress) : PLUGIN_ERR_INTERNAL;
    // The job is closed before a failed file is deleted, so the deletion does not meet an open
    // job.
    if (job)
      e->pages.CloseIMJob(job);
    if (status != 0)
      e->pages.DeleteIMJob(e->path.c_str());
    return status;
  });
}

// Unlike IEP_ImageEncode, this does not delete an existing file first. The handle is set before
// the target is checked, so a caller that gets an error with a non-null handle still has to pass
// it to IEP_ImageEncodeFinish to release it.
extern "C" PlugInStatus IEP_ImageEncodeStart(uint32_t, const PlugInEncodeTarget* target, const PlugInEncodeExtra*,
                                             void** handle) {
  return plat::guardExport(
      PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_TRUNCATED), [&]() -> PlugInStatus {
        if (!handle)
          return PLUGIN_ERR_INTERNAL;
        *handle = nullptr;
        auto* e = new (std::nothrow) Encoder;
        if (!e)
          return PLUGIN_ERR_TRUNCATED;  // -5: no encoder object
        *handle = e;
        if (!target || !target->path || !e->pages.ok())
          return PLUGIN_ERR_INTERNAL;
        e->path = target->path;
        (void)e->pages.CreateIMJob(e->path.c_str());  // the open below tells whether the file is there
        uint32_t error = 0;
        e->job = e->pages.OpenIMJob(e->path.c_str(), nullptr, 0, &error);
        return e->job ? 0 : PLUGIN_ERR_INTERNAL;
      });
}

extern "C" PlugInStatus IEP_ImageEncodePage(void* handle, int32_t page, const PlugInEncodeParams*,
                                            const PlugInEncodeImage* image, const PlugInProgress* progress) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_BITMAP), [&]() -> PlugInStatus {
    if (!handle)
      return PLUGIN_ERR_BITMAP;
    auto& e = *static_cast<Encoder*>(handle);
    if (!e.pages.ok() || !e.job)
      return PLUGIN_ERR_INTERNAL;
    const auto picture = pictureOf(image);
    if (!picture)
      return PLUGIN_ERR_PARAMETER;
    const PlugInStatus status = writePage(e.pages, e.job, page + 1, *picture, progress);
    // A page stopped by the callback counts as failed here, just like a write error.
    e.pagesWritten = status == 0;
    return status;
  });
}

// Ends the handle's life: the unique_ptr deletes the Encoder on return, so the handle must not be
// used again. The result is 0 even when the file is deleted because its last page failed.
extern "C" PlugInStatus IEP_ImageEncodeFinish(void* handle, const PlugInProgress*) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), [&]() -> PlugInStatus {
    if (!handle)
      return PLUGIN_ERR_BITMAP;
    std::unique_ptr<Encoder> e(static_cast<Encoder*>(handle));
    if (e->job)
      e->pages.CloseIMJob(e->job);
    // The path is empty when Start failed before storing it, and without a bound library there is
    // nothing to call. A job with no pages at all is deleted too.
    if (!e->pagesWritten && !e->path.empty() && e->pages.ok())
      e->pages.DeleteIMJob(e->path.c_str());
    return 0;
  });
}
