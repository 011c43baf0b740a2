// The image object: sources, opening through the plug-in manager, page records and the decodes.
#include "viewer/image.h"

#include <plat/ascii.h>
#include <plat/clock.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "viewer/dib_gdi.h"
#include "viewer/shell_items.h"
#include "viewer/shell_util.h"

namespace viewer {

namespace gdi = plat::gdi;

// A request beyond the bytes marked available raises the mark to the whole length, so the answer
// is false only when more is asked than the source holds. With a total of 100 and 0 available,
// asking for 16 gives true and leaves 100 available; asking for 200 gives false.
bool ImageSource::EnsureAvailable(uint32_t bytes) {
  if (m_available < bytes)
    m_available = m_total;
  return m_available >= bytes;
}

namespace {

// The last dot decides and case is ignored: "a.LNK" matches, "lnk" without a dot does not.
bool endsWithLnk(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && plat::equalNoCase(std::string_view(name).substr(dot), ".lnk");
}

// The decoder gets this through the source block that Image::Open fills, whose context is the
// ImageSource itself. The available length is written on failure too, so the caller can see how
// much there is; `available` may be null.
int readCallback(void* context, uint32_t needed, uint32_t* available) {
  auto* source = static_cast<ImageSource*>(context);
  const bool ok = source->EnsureAvailable(needed);
  if (available)
    *available = source->availableLength();
  return ok ? 1 : 0;
}

uint32_t ticks() { return plat::Clock::instance().tickCount(); }

}  // namespace

// The members are filled only after each step has succeeded, so a failure leaves the source
// closed. Closing first makes a second call a clean reopen.
bool MappedFileSource::Open() {
  Close();
  if (endsWithLnk(m_name)) {
    std::string target;
    if (ResolveShortcut(0, m_name, target, 0, false) < 0 || target.empty())
      return false;
    // The target replaces the name for good: GetName reports it from now on, and later opens go
    // straight to it.
    m_name = target;
  }
  using namespace plat::files;
  auto f = open(m_name, Access::Read, Share::Read | Share::Write, Disposition::OpenExisting);
  if (!f)
    return false;
  auto size = f->size();
  // Lengths in the source are 32-bit, so a file longer than UINT32_MAX bytes is refused rather
  // than cut short.
  if (!size || *size > UINT32_MAX)
    return false;
  auto view = f->mapReadOnly(m_offset, 0);
  if (!view)
    return false;
  m_file = std::move(*f);
  m_view = std::move(*view);
  m_data = m_view.data();
  // The length is that of the view, which starts at m_offset, not that of the file.
  m_total = m_available = uint32_t(m_view.size());
  return true;
}

// The view goes before the file it maps. Pointers obtained from data() are dead after this, so a
// decoder handle that reads them has to be closed earlier, as Image::CloseDecoder does.
void MappedFileSource::Close() {
  m_view.reset();
  m_file.close();
  m_data = nullptr;
  m_total = m_available = 0;
}

const char* MappedFileSource::GetName(bool* flag) const {
  if (flag)
    *flag = false;
  return m_name.c_str();
}

// Scales by the tighter of the two ratios and never enlarges. A box side of 0 sets no limit of its
// own. A 1600 x 900 picture in an 800 x 600 box has ratios 0.5 and 0.667, so it becomes 800 x 450.
// Sides are rounded and kept at 1 or more: 1000 x 1 in a 10 x 10 box gives 10 x 1, not 10 x 0.
FittedSize FitSize(int32_t boxWidth, int32_t boxHeight, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0)
    return {0, 0};
  const double sx = double(boxWidth ? boxWidth : width) / width;
  const double sy = double(boxHeight ? boxHeight : height) / height;
  double s = std::min(sx, sy);
  if (s > 1)
    s = 1;
  return {std::max<int32_t>(1, int32_t(width * s + 0.5)), std::max<int32_t>(1, int32_t(height * s + 0.5))};
}

Image::Image(PlugInManager& plugins, const char* fileName)
    : m_plugins(plugins), m_source(new MappedFileSource(fileName)), m_ownsSource(true) {
  // This mark makes ensureInfo open the source on the first query.
  m_imageInfo.tag = kTagNotOpened;
}

Image::Image(PlugInManager& plugins, ImageSource* source, bool owns)
    : m_plugins(plugins), m_source(source), m_ownsSource(owns) {
  m_imageInfo.tag = kTagNotOpened;
}

// CloseDecoder still uses the source, so it has to run before the source is deleted.
Image::~Image() {
  CloseDecoder();
  m_pages.clear();
  if (m_ownsSource)
    delete m_source;
}

// Opens source and decoder and leaves them open. When GetImageInfo fails, the handle stays open as
// well, so callers run CloseDecoder on failure too. A call while a handle is open is refused.
PlugInStatus Image::Open() {
  if (m_imageHandle || !m_source)
    return image_status::kNothingOpen;
  // Clearing the not-opened mark before anything can fail keeps ensureInfo from trying a bad file
  // again at every query; Reset(true) sets the mark again.
  m_imageInfo.tag = 0;
  if (!m_source->Open())
    return image_status::kSourceFailed;
  bool flag = false;
  const char* name = m_source->GetName(&flag);
  // The block is a member, not a local, so it outlives this call for as long as the handle may
  // refer to it.
  m_sourceBlock = {flag ? 1u : 0u, name, m_source->data(), m_source->totalLength(), readCallback, m_source};
  void* handle = nullptr;
  IdpModule* d = m_plugins.OpenImageWithDecoder(&m_sourceBlock, m_decoder, &handle);
  if (!d) {
    m_decoder = nullptr;
    m_source->Close();
    return image_status::kNoDecoder;
  }
  m_decoder = d;
  m_imageHandle = handle;
  const uint32_t oldCount = m_imageInfo.pageCount;
  const PlugInStatus s = m_decoder->GetImageInfo(m_imageHandle, &m_imageInfo);
  // The count does not shrink on a reopen. If CountPages found 5 pages and the decoder's header
  // says 1, it stays 5.
  m_imageInfo.pageCount = std::max(oldCount, m_imageInfo.pageCount);
  if (s < 0)
    return s;
  (void)ReadPageInfo(0);  // a first page that cannot be described does not fail the open
  return 0;
}

// Tears down in reverse order of use: the page decoder works on the image handle, and the handle
// on the source's bytes. Calling it with nothing open is harmless. The page records and m_decoder
// stay, so sizes and error texts can still be asked for afterwards.
int Image::CloseDecoder() {
  {
    std::lock_guard g(m_handoff);
    m_pageDecoder.reset();
  }
  m_request.reset();
  if (m_imageHandle && m_decoder)
    (void)m_decoder->CloseImage(m_imageHandle);  // the handle is gone either way
  m_imageHandle = nullptr;
  if (m_source)
    m_source->Close();
  return 1;
}

// Opens just long enough to fill the image information and the first page's record, then closes
// again. With a handle already open it leaves that handle and its decode alone.
bool Image::LoadInfo() {
  if (m_imageHandle)
    return true;
  m_status = Open();
  CloseDecoder();
  return m_status == 0;
}

void Image::ensureInfo() {
  if (m_imageInfo.tag == kTagNotOpened && !m_imageHandle)
    (void)LoadInfo();  // a failure stays in the status
}

// Records are appended in page order, so asking for page 4 with 2 records known reads pages 2, 3
// and 4. Pages read before a failure are kept. A page already recorded costs no decoder call, but
// a handle must be open even then.
PlugInStatus Image::ReadPageInfo(int32_t page) {
  if (!m_decoder || !m_imageHandle)
    return image_status::kNothingOpen;
  while (int32_t(m_pages.size()) <= page) {
    PlugInPageInfo info{};
    const PlugInStatus s = m_decoder->GetPageInfo(m_imageHandle, int32_t(m_pages.size()), &info);
    if (s < 0)
      return s;
    auto p = std::make_unique<ImagePage>();
    p->pageInfo = info;
    if (info.flags & PLUGIN_PAGE_VECTOR)
      p->flags |= page_flag::kVector;
    if (info.flags & PLUGIN_PAGE_HOST_BIT5)
      p->flags |= page_flag::kInfo20;
    if (info.flags & PLUGIN_PAGE_GREY)
      p->flags |= page_flag::kGrey;
    m_pages.push_back(std::move(p));
    m_imageInfo.pageCount = std::max<uint32_t>(m_imageInfo.pageCount, uint32_t(m_pages.size()));
  }
  return 0;
}

// Asks for page after page until the decoder refuses one; the result is left in
// m_imageInfo.pageCount. Any failure ends the count, not just a missing page.
PlugInStatus Image::CountPages() {
  const PlugInStatus s = Open();
  if (s != 0) {
    m_status = s;
    CloseDecoder();
    return s;
  }
  for (int32_t i = 0; ReadPageInfo(i) == 0; ++i) {
  }
  CloseDecoder();
  m_pagesCounted = true;
  return 0;
}

// Ends a decode in progress. The file is opened only when the page has no record yet. On failure
// the current page is unchanged, and if the open itself failed, its reason is in m_status.
int32_t Image::SetCurrentPage(int32_t page) {
  CloseDecoder();
  if (page < 0)
    return image_status::kNoPage;
  if (page >= int32_t(m_pages.size())) {
    m_status = Open();
    const bool ok = m_status == 0 && ReadPageInfo(page) == 0;
    CloseDecoder();
    if (!ok)
      return image_status::kNoPage;
  }
  m_currentPage = page;
  return 0;
}

int32_t Image::GetPageCount() {
  ensureInfo();
  return int32_t(m_imageInfo.pageCount);
}

// Null when there is no such record. The records are held by unique_ptr, so the pointer survives
// ReadPageInfo growing the list, but not Reset(true) or the trimming at the end of DecodeStep. It
// takes no lock itself.
ImagePage* Image::GetPage(int32_t page) {
  page = pageIndex(page);
  return page >= 0 && page < int32_t(m_pages.size()) ? m_pages[size_t(page)].get() : nullptr;
}

// The size on hand: the bitmap's, scaled and turned, if there is one, otherwise the picture's own.
// For a 1600-wide picture decoded to 800 this gives 800, while GetImageWidth still gives 1600.
int32_t Image::GetWidth(int32_t page) {
  ensureInfo();
  const ImagePage* p = GetPage(page);
  return !p ? 0 : p->bitmap ? p->width : int32_t(p->pageInfo.width);
}

int32_t Image::GetHeight(int32_t page) {
  ensureInfo();
  const ImagePage* p = GetPage(page);
  return !p ? 0 : p->bitmap ? p->height : int32_t(p->pageInfo.height);
}

int32_t Image::GetBitsPerPixel(int32_t page) {
  ensureInfo();
  const ImagePage* p = GetPage(page);
  return p ? p->bitmapBits : 0;
}

int32_t Image::GetImageWidth(int32_t page) {
  ensureInfo();
  const ImagePage* p = GetPage(page);
  return p ? int32_t(p->pageInfo.width) : 0;
}

int32_t Image::GetImageHeight(int32_t page) {
  ensureInfo();
  const ImagePage* p = GetPage(page);
  return p ? int32_t(p->pageInfo.height) : 0;
}

int32_t Image::GetImageBitsPerPixel(int32_t page) {
  ensureInfo();
  const ImagePage* p = GetPage(page);
  return p ? int32_t(p->pageInfo.bitsPerSample * p->pageInfo.samplesPerPixel) : 0;
}

// `handle` selects which field of the page is read. The copy is made under the lock, so
// takeResults on another thread cannot replace the handle halfway through.
template <class Handle>
Handle Image::handedOff(int32_t page, Handle ImagePage::*handle) {
  std::lock_guard g(m_handoff);
  const ImagePage* p = GetPage(page);
  return p ? p->*handle : Handle{};
}

BitmapHandle Image::GetBitmap(int32_t page) { return handedOff(page, &ImagePage::bitmap); }

PaletteHandle Image::GetPalette(int32_t page) { return handedOff(page, &ImagePage::palette); }

MetafileHandle Image::GetMetafile(int32_t page) { return handedOff(page, &ImagePage::metafile); }

// Passes ownership on once: the flag is cleared, so a second call gives null, while the page still
// refers to the bitmap for drawing. During a stepwise decode the page does not own its bitmap yet,
// and this gives null.
BitmapHandle Image::DetachBitmap(int32_t page) {
  std::lock_guard g(m_handoff);
  ImagePage* p = GetPage(page);
  if (!p || !(p->flags & page_flag::kOwnsBitmap))
    return nullptr;
  p->flags &= ~page_flag::kOwnsBitmap;
  return p->bitmap;
}

bool Image::IsPageReady(int32_t page) {
  std::lock_guard g(m_handoff);
  page = pageIndex(page);
  const ImagePage* p = GetPage(page);
  // Only the current page has to be complete; for another page it is enough that its record
  // exists.
  return p && (page != m_currentPage || (p->flags & page_flag::kComplete));
}

// Drops the results but keeps pageInfo, so the page can be decoded again without describing it
// anew. A bitmap handle given out earlier keeps its bitmap alive.
void Image::ReleasePage(int32_t page) {
  std::lock_guard g(m_handoff);
  ImagePage* p = GetPage(page);
  if (!p)
    return;
  p->bitmap.reset();
  p->palette.reset();
  p->metafile.reset();
  p->flags &= ~(page_flag::kComplete | page_flag::kOwnsBitmap | page_flag::kOwnsMetafile | page_flag::kOwnsPalette);
}

// Without `forget` just the decoded results go. With it the image is back in its unopened state,
// and the next query opens the source again.
void Image::Reset(bool forget) {
  CloseDecoder();
  for (int32_t i = 0; i < int32_t(m_pages.size()); ++i)
    ReleasePage(i);
  if (forget) {
    m_pages.clear();
    m_imageInfo = {};
    m_imageInfo.tag = kTagNotOpened;
    m_decoder = nullptr;
    m_pagesCounted = false;
  }
}

// The size is fitted from the page's own size, so ReadPageInfo has to come first; without a record
// it is 0 x 0. The shared palette flag is passed on for 8-bit output only.
PageDecodeParams Image::paramsFor(int32_t page, const DecodeRequest& r) {
  const ImagePage* p = GetPage(page);
  const int32_t w = p ? int32_t(p->pageInfo.width) : 0, h = p ? int32_t(p->pageInfo.height) : 0;
  const FittedSize size = FitSize(r.maxWidth, r.maxHeight, w, h);
  PageDecodeParams params;
  params.page = page;
  params.width = size.width;
  params.height = size.height;
  params.bitsPerPixel = r.bitsPerPixel;
  params.ditherMode = r.ditherMode;
  params.gamma = r.gamma;
  params.flags = (r.topDown ? page_decode::kTopDown : 0) |
                 (r.sharedPalette && r.bitsPerPixel == 8 ? page_decode::kSharedPalette : 0) |
                 (r.metafileToBitmap ? page_decode::kMetafileToBitmap : 0) |
                 (r.fastScaling ? page_decode::kFastScaling : 0);
  params.progress = r.progress;
  params.context = r.context;
  return params;
}

// The page takes the page decoder's results: owned when `own`, else only referred to while the
// decode runs.
void Image::takeResults(ImagePage& p, bool own) {
  std::lock_guard g(m_handoff);
  // The old ownership flags are cleared first, then set again only for the results actually
  // received.
  p.flags &= ~(page_flag::kOwnsBitmap | page_flag::kOwnsMetafile | page_flag::kOwnsPalette);
  p.bitmap = m_pageDecoder->TakeBitmap(own);
  p.palette = m_pageDecoder->TakePalette(own);
  p.metafile = m_pageDecoder->TakeMetafile(own);
  if (own) {
    if (p.bitmap)
      p.flags |= page_flag::kOwnsBitmap;
    if (p.palette)
      p.flags |= page_flag::kOwnsPalette;
    if (p.metafile)
      p.flags |= page_flag::kOwnsMetafile;
  }
  if (p.metafile)
    p.flags |= page_flag::kVector;
  if (p.bitmap) {
    // The size is read from the bitmap, not from the request, because the decoder may deliver a
    // smaller one than asked.
    p.width = p.bitmap->width();
    p.height = p.bitmap->height();
    p.bitmapBits = int32_t(p.bitmap->bits());
  }
}

void Image::closeAll() {
  {
    std::lock_guard g(m_handoff);
    m_pageDecoder.reset();
  }
  m_request.reset();
  CloseDecoder();
}

void Image::releaseForDecode(const DecodeRequest& request) {
  if (request.allPages)
    for (int32_t i = 0; i < int32_t(m_pages.size()); ++i)
      ReleasePage(i);
  else
    ReleasePage(m_currentPage);
}

// Decodes in one call, from the current page on, and is refused while a stepwise decode is
// running. m_currentPage does not move, even when all pages are decoded.
bool Image::Decode(const DecodeRequest& request) {
  if (m_pageDecoder)
    return false;
  releaseForDecode(request);
  m_status = 0;
  const uint32_t start = ticks();
  const PlugInStatus s = Open();
  if (s < 0) {
    m_status = s;
    CloseDecoder();
    return false;
  }
  m_pageDecoder = std::make_unique<PageDecoder>(m_decoder, m_imageHandle);
  m_status = ReadPageInfo(m_currentPage);
  if (m_status < 0) {
    closeAll();
    return false;
  }
  for (int32_t page = m_currentPage;;) {
    ImagePage& p = *m_pages[size_t(page)];
    const PageDecodeParams params = paramsFor(page, request);
    m_status = m_pageDecoder->DecodeWhole(params);
    p.flags |= page_flag::kComplete;
    takeResults(p, true);
    // Without a bitmap, as for a metafile or a failed decode, the requested size stands in, so
    // that GetDecodeScale has numbers to work with.
    if (!p.bitmap) {
      p.width = params.width;
      p.height = params.height;
      p.bitmapBits = 24;
    }
    if (!(request.allPages && m_status >= 0 && (m_imageInfo.flags & (PLUGIN_IMAGE_MULTIPAGE | PLUGIN_IMAGE_ANIMATION))))
      break;
    const PlugInStatus next = ReadPageInfo(page + 1);
    if (next < 0) {
      m_status = next;
      break;
    }
    page = page + 1;
  }
  closeAll();
  // Running past the last page is the normal end of an all-pages decode. With 3 pages, asking for
  // the record of page 3 fails and ends the loop, which is no error.
  if (m_status == image_status::kNoPage && request.allPages)
    m_status = 0;
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ticks.
  m_decodeTime = ticks() - start;
  return m_status == 0;
}

bool Image::DecodeBegin(const DecodeRequest& request) {
  if (m_pageDecoder)
    return false;
  // A copy is kept because the following pages are started from it long after this call has
  // returned.
  m_request = std::make_unique<DecodeRequest>(request);
  releaseForDecode(request);
  m_status = 0;
  // Holds the start tick while the decode runs; DecodeEnd turns it into the elapsed time.
  m_decodeTime = ticks();
  const PlugInStatus s = Open();
  if (s < 0) {
    m_status = s;
    closeAll();
    m_decodeTime = 0;
    return false;
  }
  m_pageDecoder = std::make_unique<PageDecoder>(m_decoder, m_imageHandle);
  return decodePageBegin();
}

// Starts the current page, for DecodeBegin and again for each further page DecodeStep moves to.
bool Image::decodePageBegin() {
  if (!m_pageDecoder)
    return false;
  const PlugInStatus s = ReadPageInfo(m_currentPage);
  if (s < 0) {
    // On a later page a missing record just means the pages have run out, so only page 0 reports
    // it.
    if (m_currentPage == 0)
      m_status = s;
    return false;
  }
  ImagePage& p = *m_pages[size_t(m_currentPage)];
  const PageDecodeParams params = paramsFor(m_currentPage, *m_request);
  m_status = m_pageDecoder->Start(params);
  if (m_status != 0) {
    // This destroys the page decoder and the request too; DecodeStep tests m_pageDecoder
    // afterwards for that reason.
    DecodeEnd(true);
    return false;
  }
  p.flags &= ~(page_flag::kComplete | page_flag::kOwnsBitmap | page_flag::kOwnsMetafile | page_flag::kOwnsPalette);
  // The page refers to the bitmap from the start without owning it, so GetBitmap can show the
  // picture as it fills.
  takeResults(p, false);
  if (!p.bitmap) {
    p.width = params.width;
    p.height = params.height;
    p.bitmapBits = 24;
  }
  return true;
}

// Progress runs to 10000. Below that the result is simply whether the step succeeded; at 10000 the
// page takes over its results, and an all-pages decode moves on to the next page.
bool Image::DecodeStep(int32_t steps, int32_t* rectCount, DecodeRect* rects) {
  if (!m_pageDecoder) {
    m_status = image_status::kNothingOpen;
    return false;
  }
  m_status = m_pageDecoder->Step(steps, rectCount, rects);
  if (m_pageDecoder->GetProgress(false) < 10000)
    return m_status == 0;
  ImagePage& p = *m_pages[size_t(m_currentPage)];
  {
    // takeResults locks m_handoff again on this thread, so the mutex has to be a recursive one.
    // Holding it here makes the results and the complete flag appear together to other threads.
    std::lock_guard g(m_handoff);
    takeResults(p, true);
    p.flags |= page_flag::kComplete;
  }
  // A one-page decode stays open here, finished but not closed, until DecodeEnd.
  if (!m_request->allPages)
    return true;
  const int32_t last = m_currentPage;
  m_currentPage = last + 1;
  if (decodePageBegin())
    return true;
  // No further page could be started, so the last good one becomes current again. Any record
  // beyond it is dropped and the count becomes exact: after page 2 of 3, the try for page 3 fails,
  // the current page returns to 2 and the count is 3.
  m_currentPage = last;
  if (int32_t(m_pages.size()) > last + 1)
    m_pages.erase(m_pages.begin() + last + 1, m_pages.end());
  m_imageInfo.pageCount = uint32_t(m_pages.size());
  if (m_pageDecoder)
    DecodeEnd(false);
  m_status = 0;
  return true;
}

// Finishes or abandons a stepwise decode, and the page keeps what was decoded so far. With
// `markIncomplete` a page below full progress is left marked incomplete; without it the page
// counts as complete regardless.
int Image::DecodeEnd(bool markIncomplete) {
  if (!m_pageDecoder)
    return image_status::kNothingOpen;
  if (ImagePage* p = GetPage(m_currentPage)) {
    std::lock_guard g(m_handoff);
    // A page whose bitmap the decoder never made keeps what it has.
    if (m_pageDecoder->TakeBitmap(false) || !p->bitmap)
      takeResults(*p, true);
    if (m_pageDecoder->GetProgress(false) < 10000 && markIncomplete)
      p->flags &= ~page_flag::kComplete;
    else
      p->flags |= page_flag::kComplete;
  }
  m_decodeTime = ticks() - m_decodeTime;
  closeAll();
  return 1;
}

bool Image::IsDecodeComplete() {
  if (m_pageDecoder) {
    const bool all = m_request && m_request->allPages;
    if (m_pageDecoder->GetProgress(all) < 10000)
      return false;
    // In an all-pages decode a finished page is not enough: it must also be the last one recorded.
    return !all || m_currentPage == int32_t(m_pages.size()) - 1;
  }
  const ImagePage* p = GetPage(m_currentPage);
  return p && (p->flags & page_flag::kComplete);
}

int32_t Image::GetDecodeProgress() {
  if (m_pageDecoder)
    return m_pageDecoder->GetProgress(m_request && m_request->allPages);
  const ImagePage* p = GetPage(m_currentPage);
  // Once the page decoder is gone only the page's flag is left, so the answer is all or nothing.
  return p && (p->flags & page_flag::kComplete) ? 10000 : 0;
}

DecodeRect Image::GetDecodedRect() {
  std::lock_guard g(m_handoff);
  if (m_pageDecoder)
    return m_pageDecoder->GetDecodedRect();
  const ImagePage* p = GetPage(m_currentPage);
  if (!p || !p->bitmap)
    return {};
  return {0, 0, p->width, p->height};
}

// Decoded size over original size, taken along the picture's longer side, where rounding weighs
// least. 1600 x 900 decoded to 800 x 450 gives 800 / 1600 = 0.5. Turned by 90 degrees the bitmap
// is 450 x 800, so its height is set against the original width, again 0.5. Unknown sizes give 1.
long double Image::GetDecodeScale(int32_t page) {
  if (m_imageInfo.tag == kTagNotOpened && !m_imageHandle)
    (void)LoadInfo();
  std::lock_guard g(m_handoff);
  const ImagePage* p = GetPage(page);
  const ImagePage* current = GetPage(m_currentPage);
  if (!p || !current || current->pageInfo.width == 0 || current->pageInfo.height == 0)
    return 1.0L;
  const long double W = p->pageInfo.width, H = p->pageInfo.height;
  if (W == 0 || H == 0)
    return 1.0L;
  const long double w = p->width, h = p->height;
  if (p->rotation == 90 || p->rotation == 270)
    return H < W ? h / W : w / H;
  return H < W ? w / W : h / H;
}

PlugInFormatTag Image::GetFormatTag() {
  ensureInfo();
  return m_imageInfo.tag;
}

std::string Image::GetFormatName() {
  std::string name;
  if (!m_plugins.GetFormatName(name, GetFormatTag(), false) || name.empty())
    return "Unknown";
  return name;
}

uint32_t Image::GetImageFlags() {
  ensureInfo();
  return m_imageInfo.flags;
}

uint32_t Image::GetPageFlags(int32_t page) {
  ensureInfo();
  const ImagePage* p = GetPage(page);
  return p ? p->pageInfo.flags : 0;
}

bool Image::IsAnimated() { return (GetImageFlags() & PLUGIN_IMAGE_ANIMATION) != 0; }

// For a single page the flag of the whole image counts, otherwise that of the current page.
bool Image::HasAudio() {
  if (GetPageCount() != 1)
    return (GetPageFlags(m_currentPage) & PLUGIN_PAGE_AUDIO) != 0;
  return (GetImageFlags() & PLUGIN_IMAGE_AUDIO) != 0;
}

int32_t Image::GetRotation() {
  const ImagePage* p = GetPage(m_currentPage);
  return p && p->bitmap ? p->rotation : 0;
}

// Turns the decoded bitmap only; pageInfo keeps the unturned size. Angles other than 90, 180, 270
// and -90 are refused, as is a page without a bitmap.
bool Image::Rotate(int32_t angle) {
  std::lock_guard g(m_handoff);
  if (angle == -90)
    angle = 270;
  ImagePage* p = GetPage(m_currentPage);
  if (!p || !p->bitmap || (angle != 90 && angle != 180 && angle != 270))
    return false;
  auto turned = RotateDibSection(*p->bitmap, angle);
  if (!turned)
    return false;
  // A new bitmap takes the old one's place, so handles given out earlier still show the unturned
  // picture. The page owns the new one even if the old one had been detached.
  p->bitmap = std::make_shared<gdi::Bitmap>(std::move(*turned));
  p->flags |= page_flag::kOwnsBitmap;
  if (angle != 180)
    std::swap(p->width, p->height);
  // The angles add up over calls: 90 followed by 270 gives 360, stored as 0.
  p->rotation = (p->rotation + angle + 360) % 360;
  return true;
}

}  // namespace viewer

namespace viewer {

// Works from the records at hand and does not open the file. Up to 8 bits the number of colours is
// given, so an 8-bit grey page reads "256 grayscale"; depths outside the listed ones, such as 48,
// stay "Unknown".
std::string Image::GetColorDescription() {
  std::string out = "Unknown";
  if (m_pages.empty())
    return out;
  const ImagePage* p = GetPage(m_currentPage);
  if (!p)
    return out;
  const uint32_t b = p->pageInfo.bitsPerSample * p->pageInfo.samplesPerPixel;
  if (b >= 1 && b <= 8)
    out = std::to_string(1u << b);
  else if (b == 15 || b == 16)
    out = "Hicolor";
  else if (b == 24 || b == 32)
    out = "Truecolor";
  if (p->flags & page_flag::kGrey)
    out += " grayscale";
  return out;
}

std::string Image::GetErrorText(const char* resources) {
  std::string text;
  (void)m_plugins.GetStatusText(resources, m_decoder, m_status, text);
  return text;
}

// Builds one lower-case line. For C:\pics\Cat.JPG, 640 x 480 at 24 bits, count 1, parenthesised,
// without folder and with the format name "JPEG", it gives "cat.jpg (640x480x24b jpeg)". A count
// of 3 puts "3@" before the size.
std::string FormatImageDescription(PlugInManager& plugins, const char* path, PlugInFormatTag tag, int32_t width,
                                   int32_t height, int32_t bitsPerPixel, int32_t count, bool parenthesised,
                                   bool withFolder) {
  std::string out;
  if (path && *path) {
    const std::string_view p(path);
    if (withFolder)
      if (auto folder = FolderOfPath(p))
        out += *folder + "\\";
    const size_t cut = p.find_last_of("\\/");
    out += std::string(cut == std::string_view::npos ? p : p.substr(cut + 1)).substr(0, 256);
    out += " ";
  }
  bool sizeShown = true;
  IdpModule* decoder = plugins.FindDecoderByTag(tag, nullptr);
  if (decoder && plat::equalNoCase(decoder->fileName(), "AV_Clips.apl") && width == 32) {
    if (height == 0)
      return out;
    // For this module at width 32, a height of 32 leaves the size out but keeps the format name; a
    // height of 0 has already ended the text after the file name.
    sizeShown = height != 32;
  } else if (width == 0 || height == 0) {
    return out;
  }
  if (parenthesised)
    out += "(";
  if (sizeShown) {
    if (count > 1)
      out += std::to_string(count) + "@";
    out += std::to_string(width) + "x" + std::to_string(height);
    static const struct {
      int32_t bits;
      const char* code;
    } depths[] = {{1, "x2"},    {2, "x4"},    {3, "x8"},    {4, "x16"},   {5, "x32"},
                  {6, "x64"},   {7, "x128"},  {8, "x256"},  {12, "x12b"}, {15, "x15b"},
                  {16, "x16b"}, {18, "x18b"}, {24, "x24b"}, {32, "x32b"}, {48, "x48b"}};
    // A depth that is not in the table adds nothing, so the size then stands alone.
    for (const auto& d : depths)
      if (d.bits == bitsPerPixel)
        out += d.code;
    out += " ";
  }
  std::string name;
  if (plugins.GetFormatName(name, tag, false))
    out += name;
  if (parenthesised)
    out += ")";
  return plat::toLowerAscii(out);
}

// Judges by the name alone, without touching the file. The extension is passed on without its dot;
// a null name or one without a dot gives false.
bool IsImageFileName(PlugInManager& plugins, const char* fileName) {
  if (!fileName)
    return false;
  const char* dot = std::strrchr(fileName, '.');
  return dot && plugins.IsDecodableExtension(dot + 1);
}

}  // namespace viewer
